import { useRef } from 'preact/hooks';
import { Icon } from '../common';
import { useFocusTrap } from './focusTrap';

let dialogSeq = 0;

export function ConfirmDialog({ title, body, confirmLabel, icon = 'info', onConfirm, onCancel, returnFocus }: {
  title: string; body: string; confirmLabel: string; icon?: string;
  onConfirm: () => void; onCancel: () => void; returnFocus?: HTMLElement | null;
}) {
  const ref = useRef<HTMLDivElement>(null);
  const id = useRef(`confirm-${++dialogSeq}`).current;
  useFocusTrap(ref, onCancel, returnFocus);
  return (
    <div class="modal-backdrop" data-overlay onPointerDown={(e) => { if (e.target !== e.currentTarget) return; e.preventDefault(); onCancel(); }}>
      <div ref={ref} class="modal confirm" role="alertdialog" aria-modal="true" aria-labelledby={`${id}-t`} aria-describedby={`${id}-b`} data-confirm-dialog>
        <Icon name={icon} />
        <h2 id={`${id}-t`}>{title}</h2>
        <p id={`${id}-b`}>{body}</p>
        <div class="modal-actions">
          <button type="button" class="btn" onClick={onCancel}>Cancel</button>
          <button type="button" class="btn btn-primary" onClick={onConfirm}>{confirmLabel}</button>
        </div>
      </div>
    </div>
  );
}
