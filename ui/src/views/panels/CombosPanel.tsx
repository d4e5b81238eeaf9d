import type { ComponentChildren } from 'preact';
import { useRef, useState } from 'preact/hooks';
import { studio } from '../../ctx';
import { insertionBefore, moveBefore, moveByOne } from '../../orderMoves';
import { identityName, type LayoutKind, type SessionTemplate } from '../../types';
import { Icon } from '../common';
import { HotkeyRecorder } from './HotkeyRecorder';
import { SourceIcon } from './SourceIcon';

export const COMBO_LAYOUT_NAMES: Record<LayoutKind, string> = {
  autoGrid: 'Auto grid', focusFilmstrip: 'Focus + filmstrip', followActive: 'Follow active', freeform: 'Freeform',
};

function settingsHotkeys(): string[] {
  const h = studio.settings.value?.hotkeys ?? {};
  return Object.values(h).flatMap((v: any) => (Array.isArray(v) ? v : [v])).filter((v): v is string => typeof v === 'string');
}

// A button that acts on its second click; leaving it, blurring it or Escape disarms it.
function TwoClickButton({ idle, armed, idleTitle, armedTitle, armedLabel, onConfirm, disabled, primary, attr }: {
  idle: ComponentChildren; armed: string; idleTitle: string; armedTitle: string; armedLabel: string;
  onConfirm: () => void; disabled?: boolean; primary?: boolean; attr: string;
}) {
  const [on, setOn] = useState(false);
  return (
    <button type="button" class={`btn btn-small${on && primary ? ' btn-primary' : ''}${on && !primary ? ' btn-danger' : ''}`} disabled={disabled}
      title={on ? armedTitle : idleTitle} aria-label={on ? armedLabel : undefined} {...{ [attr]: on ? 'armed' : '' }}
      onClick={() => { if (on) { setOn(false); onConfirm(); } else setOn(true); }}
      onPointerLeave={() => setOn(false)} onBlur={() => setOn(false)}
      onKeyDown={(e) => { if (e.key === 'Escape' && on) { e.preventDefault(); e.stopPropagation(); setOn(false); } }}>
      {on ? armed : idle}
    </button>
  );
}

function ComboCard({ combo, index, ids, drag, setDrag }: {
  combo: SessionTemplate; index: number; ids: string[];
  drag: { id: string; before: string | null } | null; setDrag: (d: { id: string; before: string | null } | null) => void;
}) {
  const [editing, setEditing] = useState(false);
  const field = useRef<HTMLInputElement>(null);
  const done = useRef(false);
  const active = studio.active.value;
  const busy = studio.busy.value;
  const blurred = combo.sources.some((s) => (s.blurRegions?.length ?? 0) > 0);
  const taken = [...settingsHotkeys(), ...studio.combos.value.filter((c) => c.id !== combo.id).map((c) => c.hotkey)];

  const finishRename = (commit: boolean) => {
    if (done.current) return;
    done.current = true;
    setEditing(false);
    const name = field.current?.value.trim() ?? '';
    if (commit && name && name !== combo.name) void studio.renameCombo(combo.id, name);
  };
  const move = (delta: -1 | 1) => {
    const order = moveByOne(ids, combo.id, delta);
    if (order) void studio.reorderCombos(order);
  };

  return (
    <li class={drag?.id === combo.id ? 'combo-card dragging' : 'combo-card'} draggable={!editing} data-combo-card={combo.id}
      onDragStart={(e) => {
        if (editing) return;
        e.dataTransfer?.setData('text/plain', combo.id);
        if (e.dataTransfer) e.dataTransfer.effectAllowed = 'move';
        setDrag({ id: combo.id, before: combo.id });
      }}
      onDragOver={(e) => {
        if (!drag) return;
        e.preventDefault();
        const box = (e.currentTarget as HTMLElement).getBoundingClientRect();
        const before = insertionBefore(ids, index, e.clientY > box.top + box.height / 2);
        if (before !== drag.before) setDrag({ id: drag.id, before });
      }}>
      <div class="combo-head">
        <span class="grip" aria-hidden="true">⋮⋮</span>
        {editing ? (
          <input ref={field} class="search" aria-label="Rename combo" defaultValue={combo.name} data-rename
            onKeyDown={(e) => {
              if (e.key === 'Enter') { e.preventDefault(); finishRename(true); }
              else if (e.key === 'Escape') { e.preventDefault(); e.stopPropagation(); finishRename(false); }
            }}
            onBlur={() => finishRename(true)} />
        ) : (
          <button type="button" class="combo-title" aria-label={`${combo.name}, rename`} data-combo-name
            onClick={() => { done.current = false; setEditing(true); setTimeout(() => field.current?.focus(), 0); }}>{combo.name}</button>
        )}
      </div>
      <p class="combo-chips">
        {combo.sources.map((s, i) => {
          const matched = studio.availability.value[combo.id]?.sources[i]?.matched ?? null;
          return <span key={i} class="chip">{matched !== null && <SourceIcon window={matched} size={14} />}{identityName(s.app)}</span>;
        })}
        <span class="fine">{`${COMBO_LAYOUT_NAMES[combo.layout] ?? combo.layout}${blurred ? ', blur regions' : ''}`}</span>
      </p>
      <div class="field-row">
        <span>Hotkey</span>
        <HotkeyRecorder label={`${combo.name} hotkey`} value={combo.hotkey} taken={taken} clearLabel={`Clear the ${combo.name} hotkey`}
          onChange={(accel) => void studio.setComboHotkey(combo.id, accel)} />
      </div>
      <div class="button-row">
        <button type="button" class="btn btn-small btn-quiet" disabled={index === 0} data-move-up onClick={() => move(-1)}>Move up</button>
        <button type="button" class="btn btn-small btn-quiet" disabled={index === ids.length - 1} data-move-down onClick={() => move(1)}>Move down</button>
        {active ? (
          <TwoClickButton idle="Update" armed="Replace?" primary attr="data-update" disabled={busy}
            idleTitle="Replace this combo with what you share now" armedTitle="Click again to replace it"
            armedLabel={`Confirm: replace ${combo.name} with what you share now`} onConfirm={() => void studio.saveCombo(combo.name, combo.id)} />
        ) : (
          <button type="button" class="btn btn-small" disabled={busy} data-start onClick={() => void studio.startCombo(combo.id)}>Start</button>
        )}
        <TwoClickButton idle={<Icon name="close" />} armed="Confirm" attr="data-delete" idleTitle="Delete combo" armedTitle="Click again to delete"
          armedLabel={`Confirm: delete ${combo.name}`} onConfirm={() => void studio.deleteCombo(combo.id)} />
      </div>
    </li>
  );
}

export function CombosPanel() {
  const [name, setName] = useState('');
  const [drag, setDrag] = useState<{ id: string; before: string | null } | null>(null);
  const combos = studio.combos.value;
  const ids = combos.map((c) => c.id);
  const s = studio.session.value;
  const active = studio.active.value;
  const canSave = active && name.trim() !== '';
  const save = async () => {
    if (!canSave) return;
    const n = name.trim();
    await studio.saveCombo(n, null);
    setName('');
  };
  const drop = (e: DragEvent) => {
    e.preventDefault();
    const d = drag;
    setDrag(null);
    if (!d) return;
    const order = moveBefore(ids, d.id, d.before);
    if (order) void studio.reorderCombos(order);
  };
  const slotAt = drag && drag.before !== drag.id ? (drag.before === null ? ids.length : ids.indexOf(drag.before)) : -1;
  return (
    <div class="combos-panel">
      <h2>Combos</h2>
      <p class="panel-sub">Saved sets of apps with their layout. They appear at the top of Sources.</p>
      <div class="save-card" data-save-card>
        <b>Save what you share now as a combo</b>
        <p class="fine">{active && s ? `${s.sources.length} sources, ${COMBO_LAYOUT_NAMES[s.layout]}` : 'Pick windows in Sources first, then save them here.'}</p>
        <input class="search" aria-label="Combo name" placeholder="Combo name" value={name} data-combo-field
          onInput={(e) => setName((e.currentTarget as HTMLInputElement).value)}
          onKeyDown={(e) => { if (e.key === 'Enter') { e.preventDefault(); void save(); } }} />
        <button type="button" class="btn btn-small btn-primary" disabled={!canSave} data-save-combo onClick={() => void save()}>Save combo</button>
      </div>
      {combos.length ? (
        <ul class="combo-cards" onDrop={drop} onDragOver={(e) => drag && e.preventDefault()} onDragEnd={() => setDrag(null)}>
          {combos.flatMap((c, i) => {
            const card = <ComboCard key={c.id} combo={c} index={i} ids={ids} drag={drag} setDrag={setDrag} />;
            return i === slotAt ? [<li key="slot" class="order-slot" aria-hidden="true" />, card] : [card];
          })}
          {slotAt === ids.length && <li key="slot" class="order-slot" aria-hidden="true" />}
        </ul>
      ) : (
        <div class="empty" data-no-combos>
          <b>No combos yet</b>
          <p class="fine">Save what you share to relaunch the same apps in one click.</p>
        </div>
      )}
    </div>
  );
}
