// Page-lifetime watchers of the stage: sharing periods with the share guide, the go-Live
// reminder, and the side panel's reactions to sharing.
import { effect, signal } from '@preact/signals';
import { NUDGE_DELAY_MS, reminderCondition } from './guide';
import type { Studio } from './store';

// The share guide shows in this many sharing periods, then no more.
const GUIDE_SHOWINGS = 3;

export class NudgeState {
  readonly wentLive = signal(false);
  readonly guide = signal(false);
  readonly nudge = signal(false);
  readonly nudgeClosed = signal(false);
  periods = 0;
  private guideShownThisPeriod = false;
  private timer: ReturnType<typeof setTimeout> | null = null;
  private disposers: (() => void)[] = [];

  constructor(private studio: Studio) {}

  install(): void {
    const studio = this.studio;
    let prevSharing = false;
    this.disposers.push(effect(() => {
      const status = studio.session.value?.status ?? 'idle';
      const sharing = status === 'live' || status === 'paused';
      const settings = studio.settings.value;
      if (sharing && !prevSharing) {
        this.periods++;
        this.nudgeClosed.value = false;
        this.guideShownThisPeriod = false;
      }
      prevSharing = sharing;
      if (status === 'live') this.wentLive.value = true;
      if (!sharing || this.wentLive.value) {
        this.guide.value = false;
        return;
      }
      if (settings && !this.guideShownThisPeriod && (settings.shareGuideShown ?? 0) < GUIDE_SHOWINGS) {
        this.guideShownThisPeriod = true;
        this.guide.value = true;
        void studio.patchSettingsQuietly({ shareGuideShown: (settings.shareGuideShown ?? 0) + 1 });
      }
    }));
    this.disposers.push(effect(() => {
      const holds = reminderCondition(studio.settings.value, studio.call.value, studio.session.value);
      if (holds) {
        if (!this.timer && !this.nudge.peek()) {
          this.timer = setTimeout(() => {
            this.timer = null;
            this.nudge.value = true;
          }, NUDGE_DELAY_MS);
        }
      } else {
        if (this.timer) clearTimeout(this.timer);
        this.timer = null;
        this.nudge.value = false;
      }
    }));
  }

  dismissGuide(): void {
    this.guide.value = false;
    const n = this.studio.settings.value?.shareGuideShown ?? 0;
    if (n < GUIDE_SHOWINGS) void this.studio.patchSettingsQuietly({ shareGuideShown: GUIDE_SHOWINGS });
  }

  dispose(): void {
    for (const d of this.disposers) d();
    if (this.timer) clearTimeout(this.timer);
  }
}

// When sharing starts Live the panel makes room; leaving Live gives back what it had.
export function installPanelReactions(studio: Studio, focusLiveButton: () => void): () => void {
  let wasActive: boolean | null = null;
  let wasLive = false;
  let remembered: boolean | null = null;
  return effect(() => {
    const active = studio.active.value;
    const live = studio.session.value?.status === 'live';
    if (wasActive !== null && active !== wasActive) studio.panelSection.value = active ? 'canvas' : 'combos';
    wasActive = active;
    if (live && !wasLive) {
      remembered = studio.panelOpen.peek();
      const panel = document.querySelector('[data-side-panel]');
      const focusInside = !!panel && panel.contains(document.activeElement);
      studio.panelOpen.value = false;
      if (focusInside) setTimeout(focusLiveButton, 0);
    } else if (!live && wasLive && remembered !== null) {
      studio.panelOpen.value = remembered;
      remembered = null;
    }
    wasLive = live;
  });
}
