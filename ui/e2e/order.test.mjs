import { test } from 'node:test';
import assert from 'node:assert/strict';
import { calls, clearCalls, expectAnnouncement, expectCount, openStudio } from './harness.mjs';
import { studioEnv } from './env.mjs';

const env = studioEnv();

async function layoutPanel(page) {
  await page.locator('[data-rail=themes]').click();
  await page.locator('[data-side-panel][aria-label=Themes]').waitFor();
  await page.locator('[data-rail=canvas]').click();
  const list = page.locator('[data-order-list]');
  await list.waitFor();
  return list;
}

const order = (page) => page.evaluate(() => window.__BRELVANO_MOCK__.session().sources.map((s) => s.id));

test('the order list: Alt with arrows moves a row and keeps its focus, but not past the ends', async () => {
  const page = await openStudio(env, ['draft', 'n3']);
  const list = await layoutPanel(page);
  assert.equal(await page.locator('[data-order-count]').textContent(), '3/6');
  const button = (id) => list.locator(`[data-order-row="${id}"] [data-order-button]`);
  assert.equal(await button(1).getAttribute('title'), 'Double-click (or press B) to focus this window, again to unfocus');
  await clearCalls(page);

  await button(1).focus();
  await page.keyboard.press('Alt+ArrowUp');
  await page.keyboard.press('Alt+ArrowDown');
  await expectAnnouncement(page, 'Firefox moved to position 2 of 3.');
  await page.waitForFunction(() => document.activeElement?.closest('[data-order-row]')?.getAttribute('data-order-row') === '1');
  assert.deepEqual(await order(page), [2, 1, 3]);
  await button(3).focus();
  await page.keyboard.press('Alt+ArrowDown');
  // The first press on the first row and the last on the last row sent nothing.
  assert.deepEqual((await calls(page, 'reorder_sources')).map((c) => c.args.order), [[2, 1, 3]]);
  assert.equal(await list.locator('[data-order-row]').first().locator('.order-pos').getAttribute('aria-label'), 'Position 1');
  await page.close();
});

test('the order list: a drop on its own slot sends nothing, a drop below the last row moves it there', async () => {
  const page = await openStudio(env, ['draft', 'n3']);
  const list = await layoutPanel(page);
  await clearCalls(page);
  const row = (id) => list.locator(`[data-order-row="${id}"]`);
  await row(2).dragTo(row(2));
  const box = await row(3).boundingBox();
  await row(1).dragTo(row(3), { targetPosition: { x: 20, y: box.height - 3 } });
  await page.waitForFunction(() => window.__BRELVANO_MOCK__.calls.some((c) => c.cmd === 'reorder_sources'));
  assert.deepEqual((await calls(page, 'reorder_sources')).map((c) => c.args.order), [[2, 3, 1]]);
  await expectCount(list.locator('.order-slot'), 0);
  await page.close();
});

test('the window-size menu: its items, placement and keys, and closing back to its button', async () => {
  const page = await openStudio(env, ['draft', 'n2']);
  const list = await layoutPanel(page);
  const sizeButton = list.locator('[data-order-row="1"] [data-window-size]');
  assert.equal(await sizeButton.getAttribute('aria-label'), 'Window size: Firefox');
  assert.equal(await sizeButton.getAttribute('title'), 'Window size: fit the real window to its cell');
  await sizeButton.click();
  const menu = page.getByRole('menu', { name: 'Window size: Firefox' });
  await menu.waitFor();
  const items = menu.getByRole('menuitem');
  assert.deepEqual((await items.allTextContents()).map((t) => t.trim()), [
    "Fit to cellMatch the cell's shape, no letterboxing", 'Sharpest (1:1)One window pixel per shared pixel', 'Restore sizeOnly after Brelvano resized it']);
  assert.equal(await items.nth(2).isDisabled(), true);
  assert.equal(await items.nth(2).getAttribute('title'), 'Available once Brelvano has resized this window.');
  // Right edges line up, 4 pixels below the button.
  const b = await sizeButton.boundingBox();
  const m = await menu.boundingBox();
  assert.ok(Math.abs(b.x + b.width - (m.x + m.width)) < 1.5 && Math.abs(m.y - (b.y + b.height + 4)) < 1.5, JSON.stringify({ b, m }));
  await page.waitForFunction(() => document.activeElement?.textContent?.startsWith('Fit to cell'));
  await page.keyboard.press('ArrowDown');
  await page.waitForFunction(() => document.activeElement?.textContent?.startsWith('Sharpest'));
  // Restore size is off, so the walk wraps past it.
  await page.keyboard.press('ArrowDown');
  await page.waitForFunction(() => document.activeElement?.textContent?.startsWith('Fit to cell'));
  await page.keyboard.press('Escape');
  await expectCount(menu, 0);
  await page.waitForFunction(() => document.activeElement?.getAttribute('aria-label') === 'Window size: Firefox');

  await clearCalls(page);
  await sizeButton.click();
  await menu.getByRole('menuitem', { name: /Sharpest/ }).click();
  await page.waitForFunction(() => window.__BRELVANO_MOCK__.calls.some((c) => c.cmd === 'fit_window_sharp'));
  assert.deepEqual((await calls(page, 'fit_window_sharp')).map((c) => c.args), [{ source: 1 }]);
  await page.waitForFunction(() => document.activeElement?.getAttribute('aria-label') === 'Window size: Firefox');
  await page.close();
});

test('the auto-fit hint: its dialog cancels on Escape, and Turn on stores the hint away and patches autoFitWindows', async () => {
  const page = await openStudio(env, ['draft', 'n2', 'fitdone']);
  await layoutPanel(page);
  await expectCount(page.locator('[data-auto-fit-hint]'), 0);
  await page.locator('[data-side-panel] [data-fit-all]').click();
  const hint = page.locator('[data-auto-fit-hint]');
  await hint.waitFor();
  assert.match(await hint.textContent(), /Fit windows like this every time the layout changes\?/);
  const opener = hint.getByRole('button', { name: 'Do this automatically' });
  await opener.click();
  const dialog = page.getByRole('alertdialog', { name: 'Fit windows to the layout automatically?' });
  await dialog.waitFor();
  await page.waitForFunction(() => document.activeElement?.textContent === 'Cancel');
  await page.keyboard.press('Tab');
  await page.waitForFunction(() => document.activeElement?.textContent === 'Turn on');
  await page.keyboard.press('Tab');
  await page.waitForFunction(() => document.activeElement?.textContent === 'Cancel');
  await page.keyboard.press('Escape');
  await expectCount(dialog, 0);
  await page.waitForFunction(() => document.activeElement?.textContent === 'Do this automatically');
  // Escape went to the dialog only: the side panel is still open.
  assert.equal(await page.locator('[data-side-panel]').count(), 1);

  await opener.click();
  await dialog.getByRole('button', { name: 'Turn on' }).click();
  await page.locator('[data-auto-fit-tag]').waitFor();
  await expectCount(hint, 0);
  assert.equal(await page.evaluate(() => window.__BRELVANO_MOCK__.settings().autoFitWindows), true);
  assert.equal(await page.evaluate(() => localStorage.getItem('brelvano.autoFitHintDismissed')), '1');
  await page.close();
});
