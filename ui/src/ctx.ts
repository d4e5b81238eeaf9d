// The page's one store and its page-lifetime companions.
import { Studio } from './store';
import { NudgeState } from './stageWatch';

export const studio = new Studio();
export const nudge = new NudgeState(studio);
