// Which terminal this browser tab hosts, kept in the tab's session storage so
// that a reload joins the same terminal again. A duplicated tab copies the
// storage of a page that is still open; the "open" mark, cleared when the page
// goes away, tells the two apart so that the copy gets a terminal of its own.
const KEY = 'murvel.hostTerminal';

function read(storage) {
  try {
    const value = JSON.parse(storage.getItem(KEY) || 'null');
    return value && typeof value.termID === 'string' && value.termID !== '' ? value : null;
  } catch {
    return null;
  }
}

function write(storage, value) {
  try {
    if (value === null) storage.removeItem(KEY);
    else storage.setItem(KEY, JSON.stringify(value));
  } catch {
    // Storage refused (private mode, quota): the tab just will not survive a reload.
  }
}

export function makeTabTerminal(storage = globalThis.sessionStorage, win = globalThis.window) {
  let current = null;
  const setOpen = (open) => current && write(storage, { ...read(storage), termID: current, open });
  win?.addEventListener('pagehide', () => setOpen(false));
  // Back from the page cache: the page is open again.
  win?.addEventListener('pageshow', () => setOpen(true));

  return {
    // The termID to join again, or null: none kept, or kept by a page that is still open.
    reusable() {
      const kept = read(storage);
      return kept && kept.open === false ? kept.termID : null;
    },
    // This page now hosts termID.
    hold(termID) {
      current = termID;
      write(storage, { termID, open: true });
    },
    forget() {
      current = null;
      write(storage, null);
    },
  };
}
