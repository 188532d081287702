import { beforeEach, describe, expect, it } from 'vitest';
import { makeTabTerminal } from './tabTerminal.js';

// A tab's session storage and its page events, as a reload and a duplicated tab see them.
function makeTab(storage = new Map()) {
  const listeners = {};
  const win = {
    addEventListener: (type, fn) => (listeners[type] ||= []).push(fn),
    fire: (type) => (listeners[type] || []).forEach((fn) => fn()),
  };
  const store = {
    getItem: (k) => (storage.has(k) ? storage.get(k) : null),
    setItem: (k, v) => storage.set(k, String(v)),
    removeItem: (k) => storage.delete(k),
  };
  return { win, storage, tab: makeTabTerminal(store, win) };
}

describe('the terminal of a browser tab', () => {
  let first;
  beforeEach(() => {
    first = makeTab();
    first.tab.hold('term-1');
  });

  it('is joined again after a reload', () => {
    first.win.fire('pagehide');
    expect(makeTab(first.storage).tab.reusable()).toBe('term-1');
  });

  it('is not taken by a duplicate of a tab that is still open', () => {
    const copy = makeTab(new Map(first.storage));
    expect(copy.tab.reusable()).toBeNull();
  });

  it('is open again when the page comes back from the page cache', () => {
    first.win.fire('pagehide');
    first.win.fire('pageshow');
    expect(makeTab(new Map(first.storage)).tab.reusable()).toBeNull();
  });

  it('is gone once forgotten, and a new tab has none', () => {
    first.tab.forget();
    first.win.fire('pagehide');
    expect(makeTab(first.storage).tab.reusable()).toBeNull();
    expect(makeTab().tab.reusable()).toBeNull();
  });

  it('survives unreadable storage', () => {
    const { tab } = makeTab(new Map([['murvel.hostTerminal', '{not json']]));
    expect(tab.reusable()).toBeNull();
    const refusing = makeTabTerminal({ getItem: () => null, setItem: () => { throw new Error('quota'); }, removeItem() {} }, null);
    expect(() => refusing.hold('t')).not.toThrow();
  });
});
