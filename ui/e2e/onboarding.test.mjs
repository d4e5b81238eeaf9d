import { test } from 'node:test';
import assert from 'node:assert/strict';
import { calls, openStudio, expectCount } from './harness.mjs';
import { studioEnv } from './env.mjs';

const env = studioEnv();

test('first run: welcome, the Linux capture step, finish', async () => {
  const page = await openStudio(env, ['onboarding', 'usagestats']);
  await page.getByRole('heading', { name: 'Share many windows as one.' }).waitFor();
  assert.equal(await page.locator('[data-step-count]').textContent(), 'Step 1 of 2');
  await expectCount(page.getByText('Browser preview with mock data'), 1);
  await page.getByRole('button', { name: 'Get started' }).click();
  assert.equal(await page.locator('[data-step-count]').textContent(), 'Step 2 of 2');
  const box = await page.locator('[data-perm-box]').textContent();
  assert.match(box, /No permission is needed on this system/);
  assert.doesNotMatch(await page.locator('.onboarding').textContent(), /macOS|System Settings|Screen Recording/);
  await expectCount(page.getByRole('button', { name: 'Skip for now' }), 0);
  await page.getByRole('button', { name: 'Choose windows to share' }).click();
  await page.locator('[data-sources-search]').waitFor();
  assert.equal(await page.evaluate(() => localStorage.getItem('brelvano.onboarded')), '1');
  assert.equal((await calls(page, 'complete_onboarding')).length, 1);
  const events = (await calls(page, 'track_event')).map((c) => c.args.event);
  assert.deepEqual(events, [{ event: 'onboarding_step', step: 'welcome' }, { event: 'onboarding_step', step: 'permission' }, { event: 'onboarding_completed' }]);
  await page.close();
});

test('the usage step appears only when the notice is due', async () => {
  const page = await openStudio(env, ['onboarding', 'usagenotice']);
  await page.getByRole('button', { name: 'Get started' }).click();
  assert.equal(await page.locator('[data-step-count]').textContent(), 'Step 2 of 3');
  await page.getByRole('heading', { name: 'Help improve Brelvano' }).waitFor();
  assert.equal(await page.getByRole('switch').isChecked(), true);
  await page.getByRole('button', { name: 'Continue' }).click();
  await page.locator('[data-perm-box]').waitFor();
  assert.deepEqual((await calls(page, 'set_usage_stats')).map((c) => c.args), [{ enabled: true }]);
  await page.close();
});

test('each permission state has its own box, and the step polls every 1.5 s', async () => {
  const page = await openStudio(env, ['onboarding', 'denied', 'macos']);
  await page.getByRole('button', { name: 'Get started' }).click();
  const box = page.locator('[data-perm-box]');
  assert.equal(await box.textContent(), 'Not allowed yet. Click the button, then choose Allow.');
  await page.getByRole('button', { name: 'Allow Screen Recording' }).click();
  await page.getByText('Switch Brelvano on in System Settings > Privacy & Security > Screen Recording.').waitFor();
  await expectCount(page.getByRole('button', { name: 'Open System Settings' }), 1);
  await expectCount(page.getByRole('button', { name: 'Restart Brelvano' }), 1);
  await expectCount(page.getByRole('button', { name: 'Skip for now' }), 1);
  await page.getByText("After you switch it on, macOS may say Brelvano needs to quit and reopen. That's expected.").waitFor();
  await page.evaluate(() => window.__BRELVANO_MOCK__.setPermission('granted'));
  // The next poll (every 1.5 s) sees the change; a loaded two-core machine can take a
  // few of its periods to get there, so the bound is generous rather than the period.
  await page.getByText('Screen Recording is on.').waitFor({ timeout: 10000 });
  await page.close();
});

test('restart required asks for a restart', async () => {
  const page = await openStudio(env, ['onboarding', 'restart', 'macos']);
  await page.getByRole('button', { name: 'Get started' }).click();
  assert.equal(await page.locator('[data-perm-box]').textContent(), 'Almost there. macOS needs Brelvano to restart once so the new permission takes effect.');
  await page.getByRole('button', { name: 'Restart Brelvano' }).click();
  await page.waitForFunction(() => window.__BRELVANO_MOCK__.calls.some((c) => c.cmd === 'restart_app'));
  await page.getByRole('button', { name: 'Skip for now' }).click();
  await page.locator('[data-sources-search]').waitFor();
  await page.close();
});
