import { useEffect } from 'preact/hooks';
import { swatchStyle } from '../../appearance';
import { studio } from '../../ctx';

const FITS: Record<string, string> = { cover: 'cover', contain: 'contain', fill: '100% 100%' };

function useImage(file: string | null | undefined): string | null {
  const url = file ? studio.themeImages.value[file] : undefined;
  useEffect(() => {
    if (file && !url) void studio.loadThemeImagePreview(file);
  }, [file, url]);
  return url ?? null;
}

// A small picture of what viewers see with this theme: two windows on its background.
export function ThemePreview({ theme }: { theme: any }) {
  const bgImage = useImage(theme?.backgroundImage?.file);
  const overlay = useImage(theme?.overlay?.file);
  if (!theme) return <span class="theme-preview empty" aria-hidden="true" />;
  const titled = !!theme.titleBar;
  const radius = `${(Number(theme.cornerRadius) || 0) / 3}px`;
  const fit = FITS[theme.backgroundImage?.fit] ?? 'cover';
  const over = overlay && (
    <span class="tp-overlay" style={{ backgroundImage: `url("${overlay}")`, opacity: String(theme.overlay?.opacity ?? 1),
      zIndex: theme.overlay?.placement === 'behindWindows' ? 1 : 3 }} />
  );
  return (
    <span class="theme-preview" style={swatchStyle(theme.background)} aria-hidden="true" data-theme-preview>
      {bgImage && <span class="tp-image" style={{ backgroundImage: `url("${bgImage}")`, backgroundSize: fit, filter: `brightness(${1 - (Number(theme.backgroundImage?.dim) || 0)})` }} />}
      {titled && <span class="tp-lights"><i /><i /><i /></span>}
      {over}
      {[0, 1].map((i) => (
        <span key={i} class={theme.shadow ? 'tp-cell shadow' : 'tp-cell'}
          style={{ top: titled ? '20%' : '9%', left: i ? '52%' : '6%', borderRadius: radius }} />
      ))}
    </span>
  );
}
