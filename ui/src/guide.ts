// The share guide's meeting-app table and the go-Live reminder's condition.
import type { CallState, SessionState, Settings } from './types';

export interface MeetingGuide {
  where: string;
  steps: string[];
}

export function meetingGuide(call: CallState | null): MeetingGuide {
  const app = call?.inCall ? call.app : null;
  const name = (app?.name ?? '').toLowerCase();
  const ident = ((app?.bundleId ?? '') + ' ' + (app?.exe ?? '')).toLowerCase();
  if (app) {
    if (/^(google\s+)?meet\b/.test(name)) return { where: 'Google Meet', steps: ['Present now', 'A window', 'Brelvano Presenter'] };
    if (name.includes('zoom') || ident.includes('us.zoom')) return { where: 'Zoom', steps: ['Share', 'Window', 'Brelvano Presenter'] };
    if (name.includes('teams') || ident.includes('teams')) return { where: 'Teams', steps: ['Share', 'Window', 'Brelvano Presenter'] };
    if (name.includes('slack') || ident.includes('slack')) return { where: 'the Slack huddle', steps: ['Share screen', 'Window', 'Brelvano Presenter'] };
  }
  return { where: 'your meeting app', steps: ['Share a window', 'Brelvano Presenter'] };
}

export const NUDGE_DELAY_MS = 20000;

export function reminderCondition(settings: Settings | null, call: CallState | null, session: SessionState | null): boolean {
  const on = settings?.liveNudge !== false;
  return on && !!call?.inCall && session?.status === 'paused' && session.hasShared === false;
}
