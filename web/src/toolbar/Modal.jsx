// A dialog over the whole window. A click on the layer outside the panel, or
// Escape, calls `onDismiss` when the dialog has one; clicks inside the panel
// have their target inside it and so are not taken for a dismissal.
export default function Modal({ onDismiss, label, testid, children }) {
  const dismiss = (event) => {
    if (event.target === event.currentTarget && onDismiss) onDismiss();
  };
  const onKeyDown = (event) => {
    if (event.key === 'Escape' && onDismiss) onDismiss();
  };
  return (
    <div className="modal-layer" data-testid="modal-layer" role="presentation" onClick={dismiss} onKeyDown={onKeyDown}>
      <div className="modal-panel" data-testid={testid} role="dialog" aria-modal="true" aria-label={label}>
        {children}
      </div>
    </div>
  );
}
