import { test } from 'node:test';
import assert from 'node:assert/strict';
import { calls, clearCalls, expectAnnouncement, openStudio, SETTLE_MS } from './harness.mjs';
import { studioEnv } from './env.mjs';

const env = studioEnv();

const useTool = (page, tool, over = {}) =>
  page.evaluate(([t, o]) => window.__BRELVANO_MOCK__.emit('tool_state_changed', { tool: t, color: 'red', fading: true, blurStyle: 'blur', ...o }), [tool, over]);

// Polls from the test's side: the page's policy forbids evaluating predicates given as text.
async function until(read, ok, what) {
  const end = Date.now() + SETTLE_MS;
  for (;;) {
    const v = await read();
    if (ok(v)) return v;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}: last ${JSON.stringify(v)}`);
    await new Promise((r) => setTimeout(r, 25));
  }
}

const waitCall = (page, cmd, ok = () => true) => until(() => calls(page, cmd), (list) => list.some((x) => ok(x.args)), cmd);

const lastChrome = (page) => page.evaluate(() => window.__BRELVANO_MOCK__.calls.filter((x) => x.cmd === 'set_preview_chrome').at(-1)?.args.chrome ?? null);

const waitChrome = (page, ok) => until(() => lastChrome(page), (c) => !!c && ok(c), `chrome: ${ok}`);

async function preview(page) {
  await page.locator('[data-preview]').waitFor();
  return page.locator('[data-preview]').boundingBox();
}

const echoCount = (page, n) =>
  page.waitForFunction((k) => document.querySelector('[data-echo]')?.dataset.echoStrokes === String(k), n, { timeout: SETTLE_MS });

async function stroke(page, box, from, to) {
  await page.mouse.move(box.x + box.width * from[0], box.y + box.height * from[1]);
  await page.mouse.down();
  await page.mouse.move(box.x + box.width * to[0], box.y + box.height * to[1], { steps: 6 });
  await page.mouse.up();
}

test('with the pen, a mouse press begins a stroke and the release ends it after the last batch', async () => {
  const page = await openStudio(env, ['live', 'n2']);
  const box = await preview(page);
  await useTool(page, 'pen');
  await page.locator('[data-preview-hint]', { hasText: 'Draw here: viewers see it' }).waitFor();
  await clearCalls(page);
  await stroke(page, box, [0.25, 0.5], [0.75, 0.25]);
  await waitCall(page, 'ink_end');
  const ink = (await calls(page)).filter((x) => x.cmd.startsWith('ink_'));
  assert.equal(ink[0].cmd, 'ink_begin');
  assert.equal(ink[0].args.persistent, false);
  assert.deepEqual({ pressure: ink[0].args.point.pressure, t: ink[0].args.point.t }, { pressure: 0.5, t: 0 });
  assert.ok(Math.abs(ink[0].args.point.x - 0.25) < 0.01 && Math.abs(ink[0].args.point.y - 0.5) < 0.01, JSON.stringify(ink[0].args.point));
  assert.deepEqual(ink.at(-1), { cmd: 'ink_end', args: { stroke: 1 } });
  const batches = ink.slice(1, -1);
  assert.ok(batches.length >= 1 && batches.every((x) => x.cmd === 'ink_points' && x.args.stroke === 1), JSON.stringify(batches.map((x) => x.cmd)));
  const points = batches.flatMap((x) => x.args.points);
  assert.ok(points.length >= 6, `${points.length} points`);
  for (let i = 1; i < points.length; i++) assert.ok(points[i].t >= points[i - 1].t && Number.isInteger(points[i].t));
  const last = points.at(-1);
  assert.ok(Math.abs(last.x - 0.75) < 0.01 && Math.abs(last.y - 0.25) < 0.01, JSON.stringify(last));
  assert.ok(points.every((p) => p.pressure === 0.5));
  await page.locator('[data-preview-hint]', { hasText: 'Draw here: viewers see it' }).waitFor({ state: 'detached' });
  assert.deepEqual(page.problems, []);
  await page.close();
});

test('the echo stays on an undo without a stroke, goes with its own id, and clear removes every echo', async () => {
  const page = await openStudio(env, ['live', 'n2']);
  const box = await preview(page);
  await useTool(page, 'pen', { fading: false });
  await stroke(page, box, [0.2, 0.3], [0.4, 0.3]);
  await waitCall(page, 'ink_end', (a) => a.stroke === 1);
  await stroke(page, box, [0.2, 0.6], [0.4, 0.6]);
  await waitCall(page, 'ink_end', (a) => a.stroke === 2);
  await echoCount(page, 2);
  // The mock's own undo is of a laser-only history: no stroke id.
  await page.evaluate(() => window.__BRELVANO_MOCK__.emit('ink_command', { op: 'undo', scope: 'all' }));
  await page.evaluate(() => window.__BRELVANO_MOCK__.emit('ink_command', { op: 'undo', scope: 'all', stroke: 2 }));
  // Events arrive in order: had the first undo removed one, none would be left now.
  await echoCount(page, 1);
  await stroke(page, box, [0.6, 0.6], [0.8, 0.7]);
  await waitCall(page, 'ink_end', (a) => a.stroke === 3);
  await echoCount(page, 2);
  await page.evaluate(() => window.__BRELVANO_MOCK__.emit('ink_command', { op: 'clear', scope: 'all' }));
  await echoCount(page, 0);
  assert.deepEqual(page.problems, []);
  await page.close();
});

test('Space starts a keyboard stroke, arrows draw it and Escape ends it', async () => {
  const page = await openStudio(env, ['live', 'n2']);
  await preview(page);
  await useTool(page, 'pen');
  await clearCalls(page);
  await page.locator('[data-ink-layer][aria-label="Preview: draw with the keyboard"]').focus();
  await page.locator('[data-pen-marker]').waitFor();
  await page.locator('[data-preview-hint]', { hasText: 'Pen at 50%, 50%: arrow keys move it, Space starts a stroke' }).waitFor();
  await page.keyboard.press(' ');
  await expectAnnouncement(page, 'Stroke started. Move with the arrow keys, Space ends it.');
  await page.keyboard.press('ArrowRight');
  await page.keyboard.press('Shift+ArrowDown');
  await page.locator('[data-preview-hint]', { hasText: 'Drawing at 51%, 55%: Space ends the stroke' }).waitFor();
  await page.keyboard.press('Escape');
  await expectAnnouncement(page, 'Stroke ended.');
  await waitCall(page, 'ink_end');
  const ink = (await calls(page)).filter((x) => x.cmd.startsWith('ink_'));
  assert.deepEqual(ink[0], { cmd: 'ink_begin', args: { point: { x: 0.5, y: 0.5, pressure: 0.5, t: 0 }, persistent: false } });
  const points = ink.filter((x) => x.cmd === 'ink_points').flatMap((x) => x.args.points).map((p) => [p.x, p.y]);
  assert.deepEqual(points, [[0.51, 0.5], [0.51, 0.55]]);
  assert.equal(ink.at(-1).cmd, 'ink_end');
  await page.locator('[data-preview-hint]', { hasText: 'Pen at 51%, 55%' }).waitFor();
  await page.close();
});

test('with the native scenario the chrome carries the freeform cells during a drag, which ends on a guide', async () => {
  const page = await openStudio(env, ['live', 'n2', 'freeform', 'native']);
  await page.locator('[data-cell="1"]').waitFor();
  await waitChrome(page, (c) => c.freeform && c.freeform.cells.length === 2 && c.freeform.active === null && c.freeform.grid === false);
  const before = (await lastChrome(page)).freeform.cells.find((x) => x.source === 1).rect;
  await clearCalls(page);
  const box = await preview(page);
  const k = box.width / 1920;
  const b = await page.locator('[data-cell="1"]').boundingBox();
  const grab = { x: b.x + b.width / 2, y: b.y + b.height / 2 };
  // The left edge ends 4 screen px right of the line at 2 × W/12 = 320: within the 7 px reach.
  const dx = (320 - before.x) * k + 4;
  await page.mouse.move(grab.x, grab.y);
  await page.mouse.down();
  await page.mouse.move(grab.x + dx / 2, grab.y, { steps: 3 });
  await page.mouse.move(grab.x + dx, grab.y, { steps: 3 });
  await waitChrome(page, (c) => c.freeform && c.freeform.active === 1 && c.freeform.grid === true && c.freeform.guidesX.includes(320));
  assert.equal((await lastChrome(page)).freeform.cells.find((x) => x.source === 1).rect.x, 320);
  // Alt pressed after the button turns snapping off for the moves that follow.
  await page.keyboard.down('Alt');
  await page.mouse.move(grab.x + dx + 1, grab.y, { steps: 1 });
  await waitChrome(page, (c) => c.freeform.active === 1 && c.freeform.guidesX.length === 0);
  const free = (await lastChrome(page)).freeform.cells.find((x) => x.source === 1).rect.x;
  assert.ok(Math.abs(free - (before.x + (dx + 1) / k)) < 0.5, `${free}`);
  await page.keyboard.up('Alt');
  await page.mouse.move(grab.x + dx, grab.y, { steps: 1 });
  await waitChrome(page, (c) => c.freeform.guidesX.includes(320));
  await page.mouse.up();
  await waitChrome(page, (c) => c.freeform && c.freeform.active === null && c.freeform.grid === false && c.freeform.guidesX.length === 0);
  await waitCall(page, 'set_freeform_rect');
  const final = (await calls(page, 'set_freeform_rect')).at(-1).args;
  assert.deepEqual(final, { source: 1, rect: { ...before, x: 320 } });
  // The cell settles where the session puts it, with no local copy left over.
  await until(() => page.locator('[data-cell="1"]').boundingBox(), (c) => Math.abs(c.x - (box.x + 320 * k)) < 1, 'the settled cell');
  // Choosing an ink tool ends freeform editing.
  await useTool(page, 'pen');
  await waitChrome(page, (c) => c.freeform === null);
  assert.deepEqual(page.problems, []);
  await page.close();
});

test('with the native scenario the chrome carries the rubber band and the region draft during their drags', async () => {
  const page = await openStudio(env, ['live', 'n2', 'blur', 'native']);
  await page.locator('[data-tile="2"] [data-blur-region]').waitFor();
  await useTool(page, 'blur');
  await waitChrome(page, (c) => c.blurEdit === true && c.rubberBand === null && c.regionDraft === null);
  await clearCalls(page);
  const t = await page.locator('[data-tile="2"]').boundingBox();
  await page.mouse.move(t.x + t.width * 0.6, t.y + t.height * 0.5);
  await page.mouse.down();
  await page.mouse.move(t.x + t.width * 0.9, t.y + t.height * 0.8, { steps: 4 });
  const session = await page.evaluate(() => window.__BRELVANO_MOCK__.session());
  const rect = session.placements.find((p) => p.id === 2).rect;
  // The band reaches the pointer's last place: 30 % of the tile's width, in canvas pixels.
  const band = (await waitChrome(page, (c) => c.rubberBand !== null && c.rubberBand.source === 2 && c.rubberBand.rect.w > rect.w * 0.25)).rubberBand.rect;
  assert.ok(band.x >= rect.x && band.y >= rect.y && band.x + band.w <= rect.x + rect.w + 1e-6 && band.y + band.h <= rect.y + rect.h + 1e-6, JSON.stringify({ band, rect }));
  assert.ok(band.w > rect.w * 0.25 && band.w < rect.w * 0.35, 'the band is in canvas pixels');
  await page.mouse.up();
  await waitChrome(page, (c) => c.rubberBand === null);
  await waitCall(page, 'add_blur_region');
  const added = (await calls(page, 'add_blur_region'))[0].args;
  assert.equal(added.source, 2);
  assert.equal(added.style, 'blur');
  assert.ok(Math.abs(added.rect.x - 0.6) < 0.02 && Math.abs(added.rect.w - 0.3) < 0.02, JSON.stringify(added.rect));

  await clearCalls(page);
  const regionId = session.sources.find((s) => s.id === 2).blurRegions[0].id;
  const r = await page.locator(`[data-tile="2"] [data-blur-region="${regionId}"]`).boundingBox();
  await page.mouse.move(r.x + r.width / 2, r.y + r.height / 2);
  await page.mouse.down();
  await page.mouse.move(r.x + r.width / 2 - 2000, r.y + r.height / 2 + 20, { steps: 4 });
  await waitChrome(page, (c) => c.regionDraft !== null && c.regionDraft.region === regionId && c.regionDraft.rect.x === 0);
  await page.mouse.up();
  await waitChrome(page, (c) => c.regionDraft === null);
  await waitCall(page, 'update_blur_region');
  const moved = (await calls(page, 'update_blur_region'))[0].args;
  assert.equal(moved.region, regionId);
  assert.equal(moved.style, null);
  assert.equal(moved.rect.x, 0);
  assert.ok(moved.rect.y > 0.1, JSON.stringify(moved.rect));
  assert.equal((await calls(page, 'add_blur_region')).length, 0, 'a press on a region draws no band');
  assert.deepEqual(page.problems, []);
  await page.close();
});

test('with the native scenario the chrome carries the keyboard pen in canvas pixels, and the page draws nothing of its own', async () => {
  const page = await openStudio(env, ['live', 'n2', 'native']);
  await preview(page);
  await page.locator('.preview.preview-native').waitFor();
  // The shared windows' pictures reach the rows of the sources column, but the see-through
  // tiles take none: nothing there is decoded or painted again for a new picture.
  await page.waitForFunction(() => [...document.querySelectorAll('img')].filter((i) => i.src.startsWith('data:image')).length >= 2);
  assert.equal(await page.locator('[data-preview] .tile-img').count(), 0, 'a tile under the native preview shows a picture');
  await useTool(page, 'pen');
  await waitChrome(page, (c) => c.pen === null);
  await page.locator('[data-ink-layer][aria-label="Preview: draw with the keyboard"]').focus();
  await waitChrome(page, (c) => c.pen !== null && c.pen.x === 960 && c.pen.y === 540 && c.pen.drawing === false);
  // 0.05 of the width and 0.01 of the height further: canvas pixels, not fractions.
  await page.keyboard.press('Shift+ArrowRight');
  await page.keyboard.press('ArrowDown');
  await waitChrome(page, (c) => c.pen !== null && Math.abs(c.pen.x - 1056) < 1e-6 && Math.abs(c.pen.y - 550.8) < 1e-6 && !c.pen.drawing);
  await page.keyboard.press(' ');
  await waitChrome(page, (c) => c.pen !== null && c.pen.drawing === true);
  await page.keyboard.press('Escape');
  await waitChrome(page, (c) => c.pen !== null && c.pen.drawing === false);
  // The page's own marker and the badge's mark paint nothing over (or, while the view is
  // hidden, instead of) the native preview.
  const painted = await page.evaluate(() => {
    const out = [];
    for (const el of document.querySelectorAll('[data-preview] [data-pen-marker], [data-preview] svg *')) {
      let hidden = false;
      for (let e = el; e && !hidden; e = e.parentElement) hidden = getComputedStyle(e).opacity === '0';
      const s = getComputedStyle(el);
      const clear = (v) => v === 'none' || v === 'transparent' || /rgba\(0, 0, 0, 0\)/.test(v);
      const drawn = el instanceof SVGElement ? !(clear(s.fill) && clear(s.stroke)) : !(clear(s.backgroundColor) && clear(s.borderTopColor) && s.boxShadow === 'none');
      if (!hidden && drawn) {
        out.push(`${el.tagName} ${s.fill} ${s.backgroundColor} ${s.borderTopColor} ${s.boxShadow}`);
      }
    }
    return { out, marks: document.querySelectorAll('[data-preview] .badge svg').length, pens: document.querySelectorAll('[data-pen-marker]').length };
  });
  assert.equal(painted.marks, 1, 'the badge carries its mark');
  assert.equal(painted.pens, 1, 'the page keeps its marker element');
  assert.deepEqual(painted.out, []);
  await page.locator('[data-ink-layer]').blur();
  await waitChrome(page, (c) => c.pen === null);
  assert.deepEqual(page.problems, []);
  await page.close();
});

test('arrow keys on a focused cell step it by W/12, or W/96 with Alt, and Shift resizes it', async () => {
  const page = await openStudio(env, ['live', 'n2', 'freeform']);
  const cell = page.locator('[data-cell="2"]');
  await cell.waitFor();
  const start = await page.evaluate(() => window.__BRELVANO_MOCK__.session().freeform.find((f) => f.source === 2).rect);
  assert.equal(await cell.getAttribute('aria-label'), 'Terminal: arrow keys move it, Shift and arrow keys resize it');
  await clearCalls(page);
  await cell.focus();
  const sent = async (n) => {
    await until(() => calls(page, 'set_freeform_rect'), (l) => l.length === n, `${n} rects`);
    return (await calls(page, 'set_freeform_rect')).at(-1).args;
  };
  await page.keyboard.press('ArrowLeft');
  assert.deepEqual(await sent(1), { source: 2, rect: { ...start, x: start.x - 160 } });
  await page.keyboard.press('Alt+ArrowDown');
  assert.deepEqual(await sent(2), { source: 2, rect: { ...start, x: start.x - 160, y: start.y + 20 } });
  await page.keyboard.press('Shift+ArrowRight');
  assert.deepEqual(await sent(3), { source: 2, rect: { x: start.x - 160, y: start.y + 20, w: start.w + 160, h: start.h } });
  assert.deepEqual(page.problems, []);
  await page.close();
});
