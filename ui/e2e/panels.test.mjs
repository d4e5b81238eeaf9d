import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { execFileSync } from 'node:child_process';
import { fileURLToPath } from 'node:url';
import { calls, openStudio, expectCount, startServer } from './harness.mjs';
import { studioEnv } from './env.mjs';

const env = studioEnv();
const here = path.dirname(fileURLToPath(import.meta.url));

test('the rail: its sections with hints, a second click closes, another switches, keys move focus', async () => {
  const page = await openStudio(env, ['draft', 'n2']);
  const rail = page.getByRole('navigation', { name: 'Studio sections' });
  await rail.waitFor();
  const labels = (await rail.locator('button').allTextContents()).map((t) => t.trim());
  assert.deepEqual(labels, ['Layout', 'Tools', 'Themes', 'Combos', 'Shortcuts', 'Settings']);
  assert.equal(await rail.locator('[data-rail=tools]').getAttribute('title'), 'Ink tools, colours and blur regions');
  assert.equal(await rail.locator('.rail-mark').getAttribute('title'), 'Brelvano Studio');
  assert.equal(await rail.locator('.rail-mark svg').getAttribute('width'), '30');

  await rail.locator('[data-rail=themes]').click();
  await page.locator('[data-side-panel][aria-label=Themes]').waitFor();
  assert.equal(await page.locator('[data-panel-subtitle]').textContent(), 'What viewers see around your windows');
  assert.equal(await rail.locator('[data-rail=themes]').getAttribute('aria-current'), 'true');
  await rail.locator('[data-rail=canvas]').click();
  await page.locator('[data-side-panel][aria-label=Layout]').waitFor();
  assert.equal(await page.locator('[data-panel-subtitle]').textContent(), 'How the shared windows are arranged');
  await rail.locator('[data-rail=canvas]').click();
  await expectCount(page.locator('[data-side-panel]'), 0);
  assert.equal(await rail.locator('[aria-current]').count(), 0);

  const focused = () => page.evaluate(() => document.activeElement?.getAttribute('data-rail'));
  await rail.locator('[data-rail=canvas]').focus();
  const steps = [['ArrowDown', 'tools'], ['ArrowDown', 'themes'], ['ArrowUp', 'tools'], ['End', 'settings'], ['ArrowUp', 'shortcuts'],
    ['ArrowDown', 'settings'], ['ArrowDown', 'canvas'], ['ArrowUp', 'settings'], ['Home', 'canvas']];
  for (const [key, want] of steps) {
    await page.keyboard.press(key);
    assert.equal(await focused(), want, `after ${key}`);
  }
  await page.close();
});

test('the Layout panel: a radio group of cards with hints, and Next layout with its hot key', async () => {
  const page = await openStudio(env, ['draft', 'n2']);
  // A draft opens the panel on Layout already; going through Themes makes that certain.
  await page.locator('[data-rail=themes]').click();
  await page.locator('[data-side-panel][aria-label=Themes]').waitFor();
  await page.locator('[data-rail=canvas]').click();
  const panel = page.locator('[data-side-panel][aria-label=Layout]');
  const group = panel.getByRole('radiogroup', { name: 'Layout' });
  await group.waitFor();
  assert.equal(await group.getByRole('radio').count(), 4);
  const grid = group.getByRole('radio', { name: /Grid/ });
  assert.equal(await grid.getAttribute('aria-checked'), 'true');
  assert.equal(await grid.getAttribute('title'), 'Every window, tiled to fit');
  assert.match(await group.locator('[data-layout=followActive]').textContent(), /The window you're using, with the others in a strip on top/);

  const next = panel.locator('[data-next-layout]');
  assert.equal(await next.getAttribute('title'), 'Switch to the next layout');
  assert.equal(await next.locator('[data-hotkey]').textContent(), 'Ctrl+Alt+]');
  assert.equal(await next.locator('[data-hotkey]').getAttribute('title'), 'Control Alt ]');
  await next.click();
  await group.locator('[data-layout=focusFilmstrip][aria-checked=true]').waitFor();
  await group.locator('[data-layout=freeform]').click();
  await group.locator('[data-layout=freeform][aria-checked=true]').waitFor();
  await next.click();
  await group.locator('[data-layout=autoGrid][aria-checked=true]').waitFor();
  assert.deepEqual((await calls(page, 'set_layout')).map((c) => c.args.layout), ['focusFilmstrip', 'freeform', 'autoGrid']);

  const restore = panel.locator('[data-restore-all]');
  assert.equal(await restore.isDisabled(), true);
  assert.equal(await restore.getAttribute('title'), 'Available once Brelvano has resized a window.');
  await panel.locator('[data-fit-all]').click();
  await page.waitForFunction(() => window.__BRELVANO_MOCK__.calls.some((c) => c.cmd === 'fit_all_windows'));

  // The stage's drop-down holds the compact form: the same cards without hints.
  await page.locator('[data-dropdown=layout]').click();
  const compact = page.locator('.popover').getByRole('radiogroup', { name: 'Layout' });
  await compact.waitFor();
  assert.equal(await compact.locator('.layout-hint').count(), 0);
  assert.equal(await page.locator('.popover [data-fit-bar]').count(), 1);
  assert.equal(await compact.locator('[data-layout=focusFilmstrip]').getAttribute('title'), 'One large, the rest in a filmstrip');
  await page.close();
});

test('Help is left out of the default bundle and, built with an address, sends open_external with it', async () => {
  const page = await openStudio(env, ['draft', 'n1']);
  await page.locator('[data-rail=settings]').waitFor();
  await expectCount(page.locator('[data-rail=help]'), 0);
  await page.close();

  const dist = fs.mkdtempSync(path.join(os.tmpdir(), 'brelvano-help-dist-'));
  const url = 'https://help.example.test/studio';
  execFileSync(process.execPath, [path.join(here, '..', 'build.mjs'), dist, `--help-url=${url}`], { stdio: 'ignore' });
  const { server, base } = await startServer(dist);
  try {
    const helped = await openStudio({ ...env, base }, ['draft', 'n1']);
    const help = helped.locator('[data-rail=help]');
    assert.equal(await help.textContent(), 'Help');
    assert.equal(await help.getAttribute('title'), 'Help (opens in your browser)');
    const labels = (await helped.locator('nav button').allTextContents()).map((t) => t.trim());
    assert.deepEqual(labels, ['Layout', 'Tools', 'Themes', 'Combos', 'Shortcuts', 'Help', 'Settings']);
    await help.click();
    await helped.waitForFunction(() => window.__BRELVANO_MOCK__.calls.some((c) => c.cmd === 'open_external'));
    assert.deepEqual((await calls(helped, 'open_external')).map((c) => c.args), [{ url }]);
    await helped.close();
  } finally {
    server.close();
    fs.rmSync(dist, { recursive: true, force: true });
  }
});

test('a help address other than https fails the bundle build', () => {
  const dist = fs.mkdtempSync(path.join(os.tmpdir(), 'brelvano-help-dist-'));
  try {
    assert.throws(() => execFileSync(process.execPath, [path.join(here, '..', 'build.mjs'), dist, '--help-url=http://help.example.test/'], { stdio: 'pipe' }),
      /the help address must be an https URL/);
  } finally {
    fs.rmSync(dist, { recursive: true, force: true });
  }
});

test('the tool palette: radio groups of tools with their hints and of named colours, off without a session', async () => {
  const page = await openStudio(env, ['draft', 'n2']);
  await page.locator('[data-dropdown=draw]').click();
  const tools = page.locator('.popover').getByRole('radiogroup', { name: 'Pointer tool' });
  await tools.waitFor();
  assert.deepEqual(await tools.getByRole('radio').evaluateAll((bs) => bs.map((b) => b.title)), [
    'Move: Arrange apps on the preview', 'Pen: Draw on what you share', 'Highlighter: Wide, see-through strokes',
    'Arrow: Point at something', 'Laser: A dot with a short trail, never kept']);
  assert.equal(await tools.locator('[data-tool=move]').getAttribute('aria-checked'), 'true');
  const colours = page.locator('.popover').getByRole('radiogroup', { name: 'Ink colour' });
  assert.deepEqual(await colours.getByRole('radio').evaluateAll((bs) => bs.map((b) => b.getAttribute('aria-label'))),
    ['Red', 'Orange', 'Yellow', 'Green', 'Blue', 'White']);
  // A colour picked while moving takes the pen.
  await colours.getByRole('radio', { name: 'Orange' }).click();
  await tools.locator('[data-tool=pen][aria-checked=true]').waitFor();
  assert.equal(await colours.getByRole('radio', { name: 'Orange' }).getAttribute('aria-checked'), 'true');
  await page.close();

  const idle = await openStudio(env, []);
  await idle.locator('[data-rail=tools]').click();
  const panel = idle.locator('[data-side-panel][aria-label=Tools]');
  await panel.locator('[data-tools-no-session]').waitFor();
  // The palette's five tools and six colours, Ink lifetime's two and New regions' two.
  assert.equal(await panel.getByRole('radio').count(), 15);
  assert.equal(await panel.locator('[role=radio]:not([disabled])').count(), 0);
  await idle.close();
});
