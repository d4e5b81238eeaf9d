// Inside the shell the native side lays its live preview over the preview element. The page
// tells it where that element is (placement) and what to draw over it (chrome).
import { useEffect, useRef } from 'preact/hooks';
import { effect } from '@preact/signals';
import { invokeCommand } from '../bridge';
import { studio } from '../ctx';
import type { Rect } from '../types';

const round = (v: number) => Math.round(v * 100) / 100;
const rectOf = (r: DOMRect | { x: number; y: number; w: number; h: number }): Rect =>
  'width' in r ? { x: round(r.x), y: round(r.y), w: round(r.width), h: round(r.height) } : r;

function intersect(a: Rect, b: Rect): Rect | null {
  const x = Math.max(a.x, b.x), y = Math.max(a.y, b.y);
  const r = Math.min(a.x + a.w, b.x + b.w), bt = Math.min(a.y + a.h, b.y + b.h);
  return r > x && bt > y ? { x: round(x), y: round(y), w: round(r - x), h: round(bt - y) } : null;
}

export function computePlacement(el: HTMLElement | null, mounted: boolean) {
  const box = el ? rectOf(el.getBoundingClientRect()) : { x: 0, y: 0, w: 0, h: 0 };
  let clip: Rect | null = el ? box : null;
  for (let p = el?.parentElement ?? null; p && clip; p = p.parentElement) {
    const style = getComputedStyle(p);
    if (/(auto|scroll|hidden|clip)/.test(style.overflow + style.overflowX + style.overflowY)) clip = intersect(clip, rectOf(p.getBoundingClientRect()));
  }
  if (clip) clip = intersect(clip, { x: 0, y: 0, w: window.innerWidth, h: window.innerHeight });
  let covered = false;
  if (clip) {
    for (const o of document.querySelectorAll<HTMLElement>('[data-overlay]')) {
      if (!o.childElementCount && !o.textContent?.trim()) continue;
      if (intersect(clip, rectOf(o.getBoundingClientRect()))) {
        covered = true;
        break;
      }
    }
  }
  const visible = mounted && !document.hidden && studio.active.peek() && clip !== null && !covered;
  return { rect: box, clip, dpr: window.devicePixelRatio || 1, visible, viewportHeight: window.innerHeight };
}

export function usePreviewPlacement(frame: { current: HTMLElement | null }, enabled: boolean): void {
  const last = useRef<string | null>(null);
  useEffect(() => {
    if (!enabled) return;
    let raf = 0;
    let mounted = true;
    const send = (placement: ReturnType<typeof computePlacement>) => {
      const text = JSON.stringify(placement);
      if (text === last.current) return;
      last.current = text;
      invokeCommand<boolean>('set_preview_placement', { placement }).then(
        (ok) => { studio.nativePreview.value = ok === true; },
        () => { studio.nativePreview.value = false; },
      );
    };
    const schedule = () => {
      if (raf || !mounted) return;
      raf = requestAnimationFrame(() => {
        raf = 0;
        if (mounted) send(computePlacement(frame.current, true));
      });
    };
    const ro = new ResizeObserver(schedule);
    if (frame.current) ro.observe(frame.current);
    ro.observe(document.body);
    const mo = new MutationObserver(schedule);
    mo.observe(document.body, { subtree: true, childList: true, attributes: true, attributeFilter: ['data-overlay', 'class', 'style'] });
    window.addEventListener('scroll', schedule, true);
    window.addEventListener('resize', schedule);
    document.addEventListener('visibilitychange', schedule);
    const stopSignals = effect(() => {
      void studio.active.value;
      void studio.view.value;
      void studio.toasts.value.length;
      void studio.session.value?.canvas.width;
      schedule();
    });
    const timer = setInterval(schedule, 250);
    schedule();
    return () => {
      mounted = false;
      cancelAnimationFrame(raf);
      ro.disconnect();
      mo.disconnect();
      window.removeEventListener('scroll', schedule, true);
      window.removeEventListener('resize', schedule);
      document.removeEventListener('visibilitychange', schedule);
      stopSignals();
      clearInterval(timer);
      const final = { ...computePlacement(frame.current, false), visible: false };
      last.current = null;
      void invokeCommand('set_preview_placement', { placement: final }).catch(() => {});
      studio.nativePreview.value = false;
    };
  }, [enabled]);
}

export function usePreviewChrome(compute: () => Record<string, unknown>, enabled: boolean): void {
  const last = useRef<string | null>(null);
  const pending = useRef<Record<string, unknown> | null>(null);
  const raf = useRef(0);
  const chrome = enabled ? compute() : null;
  useEffect(() => {
    if (!enabled || !chrome) {
      last.current = null;
      return;
    }
    pending.current = chrome;
    if (raf.current) return;
    raf.current = requestAnimationFrame(() => {
      raf.current = 0;
      const c = pending.current;
      if (!c) return;
      const text = JSON.stringify(c);
      if (text === last.current) return;
      last.current = text;
      void invokeCommand('set_preview_chrome', { chrome: c }).catch(() => {});
    });
  });
  useEffect(() => () => cancelAnimationFrame(raf.current), []);
}
