import type { ComponentChildren } from 'preact';
import { signal } from '@preact/signals';
import { useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';

// Only one drop-down is open at a time.
export const openDropdown = signal<string | null>(null);
let openButton: HTMLElement | null = null;

// Escape closes whichever drop-down is open, even before its popover has rendered.
if (typeof document !== 'undefined') {
  document.addEventListener('keydown', (e) => {
    if (e.key !== 'Escape' || e.defaultPrevented || !openDropdown.value) return;
    e.preventDefault();
    openDropdown.value = null;
    openButton?.focus();
  });
}

const FOCUSABLE = 'button:not([disabled]), input[type=checkbox]:not([disabled])';

export function Dropdown({ id, width, label, buttonClass, children }: { id: string; width: number; label: ComponentChildren; buttonClass?: string; children: ComponentChildren }) {
  const open = openDropdown.value === id;
  const btn = useRef<HTMLButtonElement>(null);
  const pop = useRef<HTMLDivElement>(null);
  const [align, setAlign] = useState<'left' | 'right'>('left');
  const [focusFirst, setFocusFirst] = useState(false);

  useLayoutEffect(() => {
    if (!open || !btn.current) return;
    const b = btn.current.getBoundingClientRect();
    setAlign(b.left + width > window.innerWidth - 8 ? 'right' : 'left');
  }, [open, width]);

  useEffect(() => {
    if (!open) return;
    if (focusFirst) {
      pop.current?.querySelector<HTMLElement>(FOCUSABLE)?.focus();
      setFocusFirst(false);
    }
    const onDown = (e: PointerEvent) => {
      const t = e.target as Node;
      if (pop.current?.contains(t) || btn.current?.contains(t)) return;
      openDropdown.value = null;
    };
    const onBlur = () => { openDropdown.value = null; };
    document.addEventListener('pointerdown', onDown, true);
    window.addEventListener('blur', onBlur);
    return () => {
      document.removeEventListener('pointerdown', onDown, true);
      window.removeEventListener('blur', onBlur);
    };
  }, [open]);

  const onButtonKey = (e: KeyboardEvent) => {
    if (e.key === 'ArrowDown' && !open) {
      e.preventDefault();
      setFocusFirst(true);
      openButton = btn.current;
      openDropdown.value = id;
    }
  };
  const onPopKey = (e: KeyboardEvent) => {
    const items = [...(pop.current?.querySelectorAll<HTMLElement>(FOCUSABLE) ?? [])];
    const i = items.indexOf(document.activeElement as HTMLElement);
    const go = (n: number) => {
      e.preventDefault();
      items[Math.max(0, Math.min(items.length - 1, n))]?.focus();
    };
    if (e.key === 'ArrowDown' || e.key === 'ArrowRight') go(i + 1);
    else if (e.key === 'ArrowUp' || e.key === 'ArrowLeft') go(i - 1);
    else if (e.key === 'Home') go(0);
    else if (e.key === 'End') go(items.length - 1);
  };

  return (
    <div class="dropdown">
      <button type="button" ref={btn} class={`dd-btn ${buttonClass ?? ''}`} aria-expanded={open} aria-haspopup="true" data-dropdown={id}
        onClick={() => { openButton = btn.current; openDropdown.value = open ? null : id; }} onKeyDown={onButtonKey}>
        {label}
        <span class="chev" aria-hidden="true">▾</span>
      </button>
      {open && (
        <div ref={pop} class={`popover popover-${align}`} style={{ width: `${width}px` }} data-overlay onKeyDown={onPopKey}>
          {children}
        </div>
      )}
    </div>
  );
}
