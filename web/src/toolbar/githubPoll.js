// Asks the daemon once a second whether the GitHub sign-in begun in the
// user's browser has finished, until it has, `stop()` is called or the time
// limit has passed. Gives { reply }, { timedOut: true } or { stopped: true }.
export const POLL_LIMIT_MS = 5 * 60 * 1000;

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

export function pollGitHubUser(api, { wait = sleep, now = Date.now, limitMs = POLL_LIMIT_MS } = {}) {
  let stopped = false;
  const done = (async () => {
    const deadline = now() + limitMs;
    for (;;) {
      if (stopped) return { stopped: true };
      let reply = null;
      try {
        reply = await api.call('/checkGitHubUserReady');
      } catch {
        // The daemon did not answer this time; the page says so elsewhere.
      }
      if (stopped) return { stopped: true };
      if (reply && reply.success === true) return { reply };
      if (now() >= deadline) return { timedOut: true };
      await wait(1000);
    }
  })();
  return {
    done,
    stop() {
      stopped = true;
    },
  };
}
