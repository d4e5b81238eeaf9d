import { test } from 'node:test';
import assert from 'node:assert/strict';
import { calls, clearCalls, expectCount, openStudio } from './harness.mjs';
import { studioEnv } from './env.mjs';

const env = studioEnv();
const TOASTS = () => [...document.querySelectorAll('.toast-text')].map((t) =>
  [...t.childNodes].filter((n) => !(n.classList && n.classList.contains('sr-only'))).map((n) => n.textContent).join(''));

async function themesPanel(page) {
  await page.locator('[data-rail=themes]').click();
  const panel = page.locator('[data-side-panel][aria-label=Themes]');
  await panel.getByRole('radiogroup', { name: 'Theme' }).waitFor();
  return panel;
}

const png = (bytes) => ({ name: 'picture.png', mimeType: 'image/png', buffer: Buffer.alloc(bytes, 1) });

test('a 25 MB image is refused before any command, and a background lands in both themes with cover and 0.2', async () => {
  const page = await openStudio(env, ['draft', 'n1']);
  const panel = await themesPanel(page);
  assert.equal(await panel.locator('[data-custom-note]').textContent(), 'Changing anything here switches to your custom theme.');
  await clearCalls(page);
  // Made in the page: handing 25 MB through the driver takes longer than the test's waits.
  await panel.locator('[data-bg-file]').evaluate((input) => {
    const dt = new DataTransfer();
    dt.items.add(new File([new Uint8Array(25 * 1024 * 1024)], 'big.png', { type: 'image/png' }));
    input.files = dt.files;
    input.dispatchEvent(new Event('change', { bubbles: true }));
  });
  await page.waitForFunction((src) => eval(src)().includes('That file is larger than 20 MB.'), `(${TOASTS})`);
  assert.deepEqual(await calls(page, 'import_theme_image'), []);
  assert.deepEqual(await calls(page, 'set_settings'), []);

  await panel.locator('[data-bg-file]').setInputFiles(png(2048));
  await panel.getByRole('button', { name: 'Choose another image…' }).waitFor();
  const s = await page.evaluate(() => window.__BRELVANO_MOCK__.settings());
  assert.deepEqual(s.canvasTheme.backgroundImage, { file: `${'b'.repeat(64)}.png`, fit: 'cover', dim: 0.2 });
  assert.equal(s.canvasTheme.id, 'custom');
  assert.deepEqual(s.customTheme, s.canvasTheme);
  assert.deepEqual((await calls(page, 'import_theme_image')).map((c) => c.args), [{ kind: 'background', size: 2048 }]);
  // The input is emptied, so the same file can be chosen again.
  assert.equal(await panel.locator('[data-bg-file]').evaluate((i) => i.value), '');
  await expectCount(panel.locator('[data-custom-note]'), 0);
  await page.close();
});

test('an overlay without alpha shows its warning and keeps aboveWindows at full opacity', async () => {
  const page = await openStudio(env, ['draft', 'n1', 'noalpha']);
  const panel = await themesPanel(page);
  await panel.locator('[data-overlay-file]').setInputFiles(png(1024));
  await page.waitForFunction((src) => eval(src)().includes(
    'This PNG has no transparent areas, so it covers the whole canvas. Lower its opacity, or use a PNG with transparency.'), `(${TOASTS})`);
  const s = await page.evaluate(() => window.__BRELVANO_MOCK__.settings());
  assert.deepEqual(s.canvasTheme.overlay, { file: `${'c'.repeat(64)}.png`, placement: 'aboveWindows', opacity: 1 });
  await page.close();
});

test('the theme picker: a preset keeps the custom theme aside, corners change only the preset in use', async () => {
  const page = await openStudio(env, ['draft', 'n1', 'customtheme']);
  const panel = await themesPanel(page);
  await panel.locator('[data-theme-card=custom]').click();
  await panel.locator('[data-theme-card=custom][aria-checked=true]').waitFor();
  await panel.locator('[data-theme-card=graphite]').click();
  await panel.locator('[data-theme-card=graphite][aria-checked=true]').waitFor();
  await panel.locator('[data-corner="0"]').click();
  await panel.locator('[data-corner="0"][aria-checked=true]').waitFor();
  const s = await page.evaluate(() => window.__BRELVANO_MOCK__.settings());
  assert.equal(s.canvasTheme.id, 'graphite');
  assert.equal(s.canvasTheme.cornerRadius, 0);
  assert.equal(s.customTheme.id, 'custom');
  assert.equal(s.customTheme.background.color, '#7c3aed');
  await page.close();
});
