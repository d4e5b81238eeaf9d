import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { calls, openStudio, expectCount } from './harness.mjs';
import { studioEnv } from './env.mjs';

const env = studioEnv();

test('index.html carries one script file and one style sheet, no inline script', () => {
  const html = fs.readFileSync(path.join(env.dist, 'index.html'), 'utf8');
  const scripts = [...html.matchAll(/<script\b([^>]*)>([\s\S]*?)<\/script>/g)];
  assert.equal(scripts.length, 1);
  assert.match(scripts[0][1], /src="\.\/app\.js"/);
  assert.equal(scripts[0][2].trim(), '');
  assert.equal([...html.matchAll(/<link [^>]*rel="stylesheet"/g)].length, 1);
  assert.doesNotMatch(html, /\son\w+=/);
  const js = fs.readFileSync(path.join(env.dist, 'app.js'), 'utf8');
  assert.doesNotMatch(js, /\beval\(|new Function\(/);
});

test('boots on the mock under the content security policy, with the mock pill', async () => {
  const page = await openStudio(env);
  await page.locator('[data-mock-pill]').waitFor();
  await expectCount(page.locator('h2', { hasText: 'Sources' }), 1);
  const names = (await calls(page)).map((c) => c.cmd);
  for (const cmd of ['get_capture_state', 'get_call_state', 'get_app_info', 'get_settings', 'get_session_state', 'get_permission_state', 'list_themes', 'get_tool_state', 'get_usage_stats', 'list_combos', 'get_combo_availability', 'get_accessibility_permission', 'get_window_size_state', 'check_for_updates']) {
    assert.ok(names.includes(cmd), `boot asked ${cmd}`);
  }
  assert.ok(names.indexOf('get_app_info') < names.indexOf('list_combos'));
  assert.deepEqual((await calls(page, 'check_for_updates')).map((c) => c.args), [{ launch: true }]);
  assert.deepEqual(page.problems, []);
  await page.close();
});

test('a window titled as markup shows as that text and runs nothing', async () => {
  const page = await openStudio(env, ['xss', 'draft', 'n1']);
  const hostile = '<img src=x onerror=alert(1)>';
  await page.locator('.row-title-text', { hasText: hostile }).waitFor();
  assert.equal(await page.locator('.row-title-text', { hasText: hostile }).first().textContent(), hostile);
  await expectCount(page.locator('img[src="x"]'), 0);
  await expectCount(page.locator('.group-name', { hasText: '<b>Evil</b> app' }), 1);
  await expectCount(page.locator('.sources b', { hasText: 'Evil' }), 0);
  await page.locator('.tile-label', { hasText: '<b>Evil</b> app' }).waitFor();
  await page.waitForTimeout(200);
  assert.deepEqual(page.problems, []);
  await page.close();
});

test('the same toast three times shows once; a seventh pushes out the oldest', async () => {
  const page = await openStudio(env);
  await page.locator('[data-mock-pill]').waitFor();
  await page.evaluate(() => {
    for (let i = 0; i < 3; i++) window.__BRELVANO_MOCK__.emit('toast', { level: 'warn', message: 'Same thing' });
  });
  await page.locator('.toast', { hasText: 'Same thing' }).waitFor();
  await expectCount(page.locator('.toast'), 1);
  assert.match(await page.locator('.toast').textContent(), /Warning: Same thing/);
  await page.evaluate(() => {
    for (let i = 1; i <= 6; i++) window.__BRELVANO_MOCK__.emit('toast', { level: 'info', message: `Note ${i}` });
  });
  await expectCount(page.locator('.toast'), 6);
  await expectCount(page.locator('.toast', { hasText: 'Same thing' }), 0);
  await page.locator('.toast', { hasText: 'Note 1' }).getByRole('button', { name: 'Dismiss' }).click();
  await expectCount(page.locator('.toast'), 5);
  await page.close();
});

test('a command that is not built yet says so instead of breaking', async () => {
  const page = await openStudio(env, ['draft', 'na-open_presenter']);
  await page.locator('[data-go-live]').click();
  await page.locator('.toast', { hasText: "Go Live isn't available yet." }).waitFor();
  assert.equal(await page.locator('[data-go-live]').isEnabled(), true);
  await page.close();
});

test('a failed settings write shows the error and puts the control back', async () => {
  const page = await openStudio(env, ['draft', 'fail-set_settings']);
  await page.locator('[data-dropdown=theme]').click();
  await page.locator('.theme-row', { hasText: 'Graphite' }).click();
  await page.locator('.toast-error', { hasText: 'set_settings failed in the mock' }).waitFor();
  await page.waitForFunction(() => document.querySelector('[data-dropdown=theme]')?.textContent?.includes('Meet Green'));
  await page.close();
});

test('ui_navigate to the session without one shows the picker; settings opens the page', async () => {
  const page = await openStudio(env);
  await page.locator('[data-mock-pill]').waitFor();
  await page.evaluate(() => window.__BRELVANO_MOCK__.emit('ui_navigate', { view: 'session' }));
  assert.equal(await page.evaluate(() => document.documentElement.dataset.view), 'picker');
  await page.evaluate(() => window.__BRELVANO_MOCK__.emit('ui_navigate', { view: 'settings' }));
  await page.locator('.settings-page').waitFor();
  await page.close();
});

test('the appearance is restored from local storage before boot and follows the settings', async () => {
  const page = await openStudio(env, ['light'], { storage: { 'brelvano.theme': JSON.stringify({ pref: 'light', accent: '#fff' }) } });
  await page.locator('[data-mock-pill]').waitFor();
  assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), 'light');
  const stored = JSON.parse(await page.evaluate(() => localStorage.getItem('brelvano.theme')));
  assert.deepEqual(stored, { pref: 'light', accent: '#1e8e5a' });
  await page.close();
});
