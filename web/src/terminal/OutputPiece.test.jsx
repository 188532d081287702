import { act, render } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import OutputPiece from './OutputPiece.jsx';

const html = '<span class="f1">red</span> &amp;\n';
const text = 'red &\n';

// The browser's event telling whether it skips drawing an element.
class StateChange extends Event {
  constructor(skipped) {
    super('contentvisibilityautostatechange');
    this.skipped = skipped;
  }
}

function piece(props) {
  const { container } = render(<OutputPiece html={html} text={text} lines={1} styledAtFirst={false} {...props} />);
  return container.firstChild;
}

describe('an output piece', () => {
  afterEach(() => {
    delete globalThis.ContentVisibilityAutoStateChangeEvent;
  });

  it('keeps its colours where the browser cannot say what it draws', () => {
    expect(piece().innerHTML).toBe(html);
  });

  describe('where the browser says what it draws', () => {
    it.each([
      ['starts as plain text away from the end of its block', {}, 'red &amp;\n'],
      ['starts coloured at the end of its block', { styledAtFirst: true }, html],
    ])('%s', (_, props, shown) => {
      globalThis.ContentVisibilityAutoStateChangeEvent = StateChange;
      expect(piece(props).innerHTML).toBe(shown);
    });

    it('is coloured while drawn and plain text while skipped', () => {
      globalThis.ContentVisibilityAutoStateChangeEvent = StateChange;
      const node = piece();
      act(() => node.dispatchEvent(new StateChange(false)));
      expect(node.innerHTML).toBe(html);
      act(() => node.dispatchEvent(new StateChange(true)));
      expect(node.innerHTML).toBe('red &amp;\n');
      expect(node.style.getPropertyValue('--lines')).toBe('1');
    });
  });
});
