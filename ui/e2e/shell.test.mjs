// Studio against a stand-in for the shell's bridge: replies and events arrive as the bridge
// script hands them over (parsed once), failures as rejected errors, and the native preview is taken.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { expectCount, WAIT_MS } from './harness.mjs';
import { studioEnv } from './env.mjs';

const env = studioEnv();

function fakeShell(opts) {
  const sources = [1, 2].map((id) => ({ id, kind: 'window', window: 100 + id, appName: id === 1 ? 'Firefox' : 'Terminal', title: 't', status: { kind: 'live' }, frameSize: { width: 1600, height: 1000 }, wholeBlur: null, blurRegions: [] }));
  const draft = {
    status: 'draft', canvas: { width: 1920, height: 1080 }, sources, layout: 'autoGrid', focus: null, boost: null,
    inkTool: { tool: 'pen', color: 'red', width: 4.0, fading: true }, freeform: [],
    placements: [{ id: 1, cell: { x: 16, y: 16, w: 936, h: 1048 }, rect: { x: 16, y: 248, w: 936, h: 585 } }, { id: 2, cell: { x: 968, y: 16, w: 936, h: 1048 }, rect: { x: 968, y: 248, w: 936, h: 585 } }],
    badge: null, hasShared: false,
  };
  const handlers = {};
  const log = [];
  window.__shellLog = log;
  let session = draft;
  const replies = {
    get_app_info: { version: '0.1.0', platform: 'linux', firstRun: false },
    get_settings: { appTheme: 'dark', accentColor: '#1e8e5a', frameRate: 60, checkForUpdates: false, canvasTheme: null },
    get_permission_state: 'notRequired',
    list_windows: [],
    get_accessibility_permission: 'granted',
  };
  const emit = (name, payload) => (handlers[name] ?? []).forEach((h) => h(structuredClone(payload)));
  window.__BRELVANO_IPC__ = {
    invoke: async (cmd, args) => {
      log.push({ cmd, args: JSON.parse(JSON.stringify(args)) });
      if (cmd === 'get_session_state') return structuredClone(session);
      if (cmd === 'set_preview_placement') {
        if (opts.placementFails) throw new Error('{"code":"internal","message":"no preview view"}');
        return true;
      }
      if (cmd === 'open_presenter') throw new Error('{"code":"notImplemented","message":"unsupported: presenter"}');
      if (cmd === 'start_combo') throw new Error('Command start_combo not found');
      if (cmd === 'stop_session') {
        session = { ...draft, status: 'idle', sources: [], placements: [] };
        emit('session_state_changed', session);
        return null;
      }
      if (cmd in replies) return structuredClone(replies[cmd]);
      return null;
    },
    listen: (event, handler) => {
      (handlers[event] ??= []).push(handler);
      return () => {};
    },
  };
}

async function open(opts = {}) {
  const page = await env.context.newPage();
  page.setDefaultTimeout(WAIT_MS);
  const problems = [];
  page.on('pageerror', (e) => problems.push(e.message));
  await page.addInitScript(fakeShell, opts);
  await page.goto(env.base);
  page.problems = problems;
  return page;
}

const shellCalls = (page, cmd) => page.evaluate((c) => window.__shellLog.filter((x) => x.cmd === c), cmd);

test('boots over the bridge, takes the native preview and describes its chrome', async () => {
  const page = await open();
  await page.locator('[data-tile="2"]').waitFor();
  await expectCount(page.locator('[data-mock-pill]'), 0);
  await page.locator('.preview.preview-native').waitFor();
  const placements = (await shellCalls(page, 'set_preview_placement')).map((c) => c.args.placement);
  assert.deepEqual(Object.keys(placements[0]), ['rect', 'clip', 'dpr', 'visible', 'viewportHeight']);
  assert.equal(placements[0].visible, true);
  await page.waitForFunction(() => window.__shellLog.some((c) => c.cmd === 'set_preview_chrome'));
  const chrome = (await shellCalls(page, 'set_preview_chrome')).at(-1).args.chrome;
  assert.deepEqual(Object.keys(chrome), ['hover', 'blurEdit', 'hoverRegion', 'regionDraft', 'rubberBand', 'freeform', 'reorder', 'arrange', 'keyFocus', 'pen', 'front', 'hint', 'light']);
  const before = (await shellCalls(page, 'set_preview_placement')).length;
  await page.waitForTimeout(700);
  assert.equal((await shellCalls(page, 'set_preview_placement')).length, before, 'an unchanged placement is not sent again');
  assert.equal(await page.locator('[data-caption-size]').textContent(), 'Presenter 1920×1080, 60 fps');
  assert.deepEqual(page.problems, []);
  await page.close();
});

test('an overlay over the preview hides the native preview until it closes; unmount sends a last hidden placement', async () => {
  const page = await open();
  await page.locator('.preview.preview-native').waitFor();
  await page.evaluate(() => { window.__shellLog.length = 0; });
  await page.locator('[data-dropdown=layout]').click();
  await page.waitForFunction(() => window.__shellLog.some((c) => c.cmd === 'set_preview_placement' && c.args.placement.visible === false));
  await page.keyboard.press('Escape');
  await page.waitForFunction(() => window.__shellLog.filter((c) => c.cmd === 'set_preview_placement').at(-1)?.args.placement.visible === true);
  await page.evaluate(() => { window.__shellLog.length = 0; });
  await page.locator('.draft-status').getByRole('button', { name: 'Clear' }).click();
  await page.getByRole('heading', { name: 'Share several windows as one' }).waitFor();
  const last = (await shellCalls(page, 'set_preview_placement')).at(-1).args.placement;
  assert.equal(last.visible, false);
  await page.close();
});

test('a failed placement turns the native preview off; missing commands say they are not available', async () => {
  const page = await open({ placementFails: true });
  await page.locator('[data-tile="2"]').waitFor();
  await page.waitForFunction(() => window.__shellLog.some((c) => c.cmd === 'set_preview_placement'));
  await page.waitForTimeout(100);
  await expectCount(page.locator('.preview.preview-native'), 0);
  await page.locator('[data-go-live]').click();
  await page.locator('.toast', { hasText: "Go Live isn't available yet." }).waitFor();
  assert.deepEqual(page.problems, []);
  await page.close();
});
