import { useEffect, useRef } from 'preact/hooks';
import { invokeCommand } from '../../bridge';
import { studio } from '../../ctx';
import { isRegionArrow, regionKeyStart, regionKeyStep, regionPlace, sameRect, type SentRect } from '../../regionKeys';
import type { BlurRegion, BlurStyle, SessionSource } from '../../types';
import { HotkeyLabel } from './HotkeyLabel';
import { SourceIcon } from './SourceIcon';
import { ToolPalette } from './ToolPalette';

const STYLE_NAMES: Record<BlurStyle, string> = { blur: 'Blur', solidFill: 'Solid fill' };
const NEW_REGION = { x: 0.3, y: 0.35, w: 0.4, h: 0.3 };

// What this panel last sent for each region, so quick key repeats add up.
const sentRects = new Map<number, SentRect>();

const focusRegion = (id: number) => setTimeout(() => document.querySelector<HTMLElement>(`[data-region="${id}"]`)?.focus(), 0);

function DrawSection() {
  const t = studio.toolState.value;
  const off = !studio.active.value;
  const fade = Number(studio.settings.value?.fadeDelaySecs ?? 3);
  const keys = studio.settings.value?.hotkeys ?? {};
  return (
    <section class="panel-section" aria-label="Draw" data-tools-part="draw">
      <h3>Draw</h3>
      <ToolPalette labels />
      <div class="field-row">
        <span id="ink-lifetime">Ink lifetime</span>
        <div class="seg" role="radiogroup" aria-labelledby="ink-lifetime">
          <button type="button" role="radio" aria-checked={t.fading} class={t.fading ? 'on' : ''} disabled={off}
            onClick={() => studio.setToolState({ ...t, fading: true })}>Fading</button>
          <button type="button" role="radio" aria-checked={!t.fading} class={!t.fading ? 'on' : ''} disabled={off}
            onClick={() => studio.setToolState({ ...t, fading: false })}>Persistent</button>
        </div>
      </div>
      <label class="field-row">
        <span>Fade after</span>
        <input type="range" min="1" max="10" step="0.5" value={fade} data-fade-after
          onInput={(e) => void studio.patchSettings({ fadeDelaySecs: Number((e.currentTarget as HTMLInputElement).value) })} />
        <output>{`${fade}s`}</output>
      </label>
      <div class="button-row">
        <button type="button" class="btn btn-small" disabled={off} onClick={() => void studio.runAction(invokeCommand('undo_ink'), 'Undo')}>Undo</button>
        <button type="button" class="btn btn-small" disabled={off} onClick={() => void studio.runAction(invokeCommand('clear_ink'), 'Clear ink')}>Clear all</button>
      </div>
      <p class="fine keys-line">Undo <HotkeyLabel accel={keys.undo} /> Clear <HotkeyLabel accel={keys.clearInk} /></p>
    </section>
  );
}

function RegionRow({ src, region, index }: { src: SessionSource; region: BlurRegion; index: number }) {
  const n = index + 1;
  const onKeyDown = (e: KeyboardEvent) => {
    if (e.key === 'Delete' || e.key === 'Backspace') {
      e.preventDefault();
      const others = src.blurRegions.filter((r) => r.id !== region.id);
      const next = others[index] ?? others[index - 1];
      sentRects.delete(region.id);
      void studio.runAction(invokeCommand('remove_blur_region', { region: region.id }), 'Blur');
      studio.announce(`Region ${n} removed.`);
      if (next) focusRegion(next.id);
      return;
    }
    if (!isRegionArrow(e.key) || e.ctrlKey || e.metaKey) return;
    e.preventDefault();
    const now = Date.now();
    const from = regionKeyStart(region.rectNormalized, sentRects.get(region.id), now);
    const rect = regionKeyStep(from, e.key, { shift: e.shiftKey, alt: e.altKey });
    if (sameRect(rect, from)) return;
    sentRects.set(region.id, { rect, at: now });
    void studio.runAction(invokeCommand('update_blur_region', { region: region.id, rect, style: null }), 'Moving blur regions');
    studio.announce(`Region ${n}: ${regionPlace(rect)}.`);
  };
  return (
    <li class="region-row">
      <span class={`region-swatch ${region.style}`} aria-hidden="true" />
      <button type="button" class="region-btn" data-region={region.id} aria-describedby="region-keys"
        onClick={() => studio.selectSource(src.id)} onKeyDown={onKeyDown}>
        <span>{`Region ${n}`}</span>
        <small>{`${STYLE_NAMES[region.style]}, ${regionPlace(region.rectNormalized)}`}</small>
      </button>
      <button type="button" class="icon-btn" aria-label={`Remove region ${n} of ${src.appName}`} title="Remove region"
        onClick={() => void studio.runAction(invokeCommand('remove_blur_region', { region: region.id }), 'Blur')}>×</button>
    </li>
  );
}

function SourceBlock({ src }: { src: SessionSource }) {
  const style = studio.toolState.value.blurStyle;
  const regions = src.blurRegions;
  const add = async () => {
    const id = await studio.runAction(invokeCommand<number>('add_blur_region', { source: src.id, rect: NEW_REGION, style }), 'Blur');
    if (typeof id !== 'number') return;
    studio.announce(`Region added to ${src.appName}. Arrow keys move it, Shift and arrow keys resize it.`);
    focusRegion(id);
  };
  const clear = async () => {
    for (const r of regions) await studio.runAction(invokeCommand('remove_blur_region', { region: r.id }), 'Blur');
  };
  return (
    <div class={studio.selectedSource.value === src.id ? 'blur-block selected' : 'blur-block'} data-blur-block={src.id}>
      <div class="blur-block-head">
        <SourceIcon window={src.window} size={18} />
        <span class="blur-block-app" title={src.title}>{src.appName}</span>
        {regions.length > 1 && <button type="button" class="btn btn-small btn-quiet" title="Remove every region on this window" onClick={() => void clear()}>Clear</button>}
        <button type="button" class="btn btn-small" title="Add a region in the middle of this window, then move it with the arrow keys" data-add-region
          onClick={() => void add()}>Add</button>
      </div>
      <label class="switch-row">
        <input type="checkbox" role="switch" checked={!!src.wholeBlur}
          onChange={(e) => void studio.setWholeBlur(src.id, (e.currentTarget as HTMLInputElement).checked ? style : null)} />
        Blur whole window{src.wholeBlur && <small>{` (${STYLE_NAMES[src.wholeBlur].toLowerCase()})`}</small>}
      </label>
      {regions.length ? (
        <ul class="region-list">
          {regions.map((r, i) => <RegionRow key={r.id} src={src} region={r} index={i} />)}
        </ul>
      ) : !src.wholeBlur && <p class="fine">No regions</p>}
    </div>
  );
}

function BlurSection() {
  const t = studio.toolState.value;
  const active = studio.active.value;
  const sources = studio.session.value?.sources ?? [];
  const total = sources.reduce((n, s) => n + s.blurRegions.length, 0);
  return (
    <section class="panel-section" aria-label="Blur" data-tools-part="blur">
      <h3>Blur</h3>
      <label class="switch-row">
        <input type="checkbox" role="switch" checked={t.tool === 'blur'} disabled={!active}
          onChange={(e) => studio.setBlurMode((e.currentTarget as HTMLInputElement).checked)} />
        <span>Blur mode <small>Drag over a window on the preview to hide part of it. Drag a region to move it.</small></span>
      </label>
      <div class="field-row">
        <span id="new-regions">New regions</span>
        <div class="seg" role="radiogroup" aria-labelledby="new-regions">
          {(['blur', 'solidFill'] as BlurStyle[]).map((st) => (
            <button key={st} type="button" role="radio" aria-checked={t.blurStyle === st} class={t.blurStyle === st ? 'on' : ''} disabled={!active}
              onClick={() => studio.setToolState({ ...t, blurStyle: st })}>{STYLE_NAMES[st]}</button>
          ))}
        </div>
      </div>
      <p class="fine">Regions stay fixed in the window. They don't follow content when it scrolls.</p>
      {sources.length > 0 && <p class="fine">No mouse needed: Add puts a region on a window. Select a region below, then move it with the arrow keys or resize it with Shift and the arrow keys.</p>}
      <h4>Regions {active && <span class="fine" data-region-total>{String(total)}</span>}</h4>
      {sources.length ? sources.map((s) => <SourceBlock key={s.id} src={s} />)
        : <p class="fine">Blur regions appear here, grouped by window, once you share windows.</p>}
      <p id="region-keys" class="sr-only">Arrow keys move the region. Shift and arrow keys resize it. Alt or Option makes smaller steps. Delete removes it.</p>
    </section>
  );
}

export function ToolsPanel() {
  const part = studio.toolsPart.value;
  const ref = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (!part) return;
    const el = ref.current?.querySelector<HTMLElement>(`[data-tools-part="${part}"]`);
    const reduced = window.matchMedia?.('(prefers-reduced-motion: reduce)').matches;
    el?.scrollIntoView({ behavior: reduced ? 'auto' : 'smooth', block: 'start' });
    studio.clearToolsPart();
  }, [part]);
  return (
    <div ref={ref}>
      {!studio.active.value && <p class="fine" data-tools-no-session>Share windows first. Then draw or blur on the preview; viewers see it too.</p>}
      <DrawSection />
      <BlurSection />
    </div>
  );
}
