// Studio in the real program: WebKitWebDriver starts `brelvano --automation` under the private
// display that scripts/with-display.sh provides, and drives the page through the real bridge.
// A screenshot of each view, as WebKitGTK renders it, is kept in the artefact folder.
//
// Every wait is on a condition with a generous deadline, so a loaded machine only makes the
// run slower. On a failure the page's text, a screenshot and the driver's log are printed.
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import zlib from 'node:zlib';

const [binary, artefacts] = process.argv.slice(2);
if (!binary || !artefacts) {
  console.error('usage: run.mjs <brelvano binary> <artefact dir>');
  process.exit(2);
}
if (!process.env.DISPLAY) {
  console.error('run.mjs needs a display: run it through scripts/with-display.sh');
  process.exit(2);
}
fs.mkdirSync(artefacts, { recursive: true });
for (const f of fs.readdirSync(artefacts)) if (f.endsWith('.png')) fs.rmSync(path.join(artefacts, f));

const WAIT = Number(process.env.STUDIO_WEBKIT_WAIT_MS ?? 30000);
const XSS = '<img src=x onerror=alert(1)>';
const started = Date.now();

// A first run with nothing of the user's: private settings and data, the test-pattern backend.
const home = fs.mkdtempSync(path.join(os.tmpdir(), 'brelvano-webkit-'));
const env = {
  ...process.env,
  HOME: home,
  XDG_CONFIG_HOME: path.join(home, 'config'),
  XDG_DATA_HOME: path.join(home, 'data'),
  XDG_CACHE_HOME: path.join(home, 'cache'),
  BRELVANO_CAPTURE: 'test',
};
// The test patterns are no work applications, so the work-app rule would file them under
// Hidden; with the rule off they are the picker's rows.
const settingsDir = path.join(env.XDG_CONFIG_HOME, 'com.tivrelund.brelvano');
fs.mkdirSync(settingsDir, { recursive: true });
fs.writeFileSync(path.join(settingsDir, 'settings.json'), JSON.stringify({ hideNonWorkApps: false }));

const freePort = () => new Promise((resolve, reject) => {
  const s = net.createServer();
  s.on('error', reject);
  s.listen(0, '127.0.0.1', () => { const p = s.address().port; s.close(() => resolve(p)); });
});
const pause = (ms) => new Promise((r) => setTimeout(r, ms));

const port = await freePort();
let driverLog = '';
const driver = spawn('WebKitWebDriver', [`--port=${port}`], { env, stdio: ['ignore', 'pipe', 'pipe'] });
let driverGone = null;
driver.on('error', (e) => { driverGone = e.code === 'ENOENT' ? 'WebKitWebDriver is not installed (package webkit2gtk-driver)' : e.message; });
driver.on('exit', (code, signal) => { driverGone ??= `WebKitWebDriver exited (${code ?? signal})`; });
const keep = (d) => { driverLog = (driverLog + d).slice(-20000); };
driver.stdout.on('data', keep);
driver.stderr.on('data', keep);

const base = `http://127.0.0.1:${port}`;
async function wd(method, url, body, timeout = 60000) {
  let r;
  try {
    r = await fetch(base + url, {
      method,
      headers: { 'Content-Type': 'application/json' },
      body: body ? JSON.stringify(body) : undefined,
      signal: AbortSignal.timeout(timeout),
    });
  } catch (e) {
    throw new Error(`${method} ${url}: ${e.name === 'TimeoutError' ? `no answer in ${timeout} ms` : e.message}`);
  }
  const j = await r.json();
  if (!r.ok) {
    const e = new Error(`${method} ${url}: ${JSON.stringify(j.value ?? j)}`);
    e.wd = j.value?.error;
    throw e;
  }
  return j.value;
}

let sid = null;
let failures = 0;
const check = (ok, what) => {
  console.log(`${ok ? 'ok' : 'FAIL'} - ${what}`);
  if (!ok) failures++;
  return ok;
};

const run = (source, ...args) => wd('POST', `/session/${sid}/execute/sync`, { script: source, args });
// An async script gets its `done` callback as the last argument.
const runAsync = (source, ...args) => wd('POST', `/session/${sid}/execute/async`, { script: source, args });

async function waitFor(source, what, timeout = WAIT, ...args) {
  const end = Date.now() + timeout;
  let last = null;
  while (Date.now() < end) {
    try {
      const v = await run(source, ...args);
      if (v) return v;
    } catch (e) {
      last = e; // the page may be loading
    }
    await pause(200);
  }
  throw new Error(`timed out after ${timeout} ms waiting for ${what}${last ? ` (${last.message})` : ''}`);
}

// Let two frames pass after the DOM changed, so that the window shows the change.
const painted = () => runAsync(`const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done(true)));`);

// Studio's window as the X server shows it, as a person sees it. WebDriver's own screenshot
// waits forever when WebKit paints without its DMA-BUF renderer, which the program turns off.
function grabStudio() {
  const ids = execFileSync('xdotool', ['search', '--name', '^Brelvano Studio$'], { encoding: 'utf8' }).trim().split('\n');
  return execFileSync('import', ['-window', ids[ids.length - 1], 'png:-'], { maxBuffer: 64 << 20 });
}

async function screenshot(name) {
  await painted();
  const png = grabStudio();
  fs.writeFileSync(path.join(artefacts, `${name}.png`), png);
  // The PNG header carries the size; a blank or tiny capture means WebKit drew nothing.
  const w = png.readUInt32BE(16);
  const h = png.readUInt32BE(20);
  check(png.length > 10000 && w >= 960 && h >= 600, `screenshot ${name}.png is a ${w}×${h} rendering (${png.length} bytes)`);
}

// Buttons are found by their exact text within a part of the page, the way a person finds them.
async function clickButton(text, within = 'body') {
  const found = await waitFor(`
    const [text, within] = arguments;
    const scope = document.querySelector(within);
    const b = scope && [...scope.querySelectorAll('button')].find((x) => x.textContent.trim() === text && !x.disabled);
    if (!b) return false;
    b.click();
    return true;`, `the button "${text}"`, WAIT, text, within);
  return found;
}

// A toast's text without the level word that only screen readers get.
const TOAST_TEXTS = `[...document.querySelectorAll('.toast-text')].map((t) =>
  [...t.childNodes].filter((n) => !(n.classList && n.classList.contains('sr-only'))).map((n) => n.textContent).join(''))`;
const toastTexts = () => run(`return ${TOAST_TEXTS}`);
const waitForToast = (text) => waitFor(`return ${TOAST_TEXTS}.includes(arguments[0])`, `the toast "${text}"`, WAIT, text);

// The page's own end of the bridge delivers events exactly as the program does: by name, with
// the payload as JSON text.
const emit = (name, payload) => run(`window.__BRELVANO_IPC__.__emit(arguments[0], arguments[1]); return true;`, name, JSON.stringify(payload));

// What the program answers for a command, through the real bridge.
const invoke = (cmd, args = {}) => runAsync(`
  const [cmd, args, done] = arguments;
  window.__BRELVANO_IPC__.invoke(cmd, args).then(
    (v) => done({ ok: true, value: v }),
    (e) => done({ ok: false, error: typeof e === 'string' ? e : { code: e && e.code, message: e && e.message } }));`, cmd, args);

async function noAlert() {
  try {
    await wd('GET', `/session/${sid}/alert/text`);
    return false;
  } catch (e) {
    return e.wd === 'no such alert';
  }
}

// A draft (or Live) session with two test-pattern windows, the second one carrying hostile text
// where other programs' text goes: its title and its app name.
function sessionState(canvas, status) {
  const { width: W, height: H } = canvas;
  const cell = (i) => ({ x: (i * W) / 2, y: 0, w: W / 2, h: H });
  const fitted = (c, aw, ah) => {
    const s = Math.min(c.w / aw, c.h / ah);
    const w = aw * s;
    const h = ah * s;
    return { x: c.x + (c.w - w) / 2, y: c.y + (c.h - h) / 2, w, h };
  };
  const source = (id, window, appName, title, w, h) => ({
    id, kind: 'window', window, appName, title, status: { kind: 'live' }, frameSize: { width: w, height: h },
    wholeBlur: null, blurRegions: [],
  });
  return {
    status, canvas,
    sources: [source(1, 9000001, 'Brelvano', 'Test pattern 1', 1600, 1000), source(2, 9000002, XSS, XSS, 1280, 960)],
    layout: 'autoGrid', focus: null, boost: null,
    inkTool: { tool: 'pen', color: 'red', width: 4, fading: true },
    freeform: [],
    placements: [{ id: 1, cell: cell(0), rect: fitted(cell(0), 1600, 1000) }, { id: 2, cell: cell(1), rect: fitted(cell(1), 1280, 960) }],
    badge: null,
    hasShared: status !== 'draft',
  };
}


// A small opaque PNG, made here so the run needs no fixture file.
function tinyPng(width, height, rgb) {
  const table = Array.from({ length: 256 }, (_, n) => {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    return c >>> 0;
  });
  const crc = (buf) => {
    let c = 0xffffffff;
    for (const b of buf) c = table[(c ^ b) & 0xff] ^ (c >>> 8);
    return (c ^ 0xffffffff) >>> 0;
  };
  const chunk = (type, data) => {
    const len = Buffer.alloc(4);
    len.writeUInt32BE(data.length);
    const body = Buffer.concat([Buffer.from(type, 'ascii'), data]);
    const sum = Buffer.alloc(4);
    sum.writeUInt32BE(crc(body));
    return Buffer.concat([len, body, sum]);
  };
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header[8] = 8;
  header[9] = 2;
  const rows = Buffer.alloc((width * 3 + 1) * height);
  for (let y = 0; y < height; y++) for (let x = 0; x < width; x++) rows.set(rgb, y * (width * 3 + 1) + 1 + x * 3);
  return Buffer.concat([Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]), chunk('IHDR', header), chunk('IDAT', zlib.deflateSync(rows)), chunk('IEND', Buffer.alloc(0))]);
}

// WebDriver key actions: the keys go down in order and come up in reverse.
const KEY = { Alt: '\uE00A', Control: '\uE009', ArrowDown: '\uE015' };
async function pressKeys(...keys) {
  const values = keys.map((k) => KEY[k] ?? k);
  const actions = [...values.map((value) => ({ type: 'keyDown', value })), ...[...values].reverse().map((value) => ({ type: 'keyUp', value }))];
  await wd('POST', `/session/${sid}/actions`, { actions: [{ type: 'key', id: 'keyboard', actions }] });
  await wd('DELETE', `/session/${sid}/actions`);
}

const readSettings = () => {
  try {
    return JSON.parse(fs.readFileSync(path.join(settingsDir, 'settings.json'), 'utf8'));
  } catch {
    return null;
  }
};

async function waitUntil(fn, what, timeout = WAIT) {
  const end = Date.now() + timeout;
  while (Date.now() < end) {
    const v = await fn();
    if (v) return v;
    await pause(200);
  }
  throw new Error(`timed out after ${timeout} ms waiting for ${what}`);
}

async function diagnose(e) {
  console.log(`FAIL - ${e.message}`);
  if (!sid) return;
  try {
    console.log('page text:\n' + String(await run(`return document.body ? document.body.innerText : '(no body)'`)).slice(0, 3000));
    await screenshot('failure');
  } catch (inner) {
    console.log(`(no page state: ${inner.message})`);
  }
}

try {
  for (let i = 0; ; i++) {
    if (driverGone) throw new Error(driverGone);
    try {
      await fetch(`${base}/status`, { signal: AbortSignal.timeout(5000) });
      break;
    } catch {
      if (i > 150) throw new Error('WebKitWebDriver did not answer');
      await pause(100);
    }
  }
  // The driver waits without end for a program that never connects: give it a minute.
  const capabilities = { alwaysMatch: { 'webkitgtk:browserOptions': { binary, args: ['--automation'] } } };
  sid = (await wd('POST', '/session', { capabilities }, 60000)).sessionId;
  await wd('POST', `/session/${sid}/timeouts`, { script: WAIT });

  // --- Boot from the embedded assets over the real bridge.
  await waitFor(`return document.readyState === 'complete' && !!document.querySelector('.onboarding, [data-sources-search]')`, 'Studio to boot');
  check(await run(`return location.href`) === 'brelvano://localhost/index.html', 'Studio is served from the embedded assets at brelvano://localhost/');
  check(await run(`return [...document.scripts].every((s) => s.src.startsWith('brelvano://localhost/'))`), 'every script comes from the embedded assets (none inline)');
  check(await run(`return typeof window.__BRELVANO_IPC__?.invoke === 'function' && !document.querySelector('[data-mock-pill]')`), 'the real bridge is in use, not the mock back end');
  // The page may not fetch its own files (connect-src is the bridge only), so the policy is
  // read from the violation an inline script raises.
  const csp = await runAsync(`
    const done = arguments[0];
    window.__inlineRan = false;
    document.addEventListener('securitypolicyviolation', (e) => done(e.originalPolicy), { once: true });
    const s = document.createElement('script');
    s.textContent = 'window.__inlineRan = true';
    document.head.appendChild(s);
    setTimeout(() => done(window.__inlineRan ? 'an inline script ran' : 'no violation was reported'), 5000);`);
  // Scripts fall under script-src, or default-src when the policy has none.
  const scripts = typeof csp === 'string' ? (csp.match(/script-src[^;]*/) ?? csp.match(/default-src[^;]*/))?.[0] ?? '' : '';
  check(/'self'/.test(scripts) && !/unsafe-inline|unsafe-eval|\*/.test(scripts),
    `the page is served with a policy that forbids inline script and eval (${csp})`);
  const ownFile = await runAsync(`
    const done = arguments[0];
    fetch('brelvano://localhost/index.html').then(() => done('loaded'), () => done('refused'));`);
  check(ownFile === 'refused', `the page cannot fetch its own files: connect-src is the bridge only (${ownFile})`);
  const info = await invoke('get_app_info');
  check(info.ok && info.value?.platform === 'linux', `get_app_info gives the platform "linux" (${JSON.stringify(info.value ?? info.error)})`);
  const idle = await invoke('get_session_state');
  check(idle.ok && idle.value?.status === 'idle', `get_session_state answers an idle session (${JSON.stringify(idle.value?.status)})`);
  const canvas = idle.value?.canvas ?? { width: 1920, height: 1080 };

  // A command that needs a session says so, as a value the page can act on.
  const noSession = await invoke('open_presenter', { live: true });
  check(!noSession.ok && noSession.error?.code === 'noSession' && noSession.error?.message === "Brelvano Presenter isn't open",
    `Go Live without a session answers noSession (${JSON.stringify(noSession.error)})`);
  const unknown = await invoke('no_such_command');
  check(!unknown.ok && unknown.error === 'Command no_such_command not found', `an unknown command is refused (${JSON.stringify(unknown.error)})`);

  // --- Onboarding, first run.
  check(await run(`return !!document.querySelector('.onboarding')`), 'a first run opens onboarding');
  await screenshot('onboarding');
  await clickButton('Get started', '.onboarding');
  // The usage step comes only when its notice is due; step past it when it shows.
  const step = await waitFor(`return document.querySelector('[data-perm-box]') ? 'capture' : [...document.querySelectorAll('.onboarding button')].some((b) => b.textContent.trim() === 'Continue') ? 'usage' : ''`, 'the next onboarding step');
  if (step === 'usage') await clickButton('Continue', '.onboarding');
  const box = await waitFor(`return document.querySelector('[data-perm-box]')?.textContent`, 'the capture step');
  check(/No permission is needed on this system/.test(box) && !/Screen Recording is on/.test(box), `the capture step uses the Linux wording ("${box}")`);
  await screenshot('onboarding-capture');
  await clickButton('Choose windows to share', '.onboarding');

  // --- The picker, with the test-pattern backend's windows as its rows.
  await waitFor(`return !!document.querySelector('[data-sources-search]')`, 'the picker');
  check(await run(`return localStorage.getItem('brelvano.onboarded') === '1'`), 'finishing onboarding is remembered');
  const listing = await invoke('list_windows', { includeTestPatterns: false });
  if (!check(listing.ok && listing.value.length >= 2, `list_windows lists the test patterns (${JSON.stringify(listing.value?.length ?? listing.error)})`)) {
    throw new Error('the picker has no windows to pick, so the program cannot be driven further');
  }
  await waitFor(`return document.querySelectorAll('[data-row-toggle]').length >= 2`, 'the window rows');
  check(true, `the picker lists the windows (${listing.value.length} listed)`);
  // ui_navigate "session" without a session keeps the picker.
  await emit('ui_navigate', { view: 'session' });
  await painted();
  check(await run(`return !!document.querySelector('[data-sources-search]') && !document.querySelector('[data-caption]')`), 'ui_navigate "session" with no session stays on the picker');
  await screenshot('picker');

  // --- The stage, from a draft as session_state_changed brings it: two test-pattern windows, one
  // named with markup (the program's own test patterns carry fixed names). It is shown before
  // any real session exists, so that nothing the program publishes replaces it meanwhile.
  await emit('session_state_changed', sessionState(canvas, 'draft'));
  const caption = await waitFor(`return document.querySelector('[data-caption]')?.textContent`, 'the stage');
  check(/^Not shared yet: only you see this preview/.test(caption), `the stage shows the draft ("${caption}")`);
  check(await run(`return document.querySelector('[data-caption-size]')?.textContent`) === `Presenter ${canvas.width}×${canvas.height}, 30 fps`,
    'the caption gives the Presenter size and frame rate');
  check(await run(`return document.querySelectorAll('[data-tile]').length`) === 2, 'the preview shows a tile per source');
  const rail = await run(`return [...document.querySelectorAll('nav.rail button')].map((b) => b.textContent.trim()).join(', ')`);
  check(rail === 'Layout, Tools, Themes, Combos, Shortcuts, Settings', `the rail reads its sections, with no Help in a build without its address ("${rail}")`);

  // Outside text is shown as text, never as markup.
  check(await run(`return [...document.querySelectorAll('.tile-label span')].some((s) => s.textContent === arguments[0])`, XSS),
    `a source named ${XSS} shows as that text`);
  check(await run(`return !document.querySelector('img[src="x"], [onerror]')`), 'no element was made from that text');
  check(await noAlert(), 'no script ran from that text');
  await screenshot('stage');
  await emit('session_state_changed', { ...sessionState(canvas, 'idle'), sources: [], placements: [], hasShared: false });
  await waitFor(`return !!document.querySelector('[data-sources-search]') && !document.querySelector('[data-caption]')`, 'the picker again');

  // Picking a window starts the program's draft.
  await run(`document.querySelector('[data-row-toggle]').click(); return true;`);
  await waitFor(`return document.querySelector('[data-caption]') ? 'draft' : ''`, 'a draft');
  const draft = await invoke('get_session_state');
  if (!check(draft.ok && draft.value?.status === 'draft', `picking a window starts a draft (${JSON.stringify(draft.value?.status)})`)) {
    throw new Error('no draft to drive the side panels and the Presenter controls with');
  }
  check(draft.value?.sources?.length === 1, 'the draft holds the picked window');
  await screenshot('stage-picked');

  // The side panels against the program: the order of two shared windows, a combo with its hot
  // key, and a background image imported into the custom theme.
  {
    await run(`document.querySelectorAll('[data-row-toggle]:not([aria-pressed=true])')[0].click(); return true;`);
    // A draft opens the side panel on Layout.
    await waitFor(`return document.querySelectorAll('[data-order-row]').length === 2`, 'two rows in the order list');
    const before = (await invoke('get_session_state')).value?.sources?.map((x) => x.id) ?? [];
    await run(`document.querySelector('[data-order-row] [data-order-button]').focus(); return true;`);
    await pressKeys('Alt', 'ArrowDown');
    const after = await waitUntil(async () => {
      const ids = (await invoke('get_session_state')).value?.sources?.map((x) => x.id) ?? [];
      return ids.join() !== before.join() ? ids : null;
    }, 'the order to change');
    check(before.length === 2 && after.join() === [...before].reverse().join(), `Alt+Down on the first order row swaps the order in get_session_state (${before} → ${after})`);
    await screenshot('panel-layout');

    await clickButton('Combos', 'nav.rail');
    await waitFor(`return !!document.querySelector('[data-combo-field]')`, 'the Combos panel');
    await run(`const f = document.querySelector('[data-combo-field]'); f.value = 'Demo'; f.dispatchEvent(new Event('input', { bubbles: true })); return true;`);
    await clickButton('Save combo', '[data-side-panel]');
    await waitFor(`return [...document.querySelectorAll('[data-combo-name]')].some((b) => b.textContent === 'Demo')`, 'the saved combo');
    const saved = await invoke('list_combos');
    const demo = saved.value?.find?.((c) => c.name === 'Demo');
    check(!!demo && demo.sources.length === 2, `save_combo keeps "Demo" with its two windows (${JSON.stringify(saved.value?.map?.((c) => c.name))})`);
    await run(`[...document.querySelectorAll('[data-combo-name]')].find((b) => b.textContent === 'Demo').click(); return true;`);
    await waitFor(`return !!document.querySelector('[data-rename]')`, 'the rename field');
    await run(`const f = document.querySelector('[data-rename]'); f.value = 'Demo renamed';
      f.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true })); return true;`);
    await waitUntil(async () => (await invoke('list_combos')).value?.some?.((c) => c.name === 'Demo renamed'), 'the renamed combo');
    check(true, 'rename_combo renames it in list_combos');
    await waitFor(`return !!document.querySelector('[data-combo-card] .recorder-btn')`, 'the combo card');
    await run(`const b = document.querySelector('[data-combo-card] .recorder-btn'); b.focus(); b.click(); return true;`);
    await waitFor(`return document.querySelector('[data-combo-card] .recorder-btn')?.textContent === 'Press keys…'`, 'the recorder to record');
    await pressKeys('Control', 'Alt', '7');
    await waitUntil(async () => ((await invoke('list_combos')).value ?? []).some?.((c) => c.name === 'Demo renamed' && c.hotkey === 'Ctrl+Alt+7'),
      'Ctrl+Alt+7 on the combo in list_combos');
    const label = await waitFor(`return document.querySelector('[data-combo-card] [data-hotkey]')?.textContent`, 'the combo hot-key label');
    check(label === 'Ctrl+Alt+7', `Ctrl+Alt+7 recorded for the combo is in list_combos, and its label reads "Ctrl+Alt+7" ("${label}")`);
    check(!(await toastTexts()).some((t) => /notImplemented|isn't available/.test(t)), 'the combo commands answer without a refusal');
    await screenshot('panel-combos');

    await clickButton('Themes', 'nav.rail');
    await waitFor(`return !!document.querySelector('[data-bg-file]')`, 'the Themes panel');
    const bytes = tinyPng(64, 36, [30, 142, 90]).toString('base64');
    await run(`const bin = atob(arguments[0]); const buf = new Uint8Array(bin.length);
      for (let i = 0; i < bin.length; i++) buf[i] = bin.charCodeAt(i);
      const dt = new DataTransfer(); dt.items.add(new File([buf], 'green.png', { type: 'image/png' }));
      const input = document.querySelector('[data-bg-file]'); input.files = dt.files;
      input.dispatchEvent(new Event('change', { bubbles: true })); return true;`, bytes);
    const stored = await waitUntil(() => {
      const st = readSettings();
      const file = st?.customTheme?.backgroundImage?.file;
      return file && st.canvasTheme?.backgroundImage?.file === file ? file : null;
    }, 'the custom theme in settings.json to name the image');
    check(/^[0-9a-f]{64}\.png$/.test(stored) && fs.existsSync(path.join(settingsDir, 'themes', stored)),
      `the picked PNG is stored as themes/${stored} and the custom theme in use names it`);
    const st = readSettings();
    check(st.canvasTheme.id === 'custom' && st.canvasTheme.backgroundImage.fit === 'cover' && Math.abs(st.canvasTheme.backgroundImage.dim - 0.2) < 1e-6,
      `the imported background starts with cover and 0.2 (${JSON.stringify(st.canvasTheme.backgroundImage)})`);
    await screenshot('panel-themes');
  }

  // Go Live opens the Presenter on the program's draft; Paused and End follow the program.
  {
    await clickButton('Go Live', '.presenter-ctl');
    await waitFor(`return document.querySelector('[data-live-button][aria-pressed=true]') ? 'live' : ''`, 'Live');
    const live = await invoke('get_session_state');
    check(live.ok && live.value?.status === 'live' && live.value?.hasShared === true, `Go Live makes the draft Live (${JSON.stringify(live.value?.status)})`);
    check(/^Live/.test(await run(`return document.querySelector('[data-caption]')?.textContent`)), 'a Live session shows as Live');
    check(await run(`return !document.querySelector('[data-side-panel]')`), 'going Live closes the side panel');
    check(!(await toastTexts()).some((t) => /notImplemented|isn't available/.test(t)), 'no refusal reaches the user');
    await screenshot('stage-live');

    await clickButton('Paused', '.presenter-ctl');
    await waitFor(`return /^Paused/.test(document.querySelector('[data-caption]')?.textContent ?? '')`, 'Paused');
    const paused = await invoke('get_session_state');
    check(paused.ok && paused.value?.status === 'paused', `Paused pauses the program's session (${JSON.stringify(paused.value?.status)})`);

    await clickButton('End', '.presenter-ctl');
    await waitFor(`return document.querySelector('[data-sources-search]') && !document.querySelector('[data-caption]') ? 'ended' : ''`, 'the end of the session');
    const ended = await invoke('get_session_state');
    check(ended.ok && ended.value?.status === 'idle', `End closes the session (${JSON.stringify(ended.value?.status)})`);
  }
  check(await noAlert(), 'no script ran during the run');
} catch (e) {
  failures++;
  await diagnose(e);
  console.log('driver and program log (last part):\n' + driverLog.slice(-4000));
} finally {
  if (sid) await wd('DELETE', `/session/${sid}`, undefined, 20000).catch((e) => console.log(`(ending the session: ${e.message})`));
  if (driver.exitCode === null && driver.signalCode === null) {
    const gone = new Promise((r) => driver.once('exit', r));
    driver.kill('SIGTERM');
    await Promise.race([gone, pause(5000)]);
  }
  // WebKit's helper processes may still be writing their caches as they go.
  try {
    fs.rmSync(home, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
  } catch (e) {
    console.log(`(left ${home}: ${e.message})`);
  }
}
console.log(`${failures ? 'FAILED' : 'passed'} in ${((Date.now() - started) / 1000).toFixed(1)} s; screenshots in ${artefacts}`);
process.exit(failures ? 1 : 0);
