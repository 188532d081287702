import { cleanup, render } from '@testing-library/react';
import { afterEach, expect, it } from 'vitest';
import Prompt from './Prompt.jsx';

afterEach(cleanup);

const draw = (segments) => {
  const { container } = render(<Prompt segments={segments} />);
  const run = container.firstChild;
  return {
    lead: run.querySelector('.prompt-lead'),
    segments: [...run.querySelectorAll('.prompt-segment')],
    chevrons: [...run.querySelectorAll('svg')],
  };
};

it.each([[undefined], [null], ['x'], [[]]])('draws the default segment for %j', (segments) => {
  const { lead, segments: segs } = draw(segments);
  expect(segs.map((s) => [s.textContent, s.style.color, s.style.background])).toEqual([
    ['murvel', 'rgb(0, 0, 0)', 'rgb(165, 173, 189)'],
  ]);
  expect(lead.textContent).toBe('\u00a0');
  expect(lead.style.background).toBe('rgb(165, 173, 189)');
});

it('ends each segment in a chevron of its colour over the next one', () => {
  const { lead, segments, chevrons } = draw([
    { value: '~/src', fg: '#fff', bg: '#00f' },
    { value: 'main', fg: '#000', bg: '#0f0' },
  ]);
  expect(lead.style.background).toBe('rgb(0, 0, 255)');
  expect(segments.map((s) => s.textContent)).toEqual(['~/src', 'main']);
  expect(
    chevrons.map((svg) => [
      svg.getAttribute('viewBox'),
      svg.getAttribute('width'),
      svg.querySelector('rect').getAttribute('fill'),
      svg.querySelector('polygon').getAttribute('fill'),
      svg.querySelector('polygon').getAttribute('points'),
    ]),
  ).toEqual([
    ['0 0 100 100', '15', '#0f0', '#00f', '0,0 25,0 75,50 25,100 0,100'],
    ['0 0 100 100', '15', 'transparent', '#0f0', '0,0 25,0 75,50 25,100 0,100'],
  ]);
});
