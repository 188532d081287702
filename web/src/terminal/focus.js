// Give the command line (or the running program's input) the focus, unless
// another field holds it or the user has selected text (so that selecting
// output with the mouse keeps working).
export function focusCommandLine(doc = document, win = window) {
  // While a program runs, its input takes the focus instead (for compositions and pastes).
  const input = doc.getElementById('command-input') || doc.getElementById('program-input');
  if (!input) return;
  const active = doc.activeElement;
  if (active && active !== doc.body) return;
  const selection = win.getSelection ? win.getSelection() : null;
  if (selection && selection.toString() !== '') return;
  // Without scrolling: the view stays where the user scrolled it.
  input.focus({ preventScroll: true });
}
