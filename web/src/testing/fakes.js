// Stand-ins for the daemon's HTTP side and the websocket, for tests.
import { vi } from 'vitest';

// A fetch that answers each /1/ path with a queued or default reply and
// records every request. A reply is { status, body } with body text, or a
// value to be sent as JSON.
export function makeFakeFetch(replies = {}) {
  const requests = [];
  const fetch = vi.fn(async (path, options) => {
    const body = options.body === '' || options.body === undefined ? undefined : JSON.parse(options.body);
    requests.push({ path, options, body });
    let reply = replies[path];
    if (typeof reply === 'function') reply = await reply(body);
    if (Array.isArray(reply)) reply = reply.length > 1 ? reply.shift() : reply[0];
    if (reply === undefined) reply = { body: { success: true } };
    const text = typeof reply.body === 'string' ? reply.body : JSON.stringify(reply.body);
    return { status: reply.status || 200, text: async () => text };
  });
  fetch.requests = requests;
  fetch.bodiesTo = (path) => requests.filter((r) => r.path === path).map((r) => r.body);
  return fetch;
}

export class FakeSocket {
  static instances = [];

  constructor(url) {
    this.url = url;
    FakeSocket.instances.push(this);
  }

  receive(message) {
    this.onmessage({ data: typeof message === 'string' ? message : JSON.stringify(message) });
  }

  close() {
    this.onclose({});
  }
}

export const prompt = (value) => [{ value, fg: '#fff', bg: '#333' }];

export const hostMetadata = {
  termID: 'term-1',
  dir: '/home/me',
  nextExecID: 'exec-1',
  hostname: 'box',
  env: {},
  share: { publicLink: false, githubRepoID: 0 },
};
