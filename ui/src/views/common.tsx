import type { ComponentChildren } from 'preact';
import { studio } from '../ctx';
import type { Toast } from '../types';

export function Mark({ size = 40 }: { size?: number }) {
  return (
    <svg class="mark" width={size} height={size} viewBox="0 0 40 40" aria-hidden="true">
      <rect x="2" y="2" width="36" height="36" rx="10" fill="var(--accent)" />
      <rect x="9" y="11" width="10" height="8" rx="2" fill="var(--accent-ink)" />
      <rect x="21" y="11" width="10" height="8" rx="2" fill="var(--accent-ink)" opacity="0.75" />
      <rect x="9" y="21" width="22" height="8" rx="2" fill="var(--accent-ink)" opacity="0.55" />
    </svg>
  );
}

export function Icon({ name }: { name: string }) {
  const paths: Record<string, string> = {
    info: 'M12 2a10 10 0 100 20 10 10 0 000-20zm1 15h-2v-6h2zm0-8h-2V7h2z',
    alert: 'M1 21h22L12 2 1 21zm12-3h-2v-2h2zm0-4h-2v-4h2z',
    check: 'M9 16.2l-3.5-3.5L4 14.2l5 5 11-11-1.4-1.4z',
    refresh: 'M17.6 6.4A8 8 0 104 12h2a6 6 0 111.8 4.2L10 14H4v6l2.3-2.3A8 8 0 0017.6 6.4z',
    shield: 'M12 2l8 3v6c0 5-3.4 9.7-8 11-4.6-1.3-8-6-8-11V5z',
    close: 'M19 6.4L17.6 5 12 10.6 6.4 5 5 6.4 10.6 12 5 17.6 6.4 19 12 13.4 17.6 19 19 17.6 13.4 12z',
    chevron: 'M7 10l5 5 5-5z',
    more: 'M6 10a2 2 0 100 4 2 2 0 000-4zm6 0a2 2 0 100 4 2 2 0 000-4zm6 0a2 2 0 100 4 2 2 0 000-4z',
    front: 'M4 4h12v3H7v9H4zm5 5h11v11H9z',
    archive: 'M3 3h18v4H3zm1 5h16v13H4zm5 3v2h6v-2z',
    eyeoff: 'M2 4.3L3.3 3 21 20.7 19.7 22l-3.2-3.2A10.5 10.5 0 0112 20C6 20 2 12 2 12a18 18 0 014.4-5.3zM12 4c6 0 10 8 10 8a18 18 0 01-3 4.1L8.3 5.4A10 10 0 0112 4z',
    settings: 'M12 8a4 4 0 100 8 4 4 0 000-8zm9 5v-2l-2.4-.6a7 7 0 00-.7-1.7l1.3-2.1-1.4-1.4-2.1 1.3a7 7 0 00-1.7-.7L13 3h-2l-.6 2.4a7 7 0 00-1.7.7L6.6 4.8 5.2 6.2l1.3 2.1a7 7 0 00-.7 1.7L3 11v2l2.4.6c.2.6.4 1.2.7 1.7l-1.3 2.1 1.4 1.4 2.1-1.3c.5.3 1.1.5 1.7.7L11 21h2l.6-2.4c.6-.2 1.2-.4 1.7-.7l2.1 1.3 1.4-1.4-1.3-2.1c.3-.5.5-1.1.7-1.7z',
    layout: 'M3 3h8v8H3zm10 0h8v8h-8zM3 13h8v8H3zm10 0h8v8h-8z',
    plus: 'M11 5h2v6h6v2h-6v6h-2v-6H5v-2h6z',
    canvas: 'M3 5h18v12H3zm2 2v8h14V7zM8 19h8v2H8z',
    app: 'M4 4h16v16H4zm2 4v10h12V8z',
    call: 'M6.6 10.8a15 15 0 006.6 6.6l2.2-2.2c.3-.3.7-.4 1-.2 1.1.4 2.3.6 3.6.6.6 0 1 .4 1 1V20c0 .6-.4 1-1 1A17 17 0 013 4c0-.6.4-1 1-1h3.5c.6 0 1 .4 1 1 0 1.3.2 2.5.6 3.6.1.3 0 .7-.2 1z',
    keyboard: 'M2 6h20v12H2zm2 2v2h2V8zm4 0v2h2V8zm4 0v2h2V8zm4 0v2h2V8zM4 12v2h2v-2zm4 0v2h8v-2zm10 0v2h2v-2z',
    download: 'M11 4h2v8l3-3 1.4 1.4L12 15.8 6.6 10.4 8 9l3 3zM5 18h14v2H5z',
    search: 'M15.5 14h-.8l-.3-.3A6.5 6.5 0 1014 15.5l.3.3v.8l5 5 1.5-1.5zm-6 0a4.5 4.5 0 110-9 4.5 4.5 0 010 9z',
  };
  return (
    <svg class="icon" width="16" height="16" viewBox="0 0 24 24" aria-hidden="true">
      <path d={paths[name] ?? paths.info} fill="currentColor" />
    </svg>
  );
}

const LEVEL_WORD = { info: 'Message', warn: 'Warning', error: 'Error' } as const;

function ToastItem({ t }: { t: Toast }) {
  const run = (fn: () => void) => () => {
    try {
      fn();
    } finally {
      studio.dismissToast(t.id);
    }
  };
  return (
    <div class={`toast toast-${t.level}`} data-toast-id={t.id} role={t.level === 'error' ? 'alert' : 'status'}>
      <Icon name={t.level === 'info' ? 'info' : 'alert'} />
      <p class="toast-text">
        <span class="sr-only">{LEVEL_WORD[t.level] ?? 'Message'}: </span>
        {t.message}
      </p>
      {t.action && <button type="button" class="btn btn-small" onClick={run(t.action.run)}>{t.action.label}</button>}
      {t.secondary && <button type="button" class="btn btn-small btn-quiet" onClick={run(t.secondary.run)}>{t.secondary.label}</button>}
      <button type="button" class="icon-btn" aria-label="Dismiss" title="Dismiss" onClick={() => studio.dismissToast(t.id)}>
        <Icon name="close" />
      </button>
    </div>
  );
}

export function ToastList({ overlay = false }: { overlay?: boolean }) {
  const list = studio.toasts.value;
  if (!list.length) return null;
  return (
    <div class={overlay ? 'toasts toasts-overlay' : 'toasts'} data-overlay={overlay ? '' : undefined} aria-live="polite">
      {list.map((t) => <ToastItem key={t.id} t={t} />)}
    </div>
  );
}

export function Announcer() {
  const a = studio.announcement.value;
  return <div class="sr-only" role="status" aria-live="polite" data-announcer key={a.n}>{a.text}</div>;
}

export function Bold({ children }: { children: ComponentChildren }) {
  return <b>{children}</b>;
}
