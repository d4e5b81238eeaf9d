// Building an accelerator ("Ctrl+Alt+Shift+Cmd+Key") from a key press, by the physical key.

const NAMED: Record<string, string> = {
  BracketRight: ']', BracketLeft: '[', Minus: '-', Equal: '=', Comma: ',', Period: '.', Slash: '/',
  Backslash: '\\', Semicolon: ';', Quote: "'", Backquote: '`', Space: 'Space', Enter: 'Enter', Tab: 'Tab',
  ArrowUp: 'Up', ArrowDown: 'Down', ArrowLeft: 'Left', ArrowRight: 'Right',
};

export interface KeyPress { code: string; ctrlKey: boolean; altKey: boolean; shiftKey: boolean; metaKey: boolean }

function keyName(code: string): { key: string; fn: boolean } | null {
  let m = /^Key([A-Z])$/.exec(code);
  if (m) return { key: m[1], fn: false };
  m = /^Digit([0-9])$/.exec(code);
  if (m) return { key: m[1], fn: false };
  m = /^F([1-9]|1[0-9]|2[0-4])$/.exec(code);
  if (m) return { key: code, fn: true };
  return code in NAMED ? { key: NAMED[code], fn: false } : null;
}

// Null for a modifier alone, a key outside the set, or a plain key other than a function key.
// The Super key is written Cmd, as the program's accelerators name it.
export function acceleratorFromKey(e: KeyPress): string | null {
  const k = keyName(e.code);
  if (!k) return null;
  const mods = [e.ctrlKey && 'Ctrl', e.altKey && 'Alt', e.shiftKey && 'Shift', e.metaKey && 'Cmd'].filter(Boolean) as string[];
  if (!mods.length && !k.fn) return null;
  return [...mods, k.key].join('+');
}

// Two accelerators are the same keys whatever their order or letter case.
export function sameAccelerator(a: string | null | undefined, b: string | null | undefined): boolean {
  const norm = (s: string | null | undefined) => {
    const t = (s ?? '').trim();
    if (!t) return '';
    const cut = t.length > 1 && t.endsWith('+') ? t.length - 1 : t.lastIndexOf('+');
    const key = cut < 0 ? t : t.slice(cut + 1) || '+';
    const mods = cut < 0 ? [] : t.slice(0, cut).split('+').map((m) => m.trim().toLowerCase()).filter(Boolean);
    const canon = mods.map((m) => (m === 'control' ? 'ctrl' : m === 'option' ? 'alt' : m === 'super' || m === 'meta' ? 'cmd' : m));
    return [...['ctrl', 'alt', 'shift', 'cmd'].filter((m) => canon.includes(m)), key.toLowerCase()].join('+');
  };
  const na = norm(a);
  return na !== '' && na === norm(b);
}
