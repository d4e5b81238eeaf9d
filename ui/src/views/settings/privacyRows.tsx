// The "Privacy & updates" rows: capture mode, the screenshots allowance, updates and usage stats.
import { useEffect, useRef, useState } from 'preact/hooks';
import { invokeCommand, toApiError } from '../../bridge';
import { studio } from '../../ctx';
import type { SettingsRow } from '../../settingsRows';
import { captureStatus, usageStatusText } from '../../settingsLogic';
import { settingsTexts } from '../../texts';
import type { UsageStatsState } from '../../types';
import { Icon } from '../common';
import { saveUsageChoice } from '../Onboarding';
import { ConfirmDialog } from '../panels/ConfirmDialog';
import { WhatsSent } from '../WhatsSent';
import { PlainRow, SwitchRow } from './rowParts';

const MODES: readonly { mode: string; label: string; description: string }[] = [
  { mode: 'automatic', label: 'Automatic (recommended)', description: 'Brelvano shows in your screenshots, and hides itself during calls and while you share (Live or Paused).' },
  { mode: 'always', label: 'Always hide', description: 'Brelvano never shows in screenshots, recordings or a shared screen.' },
  { mode: 'never', label: 'Never hide', description: 'Brelvano always shows in screenshots, and in a shared entire screen.' },
];

// Seconds left of a running allowance, counted down here once a second from the store's deadline.
function useSecondsLeft(): number | null {
  const until = studio.captureUntil.value;
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    if (until == null) return;
    setNow(Date.now());
    const id = setInterval(() => setNow(Date.now()), 1000);
    return () => clearInterval(id);
  }, [until]);
  if (until == null) return null;
  const left = (until - now) / 1000;
  return left > 0 ? left : null;
}

// Says once that an allowance has ended, whether by itself or on request.
function useAllowanceEnd(secondsLeft: number | null): void {
  const running = useRef(secondsLeft != null);
  useEffect(() => {
    if (secondsLeft != null) running.current = true;
    else if (running.current) {
      running.current = false;
      studio.announce('Brelvano is hidden from screenshots again.');
    }
  }, [secondsLeft != null]);
}

export function CaptureModeRow({ row }: { row: SettingsRow }) {
  // Where the system cannot hide windows, the stored mode shows, disabled, with the note why.
  const note = settingsTexts(studio.platform.value).captureNote;
  const mode = String(studio.settings.value?.captureMode ?? 'automatic');
  const [asking, setAsking] = useState(false);
  const group = useRef<HTMLFieldSetElement>(null);
  const secondsLeft = useSecondsLeft();
  const radio = (m: string) => group.current?.querySelector<HTMLInputElement>(`input[value="${m}"]`) ?? null;
  const choose = (e: Event, next: string) => {
    if (next === mode) return;
    if (next === 'never') {
      (e.currentTarget as HTMLInputElement).checked = false;
      const current = radio(mode);
      if (current) current.checked = true;
      setAsking(true);
      return;
    }
    void studio.patchSettings({ captureMode: next });
  };
  const closeDialog = (allow: boolean) => {
    setAsking(false);
    if (allow) void studio.patchSettings({ captureMode: 'never' });
    const target = allow ? 'never' : mode;
    requestAnimationFrame(() => radio(target)?.focus());
  };
  return (
    <div class="settings-row" data-row={row.id}>
      <fieldset ref={group} class="capture-modes" disabled={note != null} data-capture-modes>
        <legend>{row.label}</legend>
        {MODES.map((m) => (
          <label key={m.mode} class="radio-line">
            <input type="radio" name="captureMode" value={m.mode} checked={mode === m.mode} onChange={(e) => choose(e, m.mode)} />
            <span>{m.label}<small>{m.description}</small></span>
          </label>
        ))}
      </fieldset>
      {note && <p class="fine" data-capture-note>{note}</p>}
      <p class="capture-status" data-capture-status>{captureStatus(studio.capture.value, secondsLeft)}</p>
      {asking && (
        <ConfirmDialog icon="shield" title="Show Brelvano in screenshots?" confirmLabel="Allow"
          body="Brelvano will appear in screenshots and if you share your entire screen in a meeting."
          onCancel={() => closeDialog(false)} onConfirm={() => closeDialog(true)} />
      )}
    </div>
  );
}

export function ScreenshotsRow({ row }: { row: SettingsRow }) {
  const secondsLeft = useSecondsLeft();
  useAllowanceEnd(secondsLeft);
  const reason = studio.capture.value?.reason ?? null;
  if (secondsLeft == null && !reason) return null;
  const allow = async () => {
    await studio.allowScreenshots();
    if (studio.captureUntil.value != null) studio.announce('Screenshots allowed for five minutes.');
  };
  return (
    <PlainRow row={row}>
      {secondsLeft != null ? (
        <>
          <p data-allowance>{`${captureStatus(studio.capture.value, secondsLeft)}. It hides again by itself.`}</p>
          <button type="button" class="btn btn-small" onClick={() => void studio.hideAgain()}>Hide again now</button>
        </>
      ) : (
        <>
          <p>Brelvano can appear in your screenshots for five minutes, then hides again by itself. Also in the menu bar menu.</p>
          <button type="button" class="btn btn-small" onClick={() => void allow()}>Allow for 5 minutes</button>
        </>
      )}
    </PlainRow>
  );
}

export function UpdatesCard() {
  const [checking, setChecking] = useState(false);
  const [checked, setChecked] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const update = studio.update.value;
  const version = update?.currentVersion || studio.appInfo.value?.version || '–';
  const available = update?.available ?? null;
  const check = async () => {
    setChecking(true);
    setError(null);
    try {
      studio.update.value = await invokeCommand('check_for_updates');
      setChecked(true);
    } catch (e) {
      setError(toApiError(e).message);
    } finally {
      setChecking(false);
    }
  };
  const install = async () => {
    setError(null);
    try {
      await invokeCommand('install_update');
    } catch (e) {
      setError(toApiError(e).message);
    }
  };
  const auto = studio.settings.value?.checkForUpdates !== false;
  return (
    <div class="settings-card" data-card="Updates">
      <h3>Updates</h3>
      <p data-version>{`Version ${version}`}</p>
      <button type="button" class="btn btn-small" disabled={checking} onClick={() => void check()}>
        <Icon name="refresh" />{checking ? 'Checking…' : 'Check now'}
      </button>
      {checked && !available && !error && <p data-latest><Icon name="check" />You're on the latest version.</p>}
      {error && <p class="settings-alert" role="alert" data-update-error><Icon name="alert" />{error}</p>}
      {available ? (
        <div class="update-available" data-update-available>
          <Icon name="download" />
          <b>{`Brelvano ${available.version} is available`}</b>
          {available.releasedAt && <p>{`Released ${available.releasedAt}`}</p>}
          {available.notes && <p class="update-notes">{available.notes}</p>}
          <button type="button" class="btn btn-primary btn-small" onClick={() => void install()}>Install and restart</button>
        </div>
      ) : !checked && !error && (
        <p class="fine">{auto ? 'Brelvano checks for updates on launch and once a day.' : 'Automatic update checks are off. Turn them on in Settings.'}</p>
      )}
    </div>
  );
}

export function UsageRow({ row }: { row: SettingsRow }) {
  const stored = studio.settings.value?.usageStats === true;
  const [shown, setShown] = useState<boolean | null>(null);
  const u = studio.usageStats.value;
  const on = shown ?? stored;
  const change = async (enabled: boolean) => {
    setShown(enabled);
    const ok = await saveUsageChoice(enabled);
    // On failure the settings still hold the old choice, so the switch goes back to it.
    setShown(null);
    if (ok) studio.announce(enabled ? 'Usage stats are on.' : 'Usage stats are off. Nothing waiting to be sent was kept.');
  };
  const resetId = async () => {
    const reply = await studio.runAction(invokeCommand<UsageStatsState>('reset_usage_stats_id'), 'Reset ID');
    if (!reply) return;
    studio.usageStats.value = reply;
    studio.announce('New install ID. Nothing waiting under the old one was kept.');
  };
  const status = usageStatusText(u);
  return (
    <>
      <SwitchRow row={row} checked={on} onChange={(v) => void change(v)}>
        {status && <> <span data-usage-status>{status}</span></>}
      </SwitchRow>
      <WhatsSent usage={u} />
      <div class="settings-row" data-install-id>
        <div class="settings-row-text">
          <span class="settings-row-label">Install ID</span>
          <small>{stored
            ? 'A random ID made on this computer, never linked to your e-mail or account. Resetting it starts over as a new install.'
            : 'There is none while usage stats are off.'}</small>
        </div>
        <button type="button" class="btn btn-small" disabled={!stored} onClick={() => void resetId()}>Reset ID</button>
      </div>
    </>
  );
}

export function SendsRow({ row }: { row: SettingsRow }) {
  return (
    <PlainRow row={row}>
      <div class="sends">
        <h4>Sent</h4>
        <ul>
          <li>The update check, only when Check for updates is on. It asks the update server for the latest version and sends nothing beyond the request itself. Like any web request, it shows the server your IP address.</li>
          <li>Usage stats, only when you turn them on: which features you use, sent to the usage stats service under a random install ID, with the instruction not to keep your IP address or look up your location.</li>
        </ul>
        <h4>Never sent</h4>
        <ul>
          <li>What you share: screen content, window images and ink stay on your computer.</li>
          <li>Window titles, the names of the apps you share, file names and links. Usage stats only say that a call started and which kind of meeting app.</li>
          <li>Your e-mail address.</li>
          <li>Crash reports: Brelvano doesn't have them.</li>
        </ul>
      </div>
    </PlainRow>
  );
}
