// A button drawn as a link.
export default function LinkButton({ onClick, onMouseDown, testid, disabled, children }) {
  return (
    <button type="button" className="link-button" data-testid={testid} onClick={onClick} onMouseDown={onMouseDown} disabled={disabled}>
      {children}
    </button>
  );
}
