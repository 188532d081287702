// The audience and link this tab chose last for a terminal, so that the panel
// after a reload can show the link again (the daemon's metadata says only
// whether and with whom the terminal is shared).
const key = (termID) => `murvel.share.${termID}`;

export function recallShare(termID, storage = globalThis.sessionStorage) {
  try {
    return JSON.parse(storage.getItem(key(termID)) || 'null');
  } catch {
    return null;
  }
}

export function rememberShare(termID, value, storage = globalThis.sessionStorage) {
  try {
    if (value === null) storage.removeItem(key(termID));
    else storage.setItem(key(termID), JSON.stringify(value));
  } catch {
    // Without storage the panel after a reload just lacks the link.
  }
}
