// Studio in the real program: WebKitWebDriver starts `brelvano --automation` under the
// private display that scripts/with-display.sh provides, and drives the page through the
// real bridge. Screenshots of each view are kept as test artefacts.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';

const [binary, artefacts] = process.argv.slice(2);
if (!binary || !artefacts) {
  console.error('usage: run.mjs <brelvano binary> <artefact dir>');
  process.exit(2);
}
fs.mkdirSync(artefacts, { recursive: true });
const home = fs.mkdtempSync(path.join(os.tmpdir(), 'brelvano-webkit-'));
const env = { ...process.env, HOME: home, XDG_CONFIG_HOME: path.join(home, 'config'), XDG_DATA_HOME: path.join(home, 'data'), XDG_CACHE_HOME: path.join(home, 'cache'), BRELVANO_CAPTURE: 'test' };

const freePort = () => new Promise((resolve) => {
  const s = net.createServer();
  s.listen(0, '127.0.0.1', () => { const p = s.address().port; s.close(() => resolve(p)); });
});
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

const port = await freePort();
const driver = spawn('WebKitWebDriver', [`--port=${port}`], { env, stdio: ['ignore', 'pipe', 'pipe'] });
let driverLog = '';
driver.stdout.on('data', (d) => { driverLog += d; });
driver.stderr.on('data', (d) => { driverLog += d; });

const base = `http://127.0.0.1:${port}`;
async function wd(method, url, body) {
  const r = await fetch(base + url, { method, headers: { 'Content-Type': 'application/json' }, body: body ? JSON.stringify(body) : undefined });
  const j = await r.json();
  if (!r.ok) throw new Error(`${method} ${url}: ${JSON.stringify(j.value ?? j)}`);
  return j.value;
}

let sid = null;
let failures = 0;
const check = (ok, what) => {
  console.log(`${ok ? 'ok' : 'FAIL'} - ${what}`);
  if (!ok) failures++;
};

async function script(source, ...args) {
  return wd('POST', `/session/${sid}/execute/sync`, { script: source, args });
}

async function waitFor(source, what, timeout = 15000) {
  const end = Date.now() + timeout;
  while (Date.now() < end) {
    try {
      if (await script(source)) return true;
    } catch {
      // The page may still be loading.
    }
    await sleep(150);
  }
  check(false, `timed out waiting for ${what}`);
  return false;
}

async function click(selectorOrText) {
  return script(`
    const q = arguments[0];
    const el = document.querySelector(q) || [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === q);
    if (!el) return false;
    el.click();
    return true;`, selectorOrText);
}

async function screenshot(name) {
  const png = await wd('GET', `/session/${sid}/screenshot`);
  fs.writeFileSync(path.join(artefacts, `${name}.png`), Buffer.from(png, 'base64'));
}

try {
  for (let i = 0; i < 50; i++) {
    try { await fetch(`${base}/status`); break; } catch { await sleep(100); }
  }
  const session = await wd('POST', '/session', { capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary, args: ['--automation'] } } } });
  sid = session.sessionId;

  check(await waitFor(`return !!document.querySelector('.onboarding, [data-sources-search]')`, 'Studio to boot'), 'Studio boots from the embedded assets');
  check(await script(`return location.href.startsWith('brelvano://localhost/')`), 'the page is served at brelvano://localhost/');
  check(await script(`return typeof window.__BRELVANO_IPC__?.invoke === 'function' && !document.querySelector('[data-mock-pill]')`), 'the real bridge is used, not the mock');
  check(await script(`return !!document.querySelector('.onboarding')`), 'a first run shows onboarding');
  await screenshot('onboarding');
  await click('Get started');
  await waitFor(`return !!document.querySelector('[data-perm-box]')`, 'the capture step');
  const box = await script(`return document.querySelector('[data-perm-box]').textContent`);
  check(/No permission is needed on this system/.test(box), `the capture step uses the Linux wording (${box})`);
  await screenshot('onboarding-permission');
  await click('Choose windows to share');
  check(await waitFor(`return !!document.querySelector('[data-sources-search]')`, 'the picker'), 'finishing onboarding shows the picker');
  await waitFor(`return document.querySelectorAll('[data-row-toggle]').length > 0 || !!document.querySelector('[data-empty], .banner-error')`, 'the window list');
  await screenshot('picker');

  // A command the program does not carry yet is reported, and the page keeps working.
  await script(`window.__BRELVANO_IPC__.invoke('no_such_command', {}).catch((e) => { window.__probe = e; })`);
  await waitFor(`return window.__probe !== undefined`, 'the unknown command to be refused');
  const probe = await script(`return JSON.stringify(window.__probe)`);
  check(/not found/i.test(probe), `an unknown command is refused (${probe})`);

  const rows = await script(`return document.querySelectorAll('[data-row-toggle]').length`);
  if (rows > 0) {
    await click('[data-row-toggle]');
    const outcome = await waitFor(`return !!document.querySelector('[data-tile]') || [...document.querySelectorAll('.toast')].length > 0`, 'a pick to start a draft or report');
    const toasts = await script(`return [...document.querySelectorAll('.toast-text')].map((t) => t.textContent)`);
    const tiles = await script(`return document.querySelectorAll('[data-tile]').length`);
    check(outcome && (tiles > 0 || toasts.some((t) => /isn't available yet\.$/.test(t) || t.length > 0)), `picking a window starts a draft or says why (${tiles} tiles; ${JSON.stringify(toasts)})`);
    if (tiles > 0) await waitFor(`return !!document.querySelector('[data-caption]')`, 'the stage');
    await screenshot('stage');
  } else {
    check(false, 'the test-pattern windows are listed');
  }
  check(await script(`return !document.querySelector('img[src="x"]')`), 'no stray markup in the page');
} catch (e) {
  failures++;
  console.log(`FAIL - ${e.message}`);
  console.log(driverLog.slice(-3000));
} finally {
  if (sid) await wd('DELETE', `/session/${sid}`).catch(() => {});
  driver.kill();
  fs.rmSync(home, { recursive: true, force: true });
}
process.exit(failures ? 1 : 0);
