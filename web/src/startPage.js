import { URL } from './api/URL.js';

// An execution that no program runs for any more is over, also when the daemon never marks it
// finished (a builtin, or a message printed in its place).
const settled = (item) => (item.running === false && item.finished !== true ? { ...item, finished: true } : item);

// The page's values from a /1/view reply.
export const fromView = (reply, host) => ({
  host,
  metadata: reply.terminalMetadata,
  firstPrompt: reply.currentPrompt || [],
  firstInput: typeof reply.currentInput === 'string' ? reply.currentInput : '',
  initialHistory: (reply.executionHistory || []).map(settled),
});

// The host page of this tab's terminal again after a reload, or null when the
// daemon no longer has it (exited, or the daemon started again).
async function rejoinHost(api, tab) {
  const termID = tab.reusable();
  if (!termID) return null;
  let reply = null;
  try {
    reply = await api.rejoin(termID);
  } catch {
    reply = null;
  }
  if (!reply) {
    tab.forget();
    return null;
  }
  console.log('[host] rejoined terminal:', reply.terminalMetadata);
  tab.hold(termID);
  return fromView(reply, true);
}

// Decides what this page is from its path and starts it: the host of a
// terminal at exactly /va/ (the tab's own one after a reload, else a new one),
// or a watcher at /view/<termID>. Gives the page's values, or null when the
// page has no terminal to show.
export async function startPage(api, pathname, tab = null) {
  if (pathname === '/va/') {
    const again = tab && (await rejoinHost(api, tab));
    if (again) return again;
    const reply = await api.init();
    console.log('[host] setting metadata:', reply.metadata);
    tab?.hold(reply.metadata.termID);
    return {
      host: true,
      metadata: reply.metadata,
      firstPrompt: reply.firstPrompt || [],
      firstInput: '',
      initialHistory: [],
    };
  }
  const view = URL.view.parse(pathname);
  if (!view || view.termID === '') return null;
  const reply = await api.initView(view.termID);
  if (!reply || !reply.terminalMetadata) return null;
  console.log('[view] setting metadata:', reply.terminalMetadata);
  return fromView(reply, false);
}
