// Wire records as the native side writes them.

export type LayoutKind = 'autoGrid' | 'focusFilmstrip' | 'followActive' | 'freeform';
export type BlurStyle = 'blur' | 'solidFill';
export type SessionStatus = 'idle' | 'live' | 'paused' | 'draft';
export type PermissionState = 'granted' | 'denied' | 'notRequired' | 'restartRequired';
export type View = 'onboarding' | 'picker' | 'session' | 'settings' | 'combos';
export type ToastLevel = 'info' | 'warn' | 'error';

export interface Rect { x: number; y: number; w: number; h: number }
export interface Size { width: number; height: number }

export type SourceStatus =
  | { kind: 'starting' } | { kind: 'live' } | { kind: 'minimized' } | { kind: 'closed' }
  | { kind: 'permissionDenied' } | { kind: 'error'; message: string };

export interface BlurRegion { id: number; source: number; rectNormalized: Rect; style: BlurStyle }

export interface SessionSource {
  id: number;
  kind: 'window';
  window: number | null;
  appName: string;
  title: string;
  status: SourceStatus;
  frameSize: Size | null;
  wholeBlur: BlurStyle | null;
  blurRegions: BlurRegion[];
}

export interface Placement { id: number; cell: Rect; rect: Rect }

export interface InkToolState { tool: string; color: string; width: number; fading: boolean }

export interface SessionState {
  status: SessionStatus;
  canvas: Size;
  sources: SessionSource[];
  layout: LayoutKind;
  focus: number | null;
  boost: number | null;
  inkTool: InkToolState;
  freeform: { source: number; rect: Rect }[];
  placements: Placement[];
  badge: Rect | null;
  hasShared: boolean;
}

export interface ListedWindow {
  id: number;
  pid: number;
  appName: string;
  appId: string | null;
  title: string;
  frame: Rect;
  zOrder: number;
  isMinimized: boolean;
  isOnScreen: boolean;
  owner: number | null;
  hidden: boolean;
  workApp: boolean;
  windowHidden: boolean;
}

export interface ToolState { tool: string; color: string; fading: boolean; blurStyle: BlurStyle }

export interface AppInfo { version: string; platform: string; firstRun: boolean }

export interface CallState {
  inCall: boolean;
  app?: { name: string; bundleId?: string | null; exe?: string | null } | null;
  source?: string | null;
  presenterReady: boolean;
}

export interface CaptureState {
  captureMode: string;
  capturable: boolean;
  reason: string | null;
  allowanceSecsLeft: number | null;
}

export interface UsageStatsState {
  choice: boolean | null;
  sending: boolean;
  optInRegion: boolean;
  noticeDefault: boolean;
  noticeDue: boolean;
  configured: boolean;
  events: { name: string; description: string }[];
  common: string;
}

export interface WindowSizeState { resized: number[]; unsupported: number[] }

// How a combo names an application. Older pages sent the bare name, so both forms are read.
export type AppIdentity = { bundleId?: string | null; exePath?: string | null; appName: string } | string;

export const identityName = (app: AppIdentity | null | undefined): string =>
  typeof app === 'string' ? app : typeof app?.appName === 'string' ? app.appName : '';

export interface TemplateSource {
  app: AppIdentity;
  title?: string;
  titlePattern?: string | null;
  blurRegions?: { rectNormalized: Rect; style: BlurStyle }[];
  wholeWindowBlur?: BlurStyle | null;
}

export interface SessionTemplate {
  version: number;
  id: string;
  name: string;
  sources: TemplateSource[];
  layout: LayoutKind;
  focusIndex?: number | null;
  hotkey?: string | null;
}

export interface ComboAvailability {
  id: string;
  sources: { app: AppIdentity; title: string; matched: number | null; running: boolean }[];
}

export type Settings = Record<string, any>;

export interface ToastAction { label: string; run: () => void }
export interface Toast {
  id: number;
  level: ToastLevel;
  message: string;
  action?: ToastAction;
  secondary?: ToastAction;
}

export type WorkAppKind = 'browser' | 'terminal' | 'code' | 'office' | 'design' | 'productivity';
export interface WorkApp { name: string; kind: WorkAppKind }
