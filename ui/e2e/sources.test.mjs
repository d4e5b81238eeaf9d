import { test } from 'node:test';
import assert from 'node:assert/strict';
import { calls, clearCalls, openStudio, expectCount } from './harness.mjs';
import { studioEnv } from './env.mjs';

const env = studioEnv();

const mainRows = (page) => page.locator('[data-main-list] [data-row-toggle]');

test('groups by app, searches, and shows the empty state', async () => {
  const page = await openStudio(env);
  await mainRows(page).first().waitFor();
  const groups = await page.locator('[data-main-list] .group-name').allTextContents();
  assert.deepEqual(groups, ['Firefox', 'Terminal', 'Code', 'LibreOffice Calc', 'Inkscape']);
  assert.equal(await page.locator('[data-main-list] .group', { hasText: 'Firefox' }).locator('.group-count').textContent(), '2');
  assert.equal(await page.locator('[data-hidden-section] .hidden-count').textContent(), '2 windows');
  assert.match(await page.locator('.hint').textContent(), /Alt-click to Prepare one/);
  const first = mainRows(page).first();
  assert.equal(await first.getAttribute('title'), 'Firefox: Quarterly plan - Google Docs');
  await page.locator('[data-sources-search]').fill('  TERMINAL ');
  assert.deepEqual(await page.locator('[data-main-list] .group-name').allTextContents(), ['Terminal']);
  await page.locator('[data-sources-search]').fill('zzz');
  assert.match(await page.locator('[data-empty]').textContent(), /No windows matchTry a different app name or title\./);
  await page.close();
});

test('combos show only without a session and without search text', async () => {
  const page = await openStudio(env, ['combos']);
  await page.locator('[data-rail=combos]').click();
  await page.locator('[data-combos]').waitFor();
  await page.locator('[data-sources-search]').fill('fire');
  await expectCount(page.locator('[data-combos]'), 0);
  await page.locator('[data-sources-search]').fill('');
  await page.locator('[data-combos]').waitFor();
  await page.locator('.combo-row').getByRole('button', { name: 'Start' }).click();
  await page.locator('[data-tile]').first().waitFor();
  await expectCount(page.locator('[data-combos]'), 0);
  await page.close();
});

test('the first pick starts a draft; Prepare with no session starts one whole-blurred', async () => {
  const page = await openStudio(env);
  await mainRows(page).first().waitFor();
  await page.locator('[data-main-list] .row', { hasText: 'store.ts' }).locator('[data-prepare]').click();
  await page.locator('.blur-cover').waitFor();
  const [start] = await calls(page, 'start_session');
  assert.deepEqual(start.args, { request: { windows: [8388614], layout: 'autoGrid', present: false, hidden: [8388614] } });
  await expectCount(page.locator('[data-tile]'), 1);
  await expectCount(page.locator('.blur-cover').getByRole('button', { name: 'Reveal' }), 1);
  const row = page.locator('[data-row-toggle][data-window="8388614"]');
  assert.equal(await row.getAttribute('aria-pressed'), 'true');
  assert.equal(await row.getAttribute('title'), 'Picked. Click to remove it');
  await page.locator('[data-row-toggle][data-window="6291462"]').click({ modifiers: ['Alt'] });
  await page.waitForFunction(() => document.querySelectorAll('[data-tile]').length === 2);
  assert.deepEqual((await calls(page, 'add_source')).map((c) => c.args), [{ window: 6291462, hidden: true }]);
  assert.match(await page.locator('.draft-status').textContent(), /2 of 6 picked, not shared yet/);
  await page.locator('.draft-status').getByRole('button', { name: 'Clear' }).click();
  await page.getByRole('heading', { name: 'Share several windows as one' }).waitFor();
  await page.close();
});

test('with six sources every other row is disabled and Prepare is gone', async () => {
  // Two windows more than the session holds, so that some rows are left unpicked.
  const page = await openStudio(env, ['draft', 'n6', 'windows2']);
  await page.waitForFunction(() => document.querySelectorAll('[data-tile]').length === 6);
  const rows = await mainRows(page).all();
  let disabled = 0;
  for (const r of rows) {
    if ((await r.getAttribute('aria-pressed')) === 'true') continue;
    assert.equal(await r.isDisabled(), true);
    assert.equal(await r.getAttribute('title'), 'You can share up to 6 windows');
    disabled++;
  }
  assert.ok(disabled >= 2, `${disabled} unpicked rows`);
  await expectCount(page.locator('[data-prepare]'), 0);
  assert.equal(await page.locator('.row-mark').first().textContent(), '1');
  await page.close();
});

test('hiding a window: marked at once, Undo, and focus to the row now in its place', async () => {
  const page = await openStudio(env);
  await mainRows(page).first().waitFor();
  const row = page.locator('[data-main-list] .row', { hasText: '~/src/brelvano' });
  await row.locator('[data-more]').focus();
  await page.keyboard.press('ArrowDown');
  const menu = page.getByRole('menu', { name: 'More for Terminal' });
  await menu.waitFor();
  await page.waitForFunction(() => document.activeElement?.getAttribute('role') === 'menuitem');
  assert.equal(await page.evaluate(() => document.activeElement?.textContent), 'Hide this windowMoves just this window to Hidden, until you quit. Nothing is shared or blurred.');
  await page.keyboard.press('ArrowDown');
  assert.match(await page.evaluate(() => document.activeElement?.textContent), /^Hide Terminal from this list/);
  await page.keyboard.press('ArrowDown');
  assert.match(await page.evaluate(() => document.activeElement?.textContent), /^Hide this window/);
  await page.keyboard.press('Escape');
  await expectCount(menu, 0);
  await page.waitForFunction(() => document.activeElement?.getAttribute('aria-label') === 'More');
  await page.keyboard.press('ArrowDown');
  await page.waitForFunction(() => document.activeElement?.getAttribute('role') === 'menuitem');
  await page.keyboard.press('Enter');
  await page.locator('.toast', { hasText: 'That Terminal window is hidden from Sources.' }).waitFor();
  await expectCount(page.locator('[data-main-list] .row', { hasText: '~/src/brelvano' }), 0);
  await page.waitForFunction(() => document.activeElement?.getAttribute('data-window') === '8388614');
  await page.locator('[data-hidden-section] .hidden-count', { hasText: '3 windows' }).waitFor();
  assert.deepEqual((await calls(page, 'set_window_hidden')).map((c) => c.args), [{ windowId: 6291462, hidden: true }]);
  await page.locator('.toast').getByRole('button', { name: 'Undo' }).click();
  await page.locator('[data-main-list] .row', { hasText: '~/src/brelvano' }).waitFor();
  await expectCount(page.locator('.toast', { hasText: 'hidden from Sources' }), 0);
  await page.close();
});

test('hiding an app hides all its windows; the Hidden section shows them with previews', async () => {
  const page = await openStudio(env);
  await mainRows(page).first().waitFor();
  await page.locator('[data-main-list] .row', { hasText: 'Roadmap board' }).click({ button: 'right' });
  await page.getByRole('menuitem', { name: /Hide Firefox from this list/ }).click();
  await page.locator('.toast', { hasText: 'Firefox hidden from Sources.' }).waitFor();
  await expectCount(page.locator('[data-main-list] .group', { hasText: 'Firefox' }), 0);
  assert.deepEqual((await calls(page, 'set_app_hidden')).map((c) => c.args), [{ appId: 'firefox', hidden: true }]);
  await clearCalls(page);
  const head = page.locator('.hidden-head');
  assert.match(await head.getAttribute('title'), /^Apps that aren't for work/);
  await head.click();
  await page.waitForFunction(() => window.__BRELVANO_MOCK__.calls.some((c) => c.cmd === 'subscribe_thumbnails'));
  const sub = (await calls(page, 'subscribe_thumbnails')).at(-1).args;
  assert.equal(sub.includeHidden, true);
  assert.ok(sub.windows.includes(4194311) && sub.windows.includes(14680070));
  assert.deepEqual(sub.windows, [...sub.windows].sort((a, b) => a - b));
  assert.equal(await head.getAttribute('title'), 'Collapse. Their previews stop.');
  await page.locator('[data-hidden-section] .group', { hasText: 'Firefox' }).getByRole('button', { name: 'Show in list' }).click();
  await page.locator('.toast', { hasText: 'Firefox is back in the list.' }).waitFor();
  await page.locator('[data-main-list] .group', { hasText: 'Firefox' }).waitFor();
  await head.click();
  await page.waitForFunction(() => {
    const subs = window.__BRELVANO_MOCK__.calls.filter((c) => c.cmd === 'subscribe_thumbnails');
    const last = subs.at(-1)?.args;
    return last && last.includeHidden === false && !last.windows.includes(14680070);
  });
  await page.close();
});

test('permission denied lists test patterns and offers access, then settings and restart', async () => {
  const page = await openStudio(env, ['denied']);
  await page.locator('[data-permission-banner]').waitFor();
  await page.locator('[data-main-list] .row', { hasText: 'Test pattern 1' }).waitFor();
  await expectCount(mainRows(page), 3);
  assert.match(await page.locator('[data-permission-banner]').textContent(), /test patterns are listed instead/);
  await page.locator('[data-permission-banner]').getByRole('button', { name: 'Allow access' }).click();
  await page.locator('[data-permission-banner]').getByRole('button', { name: 'Restart Brelvano' }).waitFor();
  await expectCount(page.locator('[data-permission-banner]').getByRole('button', { name: 'Open system settings' }), 1);
  await page.close();
});

test('the column refreshes every 3 s and thumbnails follow the listed windows', async () => {
  const page = await openStudio(env);
  await mainRows(page).first().waitFor();
  await page.locator('[data-main-list] .row-thumb img').first().waitFor();
  const first = (await calls(page, 'subscribe_thumbnails'))[0].args;
  assert.deepEqual(first, { windows: [4194311, 4194400, 6291462, 8388614, 10485766, 12582918], includeHidden: false });
  const before = (await calls(page, 'list_windows')).length;
  await page.waitForTimeout(3200);
  assert.ok((await calls(page, 'list_windows')).length > before);
  await page.close();
});

test('a call banner names the calling app', async () => {
  const page = await openStudio(env, ['call']);
  await page.locator('[data-call-banner]').waitFor();
  assert.equal(await page.locator('[data-call-banner]').textContent(), "You're on a Zoom call: Brelvano Presenter is ready to share. Pick windows to show.");
  await page.close();
});
