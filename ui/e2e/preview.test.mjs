import { test } from 'node:test';
import assert from 'node:assert/strict';
import { announcement, expectAnnouncement, calls, clearCalls, openStudio, expectCount } from './harness.mjs';
import { studioEnv } from './env.mjs';

const env = studioEnv();

async function centre(page, id) {
  const b = await page.locator(`[data-tile="${id}"]`).boundingBox();
  return { x: b.x + b.width / 2, y: b.y + b.height / 2 };
}

async function dragTile(page, from, to) {
  const a = await centre(page, from);
  const b = await centre(page, to);
  await page.mouse.move(a.x, a.y);
  await page.mouse.down();
  await page.mouse.move(a.x + 10, a.y + 10, { steps: 2 });
  await page.mouse.move(b.x, b.y, { steps: 4 });
}

async function ready(page, n) {
  await page.waitForFunction((k) => document.querySelectorAll('[data-tile][role=button]').length === k, n);
}

test('a 3 px move is a click, 4 px starts a drag, Escape cancels it', async () => {
  const page = await openStudio(env, ['live', 'filmstrip', 'n3']);
  await ready(page, 3);
  await clearCalls(page);
  const c = await centre(page, 2);
  await page.mouse.move(c.x, c.y);
  await page.mouse.down();
  await page.mouse.move(c.x + 3, c.y);
  await expectCount(page.locator('[data-preview-hint]'), 0);
  await page.mouse.up();
  await page.waitForFunction(() => window.__BRELVANO_MOCK__.calls.some((x) => x.cmd === 'focus_source'));
  assert.deepEqual((await calls(page, 'focus_source')).map((x) => x.args), [{ source: 2, toggle: false }]);
  assert.equal((await calls(page, 'drop_source')).length, 0);

  await ready(page, 3);
  await clearCalls(page);
  const d = await centre(page, 3);
  await page.mouse.move(d.x, d.y);
  await page.mouse.down();
  await page.mouse.move(d.x + 4, d.y);
  await page.locator('[data-preview-hint]', { hasText: 'Drop on another window to rearrange. Esc cancels.' }).waitFor();
  await page.locator('[data-ghost]').waitFor();
  await page.keyboard.press('Escape');
  await expectCount(page.locator('[data-ghost]'), 0);
  await expectAnnouncement(page, 'Drag cancelled.');
  await page.mouse.up();
  await page.waitForTimeout(50);
  assert.equal((await calls(page, 'drop_source')).length, 0);
  assert.equal((await calls(page, 'focus_source')).length, 0);
  await page.close();
});

const outcomes = [
  ['grid: swap', ['live', 'n2'], 2, 1, 'Drop to swap with Firefox', 'Swap', 'Terminal swapped with Firefox. New order: 1 Terminal, 2 Firefox.'],
  ['focus: small onto main promotes', ['live', 'filmstrip', 'n3'], 2, 1, 'Drop to make Firefox the focused window', 'Focus', 'Terminal is now the focused window. New order: 1 Terminal, 2 Firefox, 3 Code.'],
  ['focus: small onto small moves', ['live', 'filmstrip', 'n3'], 3, 2, "Drop to move to Terminal's place", 'Move here', 'Code moved to position 2. New order: 1 Firefox, 2 Code, 3 Terminal.'],
  ['follow: small onto main promotes', ['live', 'follow', 'n3'], 3, 1, 'Drop to make Firefox the followed window', 'Follow', 'Code is now the followed window until you switch to another shared window. New order: 1 Code, 2 Terminal, 3 Firefox.'],
];

for (const [name, words, from, to, hint, word, said] of outcomes) {
  test(`drop outcome, ${name}`, async () => {
    const page = await openStudio(env, words);
    await ready(page, Number(words.at(-1).slice(1)));
    await dragTile(page, from, to);
    await page.locator('[data-preview-hint]', { hasText: hint }).waitFor();
    assert.equal(await page.locator(`[data-tile="${to}"] [data-drop-word]`).textContent(), word);
    await page.mouse.up();
    await page.waitForFunction((t) => document.querySelector('[data-announcer]')?.textContent === t, said);
    assert.deepEqual((await calls(page, 'drop_source')).map((x) => x.args), [{ source: from, target: to }]);
    assert.equal((await calls(page, 'focus_source')).length, 0, 'the click after a drag is ignored');
    assert.deepEqual(page.problems, []);
    await page.close();
  });
}

test('keyboard: Alt+arrow drops on the neighbour, Enter makes it the big window', async () => {
  const page = await openStudio(env, ['live', 'n2']);
  await ready(page, 2);
  const tile = page.locator('[data-tile="1"]');
  assert.equal(await tile.getAttribute('aria-label'), 'Firefox, 1 of 2');
  assert.equal(await tile.getAttribute('aria-roledescription'), 'movable window');
  await tile.focus();
  await page.keyboard.press('Alt+ArrowUp');
  await expectAnnouncement(page, 'No window above Firefox.');
  await page.keyboard.press('Alt+ArrowRight');
  await page.waitForFunction(() => document.querySelector('[data-announcer]')?.textContent?.startsWith('Firefox swapped with Terminal.'));
  assert.deepEqual((await calls(page, 'drop_source')).map((x) => x.args), [{ source: 1, target: 2 }]);
  await page.waitForFunction(() => document.activeElement?.getAttribute('data-tile') === '1');
  assert.match(await page.locator('#preview-keys').textContent(), /^Drag onto another window to swap them\./);
  await page.close();

  const focus = await openStudio(env, ['live', 'filmstrip', 'n3']);
  await ready(focus, 3);
  assert.equal(await focus.locator('[data-tile="1"]').getAttribute('aria-label'), 'Firefox, 1 of 3, focused window');
  await focus.locator('[data-tile="3"]').focus();
  await focus.keyboard.press('Enter');
  await focus.waitFor;
  await focus.waitForFunction(() => document.querySelector('[data-announcer]')?.textContent === 'Code is now the focused window. New order: 1 Code, 2 Terminal, 3 Firefox.');
  await focus.close();
});

test('double-click boosts a tile; then tiles cannot be arranged and Escape unfocuses', async () => {
  const page = await openStudio(env, ['live', 'n3']);
  await ready(page, 3);
  await page.locator('[data-tile="2"]').dblclick();
  await page.waitForFunction(() => document.querySelector('[data-announcer]')?.textContent === 'Terminal focused to fill the view.');
  await page.waitForFunction(() => document.querySelectorAll('[data-tile][role=button]').length === 0);
  assert.equal(await page.locator('[data-tile="2"] .tile-mark').textContent(), 'Focused');
  await clearCalls(page);
  await page.locator('body').press('Escape');
  await page.waitForFunction(() => window.__BRELVANO_MOCK__.calls.some((x) => x.cmd === 'focus_source'));
  assert.deepEqual((await calls(page, 'focus_source')).map((x) => x.args), [{ source: null, toggle: false }]);
  await ready(page, 3);
  await page.close();
});

test('tiles show thumbnails, marks, blur covers and the bring-to-front button', async () => {
  const page = await openStudio(env, ['live', 'blur', 'n3']);
  await page.locator('[data-tile="1"] .blur-cover').waitFor();
  await page.locator('[data-tile="2"] .tile-img').waitFor();
  await expectCount(page.locator('[data-tile="2"] .blur-region'), 1);
  await page.evaluate(() => window.__BRELVANO_MOCK__.closeWindow(8388614));
  await page.locator('[data-tile="3"] .tile-mark', { hasText: 'Closed' }).waitFor();
  await page.locator('.toast', { hasText: 'Code was closed and taken off.' }).waitFor();
  await page.locator('[data-tile="2"]').hover();
  await page.locator('[data-tile="2"] .tile-front').click();
  await page.waitForFunction(() => window.__BRELVANO_MOCK__.calls.some((x) => x.cmd === 'bring_window_to_front'));
  await page.locator('[data-tile="1"]').getByRole('button', { name: 'Reveal' }).click();
  await page.waitForFunction(() => !document.querySelector('[data-tile="1"] .blur-cover'));
  assert.deepEqual((await calls(page, 'set_source_blur')).map((x) => x.args), [{ source: 1, style: null }]);
  assert.equal((await calls(page, 'set_preview_placement')).length, 0, 'the mock never uses the native preview');
  await page.close();
});
