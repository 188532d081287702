// The terminal's state machine: modes, the list of executions and the prompt
// for the next line, driven by the session messages and the host's own
// submissions. Output itself lives in each execution (see Execution.jsx).

export const Mode = Object.freeze({
  ready: 'ready',
  awaitStart: 'awaitStart',
  running: 'running',
  exited: 'exited',
  stoppedSharing: 'stoppedSharing',
});

export const Visibility = Object.freeze({
  Visible: 'Visible',
  PromptCleared: 'PromptCleared',
  AllCleared: 'AllCleared',
});

export function initTerminal({ metadata, firstPrompt, initialHistory, host }) {
  const history = (initialHistory || []).map((item) => ({ ...item, visibility: Visibility.Visible }));
  // A host that joins its terminal again (after a reload) while a program runs types into that
  // program, not into a command line.
  const running = Boolean(host) && history.length > 0 && history[history.length - 1].running === true;
  return {
    host: Boolean(host),
    mode: running ? Mode.running : Mode.ready,
    history,
    nextExecID: metadata.nextExecID,
    prompt: firstPrompt || [],
    runError: null,
    // The line the host submitted last, for a start that sends no cmdStart (exit).
    submitted: null,
    // Lines of a multi-line paste still to run, one after the other.
    queued: [],
  };
}

const messageHandlers = {
  cmdStart(state, msg) {
    const next = { ...state, mode: Mode.running, runError: null };
    // A watcher may already hold this execution from its /1/view reply.
    if (state.history.some((item) => item.execID === msg.execID)) return next;
    const item = {
      execID: msg.execID,
      cmd: msg.cmd,
      prompt: msg.prompt,
      output: '',
      finished: false,
      visibility: Visibility.Visible,
    };
    return { ...next, history: [...state.history, item] };
  },

  cmdUpdate(state, msg) {
    if (msg.cleared !== true) return state;
    return {
      ...state,
      history: state.history.map((item) => {
        const visibility =
          item.execID === msg.execID ? Visibility.PromptCleared : Visibility.AllCleared;
        return item.visibility === visibility ? item : { ...item, visibility };
      }),
    };
  },

  cmdFinish(state, msg) {
    return {
      ...state,
      mode: Mode.ready,
      nextExecID: msg.nextExecID,
      prompt: msg.prompt,
      history: state.history.map((item) =>
        item.execID === msg.execID && !item.finished ? { ...item, finished: true, exitCode: msg.exitCode } : item,
      ),
    };
  },

  exitSession(state, msg) {
    const next = { ...state, mode: Mode.exited };
    // exit sends no cmdStart: the host keeps the line it submitted on the screen.
    const known = state.history.some((item) => item.execID === msg.execID);
    if (state.mode !== Mode.awaitStart || typeof state.submitted !== 'string' || known) return next;
    const item = {
      execID: msg.execID,
      cmd: state.submitted,
      prompt: state.prompt,
      output: '',
      finished: true,
      visibility: Visibility.Visible,
    };
    return { ...next, history: [...state.history, item] };
  },

  stopSharing(state) {
    return state.host ? state : { ...state, mode: Mode.stoppedSharing };
  },
};

export function terminalReducer(state, action) {
  switch (action.type) {
    case 'message': {
      const handler = messageHandlers[action.message.type];
      return handler ? handler(state, action.message) : state;
    }
    case 'submit':
      if (state.mode !== Mode.ready) return state;
      return { ...state, mode: Mode.awaitStart, runError: null, submitted: action.cmd ?? null };
    case 'runRefused':
      // The daemon refused the line and no cmdStart will come: give the line back, run no more.
      if (state.mode !== Mode.awaitStart) return state;
      return { ...state, mode: Mode.ready, runError: action.error, queued: [] };
    case 'queue':
      return { ...state, queued: action.lines.filter((line) => line.trim() !== '') };
    case 'dequeue':
      return { ...state, queued: state.queued.slice(1) };
    default:
      return state;
  }
}

// Whether the command line (prompt and editor) is shown.
export const showsCommandLine = (mode) => mode === Mode.ready || mode === Mode.awaitStart;
