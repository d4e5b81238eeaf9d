import type { ComponentChildren } from 'preact';
import { useRef, useState } from 'preact/hooks';
import { importThemeImage, toApiError } from '../../bridge';
import { studio } from '../../ctx';
import { CUSTOM_ID, customChangePatch, editableCustomTheme, importedBackground, importedOverlay, MAX_IMAGE_BYTES, switchBackground } from '../../themeRules';
import { ThemePicker } from './ThemePicker';
import { ThemePreview } from './ThemePreview';

const NO_ALPHA = 'This PNG has no transparent areas, so it covers the whole canvas. Lower its opacity, or use a PNG with transparency.';
const FITS = [['cover', 'Fill'], ['contain', 'Fit'], ['fill', 'Stretch']] as const;
const CORNERS = [['topLeft', 'Top left'], ['topRight', 'Top right'], ['bottomLeft', 'Bottom left'], ['bottomRight', 'Bottom right']] as const;

interface Imported { file: string; preview: string; hasAlpha: boolean }

function Seg({ label, options, value, onPick, attr }: { label: string; options: readonly (readonly [string, string])[]; value: string; onPick: (v: string) => void; attr: string }) {
  return (
    <div class="seg" role="radiogroup" aria-label={label}>
      {options.map(([v, text]) => (
        <button key={v} type="button" role="radio" aria-checked={value === v} class={value === v ? 'on' : ''} {...{ [attr]: v }} onClick={() => onPick(v)}>{text}</button>
      ))}
    </div>
  );
}

// A slider that shows its value while dragging and applies it on release.
function ReleaseSlider({ min, max, step, value, onRelease, label, attr }: {
  min: number; max: number; step: number; value: number; onRelease: (v: number) => void; label: (v: number) => ComponentChildren; attr: string;
}) {
  const [shown, setShown] = useState<number | null>(null);
  const v = shown ?? value;
  return (
    <label class="field-row">
      <span>{label(v)}</span>
      <input type="range" min={min} max={max} step={step} value={v} {...{ [attr]: '' }}
        onInput={(e) => setShown(Number((e.currentTarget as HTMLInputElement).value))}
        onChange={(e) => { const n = Number((e.currentTarget as HTMLInputElement).value); setShown(null); onRelease(n); }} />
    </label>
  );
}

function CustomThemeSection() {
  const s = studio.settings.value ?? {};
  const theme = editableCustomTheme(s);
  const inUse = s.canvasTheme?.id === CUSTOM_ID;
  const [importing, setImporting] = useState(false);
  const bgInput = useRef<HTMLInputElement>(null);
  const ovInput = useRef<HTMLInputElement>(null);
  const change = (c: Record<string, unknown>) => void studio.patchSettings(customChangePatch(studio.settings.value ?? {}, c));
  const bg = theme.background ?? { kind: 'solid', color: '#1e8e5a' };
  const image = theme.backgroundImage;
  const overlay = theme.overlay;

  const pick = async (input: HTMLInputElement, kind: 'background' | 'overlay') => {
    const file = input.files?.[0];
    input.value = '';
    if (!file) return;
    if (file.size > MAX_IMAGE_BYTES) {
      studio.pushToast('error', 'That file is larger than 20 MB.');
      return;
    }
    setImporting(true);
    try {
      const reply = await importThemeImage<Imported>(await file.arrayBuffer(), kind);
      studio.rememberThemeImage(reply.file, reply.preview);
      const now = editableCustomTheme(studio.settings.value ?? {});
      if (kind === 'background') change({ backgroundImage: importedBackground(now.backgroundImage, reply.file) });
      else {
        change({ overlay: importedOverlay(now.overlay, reply.file) });
        if (!reply.hasAlpha) studio.pushToast('warn', NO_ALPHA);
      }
    } catch (e) {
      studio.pushToast('error', toApiError(e).message);
    } finally {
      setImporting(false);
    }
  };

  return (
    <section class="panel-section" aria-label="Custom theme">
      <h3>Custom theme</h3>
      {!inUse && <p class="fine" data-custom-note>Changing anything here switches to your custom theme.</p>}
      <div class="field-row">
        <span>Background</span>
        <Seg label="Background" attr="data-bg-kind" value={bg.kind === 'linearGradient' ? 'linearGradient' : 'solid'}
          options={[['solid', 'Colour'], ['linearGradient', 'Gradient']]}
          onPick={(k) => change({ background: switchBackground(bg, k as 'solid' | 'linearGradient') })} />
      </div>
      {bg.kind === 'linearGradient' ? (
        <>
          <label class="field-row"><span>From</span><input type="color" value={bg.from} data-bg-from
            onInput={(e) => change({ background: { ...bg, from: (e.currentTarget as HTMLInputElement).value } })} /></label>
          <label class="field-row"><span>To</span><input type="color" value={bg.to} data-bg-to
            onInput={(e) => change({ background: { ...bg, to: (e.currentTarget as HTMLInputElement).value } })} /></label>
          <ReleaseSlider min={0} max={345} step={15} value={Number(bg.angleDeg) || 0} attr="data-bg-angle" label={(v) => `Angle ${v}°`}
            onRelease={(v) => change({ background: { ...bg, angleDeg: v } })} />
        </>
      ) : (
        <label class="field-row"><span>Colour</span><input type="color" value={bg.color ?? '#1e8e5a'} data-bg-colour
          onInput={(e) => change({ background: { kind: 'solid', color: (e.currentTarget as HTMLInputElement).value } })} /></label>
      )}

      <div class="image-block" data-image-block="background">
        <div class="field-row">
          <span>Background image</span>
          {image && <button type="button" class="btn btn-small btn-quiet" onClick={() => change({ backgroundImage: null })}>Remove</button>}
        </div>
        {image && (
          <>
            <ThemePreview theme={{ ...theme, overlay: null }} />
            <div class="field-row"><span>Fit</span>
              <Seg label="Fit" attr="data-fit" value={image.fit} options={FITS} onPick={(fit) => change({ backgroundImage: { ...image, fit } })} /></div>
            <ReleaseSlider min={0} max={0.9} step={0.05} value={Number(image.dim) || 0} attr="data-dim"
              label={(v) => <>Dim <b>{`${Math.round(v * 100)}%`}</b></>} onRelease={(dim) => change({ backgroundImage: { ...image, dim } })} />
            <p class="fine">Darkens the image so windows stand out.</p>
          </>
        )}
        <input ref={bgInput} type="file" accept="image/png,image/jpeg" hidden data-bg-file onChange={() => void pick(bgInput.current!, 'background')} />
        <button type="button" class="btn btn-small" disabled={importing} onClick={() => bgInput.current?.click()}>
          {importing ? 'Adding…' : image ? 'Choose another image…' : 'Choose background image…'}
        </button>
        <p class="fine">PNG or JPEG, up to 20 MB and 8192 pixels a side.</p>
      </div>

      <div class="image-block" data-image-block="overlay">
        <div class="field-row">
          <span>Overlay</span>
          {overlay && <button type="button" class="btn btn-small btn-quiet" onClick={() => change({ overlay: null })}>Remove</button>}
        </div>
        {overlay && (
          <>
            <span class="checker"><ThemePreview theme={{ ...theme, background: { kind: 'solid', color: 'transparent' }, backgroundImage: null }} /></span>
            <div class="field-row"><span>Show</span>
              <Seg label="Show" attr="data-placement" value={overlay.placement}
                options={[['aboveWindows', 'Above windows'], ['behindWindows', 'Behind windows']]}
                onPick={(placement) => change({ overlay: { ...overlay, placement } })} /></div>
            <ReleaseSlider min={0.1} max={1} step={0.05} value={Number(overlay.opacity) || 1} attr="data-opacity"
              label={(v) => `Opacity ${Math.round(v * 100)}%`} onRelease={(opacity) => change({ overlay: { ...overlay, opacity } })} />
          </>
        )}
        <input ref={ovInput} type="file" accept="image/png" hidden data-overlay-file onChange={() => void pick(ovInput.current!, 'overlay')} />
        <button type="button" class="btn btn-small" disabled={importing} onClick={() => ovInput.current?.click()}>
          {importing ? 'Adding…' : overlay ? 'Choose another overlay…' : 'Choose overlay…'}
        </button>
        <p class="fine">A transparent PNG over the whole canvas: a frame, a corner logo, a lower third. 16:9 (1920 × 1080) fits exactly. The Shared with Brelvano badge stays on top.</p>
      </div>
    </section>
  );
}

function BadgeSection() {
  const s = studio.settings.value ?? {};
  return (
    <section class="panel-section" aria-label="Shared with Brelvano badge">
      <h3>Shared with Brelvano badge</h3>
      <label class="switch-row">
        <input type="checkbox" role="switch" checked={!!s.badgeEnabled} data-badge-enabled
          onChange={(e) => void studio.patchSettings({ badgeEnabled: (e.currentTarget as HTMLInputElement).checked })} /> Show the badge to viewers
      </label>
      <div class="corners" role="radiogroup" aria-label="Badge corner">
        {CORNERS.map(([v, text]) => (
          <button key={v} type="button" role="radio" aria-checked={s.badgePosition === v} class={s.badgePosition === v ? 'corner on' : 'corner'}
            data-badge-corner={v} onClick={() => void studio.patchSettings({ badgePosition: v })}>
            <span class={`corner-pic ${v}`} aria-hidden="true"><i /></span>{text}
          </button>
        ))}
      </div>
      <p class="fine">The Follow layout puts the badge at the left of its top strip.</p>
    </section>
  );
}

export function ThemesPanel() {
  return (
    <>
      <section class="panel-section" aria-label="Theme">
        <h3>Theme</h3>
        <ThemePicker />
      </section>
      <CustomThemeSection />
      <BadgeSection />
    </>
  );
}
