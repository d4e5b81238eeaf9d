import { test } from 'node:test';
import assert from 'node:assert/strict';
import { announcement, expectAnnouncement, calls, openStudio, expectCount } from './harness.mjs';
import { studioEnv } from './env.mjs';

const env = studioEnv();

test('Go Live from a draft: Live, announced, panel closes; Paused brings it back', async () => {
  const page = await openStudio(env, ['draft', 'n2']);
  await page.locator('[data-rail=canvas]').waitFor();
  await expectCount(page.locator('[data-side-panel]'), 1);
  assert.match(await page.locator('.presenter-ctl').textContent(), /Not shared yet/);
  await page.locator('[data-go-live]').click();
  await page.locator('[data-live-button][aria-pressed=true]').waitFor();
  await expectAnnouncement(page, 'Live. Brelvano Presenter is open and viewers see your windows.');
  await expectCount(page.locator('[data-side-panel]'), 0);
  assert.deepEqual((await calls(page, 'open_presenter')).map((c) => c.args), [{ live: true }]);
  await page.getByRole('button', { name: 'Paused' }).click();
  await page.locator('[data-side-panel]').waitFor();
  assert.deepEqual((await calls(page, 'set_sharing')).map((c) => c.args), [{ sharing: false }]);
  await page.getByRole('button', { name: 'Live', exact: true }).click();
  await page.waitForFunction(() => !document.querySelector('[data-side-panel]'));
  await expectAnnouncement(page, 'Live. Viewers see your windows.');
  await page.getByRole('button', { name: 'End' }).click();
  await page.getByRole('heading', { name: 'Share several windows as one' }).waitFor();
  await expectCount(page.locator('[data-side-panel]'), 1);
  await page.close();
});

test('leaving Live keeps the panel closed when it was closed before', async () => {
  const page = await openStudio(env, ['paused', 'n2']);
  await page.locator('[data-side-panel]').waitFor();
  await page.getByRole('button', { name: 'Close panel' }).click();
  await page.getByRole('button', { name: 'Live', exact: true }).click();
  await page.locator('[data-live-button][aria-pressed=true]').waitFor();
  await page.getByRole('button', { name: 'Paused' }).click();
  await page.locator('[data-live-button][aria-pressed=false]').waitFor();
  await expectCount(page.locator('[data-side-panel]'), 0);
  await page.close();
});

test('the caption names the state and the Presenter size, hidden in narrow windows', async () => {
  const page = await openStudio(env, ['draft', 'n2']);
  const caption = page.locator('[data-caption]');
  await caption.waitFor();
  assert.match(await caption.textContent(), /^Not shared yet: only you see this preview/);
  assert.equal(await page.locator('[data-caption-size]').textContent(), 'Presenter 1920×1080, 30 fps');
  assert.equal(await page.locator('[data-caption-size] abbr').getAttribute('title'), 'frames per second');
  await page.setViewportSize({ width: 1000, height: 800 });
  assert.equal(await page.locator('[data-caption-size]').isVisible(), false);
  await page.setViewportSize({ width: 1001, height: 800 });
  assert.equal(await page.locator('[data-caption-size]').isVisible(), true);
  await page.close();
});

test('in a call, Paused and never Live, the reminder comes after 20 s and not before', async () => {
  const page = await openStudio(env, ['paused', 'call', 'n2', 'guide3'], { clock: true });
  await page.locator('[data-caption]').waitFor();
  await page.clock.runFor(17000);
  await expectCount(page.locator('[data-live-nudge]'), 0);
  await page.clock.runFor(3500);
  await page.locator('[data-live-nudge]').waitFor();
  assert.match(await page.locator('[data-live-nudge]').textContent(), /You're in a call and viewers see the holding card\./);
  await page.locator('[data-live-nudge]').getByRole('button', { name: 'Go Live' }).click();
  await page.waitForFunction(() => !document.querySelector('[data-live-nudge]'));
  assert.deepEqual((await calls(page, 'set_sharing')).map((c) => c.args), [{ sharing: true }]);
  await page.close();
});

test('the share guide names the meeting app; "Don\'t show again" stores 3', async () => {
  const page = await openStudio(env, ['paused', 'call', 'n1']);
  const guide = page.locator('[data-share-guide]');
  await guide.waitFor();
  assert.match(await guide.textContent(), /Share it in your meetingIn Zoom: Share › Window › Brelvano Presenter/);
  await expectCount(page.locator('[data-call-banner]'), 0);
  await page.waitForFunction(() => window.__BRELVANO_MOCK__.settings().shareGuideShown === 1);
  await guide.getByRole('button', { name: "Don't show again" }).click();
  await page.waitForFunction(() => window.__BRELVANO_MOCK__.settings().shareGuideShown === 3);
  await expectCount(guide, 0);
  await page.locator('[data-call-banner]').waitFor();
  await page.close();
});

test('the share guide stops after its third showing', async () => {
  const page = await openStudio(env, ['paused', 'n1', 'guide3']);
  await page.locator('[data-caption]').waitFor();
  await page.waitForTimeout(200);
  await expectCount(page.locator('[data-share-guide]'), 0);
  await page.close();
  const again = await openStudio(env, ['paused', 'n1', 'guide2']);
  await again.locator('[data-share-guide]').waitFor();
  await again.waitForFunction(() => window.__BRELVANO_MOCK__.settings().shareGuideShown === 3);
  await again.close();
});

test('drop-downs: one at a time, Escape returns focus, the layout choice closes it', async () => {
  const page = await openStudio(env, ['draft', 'n3']);
  await page.locator('[data-dropdown=layout]').click();
  await page.locator('[data-dropdown=theme]').click();
  await expectCount(page.locator('.popover'), 1);
  await page.keyboard.press('Escape');
  await expectCount(page.locator('.popover'), 0);
  await page.waitForFunction(() => document.activeElement?.getAttribute('data-dropdown') === 'theme');
  await page.locator('[data-dropdown=layout]').focus();
  await page.keyboard.press('ArrowDown');
  await page.waitForFunction(() => document.activeElement?.getAttribute('data-layout') === 'autoGrid');
  await page.locator('.popover [data-layout=followActive]').click();
  await expectCount(page.locator('.popover'), 0);
  await page.waitForFunction(() => document.querySelector('[data-dropdown=layout]')?.textContent?.includes('Follow'));
  assert.deepEqual((await calls(page, 'set_layout')).map((c) => c.args), [{ layout: 'followActive' }]);
  await page.close();
});

test('a drop-down near the right edge aligns to its button\'s right edge', async () => {
  const page = await openStudio(env, ['draft', 'n1'], { width: 620, height: 800 });
  await page.locator('[data-dropdown=blur]').waitFor();
  await expectCount(page.locator('[data-side-panel]'), 0);
  await page.locator('[data-dropdown=blur]').click();
  await page.locator('.popover.popover-right').waitFor();
  await page.close();
});

test('the side panel closes at 1100 px and less and comes back when there is room', async () => {
  const page = await openStudio(env, ['draft', 'n1']);
  await page.locator('[data-side-panel]').waitFor();
  await page.setViewportSize({ width: 1100, height: 800 });
  await expectCount(page.locator('[data-side-panel]'), 0);
  await page.setViewportSize({ width: 1200, height: 800 });
  await page.locator('[data-side-panel]').waitFor();
  await page.locator('[data-rail=canvas]').click();
  await expectCount(page.locator('[data-side-panel]'), 0);
  await page.locator('[data-rail=tools]').click();
  await page.locator('[data-side-panel][aria-label=Tools]').waitFor();
  await page.close();
});

test('the empty stage offers to search windows', async () => {
  const page = await openStudio(env, ['call']);
  await page.getByText("it's already open behind your windows, blank").waitFor();
  await page.getByRole('button', { name: 'Search windows' }).click();
  await page.waitForFunction(() => document.activeElement?.hasAttribute('data-sources-search'));
  assert.match(await page.locator('.empty-stage').textContent(), /From anywhere: Ctrl\+Alt\+S/);
  await page.close();
});
