import { test } from 'node:test';
import assert from 'node:assert/strict';
import { calls, clearCalls, expectCount, openStudio } from './harness.mjs';
import { studioEnv } from './env.mjs';

const env = studioEnv();

async function combosPanel(page) {
  // A draft opens the panel on Layout; an idle Studio on Combos already.
  const panel = page.locator('[data-side-panel][aria-label=Combos]');
  if (!(await panel.count())) await page.locator('[data-rail=combos]').click();
  await panel.locator('[data-save-card]').waitFor();
  return panel;
}

async function saveCombo(page, panel, name) {
  await panel.locator('[data-combo-field]').fill(name);
  await panel.locator('[data-combo-field]').press('Enter');
  await panel.locator('[data-combo-card]').filter({ hasText: name }).waitFor();
}

test('Update and Delete arm on the first click and disarm on pointer leave, blur or Escape', async () => {
  const page = await openStudio(env, ['draft', 'n2', 'combos']);
  const panel = await combosPanel(page);
  const card = panel.locator('[data-combo-card=c1]');
  await card.waitFor();
  await clearCalls(page);
  const update = card.locator('[data-update]');
  assert.equal(await update.getAttribute('title'), 'Replace this combo with what you share now');
  await update.click();
  assert.equal(await update.textContent(), 'Replace?');
  assert.equal(await update.getAttribute('aria-label'), 'Confirm: replace Planning with what you share now');
  await page.mouse.move(5, 5);
  await card.locator('[data-update=""]').waitFor();
  await update.click();
  await page.keyboard.press('Escape');
  await card.locator('[data-update=""]').waitFor();

  const del = card.locator('[data-delete]');
  assert.equal(await del.getAttribute('title'), 'Delete combo');
  await del.click();
  assert.equal(await del.textContent(), 'Confirm');
  assert.equal(await del.getAttribute('title'), 'Click again to delete');
  await page.mouse.move(5, 5);
  await card.locator('[data-delete=""]').waitFor();
  assert.equal(await del.getAttribute('title'), 'Delete combo');
  await del.click();
  await page.keyboard.press('Escape');
  await card.locator('[data-delete=""]').waitFor();
  await del.click();
  await del.evaluate((b) => b.blur());
  await card.locator('[data-delete=""]').waitFor();
  assert.deepEqual([...(await calls(page, 'save_combo')), ...(await calls(page, 'delete_combo'))], []);

  await update.click();
  await update.click();
  await page.waitForFunction(() => window.__BRELVANO_MOCK__.calls.some((c) => c.cmd === 'save_combo'));
  assert.deepEqual((await calls(page, 'save_combo')).map((c) => c.args), [{ name: 'Planning', id: 'c1' }]);
  await del.click();
  await del.click();
  await expectCount(panel.locator('[data-combo-card]'), 0);
  await panel.locator('[data-no-combos]').waitFor();
  await page.close();
});

test('saving and renaming: blanks and the same name send nothing; Enter saves a trimmed name', async () => {
  const page = await openStudio(env, ['draft', 'n2']);
  const panel = await combosPanel(page);
  assert.equal(await panel.locator('[data-save-card] .fine').textContent(), '2 sources, Auto grid');
  const save = panel.locator('[data-save-combo]');
  await panel.locator('[data-combo-field]').fill('   ');
  assert.equal(await save.isDisabled(), true);
  await saveCombo(page, panel, '  Demo  ');
  assert.deepEqual((await calls(page, 'save_combo')).map((c) => c.args), [{ name: 'Demo', id: null }]);
  assert.equal(await panel.locator('[data-combo-field]').inputValue(), '');

  const rename = async (text, how) => {
    await panel.locator('[data-combo-name]').first().click();
    const field = panel.getByRole('textbox', { name: 'Rename combo' });
    await field.fill(text);
    if (how === 'blur') await field.evaluate((f) => f.blur());
    else await field.press(how);
    await panel.locator('[data-combo-name]').first().waitFor();
  };
  await rename('Demo', 'Enter');
  await rename('   ', 'blur');
  await rename('Other', 'Escape');
  assert.deepEqual(await calls(page, 'rename_combo'), []);
  await rename(' Demo two ', 'Enter');
  await panel.locator('[data-combo-name]', { hasText: 'Demo two' }).waitFor();
  assert.deepEqual((await calls(page, 'rename_combo')).map((c) => c.args.name), ['Demo two']);
  assert.equal(await panel.locator('[data-combo-name]').getAttribute('aria-label'), 'Demo two, rename');
  await page.close();
});

test('with fail-reorder_combos, Move down shows the new order and then restores the old one', async () => {
  const page = await openStudio(env, ['draft', 'n2', 'combos', 'fail-reorder_combos']);
  const panel = await combosPanel(page);
  await saveCombo(page, panel, 'Second');
  const names = () => panel.locator('[data-combo-name]').allTextContents();
  assert.deepEqual(await names(), ['Planning', 'Second']);
  assert.equal(await panel.locator('[data-combo-card=c1] [data-move-up]').isDisabled(), true);
  await panel.locator('[data-combo-card=c1] [data-move-down]').click();
  await page.waitForFunction(() => [...document.querySelectorAll('.toast-text')].some((t) => t.textContent.includes('reorder_combos failed in the mock')));
  assert.deepEqual(await names(), ['Planning', 'Second']);
  assert.deepEqual((await calls(page, 'reorder_combos')).map((c) => c.args.order), [['c2', 'c1']]);
  await page.close();
});

test('the recorder takes a key pressed the moment it shows "Press keys…"', async () => {
  const page = await openStudio(env, ['draft', 'n2', 'combos']);
  const panel = await combosPanel(page);
  const button = panel.locator('[data-combo-card=c1] [data-recorder] .recorder-btn');
  // F5 goes in as soon as the button's text changes, before the page draws again.
  await button.evaluate((b) => {
    new MutationObserver((_, observer) => {
      if (b.textContent !== 'Press keys…') return;
      observer.disconnect();
      b.dispatchEvent(new KeyboardEvent('keydown', { key: 'F5', code: 'F5', bubbles: true }));
    }).observe(b, { childList: true, characterData: true, subtree: true });
    b.click();
  });
  await page.waitForFunction(() => window.__BRELVANO_MOCK__.calls.some((c) => c.cmd === 'set_combo_hotkey'));
  assert.deepEqual((await calls(page, 'set_combo_hotkey')).map((c) => c.args), [{ id: 'c1', hotkey: 'F5' }]);
  await page.close();
});

test('the recorder: a plain letter asks for a modifier, a taken key stays recording, F5 alone is accepted', async () => {
  const page = await openStudio(env, ['draft', 'n2', 'combos']);
  const panel = await combosPanel(page);
  const recorder = panel.locator('[data-combo-card=c1] [data-recorder]');
  const button = recorder.locator('.recorder-btn');
  assert.equal(await button.getAttribute('aria-label'), 'Planning hotkey: not set. Change shortcut');
  assert.equal(await button.textContent(), 'Not set');
  await button.click();
  assert.equal(await button.textContent(), 'Press keys…');
  const status = recorder.locator('[data-recorder-status]');
  assert.equal(await status.textContent(), 'Press the new keys. Esc cancels.');
  await page.keyboard.press('KeyQ');
  await page.waitForFunction(() => document.querySelector('[data-recorder-status]')?.textContent === 'Hold a modifier (Ctrl, Alt, Shift) and press a key');
  // Ctrl+Alt+Z undoes ink in the settings.
  await page.keyboard.press('Control+Alt+KeyZ');
  await page.waitForFunction(() => document.querySelector('[data-recorder-status]')?.textContent === 'Ctrl+Alt+Z is already used');
  assert.equal(await button.textContent(), 'Press keys…');
  assert.deepEqual(await calls(page, 'set_combo_hotkey'), []);
  await page.keyboard.press('F5');
  await page.waitForFunction(() => window.__BRELVANO_MOCK__.calls.some((c) => c.cmd === 'set_combo_hotkey'));
  assert.deepEqual((await calls(page, 'set_combo_hotkey')).map((c) => c.args), [{ id: 'c1', hotkey: 'F5' }]);
  await recorder.locator('[data-hotkey]').filter({ hasText: 'F5' }).waitFor();
  assert.equal(await button.getAttribute('aria-label'), 'Planning hotkey: F5. Change shortcut');
  await recorder.getByRole('button', { name: 'Clear the Planning hotkey' }).click();
  await page.waitForFunction(() => window.__BRELVANO_MOCK__.calls.filter((c) => c.cmd === 'set_combo_hotkey').length === 2);
  assert.deepEqual((await calls(page, 'set_combo_hotkey'))[1].args, { id: 'c1', hotkey: null });
  await page.close();
});

test('while the recorder records the program lets go of its hot keys, and takes them back however it stops', async () => {
  const page = await openStudio(env, ['draft', 'n2', 'combos']);
  const panel = await combosPanel(page);
  const button = panel.locator('[data-combo-card=c1] [data-recorder] .recorder-btn');
  await clearCalls(page);
  const asked = async () => (await calls(page, 'set_hotkey_recording')).map((c) => c.args.recording);
  const stops = [
    ['Escape', () => page.keyboard.press('Escape')],
    ['losing focus', () => page.keyboard.press('Tab')],
    ['a recorded key', () => page.keyboard.press('F5')],
  ];
  const want = [];
  for (const [how, stop] of stops) {
    await button.click();
    assert.equal(await button.textContent(), 'Press keys…', how);
    want.push(true);
    await page.waitForFunction((n) => window.__BRELVANO_MOCK__.calls.filter((c) => c.cmd === 'set_hotkey_recording').length === n, want.length);
    assert.deepEqual(await asked(), want, how);
    await stop();
    want.push(false);
    await page.waitForFunction((n) => window.__BRELVANO_MOCK__.calls.filter((c) => c.cmd === 'set_hotkey_recording').length === n, want.length);
    assert.deepEqual(await asked(), want, how);
    assert.notEqual(await button.textContent(), 'Press keys…', how);
  }
  await page.close();
});

test('the shortcuts dialog closes on Escape and an outside click, cycles Tab inside, and gives focus back', async () => {
  const page = await openStudio(env, ['draft', 'n2']);
  const opener = page.locator('[data-rail=shortcuts]');
  assert.equal(await opener.getAttribute('title'), 'Keyboard shortcuts');
  await opener.focus();
  await page.keyboard.press('Enter');
  const dialog = page.getByRole('dialog', { name: 'Keyboard shortcuts' });
  await dialog.waitFor();
  const text = await dialog.textContent();
  for (const want of ['Live / Paused', 'Ctrl+Alt+P', 'Window 6', 'Hold Alt', 'Alt + ↑ ↓', 'Alt + arrows', 'Defaults use Ctrl+Alt.']) {
    assert.ok(text.includes(want), `the dialog says "${want}"`);
  }
  assert.ok(!/[⌃⌥⌘]/.test(text), 'no Mac symbols on Linux');
  const focusedText = () => page.evaluate(() => document.activeElement?.getAttribute('aria-label') ?? document.activeElement?.textContent);
  assert.equal(await focusedText(), 'Close');
  await page.keyboard.press('Tab');
  assert.equal(await focusedText(), 'Change in Settings');
  await page.keyboard.press('Tab');
  assert.equal(await focusedText(), 'Close');
  await page.keyboard.press('Shift+Tab');
  assert.equal(await focusedText(), 'Change in Settings');
  await page.keyboard.press('Escape');
  await expectCount(dialog, 0);
  assert.equal(await page.evaluate(() => document.activeElement?.getAttribute('data-rail')), 'shortcuts');

  await opener.click();
  await dialog.waitFor();
  await page.mouse.click(8, 810);
  await expectCount(dialog, 0);
  assert.equal(await page.evaluate(() => document.activeElement?.getAttribute('data-rail')), 'shortcuts');
  await opener.click();
  await dialog.getByRole('button', { name: 'Change in Settings' }).click();
  await page.locator('[data-section=shortcuts]').waitFor();
  await page.close();
});
