import { useEffect } from 'preact/hooks';
import type { RefObject } from 'preact';

const FOCUSABLE = 'button:not([disabled]), input:not([disabled]), [tabindex]:not([tabindex="-1"])';

export const focusablesIn = (el: HTMLElement | null) => [...(el?.querySelectorAll<HTMLElement>(FOCUSABLE) ?? [])];

// A modal keeps focus inside itself: it takes focus on opening, Tab cycles, Escape closes
// before any other key handler sees it, and focus goes back where it was on closing.
export function useFocusTrap(ref: RefObject<HTMLElement>, onEscape: () => void, returnTo?: HTMLElement | null) {
  useEffect(() => {
    const before = returnTo ?? (document.activeElement as HTMLElement | null);
    focusablesIn(ref.current)[0]?.focus();
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') {
        e.preventDefault();
        e.stopImmediatePropagation();
        onEscape();
      } else if (e.key === 'Tab') {
        const items = focusablesIn(ref.current);
        if (!items.length) return;
        e.preventDefault();
        const at = items.indexOf(document.activeElement as HTMLElement);
        const next = e.shiftKey ? (at <= 0 ? items.length - 1 : at - 1) : (at + 1) % items.length;
        items[next].focus();
      }
    };
    const onFocus = (e: FocusEvent) => {
      if (ref.current && !ref.current.contains(e.target as Node)) focusablesIn(ref.current)[0]?.focus();
    };
    window.addEventListener('keydown', onKey, true);
    document.addEventListener('focusin', onFocus);
    return () => {
      window.removeEventListener('keydown', onKey, true);
      document.removeEventListener('focusin', onFocus);
      if (before && before.isConnected) before.focus();
    };
  }, []);
}
