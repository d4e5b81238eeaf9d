import { test } from 'node:test';
import assert from 'node:assert/strict';
import { calls, clearCalls, expectAnnouncement, openStudio } from './harness.mjs';
import { studioEnv } from './env.mjs';

const env = studioEnv();

test('the Tools panel: Add puts a region in the middle, its keys move it and Delete removes it', async () => {
  const page = await openStudio(env, ['draft', 'n2']);
  await page.locator('[data-rail=tools]').click();
  const block = page.locator('[data-side-panel][aria-label=Tools] [data-blur-block="1"]');
  await block.waitFor();
  await clearCalls(page);
  await block.locator('[data-add-region]').click();
  await expectAnnouncement(page, 'Region added to Firefox. Arrow keys move it, Shift and arrow keys resize it.');
  assert.deepEqual((await calls(page, 'add_blur_region')).map((c) => c.args), [{ source: 1, rect: { x: 0.3, y: 0.35, w: 0.4, h: 0.3 }, style: 'blur' }]);
  const region = block.locator('[data-region]');
  await page.waitForFunction(() => document.activeElement?.hasAttribute('data-region'));
  assert.equal(await region.textContent(), 'Region 1Blur, 40% × 30% at 30%, 35%');

  await page.keyboard.press('ArrowRight');
  await page.keyboard.press('Alt+ArrowDown');
  await page.keyboard.press('Shift+ArrowLeft');
  await expectAnnouncement(page, 'Region 1: 35% × 30% at 35%, 36%.');
  assert.deepEqual((await calls(page, 'update_blur_region')).map((c) => c.args.rect), [
    { x: 0.35, y: 0.35, w: 0.4, h: 0.3 }, { x: 0.35, y: 0.36, w: 0.4, h: 0.3 }, { x: 0.35, y: 0.36, w: 0.35, h: 0.3 }]);
  assert.ok((await calls(page, 'update_blur_region')).every((c) => c.args.style === null));

  await page.keyboard.press('Delete');
  await expectAnnouncement(page, 'Region 1 removed.');
  assert.equal((await calls(page, 'remove_blur_region')).length, 1);
  await block.locator('text=No regions').waitFor();
  await page.close();
});
