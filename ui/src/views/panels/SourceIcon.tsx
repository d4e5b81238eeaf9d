import { useEffect } from 'preact/hooks';
import { studio } from '../../ctx';

// The icon of a shared window's app, loaded once per window.
export function SourceIcon({ window: id, size = 22 }: { window: number | null; size?: number }) {
  const key = id === null ? '' : String(id);
  const url = key ? studio.icons.value[key] : null;
  useEffect(() => {
    if (id !== null && !(key in studio.icons.value)) void studio.loadIcon(id);
  }, [key]);
  return url
    ? <img class="app-icon" src={url} width={size} height={size} alt="" />
    : <span class="app-icon app-icon-blank" style={{ width: `${size}px`, height: `${size}px` }} />;
}
