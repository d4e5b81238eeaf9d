import { studio } from '../../ctx';

export const INK_COLOURS: { value: string; name: string; colour: string }[] = [
  { value: 'red', name: 'Red', colour: '#ff453a' },
  { value: 'orange', name: 'Orange', colour: '#ff9f0a' },
  { value: 'yellow', name: 'Yellow', colour: '#ffd60a' },
  { value: 'green', name: 'Green', colour: '#32d74b' },
  { value: 'blue', name: 'Blue', colour: '#0a84ff' },
  { value: 'white', name: 'White', colour: '#ffffff' },
];

export const PALETTE_TOOLS: { tool: string; label: string; hint: string }[] = [
  { tool: 'move', label: 'Move', hint: 'Arrange apps on the preview' },
  { tool: 'pen', label: 'Pen', hint: 'Draw on what you share' },
  { tool: 'highlighter', label: 'Highlighter', hint: 'Wide, see-through strokes' },
  { tool: 'arrow', label: 'Arrow', hint: 'Point at something' },
  { tool: 'laser', label: 'Laser', hint: 'A dot with a short trail, never kept' },
];

// Blur mode is a way of moving things on the preview, so Move stays chosen in it.
const chosenTool = (tool: string) => (tool === 'blur' ? 'move' : tool);

// The Tools panel shows the labels with their hints; the Draw drop-down shows the short form.
export function ToolPalette({ labels = false }: { labels?: boolean }) {
  const t = studio.toolState.value;
  const off = !studio.active.value;
  const chosen = chosenTool(t.tool);
  return (
    <div class={labels ? 'palette palette-full' : 'palette'}>
      <div class="tools" role="radiogroup" aria-label="Pointer tool">
        {PALETTE_TOOLS.map((p) => (
          <button key={p.tool} type="button" role="radio" aria-checked={chosen === p.tool} class={chosen === p.tool ? 'tool on' : 'tool'}
            title={`${p.label}: ${p.hint}`} disabled={off} data-tool={p.tool} onClick={() => studio.setToolState({ ...t, tool: p.tool })}>
            <span>{p.label}</span>
            {labels && <small>{p.hint}</small>}
          </button>
        ))}
      </div>
      <div class="colors" role="radiogroup" aria-label="Ink colour">
        {INK_COLOURS.map((c) => (
          <button key={c.value} type="button" role="radio" aria-checked={t.color === c.value} aria-label={c.name} title={c.name}
            class={t.color === c.value ? `color-dot c-${c.value} on` : `color-dot c-${c.value}`} disabled={off} data-colour={c.value}
            onClick={() => studio.chooseColor(c.value)} />
        ))}
      </div>
    </div>
  );
}
