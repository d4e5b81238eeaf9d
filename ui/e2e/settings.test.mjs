import { test } from 'node:test';
import assert from 'node:assert/strict';
import { calls, expectAnnouncement, expectCount, openStudio } from './harness.mjs';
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

  // Two sections taller than the page: one scrolled part way down, then a click on the other,
  // which could keep that offset if the click left the scroll alone.
  const content = page.locator('[data-settings-content]');
  const room = async (id) => {
    await entry(id).click();
    await page.locator(`[data-section=${id}]`).waitFor();
    return content.evaluate((el) => el.scrollHeight - el.clientHeight);
  };
  const offset = Math.min(await room('shortcuts'), await room('presenter'));
  assert.ok(offset > 40, `both sections scroll at this height (${offset} px)`);
  await content.evaluate((el, y) => { el.scrollTop = y; }, offset);
  assert.equal(await content.evaluate((el) => el.scrollTop), offset);
  await entry('shortcuts').click();
  await page.locator('[data-section=shortcuts]').waitFor();
  assert.equal(await current(), 'shortcuts');
  assert.equal(await content.evaluate((el) => el.scrollTop), 0);

  // A click during a search ends the search and shows the section.
  await search(page, 'fps');
  await page.locator('[data-settings-status]').waitFor();
  await entry('calls').click();
  await page.locator('[data-section=calls]').waitFor();
  assert.equal(await page.getByRole('searchbox', { name: 'Search settings' }).inputValue(), '');
  await expectCount(page.locator('[data-settings-status]'), 0);
  assert.equal(await current(), 'calls');
  await page.close();
});

async function section(page, id) {
  await page.locator(`[data-section-entry=${id}]`).click();
  await page.locator(`[data-section=${id}]`).waitFor();
  return page.locator(`[data-section=${id}]`);
}

test('on macOS, Never hide asks first and Cancel keeps Automatic, the settings and the focus', async () => {
  const page = await openStudio(env, ['macos', 'reason:call']);
  await settingsPage(page);
  const privacy = await section(page, 'privacy');
  const radio = (name) => privacy.getByRole('radio', { name });
  assert.equal(await privacy.locator('[data-capture-status]').textContent(), 'Hidden from screenshots during this call');
  await radio('Never hide').click();
  const dialog = page.getByRole('alertdialog', { name: 'Show Brelvano in screenshots?' });
  await dialog.waitFor();
  assert.equal(await radio('Automatic (recommended)').isChecked(), true);
  await dialog.getByRole('button', { name: 'Cancel' }).click();
  await expectCount(dialog, 0);
  assert.equal(await radio('Automatic (recommended)').isChecked(), true);
  assert.equal(await radio('Never hide').isChecked(), false);
  assert.equal(await page.evaluate(() => window.__BRELVANO_MOCK__.settings().captureMode), 'automatic');
  await page.waitForFunction(() => document.activeElement?.getAttribute('value') === 'automatic');
  assert.deepEqual(await calls(page, 'set_settings'), []);

  await radio('Never hide').click();
  await dialog.getByRole('button', { name: 'Allow' }).click();
  await page.waitForFunction(() => window.__BRELVANO_MOCK__.settings().captureMode === 'never');
  assert.equal(await radio('Never hide').isChecked(), true);
  await page.close();
});

test('on macOS an allowance of 61 s reads 2 min left and counts down', async () => {
  const page = await openStudio(env, ['macos', 'reason:call', 'allowance:61'], { clock: 'paused' });
  // The clock belongs to the browser context: it runs again for the tests after this one.
  try {
    // Boots on the paused clock in steps far shorter than the second that would take a minute off.
    const step = async (sel) => {
      for (let i = 0; i < 200 && !(await page.locator(sel).count()); i++) await page.clock.runFor(2);
    };
    await step('[data-rail=settings]');
    await page.locator('[data-rail=settings]').click();
    await step('[data-section-entry=privacy]');
    await page.locator('[data-section-entry=privacy]').click();
    await step('[data-allowance]');
    const privacy = page.locator('[data-section=privacy]');
    const status = privacy.locator('[data-capture-status]');
    assert.equal(await status.textContent(), 'Screenshots allowed, 2 min left');
    assert.equal(await privacy.locator('[data-allowance]').textContent(), 'Screenshots allowed, 2 min left. It hides again by itself.');
    await page.clock.runFor(2000);
    await status.filter({ hasText: 'Screenshots allowed, 1 min left' }).waitFor();
  } finally {
    await page.clock.resume();
  }
  await page.close();
});

test('on Linux the capture modes are disabled with their note, visible, no screenshots row, and the hotkeys name Ctrl+Alt', async () => {
  const page = await openStudio(env);
  await settingsPage(page);
  const privacy = await section(page, 'privacy');
  for (const name of ['Automatic (recommended)', 'Always hide', 'Never hide']) assert.equal(await privacy.getByRole('radio', { name }).isDisabled(), true, name);
  assert.equal(await privacy.getByRole('radio', { name: 'Automatic (recommended)' }).isChecked(), true);
  assert.equal(await privacy.locator('[data-capture-note]').textContent(),
    "This system can't hide windows from screenshots or screen sharing, so Brelvano always shows in them. Brelvano Presenter is always shared.");
  assert.equal(await privacy.locator('[data-capture-status]').textContent(), 'Visible in screenshots');
  await expectCount(privacy.locator('[data-row=screenshotsTemp]'), 0);

  const shortcuts = await section(page, 'shortcuts');
  assert.equal(await shortcuts.locator('[data-row=hotkeys] p.fine').first().textContent(),
    'Global shortcuts. Defaults use Ctrl+Alt. Click a shortcut, then press the new keys.');
  await page.close();
});

test('auto-fit stays off without confirming; an app hidden and allowed reads as hidden by you', async () => {
  const page = await openStudio(env, ['hide:org.gnome.Terminal', 'allow:org.gnome.Terminal', 'workapps']);
  await settingsPage(page);
  const windows = await section(page, 'windows');
  const autoFit = windows.getByRole('switch', { name: 'Fit windows to the layout automatically' });
  await autoFit.click();
  const dialog = page.getByRole('alertdialog', { name: 'Fit windows to the layout automatically?' });
  await dialog.getByRole('button', { name: 'Cancel' }).click();
  await expectCount(dialog, 0);
  assert.equal(await autoFit.isChecked(), false);
  assert.equal(await page.evaluate(() => window.__BRELVANO_MOCK__.settings().autoFitWindows), false);
  assert.equal(await windows.locator('[data-ax-pill]').textContent(), 'Allowed');
  await expectCount(windows.getByRole('button', { name: 'Open Accessibility settings' }), 0);

  const hidden = await section(page, 'hidden');
  await hidden.locator('[data-app="org.gnome.Terminal"] [data-reason]').filter({ hasText: 'Hidden: you hid it' }).waitFor();
  await hidden.getByText('Which apps count as work').click();
  assert.deepEqual(await hidden.locator('[data-work-apps] dt').allTextContents(),
    ['Browsers', 'Terminals', 'Code editors and developer tools', 'Office and docs', 'Design']);
  await hidden.getByRole('button', { name: 'Reset Terminal to the default' }).click();
  await expectAnnouncement(page, 'Terminal follows the default again.');
  await hidden.locator('[data-app="org.gnome.Terminal"] [data-reason]').filter({ hasText: 'Shown: a work app' }).waitFor();
  await page.close();
});

test('a failed usage change puts the switch back; a failed check keeps the version line', async () => {
  const page = await openStudio(env, ['fail-set_usage_stats', 'fail-check_for_updates']);
  await settingsPage(page);
  const privacy = await section(page, 'privacy');
  const usage = privacy.getByRole('switch', { name: 'Share anonymous usage stats' });
  assert.equal(await usage.isChecked(), false);
  await usage.click();
  await page.waitForFunction(() => [...document.querySelectorAll('.toast-text')].some((t) => t.textContent.includes('set_usage_stats failed in the mock')));
  await page.waitForFunction(() => document.querySelector('[data-row=usageStats] input')?.checked === false);

  const version = await privacy.locator('[data-version]').textContent();
  await privacy.getByRole('button', { name: 'Check now' }).click();
  await privacy.locator('[data-update-error]').filter({ hasText: 'check_for_updates failed in the mock' }).waitFor();
  assert.equal(await privacy.locator('[data-version]').textContent(), version);
  assert.equal(version, 'Version 0.1.0');
  await page.close();
});
