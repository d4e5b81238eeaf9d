import { describe, expect, it } from 'vitest';
import {
  noMatchText, normalizeText, searchRows, sectionAfterKey, SECTIONS, settingsRows, statusLine,
} from '../src/settingsRows';

const rows = settingsRows('linux');
const found = (q: string) => (searchRows(rows, q) ?? []).flatMap((g) => g.rows.map((r) => r.id));

describe('settings search', () => {
  it.each([
    ['Écran Réglages', 'ecran reglages'],
    ['Live — Paused', 'live paused'],
    ['1280×720', '1280 720'],
    ['  Ctrl+Alt+N  ', 'ctrl alt n'],
    ['ﬁle', 'file'],
    ['…', ''],
  ])('normalises %j to %j', (text, want) => {
    expect(normalizeText(text)).toBe(want);
  });

  it('matches every query word at a word start of the label, description, keywords or section label', () => {
    expect(found('hotkeys')).toEqual(['hotkeys']);
    expect(found('hot')).toEqual(['startPaused', 'hotkeys']);
    expect(found('HÖTKÉYS')).toEqual(['hotkeys']);
    // "otkeys" sits inside a word, never at its start.
    expect(found('otkeys')).toEqual([]);
    // Both words must match the same row; the section label counts.
    expect(found('calls nudge')).toEqual(['liveNudge']);
    expect(found('écran')).toEqual([]);
  });

  it('an empty or punctuation-only query is no search', () => {
    expect(searchRows(rows, '')).toBeNull();
    expect(searchRows(rows, ' — ')).toBeNull();
  });

  it('groups results by section in section order', () => {
    const groups = searchRows(rows, 'theme')!;
    expect(groups.map((g) => g.section.id)).toEqual(['general', 'presenter']);
    expect(statusLine(groups)).toBe('2 settings in 2 sections');
  });

  it.each([
    ['hotkeys', '1 setting in Shortcuts'],
    ['hot', '2 settings in 2 sections'],
    ['mouse click', '1 setting in Presenter'],
    ['mouse', '2 settings in Presenter'],
  ])('status line for %j reads %j', (q, line) => {
    expect(statusLine(searchRows(rows, q)!)).toBe(line);
  });

  it('the no-match text quotes the trimmed query', () => {
    expect(noMatchText('  écran ')).toBe('No settings match “écran”. Try another word, like theme, hotkey or update.');
  });

  it('searches the Linux Accessibility explanation and the short keep-running text on both platforms', () => {
    expect(found('without permission')).toEqual(['accessibility']);
    const mac = settingsRows('macos');
    expect(mac.find((r) => r.id === 'keepRunning')!.shown).toContain('⌘Q');
    expect(mac.find((r) => r.id === 'keepRunning')!.description).not.toContain('⌘Q');
    expect(rows.find((r) => r.id === 'keepRunning')!.shown).toBe('Brelvano stays in the menu bar so it can notice calls. Quit from its menu.');
  });
});

describe('section list keys', () => {
  it.each([
    ['general', 'ArrowDown', 'presenter'],
    ['privacy', 'ArrowDown', 'general'],
    ['general', 'ArrowUp', 'privacy'],
    ['calls', 'Home', 'general'],
    ['calls', 'End', 'privacy'],
    ['calls', 'Enter', null],
  ] as const)('%s + %s gives %s', (from, key, to) => {
    expect(sectionAfterKey(from, key)).toBe(to);
  });

  it('lists the seven sections in order', () => {
    expect(SECTIONS.map((s) => s.label)).toEqual(['General', 'Presenter', 'Windows', 'Apps in Sources', 'Calls', 'Shortcuts', 'Privacy & updates']);
  });
});
