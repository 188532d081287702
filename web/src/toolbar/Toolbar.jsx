// Host-only toolbar at the top right; sharing and settings controls go here.
export default function Toolbar({ host }) {
  if (!host) return null;
  return <div className="toolbar" data-testid="toolbar" />;
}
