// Serves the built Studio with the program's content security policy and drives it in
// Debian's Chromium through playwright-core, on the mock back end.
import http from 'node:http';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { chromium } from 'playwright-core';

export const CSP = "default-src 'self'; img-src 'self' data: blob:; style-src 'self' 'unsafe-inline'; connect-src 'self'; frame-src 'none'";
// Upper bounds for waits, never expected durations: the suite shares the machine with the
// rest of CTest, and a loaded machine can take seconds to render one change.
export const WAIT_MS = 20000;
export const SETTLE_MS = 10000;
const TYPES = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css' };

export async function startServer(dir) {
  const server = http.createServer((req, res) => {
    const url = new URL(req.url, 'http://localhost');
    let file = path.join(dir, decodeURIComponent(url.pathname));
    if (url.pathname === '/' || !fs.existsSync(file)) file = path.join(dir, 'index.html');
    const body = fs.readFileSync(file);
    res.writeHead(200, { 'Content-Type': TYPES[path.extname(file)] ?? 'application/octet-stream', 'Content-Security-Policy': CSP, 'Cache-Control': 'no-store' });
    res.end(body);
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  return { server, base: `http://127.0.0.1:${server.address().port}/` };
}

export async function launch() {
  const userDir = fs.mkdtempSync(path.join(os.tmpdir(), 'brelvano-studio-'));
  const context = await chromium.launchPersistentContext(userDir, {
    executablePath: process.env.CHROMIUM ?? '/usr/bin/chromium',
    headless: true,
    viewport: { width: 1320, height: 820 },
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync'],
  });
  return { context, userDir };
}

// Opens Studio on the mock with the given scenario words; fails the test on page errors,
// CSP violations or dialogs (a hostile title must never run script).
export async function openStudio(env, words = [], { width = 1320, height = 820, clock = false, storage = null } = {}) {
  const page = await env.context.newPage();
  await page.setViewportSize({ width, height });
  page.setDefaultTimeout(WAIT_MS);
  const problems = [];
  page.on('pageerror', (e) => problems.push(`page error: ${e.message}`));
  page.on('console', (m) => {
    if (m.type() === 'error') problems.push(`console: ${m.text()}`);
  });
  page.on('dialog', (d) => {
    problems.push(`dialog: ${d.message()}`);
    void d.dismiss();
  });
  if (clock) await page.clock.install();
  // A paused clock moves only as the test runs it, timers included (`page.clock.runFor`).
  if (clock === 'paused') await page.clock.pauseAt(Date.now() + 1000);
  const q = words.length ? `?mock=${encodeURIComponent(words.join(','))}` : '';
  // Storage starts from the given items on the first load only; reloads keep what the page wrote.
  await page.addInitScript((items) => {
    if (sessionStorage.getItem('__seeded')) return;
    sessionStorage.setItem('__seeded', '1');
    localStorage.clear();
    for (const [k, v] of Object.entries(items)) localStorage.setItem(k, v);
  }, storage ?? {});
  await page.goto(env.base + q);
  page.problems = problems;
  return page;
}

export const calls = (page, cmd) =>
  page.evaluate((c) => window.__BRELVANO_MOCK__.calls.filter((x) => !c || x.cmd === c), cmd ?? null);

export const clearCalls = (page) => page.evaluate(() => { window.__BRELVANO_MOCK__.calls.length = 0; });

export const announcement = (page) => page.locator('[data-announcer]').textContent();

// Waits until the locator matches exactly n elements: the page renders after the event loop turns.
export async function expectCount(locator, n, timeout = SETTLE_MS) {
  const end = Date.now() + timeout;
  let c;
  while ((c = await locator.count()) !== n) {
    if (Date.now() > end) throw new Error(`expected ${n} of ${locator}, found ${c}`);
    await new Promise((r) => setTimeout(r, 25));
  }
}

export async function expectAnnouncement(page, text) {
  await page.waitForFunction((t) => document.querySelector('[data-announcer]')?.textContent === t, text, { timeout: SETTLE_MS });
}

export async function expectFocus(page, predicateSource) {
  await page.waitForFunction(predicateSource, null, { timeout: SETTLE_MS });
}
