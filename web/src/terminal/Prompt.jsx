import { Fragment } from 'react';

const DEFAULT_SEGMENTS = [{ value: 'murvel', fg: '#000', bg: '#A5ADBD' }];

export function promptSegments(segments) {
  return Array.isArray(segments) && segments.length > 0 ? segments : DEFAULT_SEGMENTS;
}

// A right-pointing arrow in this segment's colour, cutting into the next one's.
export function Chevron({ fill, background }) {
  return (
    <svg className="chevron" width="15" height="15" viewBox="0 0 100 100" aria-hidden="true">
      <rect x="0" y="0" width="100" height="100" fill={background} />
      <polygon points="0,0 25,0 75,50 25,100 0,100" fill={fill} />
    </svg>
  );
}

export default function Prompt({ segments }) {
  const segs = promptSegments(segments);
  return (
    <span className="prompt-run" data-testid="prompt">
      <span className="prompt-lead" style={{ background: segs[0].bg }}>
        {'\u00a0'}
      </span>
      {segs.map((seg, i) => (
        <Fragment key={i}>
          <span className="prompt-segment" style={{ color: seg.fg, background: seg.bg }}>
            {seg.value}
          </span>
          <Chevron
            fill={seg.bg}
            background={i + 1 < segs.length ? segs[i + 1].bg : 'transparent'}
          />
        </Fragment>
      ))}
    </span>
  );
}
