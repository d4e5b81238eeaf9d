import { useLayoutEffect, useRef, useState } from 'preact/hooks';
import { studio } from '../../ctx';
import { acceleratorFromKey, sameAccelerator } from '../../hotkeyRecord';
import { hotkeyLabel, hotkeyTitle } from '../../texts';
import { Icon } from '../common';
import { HotkeyLabel } from './HotkeyLabel';

const NEEDS_MODIFIER = 'Hold a modifier (Ctrl, Alt, Shift) and press a key';

// Records a global hot key from the physical key pressed. It reports what was recorded (null
// when cleared) and leaves what to send to its owner. Keys that another X client has grabbed
// never reach the page, so they cannot be recorded here; the program lets go of its own while
// a recorder records.
export function HotkeyRecorder({ label, value, taken, onChange, clearLabel }: {
  label: string; value: string | null | undefined; taken: (string | null | undefined)[];
  onChange: (accel: string | null) => void; clearLabel?: string;
}) {
  const [recording, setRecording] = useState(false);
  const [message, setMessage] = useState<string | null>(null);
  const button = useRef<HTMLButtonElement>(null);
  const platform = studio.platform.value;
  const clearable = clearLabel !== undefined;
  const duplicate = !!value?.trim() && taken.some((t) => sameAccelerator(t, value));

  const stop = () => {
    setRecording(false);
    setMessage(null);
  };

  // Recording listens only while the button has focus, and a click does not focus a button everywhere.
  const start = () => {
    if (recording) {
      stop();
      return;
    }
    button.current?.focus();
    setMessage(null);
    setRecording(true);
  };

  useLayoutEffect(() => {
    if (!recording) return;
    studio.recorderStarted();
    return studio.recorderStopped;
  }, [recording]);

  // Listening starts as "Press keys…" is shown, not a frame later: keys pressed at once
  // would otherwise reach nothing and leave the recorder waiting.
  useLayoutEffect(() => {
    if (!recording) return;
    const onKey = (e: KeyboardEvent) => {
      if (document.activeElement !== button.current) return;
      const plain = !e.ctrlKey && !e.altKey && !e.shiftKey && !e.metaKey;
      if (e.key === 'Tab' && plain) {
        stop();
        return;
      }
      e.preventDefault();
      e.stopImmediatePropagation();
      if (e.key === 'Escape') {
        stop();
        return;
      }
      if ((e.key === 'Backspace' || e.key === 'Delete') && plain && clearable) {
        onChange(null);
        stop();
        return;
      }
      const accel = acceleratorFromKey(e);
      if (!accel) {
        setMessage(NEEDS_MODIFIER);
        return;
      }
      if (taken.some((t) => sameAccelerator(t, accel))) {
        setMessage(`${hotkeyLabel(accel, platform)} is already used`);
        return;
      }
      onChange(accel);
      stop();
    };
    window.addEventListener('keydown', onKey, true);
    return () => window.removeEventListener('keydown', onKey, true);
  }, [recording, taken, value]);

  const spelled = value?.trim() ? hotkeyTitle(value, platform) : 'not set';
  let status: string | null = null;
  if (recording) status = message ?? 'Press the new keys. Esc cancels.';
  else if (duplicate) status = 'Duplicate: another action uses it';
  return (
    <span class="recorder" data-recorder>
      <button ref={button} type="button" class={`recorder-btn${recording ? ' recording' : ''}${duplicate ? ' duplicate' : ''}`}
        aria-label={`${label}: ${spelled}. Change shortcut`} aria-pressed={recording}
        onClick={start} onBlur={stop}>
        {recording ? 'Press keys…' : <HotkeyLabel accel={value} />}
      </button>
      {clearable && !!value?.trim() && (
        <button type="button" class="icon-btn" aria-label={clearLabel} title={clearLabel} onClick={() => onChange(null)}><Icon name="close" /></button>
      )}
      {status && <small class="recorder-status" role="status" data-recorder-status>{status}</small>}
    </span>
  );
}
