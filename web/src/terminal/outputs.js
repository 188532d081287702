// Each live execution's latest output, kept outside React so that no update
// is lost between a cmdStart and the first render of its execution: the
// execution's API subscription is taken while the cmdStart is delivered, and
// the view reads from here whenever it draws.
export function makeOutputStore(api) {
  const outputs = new Map();
  const listeners = new Map();
  const followed = new Map();

  function set(execID, text) {
    outputs.set(execID, text);
    for (const listener of [...(listeners.get(execID) || [])]) listener();
  }

  return {
    get: (execID) => outputs.get(execID),

    // For useSyncExternalStore: called when this execution's output changes.
    subscribe(execID, listener) {
      if (!listeners.has(execID)) listeners.set(execID, new Set());
      listeners.get(execID).add(listener);
      return () => listeners.get(execID)?.delete(listener);
    },

    follow(execID) {
      if (followed.has(execID)) return;
      followed.set(execID, api.subscribeExecution(execID, (msg) => set(execID, msg.all)));
    },

    unfollow(execID) {
      if (!followed.has(execID)) return;
      api.unsubscribeExecution(followed.get(execID));
      followed.delete(execID);
    },

    unfollowAll() {
      for (const execID of [...followed.keys()]) this.unfollow(execID);
    },
  };
}
