import { useState } from 'react';
import { useAPI } from '../api/APIContext.js';

// Field width grows with the label typed.
export const labelFieldWidth = (text) => `${5 + 0.5 * text.length}em`;

// Saves a label for a past command line. Shown only while the mouse is over
// its execution (CSS); its state lives as long as the execution line.
export default function Palette({ command }) {
  const api = useAPI();
  const [open, setOpen] = useState(false);
  const [label, setLabel] = useState('');

  const openEditor = (event) => {
    event.stopPropagation();
    setOpen(true);
  };

  const save = (event) => {
    event.stopPropagation();
    const text = label;
    setLabel('');
    setOpen(false);
    api.call('/saveLabel', { command, label: text }).catch(() => {});
  };

  return (
    <span className="palette" data-testid="palette">
      {open ? (
        <span className="palette-editor">
          <span className="palette-caption">label:</span>
          <input
            className="palette-input"
            data-testid="palette-input"
            type="text"
            // Opened by the user's own click, so the field takes the focus.
            // eslint-disable-next-line jsx-a11y/no-autofocus
            autoFocus
            autoComplete="off"
            spellCheck={false}
            value={label}
            style={{ width: labelFieldWidth(label) }}
            onChange={(e) => setLabel(e.target.value)}
          />
          <button type="button" className="palette-button" data-testid="palette-save" onClick={save}>
            save
          </button>
        </span>
      ) : (
        <button type="button" className="palette-button" data-testid="palette-add" onClick={openEditor}>
          add label
        </button>
      )}
    </span>
  );
}
