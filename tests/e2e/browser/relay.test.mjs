// A terminal shared through a running murvel-relay and watched in Chromium on its share link:
// earlier output at once, the next command live, no typing, the daemon's viewer list, and the
// notice once sharing stops.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';
import {
  call,
  commandInput,
  eventually,
  executions,
  launchBrowser,
  openHost,
  outputOf,
  repoRoot,
  run,
  screenshotPath,
} from './support.mjs';

const RELAY = path.resolve(process.env.MURVEL_RELAY || path.join(repoRoot, 'build', 'murvel-relay'));
const PORT = 8443;
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

const portOpen = () =>
  new Promise((resolve) => {
    const socket = net.connect(PORT, '127.0.0.1', () => socket.end(() => resolve(true)));
    socket.on('error', () => resolve(false));
  });

// The relay with a certificate made for this run, which the daemon trusts alone.
async function startRelay() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'murvel-browser-relay-'));
  const key = path.join(dir, 'key.pem');
  const cert = path.join(dir, 'cert.pem');
  execFileSync('openssl', [
    'req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes',
    '-keyout', key, '-out', cert, '-days', '1', '-subj', '/CN=murvel browser test relay',
    '-addext', 'subjectAltName=DNS:localhost,IP:127.0.0.1',
  ], { stdio: 'ignore' });
  const config = path.join(dir, 'relay.toml');
  fs.writeFileSync(config, `listen = "127.0.0.1"\nport = ${PORT}\npublicURL = "https://localhost:${PORT}"\n` +
    `dataDir = "${dir}/data"\n[tls]\ncert = "${cert}"\nkey = "${key}"\n`);
  const child = spawn(RELAY, ['--config', config], { stdio: ['ignore', 'ignore', fs.openSync(path.join(dir, 'log'), 'w')] });
  for (const deadline = Date.now() + 10000; !(await portOpen());) {
    if (Date.now() > deadline) throw new Error('murvel-relay did not start: ' + fs.readFileSync(path.join(dir, 'log'), 'utf8'));
    await sleep(20);
  }
  return {
    caFile: cert,
    hostPort: `localhost:${PORT}`,
    stop() {
      child.kill('SIGKILL');
      fs.rmSync(dir, { recursive: true, force: true });
    },
  };
}

let browser;
let relay;
before(async () => {
  browser = await launchBrowser();
  relay = await startRelay();
  process.env.SSL_CERT_FILE = relay.caFile;
  process.env.SSL_CERT_DIR = '/nonexistent';
});
after(async () => {
  await browser?.close();
  relay?.stop();
});

const viewerLists = (messages) => messages.filter((m) => m.type === 'viewerList').map((m) => m.viewers);

test('a share link shows the terminal live and read only until sharing stops', async (t) => {
  const { page: host, termID, messages } = await openHost(t, browser, {
    homeFiles: { '.murvel/config.toml': `murvelHost = "${relay.hostPort}"\n[environment]\n` },
  });
  const signup = await call('/signup', { username: 'ann', email: 'ann@example.test', passwd: 'long enough pw' });
  assert.equal(signup.success, true, JSON.stringify(signup));
  await run(host, 'echo earlier');

  const audiences = await call('/shareAudiences', {});
  assert.deepEqual(audiences.audiences, [{ label: 'Anyone with the link', value: { publicLink: true } }]);
  const share = await call('/startSharing', { termID, audience: audiences.audiences[0].value });
  assert.equal(share.success, true, JSON.stringify(share));
  assert.match(share.shareURL, new RegExp(`^https://${relay.hostPort}/view/[0-9a-f]{40}$`));

  const context = await browser.newContext({ ignoreHTTPSErrors: true, viewport: { width: 1000, height: 700 } });
  t.after(() => context.close().catch(() => {}));
  const viewer = await context.newPage();
  const sent = [];
  viewer.on('request', (req) => {
    const { pathname } = new URL(req.url());
    if (pathname.startsWith('/1/') && pathname !== '/1/view' && pathname !== '/1/connect') sent.push(pathname);
  });
  await viewer.goto(share.shareURL);
  await viewer.getByTestId('terminal').waitFor();
  await eventually(async () => assert.equal(await outputOf(executions(viewer).first()), 'earlier\n'));
  await eventually(() => assert.deepEqual(viewerLists(messages).at(-1), [{ anonymous: true }]));

  await run(host, 'echo live');
  await eventually(async () => {
    assert.equal(await executions(viewer).count(), 2);
    assert.equal(await outputOf(executions(viewer).nth(1)), 'live\n');
  });

  // Read only: the line takes no keys and the page asks the relay for nothing but the view.
  assert.equal(await commandInput(viewer).getAttribute('readonly'), '');
  await commandInput(viewer).click({ force: true });
  await viewer.keyboard.type('echo from viewer\n');
  await sleep(300);
  assert.deepEqual(sent, []);
  assert.equal(await executions(host).count(), 2);
  await viewer.screenshot({ path: screenshotPath('relay-viewer.png') });

  assert.deepEqual(await call('/stopSharing', { termID }), { sharing: false });
  await viewer.getByText('this terminal is no longer being shared.').waitFor();
  await viewer.screenshot({ path: screenshotPath('relay-viewer-stopped.png') });
});

test('the daemon hears one viewer come and go', async (t) => {
  const { termID, messages } = await openHost(t, browser, {
    homeFiles: { '.murvel/config.toml': `murvelHost = "${relay.hostPort}"\n[environment]\n` },
  });
  const signup = await call('/signup', { username: 'bob', email: 'bob@example.test', passwd: 'long enough pw' });
  assert.equal(signup.success, true, JSON.stringify(signup));
  const share = await call('/startSharing', { termID, audience: { publicLink: true, githubRepoID: 0 } });
  assert.equal(share.success, true, JSON.stringify(share));
  await eventually(() => assert.deepEqual(viewerLists(messages).at(-1), []));

  const context = await browser.newContext({ ignoreHTTPSErrors: true });
  const viewer = await context.newPage();
  await viewer.goto(share.shareURL);
  await viewer.getByTestId('terminal').waitFor();
  await eventually(() => assert.deepEqual(viewerLists(messages).at(-1), [{ anonymous: true }]));
  await context.close();
  await eventually(() => assert.deepEqual(viewerLists(messages).at(-1), []));
});
