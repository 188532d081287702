import { URL } from './api/URL.js';

// Decides what this page is from its path and starts it: the host of a new
// terminal at exactly /va/, or a watcher at /view/<termID>. Gives the page's
// values, or null when the page has no terminal to show.
export async function startPage(api, pathname) {
  if (pathname === '/va/') {
    const reply = await api.init();
    console.log('[host] setting metadata:', reply.metadata);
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
  return {
    host: false,
    metadata: reply.terminalMetadata,
    firstPrompt: reply.currentPrompt || [],
    firstInput: typeof reply.currentInput === 'string' ? reply.currentInput : '',
    initialHistory: reply.executionHistory || [],
  };
}
