// A recording back end and the few browser globals the store touches.
import { useBackend, type Backend, type Handler } from '../src/bridge';
import { Studio } from '../src/store';

class MemoryStorage {
  private m = new Map<string, string>();
  getItem(k: string) { return this.m.has(k) ? this.m.get(k)! : null; }
  setItem(k: string, v: string) { this.m.set(k, String(v)); }
  removeItem(k: string) { this.m.delete(k); }
  clear() { this.m.clear(); }
}

export function installDom(): void {
  const g = globalThis as any;
  const props = new Map<string, string>();
  g.localStorage = new MemoryStorage();
  g.document = { documentElement: { dataset: {}, style: { setProperty: (k: string, v: string) => props.set(k, v), getPropertyValue: (k: string) => props.get(k) ?? '' } } };
  const listeners = new Map<string, ((e: any) => void)[]>();
  g.window = {
    addEventListener: (n: string, f: any) => listeners.set(n, [...(listeners.get(n) ?? []), f]),
    removeEventListener: () => {},
    matchMedia: () => ({ matches: false, addEventListener: () => {} }),
    innerWidth: 1320,
    dispatch: (n: string, e: any = {}) => (listeners.get(n) ?? []).forEach((f) => f(e)),
  };
}

export type Reply = unknown | ((args: any) => unknown);

export class FakeBackend implements Backend {
  readonly mock = true;
  readonly log: string[] = [];
  readonly calls: { cmd: string; args: any }[] = [];
  readonly listeners = new Map<string, Handler[]>();
  replies: Record<string, Reply> = {};

  async invoke(cmd: string, args: unknown): Promise<unknown> {
    this.log.push(`invoke ${cmd}`);
    this.calls.push({ cmd, args });
    await Promise.resolve();
    if (!(cmd in this.replies)) return null;
    const r = this.replies[cmd];
    return typeof r === 'function' ? await (r as (a: any) => unknown)(args) : r;
  }

  listen(event: string, handler: Handler): () => void {
    this.log.push(`listen ${event}`);
    this.listeners.set(event, [...(this.listeners.get(event) ?? []), handler]);
    return () => {};
  }

  async importImage(): Promise<unknown> {
    return null;
  }

  emit(event: string, payload: unknown): void {
    for (const h of this.listeners.get(event) ?? []) h(payload);
  }

  commands(cmd?: string) {
    return this.calls.filter((c) => !cmd || c.cmd === cmd);
  }
}

export function fakeBackend(): FakeBackend {
  const b = new FakeBackend();
  useBackend(b);
  return b;
}

// A fresh page, recording back end and store, in the order the page creates them.
export function freshStudio(): { b: FakeBackend; s: Studio } {
  installDom();
  const b = fakeBackend();
  return { b, s: new Studio() };
}

export const flush = async (n = 20) => {
  for (let i = 0; i < n; i++) await Promise.resolve();
  await new Promise((r) => setTimeout(r, 0));
};

export function rejectWith(code: string, message: string) {
  return () => Promise.reject({ code, message });
}

export function session(status: string, n = 2, extra: Record<string, unknown> = {}): any {
  const sources = Array.from({ length: n }, (_, i) => ({
    id: i + 1, kind: 'window', window: 100 + i, appName: ['A', 'B', 'C', 'D', 'E', 'F'][i], title: `t${i}`,
    status: { kind: 'live' }, frameSize: null, wholeBlur: null, blurRegions: [],
  }));
  return {
    status, canvas: { width: 1920, height: 1080 }, sources, layout: 'autoGrid', focus: null, boost: null,
    inkTool: { tool: 'pen', color: 'red', width: 4, fading: true }, freeform: [], placements: [], badge: null, hasShared: false, ...extra,
  };
}
