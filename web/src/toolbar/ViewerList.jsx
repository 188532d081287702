export function viewerCountLine(count) {
  if (count === 0) return 'No viewers';
  if (count === 1) return 'One viewer:';
  return `${count} viewers:`;
}

export const viewerName = (viewer) =>
  viewer && viewer.anonymous === false ? String(viewer.githubUser?.login ?? '') : 'anonymous';

// The viewers last reported by the share relay: a count line, then one line each.
export default function ViewerList({ viewers }) {
  return (
    <div className="viewer-list" data-testid="viewer-list">
      <div data-testid="viewer-count">{viewerCountLine(viewers.length)}</div>
      {viewers.map((viewer, i) => (
        // Viewers carry no id of their own; the relay's order is the identity.
        <div key={i} className="viewer" data-testid="viewer">
          {viewerName(viewer)}
        </div>
      ))}
    </div>
  );
}
