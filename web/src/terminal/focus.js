// Give the command line the focus, unless another field holds it or the user
// has selected text (so that selecting output with the mouse keeps working).
export function focusCommandLine(doc = document, win = window) {
  const input = doc.getElementById('command-input');
  if (!input) return;
  const active = doc.activeElement;
  if (active && active !== doc.body) return;
  const selection = win.getSelection ? win.getSelection() : null;
  if (selection && selection.toString() !== '') return;
  // Without scrolling: the view stays where the user scrolled it.
  input.focus({ preventScroll: true });
}
