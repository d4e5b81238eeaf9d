import { useCallback, useEffect, useRef, useState } from 'preact/hooks';
import { invokeCommand } from '../bridge';
import { studio } from '../ctx';
import { appKey, countsAsHidden, isTestPatternWindow, MAX_SOURCES } from '../store';
import { modifierName, permissionTexts } from '../texts';
import { identityName, type ListedWindow } from '../types';
import { Icon, Mark, ToastList } from './common';
import { RowMenu, type MenuAnchor, type MenuItem } from './RowMenu';
import { nudge } from '../ctx';


interface Group {
  app: string;
  windows: ListedWindow[];
}

export function groupByApp(list: ListedWindow[]): Group[] {
  const groups: Group[] = [];
  const byName = new Map<string, Group>();
  for (const w of list) {
    let g = byName.get(w.appName);
    if (!g) {
      g = { app: w.appName, windows: [] };
      byName.set(w.appName, g);
      groups.push(g);
    }
    g.windows.push(w);
  }
  return groups;
}

export function filterWindows(list: ListedWindow[], search: string): ListedWindow[] {
  const q = search.trim().toLowerCase();
  if (!q) return list;
  return list.filter((w) => w.appName.toLowerCase().includes(q) || w.title.toLowerCase().includes(q));
}

function focusRowAt(index: number, search: HTMLInputElement | null) {
  setTimeout(() => {
    const rows = document.querySelectorAll<HTMLButtonElement>('[data-main-list] [data-row-toggle]');
    const row = rows[Math.min(index, rows.length - 1)];
    if (row) row.focus();
    else search?.focus();
  }, 0);
}

function focusWindowRow(id: number) {
  setTimeout(() => document.querySelector<HTMLButtonElement>(`[data-row-toggle][data-window="${id}"]`)?.focus(), 50);
}

function markWindows(pred: (w: ListedWindow) => boolean, patch: Partial<ListedWindow>) {
  studio.windows.value = studio.windows.value.map((w) => (pred(w) ? { ...w, ...patch } : w));
}

async function setAppHidden(w: ListedWindow, hidden: boolean) {
  const key = appKey(w.appId);
  markWindows((x) => appKey(x.appId) === key, { hidden });
  await studio.settingsCommand('set_app_hidden', { appId: w.appId, hidden });
  await studio.refreshWindows();
}

async function setWindowHidden(w: ListedWindow, hidden: boolean) {
  markWindows((x) => x.id === w.id, { windowHidden: hidden });
  await studio.runAction(invokeCommand('set_window_hidden', { windowId: w.id, hidden }));
  await studio.refreshWindows();
}

function hideApp(w: ListedWindow, index: number, search: HTMLInputElement | null) {
  void setAppHidden(w, true);
  studio.pushToast('info', `${w.appName} hidden from Sources.`, {
    label: 'Undo',
    run: () => void setAppHidden(w, false).then(() => focusWindowRow(w.id)),
  });
  focusRowAt(index, search);
}

function hideWindow(w: ListedWindow, index: number, search: HTMLInputElement | null) {
  void setWindowHidden(w, true);
  studio.pushToast('info', `That ${w.appName} window is hidden from Sources.`, {
    label: 'Undo',
    run: () => void setWindowHidden(w, false).then(() => focusWindowRow(w.id)),
  });
  focusRowAt(index, search);
}

function showWindow(w: ListedWindow) {
  void setWindowHidden(w, false);
  studio.pushToast('info', `That ${w.appName} window is back in the list.`, { label: 'Undo', run: () => void setWindowHidden(w, true) });
}

function showApp(w: ListedWindow) {
  void setAppHidden(w, false);
  studio.pushToast('info', `${w.appName} is back in the list.`, { label: 'Undo', run: () => void setAppHidden(w, true) });
}

function CallBanner() {
  const call = studio.call.value;
  if (!call?.inCall || nudge.guide.value) return null;
  const name = call.app?.name?.trim();
  const lead = name ? `You're on a ${name} call` : "You're on a call";
  const s = studio.session.value;
  let rest: string;
  if (studio.draft.value) rest = "Nothing is shared yet. Go Live when you're ready, then share Brelvano Presenter in it.";
  else if (studio.active.value && s && s.sources.length > 0) rest = 'Share the Brelvano Presenter window in it.';
  else rest = call.presenterReady ? 'Brelvano Presenter is ready to share. Pick windows to show.' : 'Pick windows to show, then share Brelvano Presenter.';
  return (
    <div class="banner banner-call" data-call-banner>
      <Mark size={20} />
      <p><b>{lead}:</b> {rest}</p>
    </div>
  );
}

function PermissionBanner() {
  const p = studio.permission.value;
  const [requested, setRequested] = useState(false);
  if (p !== 'denied' && p !== 'restartRequired') return null;
  const t = permissionTexts(studio.platform.value);
  const restart = () => void studio.restartApp();
  if (p === 'restartRequired') {
    return (
      <div class="banner banner-warn" data-permission-banner>
        <p><b>{t.bannerRestart}</b> {t.bannerRestartLine}</p>
        <button type="button" class="btn btn-small" onClick={restart}>Restart now</button>
      </div>
    );
  }
  const request = async () => {
    await studio.requestPermission();
    setRequested(true);
  };
  return (
    <div class="banner banner-warn" data-permission-banner>
      <p><b>{t.bannerDenied}</b> Brelvano can't see your windows yet, so test patterns are listed instead.</p>
      {!requested ? (
        <button type="button" class="btn btn-small" onClick={request}>Allow access</button>
      ) : (
        <>
          <button type="button" class="btn btn-small" onClick={() => void studio.openCaptureSettings()}>{t.openSettings}</button>
          <button type="button" class="btn btn-small" onClick={restart}>Restart Brelvano</button>
        </>
      )}
    </div>
  );
}

function AppIcon({ w, size = 18 }: { w: ListedWindow; size?: number }) {
  const key = String(w.id);
  const icons = studio.icons.value;
  useEffect(() => {
    if (!(key in icons)) void studio.loadIcon(w.id);
  }, [key]);
  const url = icons[key];
  return url ? <img class="app-icon" src={url} width={size} height={size} alt="" /> : <span class="app-icon app-icon-blank" style={{ width: `${size}px`, height: `${size}px` }} />;
}

function Combos() {
  const combos = studio.combos.value;
  if (!combos.length) return null;
  return (
    <div class="combos-short" data-combos>
      <h3 class="list-heading">Combos</h3>
      {combos.map((c) => {
        const avail = studio.availability.value[c.id];
        const apps = c.sources.map((s, i) => {
          const a = avail?.sources[i];
          return { app: identityName(s.app), missing: !!a && a.matched === null };
        });
        const missing = apps.filter((a) => a.missing).length;
        const allMissing = apps.length > 0 && missing === apps.length;
        return (
          <div class="combo-row" key={c.id}>
            <span class="combo-name">{c.name}</span>
            <span class="combo-apps">
              {apps.map((a, i) => <span key={i} class={a.missing ? 'combo-app missing' : 'combo-app'} title={a.missing ? `${a.app} isn't open` : a.app}>{a.app.slice(0, 1)}</span>)}
            </span>
            {missing > 0 && <span class="combo-missing">{`${missing} not open`}</span>}
            <button type="button" class="btn btn-small" disabled={studio.busy.value || allMissing}
              title={missing > 0 ? 'Starts with the apps that are open' : `Start ${c.name}`} onClick={() => void studio.startCombo(c.id)}>Start</button>
          </div>
        );
      })}
      <h3 class="list-heading">Windows</h3>
    </div>
  );
}

interface RowProps {
  w: ListedWindow;
  index: number;
  inHidden: boolean;
  openMenu: (w: ListedWindow, index: number, anchor: MenuAnchor) => void;
}

function WindowRow({ w, index, inHidden, openMenu }: RowProps) {
  const session = studio.session.value;
  const sources = session && studio.active.value ? session.sources : [];
  const pos = sources.findIndex((s) => s.window === w.id);
  const shared = pos >= 0;
  const full = sources.length >= MAX_SOURCES;
  const disabled = full && !shared;
  const thumb = studio.thumbs.value[String(w.id)];
  const title = w.title || 'Untitled';
  let tip: string;
  if (shared && studio.sharing.value) tip = 'Shared. Click to unshare';
  else if (shared && studio.draft.value) tip = 'Picked. Click to remove it';
  else if (full) tip = `You can share up to ${MAX_SOURCES} windows`;
  else tip = `${w.appName}: ${title}`;
  const moreRef = useRef<HTMLButtonElement>(null);
  const appWord = w.appName.trim() && w.appName !== 'Unknown' ? w.appName : 'this window';
  const testPattern = isTestPatternWindow(w.id);
  const source = shared ? sources[pos] : null;
  const showWindowAction = inHidden && w.windowHidden && !w.hidden;
  const onContext = (e: MouseEvent) => {
    if (inHidden || !moreRef.current) return;
    e.preventDefault();
    const at = e.clientX || e.clientY ? { x: e.clientX, y: e.clientY } : null;
    openMenu(w, index, { button: moreRef.current, at, focus: 'first' });
  };
  return (
    <li class={`row${shared ? ' row-shared' : ''}`} onContextMenu={onContext} data-row={w.id}>
      <button type="button" class="row-toggle" aria-pressed={shared} disabled={disabled} title={tip} data-row-toggle data-window={w.id}
        onClick={(e) => void studio.pickWindow(w.id, e.altKey)}>
        <span class="row-thumb">{thumb ? <img src={thumb} alt="" /> : <AppIcon w={w} />}</span>
        <span class="row-title">
          <span class="row-title-text">{title}</span>
          {w.isMinimized && <span class="tag">Minimized</span>}
        </span>
        <span class="row-mark" aria-hidden="true">{shared ? String(pos + 1) : '+'}</span>
      </button>
      <span class="row-actions">
        {showWindowAction && (
          <button type="button" class="btn btn-small" title="Move just this window back to the main list" onClick={() => showWindow(w)}>Show window</button>
        )}
        {source && (
          <button type="button" class="icon-btn" disabled={testPattern}
            title={testPattern ? 'Test patterns are part of Brelvano: there is no app window to bring to the front.' : "Bring to front (F): switch to this app with this window in front. The canvas doesn't change."}
            aria-label={`Bring ${appWord} to front`} onClick={() => void studio.bringToFront(source.id)}>
            <Icon name="front" />
          </button>
        )}
        {!shared && sources.length < MAX_SOURCES && (
          <button type="button" class="btn btn-small btn-quiet" data-prepare title="Prepare: add it blurred, reveal when you're ready"
            disabled={studio.busy.value && !studio.active.value} onClick={() => void studio.pickWindow(w.id, true)}>Prepare</button>
        )}
        {!inHidden && (
          <button type="button" ref={moreRef} class="icon-btn" aria-haspopup="menu" aria-label="More" title="More" data-more
            onClick={() => openMenu(w, index, { button: moreRef.current!, at: null, focus: 'first' })}
            onKeyDown={(e) => {
              if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
                e.preventDefault();
                openMenu(w, index, { button: moreRef.current!, at: null, focus: e.key === 'ArrowDown' ? 'first' : 'last' });
              } else if (e.key === 'ContextMenu') {
                e.preventDefault();
                openMenu(w, index, { button: moreRef.current!, at: null, focus: 'first' });
              }
            }}>
            <Icon name="more" />
          </button>
        )}
      </span>
    </li>
  );
}

function GroupBlock({ g, start, inHidden, openMenu }: { g: Group; start: number; inHidden: boolean; openMenu: RowProps['openMenu'] }) {
  const first = g.windows[0];
  return (
    <li class="group">
      <div class="group-head">
        <AppIcon w={first} />
        <span class="group-name">{g.app}</span>
        {g.windows.length > 1 && <span class="group-count">{String(g.windows.length)}</span>}
        {inHidden && first.hidden && (
          <button type="button" class="btn btn-small btn-quiet" title={`Move ${g.app} back to the main list`} onClick={() => showApp(first)}>Show in list</button>
        )}
      </div>
      <ul class="rows">
        {g.windows.map((w, i) => <WindowRow key={w.id} w={w} index={start + i} inHidden={inHidden} openMenu={openMenu} />)}
      </ul>
    </li>
  );
}

function HiddenSection({ groups, count, openMenu }: { groups: Group[]; count: number; openMenu: RowProps['openMenu'] }) {
  const open = studio.hiddenOpen.value;
  const sources = studio.active.value ? studio.session.value?.sources ?? [] : [];
  const hiddenIds = new Set(groups.flatMap((g) => g.windows.map((w) => w.id)));
  const picked = sources.filter((s) => s.window !== null && hiddenIds.has(s.window)).length;
  const toggle = () => {
    const next = !open;
    studio.hiddenOpen.value = next;
    if (!next) dropHiddenThumbs();
  };
  return (
    <section class="hidden-section" aria-label="Hidden apps" data-hidden-section>
      <button type="button" class="hidden-head" aria-expanded={open} onClick={toggle}
        title={open ? 'Collapse. Their previews stop.' : "Apps that aren't for work, and apps you hid, so you don't share them by accident. Previews start when you open it."}>
        <span class={open ? 'chev chev-open' : 'chev'}><Icon name="chevron" /></span>
        <Icon name="archive" />
        <span>Hidden</span>
        {picked > 0 && <span class="tag">{studio.draft.value ? `${picked} picked` : `${picked} shared`}</span>}
        <span class="hidden-count">{count === 1 ? '1 window' : `${count} windows`}</span>
      </button>
      {open && (
        <div class="hidden-body">
          <p class="note">Sources lists work apps: browsers, terminals, code editors, office, docs and design apps. Everything else waits here so you don't share it by accident, along with any app you hid. Click a window to share it on purpose, or show its app in the list from now on.</p>
          <button type="button" class="btn btn-small" onClick={() => studio.openSettings('hidden')}>Choose apps in Sources</button>
          <ul class="groups">
            {groups.map((g) => <GroupBlock key={g.app} g={g} start={0} inHidden openMenu={openMenu} />)}
          </ul>
        </div>
      )}
    </section>
  );
}

function dropHiddenThumbs() {
  const hidden = new Set(studio.windows.value.filter((w) => w.hidden).map((w) => String(w.id)));
  studio.thumbs.value = Object.fromEntries(Object.entries(studio.thumbs.value).filter(([id]) => !hidden.has(id)));
}

export function SourcesPanel() {
  const [search, setSearch] = useState('');
  const searchRef = useRef<HTMLInputElement>(null);
  const [menu, setMenu] = useState<{ w: ListedWindow; index: number; anchor: MenuAnchor } | null>(null);
  const focusSources = studio.focusSources.value;
  const firstFocus = useRef(focusSources);

  useEffect(() => {
    if (focusSources === firstFocus.current) return;
    searchRef.current?.focus();
    searchRef.current?.select();
  }, [focusSources]);

  useEffect(() => {
    let stopped = false;
    const tick = async () => {
      await studio.refreshWindows();
      if (!stopped && !studio.active.peek() && studio.combos.peek().length > 0) await studio.refreshCombos();
    };
    void tick();
    const id = setInterval(() => void tick(), 3000);
    return () => {
      stopped = true;
      clearInterval(id);
      studio.hiddenOpen.value = false;
    };
  }, []);

  const all = studio.windows.value;
  const filtered = filterWindows(all, search);
  const shown = filtered.filter((w) => !countsAsHidden(w));
  const hidden = filtered.filter(countsAsHidden);
  const anyHidden = all.some(countsAsHidden);

  useEffect(() => {
    if (!anyHidden && studio.hiddenOpen.peek()) {
      studio.hiddenOpen.value = false;
      dropHiddenThumbs();
    }
  }, [anyHidden]);

  const shownGroups = groupByApp(shown);
  const hiddenGroups = groupByApp(hidden);
  const sharing = studio.sharing.value;
  const session = studio.session.value;
  const count = session && studio.active.value ? session.sources.length : 0;
  const mod = modifierName(studio.platform.value);
  const showCombos = !studio.active.value && !search.trim() && !(studio.panelOpen.value && studio.panelSection.value === 'combos');
  const closeMenu = useCallback((refocus: boolean) => {
    setMenu((m) => {
      if (refocus && m) setTimeout(() => m.anchor.button.focus(), 0);
      return null;
    });
  }, []);
  const openMenu = useCallback((w: ListedWindow, index: number, anchor: MenuAnchor) => setMenu({ w, index, anchor }), []);

  const menuItems = (w: ListedWindow, index: number): MenuItem[] => {
    const items: MenuItem[] = [{ label: 'Hide this window', hint: 'Moves just this window to Hidden, until you quit. Nothing is shared or blurred.', run: () => hideWindow(w, index, searchRef.current) }];
    if (w.appId) items.push({ label: `Hide ${w.appName} from this list`, hint: 'Moves the whole app to Hidden. Nothing is shared or blurred.', run: () => hideApp(w, index, searchRef.current) });
    return items;
  };

  let start = 0;
  return (
    <aside class="sources" aria-label="Shareable windows">
      <header class="sources-head">
        <div class="sources-title">
          <h2>Sources</h2>
          {sharing && (
            <>
              <span class="source-count" title="Windows you share">{`${count}/${MAX_SOURCES}`}</span>
              <button type="button" class="btn btn-small btn-quiet" title="Take every window off. The Presenter stays open in your meeting."
                disabled={count === 0 || studio.busy.value} onClick={() => void studio.unshareAll()}>Unshare all</button>
            </>
          )}
          <button type="button" class="icon-btn" aria-label="Refresh windows" title="Refresh windows" onClick={() => void studio.refreshWindows()}>
            <Icon name="refresh" />
          </button>
        </div>
        <p class="hint">{sharing
          ? `Click a window to share or unshare it. ${mod}-click to Prepare it: added blurred until you Reveal it.`
          : `Pick windows in the order you want them shown. ${mod}-click to Prepare one: added blurred until you Reveal it.`}</p>
        <input ref={searchRef} type="search" class="search" placeholder="Search apps and titles" aria-label="Search apps and titles"
          value={search} onInput={(e) => setSearch((e.currentTarget as HTMLInputElement).value)} data-sources-search />
      </header>
      <CallBanner />
      <PermissionBanner />
      <div class="sources-list">
        {showCombos && <Combos />}
        <ul class="groups" data-main-list>
          {shownGroups.map((g) => {
            const block = <GroupBlock key={g.app} g={g} start={start} inHidden={false} openMenu={openMenu} />;
            start += g.windows.length;
            return block;
          })}
        </ul>
        {!shownGroups.length && !studio.windowsError.value && (
          <div class="empty" data-empty>
            {search.trim() ? (
              <><p class="empty-title">No windows match</p><p>Try a different app name or title.</p></>
            ) : (
              <><p class="empty-title">No shareable windows found</p><p>Open the apps you want to share, then refresh.</p></>
            )}
          </div>
        )}
        {studio.windowsError.value && <div class="banner banner-error" role="alert">{studio.windowsError.value}</div>}
        {anyHidden && <HiddenSection groups={hiddenGroups} count={hidden.length} openMenu={openMenu} />}
      </div>
      <footer class="sources-foot">
        <ToastList />
        {studio.draft.value && (
          <div class="draft-status">
            <span>{`${count} of ${MAX_SOURCES} picked, not shared yet`}</span>
            <button type="button" class="btn btn-small btn-quiet" title="Unpick every window" disabled={studio.busy.value} onClick={() => void studio.endSession()}>Clear</button>
          </div>
        )}
      </footer>
      {menu && <RowMenu app={menu.w.appName} items={menuItems(menu.w, menu.index)} anchor={menu.anchor} onClose={closeMenu} />}
    </aside>
  );
}
