import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { ApiError, decodeWire, invokeCommand, listenEvent, toApiError, useBackend } from '../src/bridge';
import { Studio } from '../src/store';
import { freshStudio, installDom, type FakeBackend } from './support';

describe('command failures become ApiError', () => {
  it.each([
    [{ code: 'noSession', message: "Brelvano Presenter isn't open" }, 'noSession', "Brelvano Presenter isn't open"],
    [new Error('{"code":"capture","message":"capture backend error: x"}'), 'capture', 'capture backend error: x'],
    ['"invalid args `source` for command `x`: bad"', 'internal', 'invalid args `source` for command `x`: bad'],
    ['Command foo not found', 'internal', 'Command foo not found'],
    [new Error('boom'), 'internal', 'boom'],
  ])('%j', (failure, code, message) => {
    const e = toApiError(failure);
    expect(e).toBeInstanceOf(ApiError);
    expect([e.code, e.message]).toEqual([code, message]);
  });

  it('decodes JSON text replies but leaves data URLs alone', () => {
    expect(decodeWire('{"a":1}')).toEqual({ a: 1 });
    expect(decodeWire('null')).toBeNull();
    expect(decodeWire('data:image/png;base64,AAAA')).toBe('data:image/png;base64,AAAA');
    expect(decodeWire(42)).toBe(42);
  });
});

describe('the shell backend takes replies as the bridge parsed them', () => {
  beforeEach(() => installDom());
  afterEach(() => {
    delete (globalThis as any).window.__BRELVANO_IPC__;
    useBackend(null);
  });

  it.each(['123', 'true', 'null', '{"a":1}'])('a string reply %j arrives as that string', async (text) => {
    let sent: ((payload: unknown) => void) | null = null;
    (globalThis as any).window.__BRELVANO_IPC__ = {
      invoke: async () => text,
      listen: (_event: string, handler: (payload: unknown) => void) => { sent = handler; return () => {}; },
    };
    useBackend(null);
    expect(await invokeCommand('get_theme_image_preview', { file: 'x' })).toBe(text);
    const seen: unknown[] = [];
    listenEvent('some_event', (payload) => seen.push(payload));
    sent!(text);
    expect(seen).toEqual([text]);
  });
});

describe('runAction', () => {
  let b: FakeBackend;
  let s: Studio;
  beforeEach(() => {
    ({ b, s } = freshStudio());
  });

  it.each([
    ['notImplemented', 'unsupported: x', 'Go Live', 'info', "Go Live isn't available yet."],
    ['internal', 'Command foo not found', 'Go Live', 'info', "Go Live isn't available yet."],
    ['internal', 'command `bar` was NOT FOUND here', 'Pause', 'info', "Pause isn't available yet."],
    ['internal', 'unknown command baz', undefined, 'info', "That action isn't available yet."],
    ['internal', 'Command x not allowed by ACL', undefined, 'info', "That action isn't available yet."],
    ['internal', 'not found: command', 'X', 'error', 'not found: command'],
    ['noSession', "Brelvano Presenter isn't open", 'End', 'error', "Brelvano Presenter isn't open"],
  ])('%s "%s" with label %s', async (code, message, label, level, text) => {
    const r = await s.runAction(Promise.reject(new ApiError(code, message)), label);
    expect(r).toBeUndefined();
    expect(s.toasts.value.map((t) => [t.level, t.message])).toEqual([[level, text]]);
  });

  it('sends the error usage event only when usage stats are on', async () => {
    s.settings.value = { usageStats: false };
    await s.runAction(Promise.reject(new ApiError('capture', 'x')));
    expect(b.commands('track_event')).toEqual([]);
    s.settings.value = { usageStats: true };
    await s.runAction(Promise.reject(new ApiError('capture', 'y')));
    expect(b.commands('track_event').map((c) => c.args)).toEqual([{ event: { event: 'error', code: 'capture' } }]);
    await s.runAction(Promise.reject(new Error('plain')));
    expect(b.commands('track_event')).toHaveLength(1);
  });

  it('quietly swallows failures and passes values', async () => {
    expect(await s.quietly(Promise.reject(new Error('x')))).toBeUndefined();
    expect(await s.quietly(Promise.resolve(3))).toBe(3);
    expect(s.toasts.value).toEqual([]);
  });
});

describe('toasts', () => {
  beforeEach(() => installDom());

  it('de-duplicates by message, keeps six, numbers from 1', () => {
    const s = new Studio();
    for (let i = 0; i < 3; i++) s.pushToast('info', 'same');
    expect(s.toasts.value.map((t) => t.message)).toEqual(['same']);
    expect(s.toasts.value[0].id).toBe(3);
    const t = new Studio();
    for (let i = 1; i <= 7; i++) t.pushToast('warn', `m${i}`);
    expect(t.toasts.value.map((x) => x.message)).toEqual(['m2', 'm3', 'm4', 'm5', 'm6', 'm7']);
    expect(t.toasts.value.map((x) => x.id)).toEqual([2, 3, 4, 5, 6, 7]);
    t.dismissToast(4);
    expect(t.toasts.value.map((x) => x.id)).toEqual([2, 3, 5, 6, 7]);
  });
});
