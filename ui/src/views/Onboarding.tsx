import { useEffect, useMemo, useState } from 'preact/hooks';
import { invokeCommand, isMockBackend } from '../bridge';
import { ONBOARDED_KEY } from '../boot';
import { studio } from '../ctx';
import { permissionTexts } from '../texts';
import type { PermissionState, UsageStatsState } from '../types';
import { Icon, Mark, ToastList } from './common';
import { WhatsSent } from './WhatsSent';

export function noticeDue(u: UsageStatsState | null): boolean {
  return !!u && u.configured && u.noticeDue;
}

export function noticeCopy(u: UsageStatsState | null) {
  const optIn = !u || u.optInRegion;
  return optIn
    ? { optIn, title: 'Help improve Brelvano?', body: "Can Brelvano send anonymous usage stats to help us improve it? Only which features you use, never what's on your screen. You can change this anytime in Settings.", initial: false }
    : { optIn, title: 'Help improve Brelvano', body: "Brelvano sends anonymous usage stats to help us improve it: which features you use, never what's on your screen. Turn it off anytime in Settings.", initial: !!u?.noticeDefault };
}

// Saves the usage choice; true when it was stored.
export async function saveUsageChoice(enabled: boolean): Promise<boolean> {
  const reply = await studio.runAction(invokeCommand<UsageStatsState>('set_usage_stats', { enabled }), 'Usage stats');
  if (!reply) return false;
  studio.usageStats.value = reply;
  if (studio.settings.value) studio.settings.value = { ...studio.settings.value, usageStats: reply.choice ?? enabled };
  return true;
}

export function UsageControl({ value, onChange, optIn }: { value: boolean; onChange: (v: boolean) => void; optIn: boolean }) {
  return (
    <label class="usage-control">
      <input type="checkbox" role={optIn ? undefined : 'switch'} class={optIn ? '' : 'switch'} checked={value}
        onChange={(e) => onChange((e.currentTarget as HTMLInputElement).checked)} />
      <span>Share anonymous usage stats</span>
    </label>
  );
}

function finishOnboarding() {
  try {
    localStorage.setItem(ONBOARDED_KEY, '1');
  } catch {
    // Storage failures are ignored.
  }
  void studio.quietly(invokeCommand('complete_onboarding'));
  studio.trackClientEvent({ event: 'onboarding_completed' });
  studio.view.value = 'picker';
}

function Welcome({ next }: { next: () => void }) {
  return (
    <div class="onb-step">
      <Mark size={52} />
      <h1>Share many windows as one.</h1>
      <p class="lead">Brelvano combines the apps you pick into a single window called <b>Brelvano Presenter</b>. Share that one window in your meeting, and manage everything else from here.</p>
      <svg class="onb-diagram" viewBox="0 0 320 90" role="img" aria-label="Three app windows combine into the Brelvano Presenter window, which you share in your meeting app">
        <rect x="4" y="6" width="56" height="22" rx="4" class="d-win" />
        <rect x="4" y="34" width="56" height="22" rx="4" class="d-win" />
        <rect x="4" y="62" width="56" height="22" rx="4" class="d-win" />
        <path d="M66 45h40" class="d-arrow" />
        <rect x="112" y="20" width="88" height="50" rx="6" class="d-presenter" />
        <path d="M206 45h40" class="d-arrow" />
        <rect x="252" y="14" width="64" height="62" rx="6" class="d-meeting" />
      </svg>
      <div class="onb-actions">
        <button type="button" class="btn btn-primary" onClick={next}>Get started</button>
      </div>
    </div>
  );
}

function UsageStep({ next, back }: { next: () => void; back: () => void }) {
  const copy = noticeCopy(studio.usageStats.value);
  const [value, setValue] = useState(copy.initial);
  const [saving, setSaving] = useState(false);
  const u = studio.usageStats.value;
  const proceed = async () => {
    setSaving(true);
    const ok = await saveUsageChoice(value);
    setSaving(false);
    if (ok) {
      studio.trackClientEvent({ event: 'onboarding_step', step: 'usage_stats' });
      next();
    }
  };
  return (
    <div class="onb-step">
      <Icon name="info" />
      <h1>{copy.title}</h1>
      <p class="lead">{copy.body}</p>
      <UsageControl value={value} onChange={setValue} optIn={copy.optIn} />
      <WhatsSent usage={u} />
      <div class="onb-actions">
        <button type="button" class="btn btn-quiet" onClick={back}>Back</button>
        <button type="button" class="btn btn-primary" disabled={saving} onClick={proceed}>Continue</button>
      </div>
    </div>
  );
}

function PermissionStep({ back }: { back: () => void }) {
  const [requested, setRequested] = useState(false);
  const p = studio.permission.value;
  const t = permissionTexts(studio.platform.value);
  useEffect(() => {
    const id = setInterval(async () => {
      const next = await studio.quietly(invokeCommand<PermissionState>('get_permission_state'));
      if (next) studio.permission.value = next;
    }, 1500);
    return () => clearInterval(id);
  }, []);
  const ok = p === 'granted' || p === 'notRequired';
  const request = async () => {
    await studio.requestPermission('Requesting permission');
    setRequested(true);
  };
  const restart = () => void studio.restartApp();
  const openSettings = () => void studio.openCaptureSettings();
  return (
    <div class="onb-step">
      <Icon name="shield" />
      <h1>{t.heading}</h1>
      <p class="lead">{t.lead}</p>
      <div class={`perm-box ${ok ? 'perm-ok' : 'perm-wait'}`} data-perm-box>
        {ok ? (
          <><Icon name="check" /><span>{t.on}</span></>
        ) : p === 'restartRequired' ? (
          <><Icon name="refresh" /><span><b>Almost there.</b> {t.restartLine}</span></>
        ) : (
          <><Icon name="alert" /><span><b>Not allowed yet.</b> {requested ? t.afterRequest : 'Click the button, then choose Allow.'}</span></>
        )}
      </div>
      <div class="onb-actions">
        <button type="button" class="btn btn-quiet" onClick={back}>Back</button>
        {ok && <button type="button" class="btn btn-primary" onClick={finishOnboarding}>Choose windows to share</button>}
        {p === 'restartRequired' && <button type="button" class="btn btn-primary" onClick={restart}>Restart Brelvano</button>}
        {!ok && p !== 'restartRequired' && requested && (
          <>
            <button type="button" class="btn" onClick={openSettings}>{t.openSettings}</button>
            <button type="button" class="btn btn-primary" onClick={restart}>Restart Brelvano</button>
          </>
        )}
        {!ok && p !== 'restartRequired' && !requested && <button type="button" class="btn btn-primary" onClick={request}>{t.allow}</button>}
      </div>
      {!ok && <button type="button" class="btn btn-link" onClick={finishOnboarding}>Skip for now</button>}
      {requested && !ok && <p class="fine">{t.fine}</p>}
    </div>
  );
}

export function Onboarding() {
  const steps = useMemo(() => (noticeDue(studio.usageStats.peek()) ? ['welcome', 'usage_stats', 'permission'] : ['welcome', 'permission']), []);
  const [index, setIndex] = useState(0);
  const step = steps[index];
  useEffect(() => {
    studio.trackClientEvent({ event: 'onboarding_step', step });
  }, [step]);
  const next = () => setIndex((i) => Math.min(steps.length - 1, i + 1));
  const back = () => setIndex((i) => Math.max(0, i - 1));
  return (
    <main class="onboarding">
      <div class="onb-panel">
        {isMockBackend() && <p class="mock-note">Browser preview with mock data</p>}
        <div class="onb-dots" aria-hidden="true">
          {steps.map((s, i) => <span key={s} class={i === index ? 'dot dot-on' : 'dot'} />)}
        </div>
        <p class="sr-only" data-step-count>{`Step ${index + 1} of ${steps.length}`}</p>
        {step === 'welcome' && <Welcome next={next} />}
        {step === 'usage_stats' && <UsageStep next={next} back={back} />}
        {step === 'permission' && <PermissionStep back={back} />}
      </div>
      <ToastList overlay />
    </main>
  );
}
