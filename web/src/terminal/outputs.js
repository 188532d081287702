import { makeScreen } from './screen.js';

// Each execution's screen, kept outside React so that no update is lost
// between a cmdStart and the first render of its execution: a live
// execution's API subscription is taken while the cmdStart is delivered, and
// its view draws from the screen whenever it changes.
//
// `item` gives what a reply already holds: "raw" and "rawEnd" (the program's
// bytes kept by the daemon), or only "output" from a daemon that keeps none.
export function makeOutputStore(api, size = { cols: 80, rows: 24 }) {
  const screens = new Map();
  const followed = new Map();
  let windowSize = size;

  function screen(execID, item = {}) {
    let found = screens.get(execID);
    if (found) return found;
    found = makeScreen(windowSize);
    if (typeof item.raw === 'string') found.replay(item.raw, item.rawEnd);
    else if (typeof item.output === 'string' && item.output !== '\n') {
      found.replay(item.output.replace(/\r?\n/g, '\r\n'));
    }
    if (item.finished) found.finish();
    screens.set(execID, found);
    return found;
  }

  return {
    screen,
    follow(execID, item) {
      if (followed.has(execID)) return;
      const live = screen(execID, item);
      followed.set(execID, api.subscribeExecution(execID, (msg) => live.feed(msg.update, msg.rawStart)));
    },
    unfollow(execID) {
      if (!followed.has(execID)) return;
      api.unsubscribeExecution(followed.get(execID));
      followed.delete(execID);
      screens.get(execID)?.finish();
    },
    unfollowAll() {
      for (const execID of [...followed.keys()]) this.unfollow(execID);
    },
    // The page's size in character cells: screens still running follow it.
    resize(cols, rows) {
      windowSize = { cols, rows };
      for (const execID of followed.keys()) screens.get(execID)?.resize(cols, rows);
    },
  };
}
