import type { ComponentChildren } from 'preact';
import { useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';

export interface MenuItem {
  label: string;
  hint: string;
  run: () => void;
  title?: string;
  disabled?: boolean;
  icon?: ComponentChildren;
}

export interface MenuAnchor {
  button: HTMLElement;
  at: { x: number; y: number } | null;
  focus: 'first' | 'last';
}

const MARGIN = 8;

const ITEMS = '[role=menuitem]:not([disabled])';

// A small menu placed next to its button or at the pointer: "More for {app}" unless it is given
// its own name, header and footer.
export function RowMenu({ app, items, anchor, onClose, label, header, footer, refocusOnPick }: {
  app: string; items: MenuItem[]; anchor: MenuAnchor; onClose: (refocus: boolean) => void;
  label?: string; header?: ComponentChildren; footer?: ComponentChildren; refocusOnPick?: boolean;
}) {
  const ref = useRef<HTMLDivElement>(null);
  const [pos, setPos] = useState<{ left: number; top: number } | null>(null);

  useLayoutEffect(() => {
    const el = ref.current!;
    const w = el.offsetWidth, h = el.offsetHeight;
    const vw = window.innerWidth, vh = window.innerHeight;
    let left: number, top: number;
    if (anchor.at) {
      left = anchor.at.x + w + MARGIN > vw ? anchor.at.x - w : anchor.at.x;
      top = anchor.at.y + h + MARGIN > vh ? anchor.at.y - h : anchor.at.y;
    } else {
      const b = anchor.button.getBoundingClientRect();
      left = b.right - w;
      top = b.bottom + 4;
      if (top + h + MARGIN > vh) top = b.top - 4 - h;
    }
    left = Math.max(MARGIN, Math.min(left, vw - w - MARGIN));
    top = Math.max(MARGIN, Math.min(top, vh - h - MARGIN));
    setPos({ left, top });
  }, [anchor]);

  // Focus only once the menu is placed: a hidden element cannot take it.
  useEffect(() => {
    if (!pos) return;
    const buttons = ref.current!.querySelectorAll<HTMLButtonElement>(ITEMS);
    (anchor.focus === 'last' ? buttons[buttons.length - 1] : buttons[0])?.focus();
  }, [anchor, pos !== null]);

  useEffect(() => {
    const onDown = (e: PointerEvent) => {
      const t = e.target as Node;
      if (ref.current?.contains(t) || anchor.button.contains(t)) return;
      onClose(false);
    };
    const close = () => onClose(false);
    const onScroll = (e: Event) => {
      if (ref.current?.contains(e.target as Node)) return;
      onClose(false);
    };
    document.addEventListener('pointerdown', onDown, true);
    window.addEventListener('resize', close);
    window.addEventListener('blur', close);
    document.addEventListener('scroll', onScroll, true);
    return () => {
      document.removeEventListener('pointerdown', onDown, true);
      window.removeEventListener('resize', close);
      window.removeEventListener('blur', close);
      document.removeEventListener('scroll', onScroll, true);
    };
  }, [anchor, onClose]);

  const onKey = (e: KeyboardEvent) => {
    const buttons = [...(ref.current?.querySelectorAll<HTMLButtonElement>(ITEMS) ?? [])];
    const i = buttons.indexOf(document.activeElement as HTMLButtonElement);
    const go = (n: number) => {
      e.preventDefault();
      buttons[(n + buttons.length) % buttons.length]?.focus();
    };
    if (e.key === 'ArrowDown') go(i + 1);
    else if (e.key === 'ArrowUp') go(i - 1);
    else if (e.key === 'Home') go(0);
    else if (e.key === 'End') go(buttons.length - 1);
    else if (e.key === 'Escape' || e.key === 'Tab') {
      e.preventDefault();
      e.stopPropagation();
      onClose(true);
    }
  };

  return (
    <div ref={ref} class="menu" role="menu" aria-label={label ?? `More for ${app}`} data-overlay onKeyDown={onKey}
      style={pos ? { left: `${pos.left}px`, top: `${pos.top}px` } : { visibility: 'hidden', left: '0px', top: '0px' }}>
      {header}
      {items.map((it) => (
        <button key={it.label} type="button" role="menuitem" class="menu-item" title={it.title} disabled={it.disabled}
          onClick={() => { onClose(!!refocusOnPick); it.run(); }}>
          {it.icon}
          <span class="menu-label">{it.label}</span>
          <span class="menu-hint">{it.hint}</span>
        </button>
      ))}
      {footer}
    </div>
  );
}
