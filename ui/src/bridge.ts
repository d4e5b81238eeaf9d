// The page's only road to the native side: named commands and named events.
// Inside the shell the document-start script provides window.__BRELVANO_IPC__; in a plain
// browser the mock back end is loaded on first use and answers in the same forms.

export class ApiError extends Error {
  readonly code: string;
  constructor(code: string, message: string) {
    super(message);
    this.code = code;
    this.name = 'ApiError';
  }
}

export type Handler = (payload: any) => void;

export interface Backend {
  invoke(cmd: string, args: unknown): Promise<unknown>;
  listen(event: string, handler: Handler): () => void;
  importImage(bytes: ArrayBuffer, kind: string): Promise<unknown>;
  readonly mock: boolean;
}

interface NativeIpc {
  invoke(cmd: string, args: unknown, options?: { headers?: Record<string, string> }): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): unknown;
}

declare global {
  interface Window {
    __BRELVANO_IPC__?: NativeIpc;
  }
}

// A failure may reach us as the text of an error (an Error's message, a rejection that was not
// JSON). Replies and event payloads never come through here: the bridge script has parsed
// them once already, and a string reply ("123") stays a string.
export function decodeWire(value: unknown): unknown {
  if (typeof value !== 'string') return value;
  const t = value.trim();
  if (t === '') return value;
  const c = t[0];
  if (c === '{' || c === '[' || c === '"' || c === '-' || (c >= '0' && c <= '9') || t === 'null' || t === 'true' || t === 'false') {
    try {
      return JSON.parse(t);
    } catch {
      return value;
    }
  }
  return value;
}

function isErrorRecord(v: unknown): v is { code: string; message: string } {
  return typeof v === 'object' && v !== null && typeof (v as any).code === 'string' && typeof (v as any).message === 'string';
}

export function toApiError(failure: unknown): ApiError {
  if (failure instanceof ApiError) return failure;
  if (isErrorRecord(failure)) return new ApiError(failure.code, failure.message);
  let text: string;
  if (failure instanceof Error) text = failure.message;
  else if (typeof failure === 'string') text = failure;
  else {
    try {
      text = JSON.stringify(failure) ?? String(failure);
    } catch {
      text = String(failure);
    }
  }
  const decoded = decodeWire(text);
  if (isErrorRecord(decoded)) return new ApiError(decoded.code, decoded.message);
  if (typeof decoded === 'string') return new ApiError('internal', decoded);
  return new ApiError('internal', text);
}

class ShellBackend implements Backend {
  readonly mock = false;
  constructor(private ipc: NativeIpc) {}
  async invoke(cmd: string, args: unknown): Promise<unknown> {
    try {
      return await this.ipc.invoke(cmd, args ?? {});
    } catch (e) {
      throw toApiError(e);
    }
  }
  listen(event: string, handler: Handler): () => void {
    let off: unknown = null;
    let cancelled = false;
    const result = this.ipc.listen(event, (payload) => handler(payload));
    if (typeof result === 'function') off = result;
    else if (result && typeof (result as Promise<unknown>).then === 'function') {
      (result as Promise<unknown>).then((f) => {
        if (cancelled && typeof f === 'function') f();
        else off = f;
      }, () => {});
    }
    return () => {
      cancelled = true;
      if (typeof off === 'function') (off as () => void)();
    };
  }
  // Raw bytes: the bridge sends them as the request body with the kind in a header.
  async importImage(bytes: ArrayBuffer, kind: string): Promise<unknown> {
    try {
      return await this.ipc.invoke('import_theme_image', bytes, { headers: { 'Brelvano-Image-Kind': kind } });
    } catch (e) {
      throw toApiError(e);
    }
  }
}

type MockModule = typeof import('./mock/backend');

class MockBackend implements Backend {
  readonly mock = true;
  private loading: Promise<MockModule> | null = null;
  private load(): Promise<MockModule> {
    if (!this.loading) this.loading = import('./mock/backend');
    return this.loading;
  }
  async invoke(cmd: string, args: unknown): Promise<unknown> {
    const m = await this.load();
    try {
      return await m.mockCall(cmd, (args ?? {}) as Record<string, unknown>);
    } catch (e) {
      throw toApiError(e);
    }
  }
  listen(event: string, handler: Handler): () => void {
    let off: (() => void) | null = null;
    let cancelled = false;
    this.load().then((m) => {
      if (!cancelled) off = m.mockListen(event, handler);
    });
    return () => {
      cancelled = true;
      off?.();
    };
  }
  async importImage(bytes: ArrayBuffer, kind: string): Promise<unknown> {
    const m = await this.load();
    try {
      return await m.mockImportImage(bytes, kind);
    } catch (e) {
      throw toApiError(e);
    }
  }
}

let backend: Backend | null = null;

export function useBackend(b: Backend | null): void {
  backend = b;
}

export function getBackend(): Backend {
  if (!backend) {
    const ipc = typeof window !== 'undefined' ? window.__BRELVANO_IPC__ : undefined;
    backend = ipc ? new ShellBackend(ipc) : new MockBackend();
  }
  return backend;
}

export function invokeCommand<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  return getBackend().invoke(cmd, args) as Promise<T>;
}

export function importThemeImage<T = unknown>(bytes: ArrayBuffer, kind: 'background' | 'overlay'): Promise<T> {
  return getBackend().importImage(bytes, kind) as Promise<T>;
}

export function listenEvent(event: string, handler: Handler): () => void {
  return getBackend().listen(event, handler);
}

export function isMockBackend(): boolean {
  return getBackend().mock;
}

// A scenario word of the mock back end (the `mock` query parameter), for the few page
// behaviours a test needs switched on there.
export function mockScenarioHas(word: string): boolean {
  if (!isMockBackend()) return false;
  try {
    return (new URLSearchParams(window.location.search).get('mock') ?? '').split(',').map((w) => w.trim()).includes(word);
  } catch {
    return false;
  }
}
