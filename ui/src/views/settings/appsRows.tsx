// The "Apps in Sources" rows: the default, the apps open now with their reasons, and the user's choices.
import { studio } from '../../ctx';
import type { SettingsRow } from '../../settingsRows';
import {
  appReason, appsOpenNow, choiceName, REASON_TEXT, reasonHides, workAppGroups, type OpenApp,
} from '../../settingsLogic';
import { PlainRow, SwitchRow } from './rowParts';

const settingsNow = () => studio.settings.value ?? {};

export function HideNonWorkRow({ row }: { row: SettingsRow }) {
  const groups = workAppGroups(studio.workApps.value);
  return (
    <>
      <SwitchRow row={row} checked={!!settingsNow().hideNonWorkApps}
        onChange={(on) => void studio.patchSettings({ hideNonWorkApps: on })} />
      <details class="work-apps" data-work-apps>
        <summary>Which apps count as work</summary>
        <dl>
          {groups.map((g) => <div key={g.label}><dt>{g.label}</dt><dd>{g.names}</dd></div>)}
        </dl>
      </details>
    </>
  );
}

async function setHidden(app: OpenApp, hidden: boolean): Promise<void> {
  const reply = await studio.settingsCommand('set_app_hidden', { appId: app.appId, hidden }, hidden ? 'Hiding apps' : 'Showing apps');
  if (!reply) return;
  studio.announce(hidden ? `${app.name} is hidden from Sources.` : `${app.name} shows in Sources now.`);
  void studio.refreshWindows();
}

async function resetApp(appId: string, name: string): Promise<void> {
  const reply = await studio.settingsCommand('reset_app_visibility', { appId }, 'Resetting apps');
  if (!reply) return;
  await studio.refreshWindows();
  studio.announce(`${name} follows the default again.`);
}

export function AppsNowRow({ row }: { row: SettingsRow }) {
  const s = settingsNow();
  const apps = appsOpenNow(studio.windows.value);
  return (
    <PlainRow row={row}>
      {apps.length === 0 ? <p class="fine" data-apps-empty>No apps with windows are open right now.</p> : (
        <ul class="settings-list" data-apps-now>
          {apps.map((app) => {
            const reason = appReason(app.appId, app.workApp, s);
            const hidden = reasonHides(reason);
            return (
              <li key={app.appId} data-app={app.appId}>
                <span><b>{app.name}</b><small data-reason>{REASON_TEXT[reason]}</small></span>
                {(reason === 'hiddenByYou' || reason === 'allowedByYou') && (
                  <button type="button" class="btn btn-small btn-quiet" title="Forget your choice: the default applies again"
                    aria-label={`Reset ${app.name} to the default`} onClick={() => void resetApp(app.appId, app.name)}>Reset</button>
                )}
                <button type="button" class="btn btn-small" onClick={() => void setHidden(app, !hidden)}>{hidden ? 'Show in Sources' : 'Hide'}</button>
              </li>
            );
          })}
        </ul>
      )}
    </PlainRow>
  );
}

function ChoiceList({ title, ids, resetLabel, empty, attr }: {
  title: string; ids: string[]; resetLabel: (name: string) => string; empty: string; attr: string;
}) {
  const windows = studio.windows.value;
  return (
    <div class="choice-list" data-choices={attr}>
      <h4>{title}</h4>
      {ids.length === 0 ? <p class="fine">{empty}</p> : (
        <ul class="settings-list">
          {ids.map((id) => {
            const { name, id: shownId } = choiceName(id, windows);
            return (
              <li key={id}>
                <span><b>{name}</b>{shownId && <small>{shownId}</small>}</span>
                <button type="button" class="btn btn-small btn-quiet" aria-label={resetLabel(name)}
                  onClick={() => void resetApp(id, name)}>Reset</button>
              </li>
            );
          })}
        </ul>
      )}
    </div>
  );
}

const strings = (v: unknown): string[] => (Array.isArray(v) ? v.filter((x): x is string => typeof x === 'string') : []);

export function ChoicesRow({ row }: { row: SettingsRow }) {
  const s = settingsNow();
  return (
    <PlainRow row={row}>
      <div class="choice-lists">
      <ChoiceList title="Hidden by you" attr="hidden" ids={strings(s.hiddenApps)} resetLabel={(n) => `Stop hiding ${n}`}
        empty="None. Hide an app from its row in Sources, or above." />
      <ChoiceList title="Allowed by you" attr="shown" ids={strings(s.shownApps)} resetLabel={(n) => `Hide ${n} by default again`}
        empty="None. Show an app from the Hidden section in Sources, or above." />
      </div>
    </PlainRow>
  );
}
