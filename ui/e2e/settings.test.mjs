import { test } from 'node:test';
import assert from 'node:assert/strict';
import { expectCount, openStudio } from './harness.mjs';
import { studioEnv } from './env.mjs';

const env = studioEnv();

async function settingsPage(page) {
  await page.locator('[data-rail=settings]').click();
  await page.locator('[data-settings-page]').waitFor();
  return page.locator('[data-settings-page]');
}

const shownRows = (page) => page.locator('[data-settings-content] [data-row]').evaluateAll((els) => els.map((e) => e.dataset.row));

async function search(page, text) {
  const field = page.getByRole('searchbox', { name: 'Search settings' });
  await field.fill(text);
  return field;
}

test('the search shows only matching rows with their status, accents dropped', async () => {
  const page = await openStudio(env);
  const root = await settingsPage(page);
  assert.equal(await root.locator('.settings-head small').textContent(), 'Saved automatically');
  await expectCount(page.locator('[data-section]'), 1);

  for (const [query, rows, sections, status] of [
    ['hotkeys', ['hotkeys'], ['shortcuts'], '1 setting in Shortcuts'],
    ['hötkéys', ['hotkeys'], ['shortcuts'], '1 setting in Shortcuts'],
    ['hot', ['startPaused', 'hotkeys'], ['presenter', 'shortcuts'], '2 settings in 2 sections'],
  ]) {
    await search(page, query);
    await page.locator('[data-settings-status]').filter({ hasText: status }).waitFor();
    assert.deepEqual(await shownRows(page), rows, query);
    assert.deepEqual(await page.locator('[data-section]').evaluateAll((els) => els.map((e) => e.dataset.section)), sections, query);
  }
  // No section entry is marked while a search is active.
  await expectCount(page.locator('[data-section-entry][aria-selected=true]'), 0);
  assert.deepEqual(page.problems, []);
  await page.close();
});

test('a query without match offers Clear search, and Escape clears a search', async () => {
  const page = await openStudio(env);
  await settingsPage(page);
  const field = await search(page, 'écran');
  const empty = page.locator('[data-settings-empty]');
  assert.equal(await empty.locator('p').textContent(), 'No settings match “écran”. Try another word, like theme, hotkey or update.');
  await expectCount(page.locator('[data-settings-status]'), 0);
  await empty.getByRole('button', { name: 'Clear search' }).click();
  assert.equal(await field.inputValue(), '');
  await expectCount(empty, 0);
  await expectCount(page.locator('[data-section=general]'), 1);

  await search(page, 'fps');
  await page.locator('[data-settings-status]').waitFor();
  await field.press('Escape');
  assert.equal(await field.inputValue(), '');
  await expectCount(page.locator('[data-settings-status]'), 0);
  await expectCount(page.locator('[data-section=general]'), 1);
  await page.close();
});

test('the section list: arrows wrap, Home and End jump, a click clears the search and scrolls to the top', async () => {
  const page = await openStudio(env, [], { height: 600 });
  await settingsPage(page);
  const entry = (id) => page.locator(`[data-section-entry=${id}]`);
  const current = () => page.locator('[data-section-entry][aria-selected=true]').getAttribute('data-section-entry');
  await entry('general').focus();
  for (const [key, want] of [['ArrowUp', 'privacy'], ['ArrowDown', 'general'], ['ArrowDown', 'presenter'], ['End', 'privacy'], ['Home', 'general']]) {
    await page.keyboard.press(key);
    await page.locator(`[data-section=${want}]`).waitFor();
    assert.equal(await current(), want, key);
    await page.waitForFunction((id) => document.activeElement?.getAttribute('data-section-entry') === id, want);
  }

  await entry('presenter').click();
  await page.locator('[data-section=presenter]').waitFor();
  const content = page.locator('[data-settings-content]');
  await content.evaluate((el) => { el.scrollTop = el.scrollHeight; });
  assert.ok(await content.evaluate((el) => el.scrollTop) > 0, 'the Presenter section scrolls at this height');
  await search(page, 'fps');
  await page.locator('[data-settings-status]').waitFor();
  await entry('calls').click();
  await page.locator('[data-section=calls]').waitFor();
  assert.equal(await page.getByRole('searchbox', { name: 'Search settings' }).inputValue(), '');
  assert.equal(await current(), 'calls');
  assert.equal(await content.evaluate((el) => el.scrollTop), 0);
  await page.close();
});
