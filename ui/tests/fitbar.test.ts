import { describe, expect, it } from 'vitest';
import { fitBarButtons } from '../src/fitBar';

const FIT = 'Give every shared window the shape of its cell, at about the same size. Persistent ink on resized windows is cleared.';
const PATTERN = 9000001;

describe('fit bar', () => {
  it.each([
    ['no sources', [], 0, false, false, 'Share a window first.'],
    ['only test patterns', [PATTERN, 9000002], 0, false, false, 'Test patterns have no real window to resize.'],
    ['a real window beside a pattern', [PATTERN, 4194311], 0, false, true, FIT],
    ['a fitting running', [4194311], 0, true, false, FIT],
  ])('Fit all with %s', (_case, windows, resized, busy, enabled, title) => {
    expect(fitBarButtons(windows, resized, busy).fitAll).toEqual({ enabled, title });
  });

  it.each([
    [0, false, false, 'Available once Brelvano has resized a window.'],
    [1, false, true, 'Put the window Brelvano resized back to its size and position from before.'],
    [2, false, true, 'Put the 2 windows Brelvano resized back to their size and position from before.'],
    [2, true, false, 'Put the 2 windows Brelvano resized back to their size and position from before.'],
  ])('Restore all with %i resized (busy %s)', (resized, busy, enabled, title) => {
    expect(fitBarButtons([4194311], resized, busy).restoreAll).toEqual({ enabled, title });
  });
});
