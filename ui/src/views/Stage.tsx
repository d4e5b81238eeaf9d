import { useEffect, useRef, useState } from 'preact/hooks';
import { swatchStyle } from '../appearance';
import { invokeCommand, isMockBackend } from '../bridge';
import { nudge, studio } from '../ctx';
import { meetingGuide } from '../guide';
import { INK_TOOLS } from '../store';
import { hotkeyLabel } from '../texts';
import { chooseCustomPatch, choosePresetPatch } from '../themeRules';
import { Icon, Mark } from './common';
import { Dropdown, openDropdown } from './Dropdown';
import { noticeCopy, noticeDue, saveUsageChoice, UsageControl } from './Onboarding';
import { PreviewStage } from './Preview';
import { HotkeyLabel } from './panels/HotkeyLabel';
import { FitBar } from './panels/FitBar';
import { LAYOUTS, LayoutPicker } from './panels/LayoutPicker';
import { INK_COLOURS, ToolPalette } from './panels/ToolPalette';

const TOOL_NAMES: Record<string, string> = { pen: 'Pen', highlighter: 'Highlighter', arrow: 'Arrow', laser: 'Laser' };

function ThemeMenu() {
  const s = studio.settings.value;
  const current = s?.canvasTheme;
  const custom = s?.customTheme;
  // The same rules as the Themes panel's picker: a preset keeps the custom theme aside.
  const choose = (patch: Record<string, unknown>) => { void studio.patchSettings(patch); openDropdown.value = null; };
  return (
    <div class="theme-menu">
      {studio.themes.value.map((t) => (
        <button key={t.id} type="button" class="theme-row" onClick={() => choose(choosePresetPatch(s ?? {}, t))}>
          <span class="swatch" style={swatchStyle(t.background)} />
          <span>{t.name}</span>
          {current?.id === t.id && <Icon name="check" />}
        </button>
      ))}
      {custom && (
        <button type="button" class="theme-row" onClick={() => choose(chooseCustomPatch(s ?? {}))}>
          <span class="swatch" style={swatchStyle(custom.background)} />
          <span>Custom</span>
          {current?.id === 'custom' && <Icon name="check" />}
        </button>
      )}
      <button type="button" class="btn btn-small btn-quiet" onClick={() => { openDropdown.value = null; studio.openPanel('themes'); }}>Custom theme, corners, badge</button>
    </div>
  );
}

function ColorDots({ chosen }: { chosen: string }) {
  return (
    <>
      {INK_COLOURS.map(({ value: c, name }) => (
        <button key={c} type="button" class={chosen === c ? `color-dot c-${c} on` : `color-dot c-${c}`} aria-label={name} title={name} aria-pressed={chosen === c}
          onClick={() => studio.chooseColor(c)} />
      ))}
    </>
  );
}

function StageBar() {
  const onSettings = studio.view.value === 'settings';
  const active = studio.active.value;
  const s = studio.session.value;
  const t = studio.toolState.value;
  const inkChosen = INK_TOOLS.includes(t.tool);
  const blur = t.tool === 'blur';
  const regions = (s?.sources ?? []).reduce((n, x) => n + x.blurRegions.length, 0);
  const theme = studio.settings.value?.canvasTheme;
  useEffect(() => {
    if (!active || onSettings) openDropdown.value = null;
  }, [active, onSettings]);
  return (
    <div class="stage-bar">
      <div class="bar-left">
        {onSettings ? (
          <button type="button" class="btn btn-quiet" onClick={studio.showStage}>{active ? 'Back to preview' : 'Back'}</button>
        ) : active && s ? (
          <>
            <Dropdown id="layout" width={272} label={<><Icon name="layout" /><span>{LAYOUTS[s.layout].label}</span></>}>
              <LayoutPicker compact onPick={() => { openDropdown.value = null; }} />
              {s.sources.length > 0 && <FitBar compact onRun={() => { openDropdown.value = null; }} />}
            </Dropdown>
            <Dropdown id="theme" width={236} label={<><span class="swatch" style={swatchStyle(theme?.background)} /><span>{theme?.name ?? 'Theme'}</span></>}>
              <ThemeMenu />
            </Dropdown>
            <Dropdown id="draw" width={226} buttonClass={inkChosen ? 'dd-on' : ''}
              label={<><span class="tool-ico">{inkChosen ? TOOL_NAMES[t.tool] : 'Move'}</span><span class={`color-dot small c-${t.color}`} /><span>Draw</span></>}>
              <ToolPalette />
              <label class="switch-row"><input type="checkbox" role="switch" checked={t.fading} onChange={(e) => studio.setToolState({ ...t, fading: (e.currentTarget as HTMLInputElement).checked })} /> Fading ink</label>
              <button type="button" class="btn btn-small btn-quiet" onClick={() => { openDropdown.value = null; studio.openToolsPart('draw'); }}>All ink options</button>
            </Dropdown>
            <Dropdown id="blur" width={248} label={<><Icon name="eyeoff" /><span>Blur</span>{blur && <span class="tag">on</span>}</>}>
              <label class="switch-row"><input type="checkbox" role="switch" checked={blur} onChange={(e) => studio.setBlurMode((e.currentTarget as HTMLInputElement).checked)} /> Blur mode <small>Drag over a window on the preview</small></label>
              <div class="seg" role="group" aria-label="Style">
                <button type="button" aria-pressed={t.blurStyle === 'blur'} class={t.blurStyle === 'blur' ? 'on' : ''} onClick={() => studio.setToolState({ ...t, blurStyle: 'blur' })}>Blur</button>
                <button type="button" aria-pressed={t.blurStyle === 'solidFill'} class={t.blurStyle === 'solidFill' ? 'on' : ''} onClick={() => studio.setToolState({ ...t, blurStyle: 'solidFill' })}>Solid fill</button>
              </div>
              <button type="button" class="btn btn-small btn-quiet" onClick={() => { openDropdown.value = null; studio.openToolsPart('blur'); }}>{regions === 1 ? 'Manage 1 region' : `Manage ${regions} regions`}</button>
            </Dropdown>
          </>
        ) : (
          <h1 class="bar-title">Brelvano Studio</h1>
        )}
      </div>
      <div class="bar-right">
        {isMockBackend() && <span class="pill" data-mock-pill>mock</span>}
        {active && !onSettings && <PresenterControl />}
      </div>
    </div>
  );
}

function PresenterControl() {
  const s = studio.session.value!;
  const hot = studio.settings.value?.hotkeys?.pause;
  if (s.status === 'draft') {
    return (
      <div class="presenter-ctl">
        <span class="not-shared"><Icon name="eyeoff" /> Not shared yet</span>
        <button type="button" class="btn btn-primary" data-go-live title="Open the window you share in your meeting, already Live, set up as you arranged it"
          disabled={studio.busy.value} onClick={() => void studio.goLive()}>Go Live</button>
      </div>
    );
  }
  const live = s.status === 'live';
  return (
    <div class="presenter-ctl">
      <div class="live-switch" role="group" title={hot?.trim() ? `Live / Paused (${hotkeyLabel(hot, studio.platform.value)})` : 'Live / Paused'}>
        <button type="button" data-live-button class={live ? 'on live' : ''} aria-pressed={live} title="Viewers see your windows" onClick={() => !live && studio.setSharing(true)}>Live</button>
        <button type="button" class={!live ? 'on' : ''} aria-pressed={!live} title="Viewers see the holding card" onClick={() => live && studio.setSharing(false)}>Paused</button>
      </div>
      <span class="divider" />
      <button type="button" class="btn btn-danger" title="End: close the Brelvano Presenter window" disabled={studio.busy.value} onClick={() => void studio.endSession()}>End</button>
    </div>
  );
}

function LiveNudge() {
  if (!nudge.nudge.value || nudge.nudgeClosed.value) return null;
  return (
    <div class="notice notice-nudge" role="status" data-live-nudge>
      <span class="pulse" aria-hidden="true" />
      <span>You're in a call and viewers see the holding card.</span>
      <button type="button" class="btn btn-small btn-primary" onClick={() => studio.setSharing(true)}>Go Live</button>
      <button type="button" class="icon-btn" aria-label="Reminder settings" title="Reminder settings: turn this reminder off in Settings > Calls" onClick={() => studio.openSettings('calls')}><Icon name="settings" /></button>
      <button type="button" class="btn btn-small btn-quiet" onClick={() => { nudge.nudgeClosed.value = true; }}>Not now</button>
    </div>
  );
}

function ShareGuide() {
  if (!nudge.guide.value) return null;
  const g = meetingGuide(studio.call.value);
  return (
    <div class="notice notice-guide" data-share-guide>
      <Mark size={24} />
      <div>
        <b>Share it in your meeting</b>
        <p class="guide-steps">
          {`In ${g.where}: `}
          {g.steps.map((step, i) => (
            <span key={step}>{i > 0 && <span class="sep" aria-hidden="true"> › </span>}{i === g.steps.length - 1 ? <em>{step}</em> : step}</span>
          ))}
        </p>
        <small>Brelvano Presenter can stay behind Studio. Just don't minimize it.</small>
      </div>
      <button type="button" class="icon-btn" aria-label="Don't show again" title="Don't show again" onClick={() => nudge.dismissGuide()}><Icon name="close" /></button>
    </div>
  );
}

function BlurredChips() {
  const s = studio.session.value;
  if (isMockBackend() || !studio.nativePreview.value || !s) return null;
  const blurred = s.sources.filter((x) => x.wholeBlur);
  if (!blurred.length) return null;
  return (
    <div class="notice notice-chips">
      <Icon name="eyeoff" /><span>Blurred for viewers:</span>
      {blurred.map((x) => (
        <span class="chip" key={x.id}>{x.appName}<button type="button" class="btn btn-small" onClick={() => void studio.reveal(x.id)}>Reveal</button></span>
      ))}
    </div>
  );
}

function InkToolbar() {
  const t = studio.toolState.value;
  const moveChosen = t.tool === 'move' || t.tool === 'blur';
  return (
    <div class="ink-toolbar" role="toolbar" aria-label="Presenter ink">
      <button type="button" class={moveChosen ? 'tool on' : 'tool'} aria-pressed={moveChosen} title="Move: arrange apps on the preview" aria-label="Move: arrange apps on the preview"
        onClick={() => studio.setToolState({ ...t, tool: 'move' })}>Move</button>
      {INK_TOOLS.map((tool) => (
        <button key={tool} type="button" class={t.tool === tool ? 'tool on' : 'tool'} aria-pressed={t.tool === tool}
          aria-label={tool === 'laser' ? 'Laser pointer' : TOOL_NAMES[tool]} onClick={() => studio.setToolState({ ...t, tool })}>{TOOL_NAMES[tool]}</button>
      ))}
      <span class="divider" />
      <ColorDots chosen={t.color} />
      <span class="divider" />
      <button type="button" class="btn btn-small" aria-pressed={t.fading}
        title={t.fading ? 'Fading: ink disappears a few seconds after you lift the pen' : 'Persistent: ink stays until you undo or clear it'}
        onClick={() => studio.setToolState({ ...t, fading: !t.fading })}>{t.fading ? 'Fading' : 'Persistent'}</button>
      <button type="button" class="btn btn-small" title="Undo last stroke" onClick={() => void studio.runAction(invokeCommand('undo_ink'), 'Undo')}>Undo</button>
      <button type="button" class="btn btn-small" title="Clear all ink" onClick={() => void studio.runAction(invokeCommand('clear_ink'), 'Clear ink')}>Clear</button>
    </div>
  );
}

function Caption() {
  const s = studio.session.value!;
  const t = studio.toolState.value;
  const [tipClosed, setTipClosed] = useState(false);
  const inkChosen = INK_TOOLS.includes(t.tool);
  let status;
  if (s.status === 'draft') status = <><b>Not shared yet:</b> only you see this preview</>;
  else if (s.status === 'live') status = <><b>Live:</b> viewers see this preview</>;
  else status = <><b>Paused:</b> viewers see the holding card</>;
  let message = null;
  if (t.tool === 'blur') message = <span>Blur mode: drag over a window to hide part of it. Drag a region to move it.</span>;
  else if (!inkChosen && s.layout === 'freeform') message = <span>Drag to move, pull handles to resize. Snaps to a 12-column grid. Hold Alt to place freely.</span>;
  else if (inkChosen) message = <span>{`${TOOL_NAMES[t.tool]}: draw on the preview. Pick Move to arrange windows again.`}</span>;
  else if (!nudge.guide.value && !tipClosed) {
    message = (
      <span class="tip">
        {s.status === 'draft' ? (
          <span title="Arrange, blur and pick a theme now. Go Live opens the window you share in your meeting, already Live and set up as you left it.">Arrange, blur and pick a theme now. <b>Go Live</b> opens the window you share, already Live and set up as you left it.</span>
        ) : (
          <span>In your meeting app, share the window named <b>Brelvano Presenter</b>. It can stay behind Studio; just don't minimize it.</span>
        )}
        <button type="button" class="icon-btn" aria-label="Dismiss tip" title="Dismiss tip" onClick={() => setTipClosed(true)}><Icon name="close" /></button>
      </span>
    );
  }
  const fps = studio.settings.value?.frameRate ?? 30;
  return (
    <div class="caption" data-caption>
      <span class="caption-status">{status}</span>
      <span class="caption-msg">{message}</span>
      <span class="caption-size" data-caption-size>{`Presenter ${s.canvas.width}×${s.canvas.height}, ${fps} `}<abbr title="frames per second">fps</abbr></span>
    </div>
  );
}

function EmptyStage() {
  const ready = !!studio.call.value?.presenterReady;
  const key = studio.settings.value?.hotkeys?.openPicker;
  return (
    <div class="empty-stage">
      <h2>Share several windows as one</h2>
      {ready ? (
        <p>Pick windows in <b>Sources</b>, on the left. They show here at once, to arrange, draw and blur before anyone sees them. Your meeting app shares the <b>Brelvano Presenter</b> window: it's already open behind your windows, blank, so you can share it now. Viewers see your windows once you go Live.</p>
      ) : (
        <p>Pick windows in <b>Sources</b>, on the left. They show here at once, to arrange, draw and blur before anyone sees them. Your meeting app shares the <b>Brelvano Presenter</b> window, which opens when you're ready.</p>
      )}
      <button type="button" class="btn" onClick={() => studio.focusSourcesSearch()}><Icon name="search" /> Search windows</button>
      {key && key.trim() && <p class="fine">From anywhere: <HotkeyLabel accel={key} /></p>}
    </div>
  );
}

export function UsageCard() {
  const u = studio.usageStats.value;
  const copy = noticeCopy(u);
  const [value, setValue] = useState(copy.initial);
  const [saving, setSaving] = useState(false);
  if (!noticeDue(u)) return null;
  const save = async () => {
    setSaving(true);
    await saveUsageChoice(value);
    setSaving(false);
  };
  return (
    <div class="notice usage-card" data-usage-card>
      <Icon name="info" />
      <div>
        <h3>{copy.title}</h3>
        <p>{copy.body}</p>
        <UsageControl value={value} onChange={setValue} optIn={copy.optIn} />
      </div>
      <button type="button" class="btn btn-small btn-primary" disabled={saving} onClick={save}>Done</button>
      <button type="button" class="icon-btn" aria-label="Close and keep this choice" title="Close and keep this choice" disabled={saving} onClick={save}><Icon name="close" /></button>
    </div>
  );
}

export function Stage() {
  const active = studio.active.value;
  const status = studio.session.value?.status;
  const prevStatus = useRef(status);
  useEffect(() => {
    if (status === 'live' && prevStatus.current !== 'live') {
      studio.announce(prevStatus.current === 'draft' ? 'Live. Brelvano Presenter is open and viewers see your windows.' : 'Live. Viewers see your windows.');
    }
    prevStatus.current = status;
  }, [status]);
  return (
    <section class="stage" aria-label="Stage">
      <StageBar />
      <UsageCard />
      {active ? (
        <>
          <div class="notices">
            <LiveNudge />
            <ShareGuide />
            <BlurredChips />
          </div>
          <PreviewStage />
          <InkToolbar />
          <Caption />
        </>
      ) : (
        <EmptyStage />
      )}
    </section>
  );
}
