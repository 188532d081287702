// Browser end-to-end harness: a real murveld with a throwaway home, and
// Debian's chromium driven by playwright-core. Meant to run inside
// tests/e2e/in-namespace, where port 6624 and the mount table are private.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import { createRequire } from 'node:module';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
export const repoRoot = path.resolve(here, '../../..');

// tests/ has no node_modules of its own; the web client's has playwright-core.
const requireFromWeb = createRequire(path.join(repoRoot, 'web', 'package.json'));
const { chromium } = requireFromWeb('playwright-core');

export const ORIGIN = 'http://127.0.0.1:6624';
export const MURVELD = path.resolve(process.env.MURVELD || path.join(repoRoot, 'build', 'murveld'));
export const OUTPUT_DIR = path.join(repoRoot, 'test-output');

const CHROMIUM_ARGS = [
  '--no-sandbox',
  '--headless',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Retries an assertion until it holds, then returns its value; after the
// timeout the last failure is thrown.
export async function eventually(check, { timeout = 10000, interval = 25 } = {}) {
  const deadline = Date.now() + timeout;
  for (;;) {
    try {
      return await check();
    } catch (err) {
      if (Date.now() > deadline) throw err;
    }
    await sleep(interval);
  }
}

function accountHome() {
  return os.userInfo().homedir || '/root';
}

function shellQuote(s) {
  return `'${s.replaceAll("'", `'\\''`)}'`;
}

// Every daemon binds port 6624, so daemons in one network namespace take
// turns, also across test files that the runner starts in parallel.
function lockPath() {
  let ns = 'default';
  try {
    ns = fs.readlinkSync('/proc/self/ns/net').replace(/\W+/g, '');
  } catch {
    // no /proc: one lock for the machine
  }
  return path.join(os.tmpdir(), `murvel-browser-6624-${ns}.lock`);
}

function alive(pid) {
  try {
    process.kill(pid, 0);
    return true;
  } catch (err) {
    return err.code === 'EPERM';
  }
}

async function acquirePortLock() {
  const file = lockPath();
  let emptySince = null;
  for (;;) {
    try {
      fs.writeFileSync(file, String(process.pid), { flag: 'wx' });
      return () => fs.rmSync(file, { force: true });
    } catch (err) {
      if (err.code !== 'EEXIST') throw err;
    }
    let owner = NaN;
    try {
      owner = Number.parseInt(fs.readFileSync(file, 'utf8'), 10);
    } catch {
      continue;
    }
    if (Number.isNaN(owner)) {
      // Created but not yet written, or left empty by a process that died there.
      emptySince ??= Date.now();
      if (Date.now() - emptySince > 2000) fs.rmSync(file, { force: true });
    } else {
      emptySince = null;
      if (owner !== process.pid && !alive(owner)) fs.rmSync(file, { force: true });
    }
    await sleep(50);
  }
}

// The daemon binds port 6624 of every address and the harness binds a home
// over the account's: anywhere but a private network namespace (one with
// nothing but loopback) that would reach the user's own daemon. Refuse there.
function assertPrivateNetwork() {
  // Links named mvh* join the namespace to test hosts made inside it (tests/support/sshhost).
  const outside = Object.entries(os.networkInterfaces())
    .filter(([name]) => !name.startsWith('mvh'))
    .flatMap(([, addresses]) => addresses)
    .filter((address) => !address.internal);
  if (outside.length > 0) {
    throw new Error('the browser tests run only inside tests/e2e/in-namespace');
  }
}

async function ping() {
  try {
    const res = await fetch(`${ORIGIN}/ping`);
    return res.status === 200 && (await res.text()) === 'pong';
  } catch {
    return false;
  }
}

// Starts murveld with an empty home directory bound over the account's home
// in a mount namespace of its own, and waits until it answers /ping.
// `homeFiles` maps paths relative to the home to their contents.
export async function startDaemon({ homeFiles = {} } = {}) {
  assertPrivateNetwork();
  const release = await acquirePortLock();
  if (await ping()) {
    release();
    throw new Error('something already answers on port 6624 in this namespace');
  }
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'murvel-browser-'));
  const home = path.join(root, 'home');
  fs.mkdirSync(home);
  for (const [rel, content] of Object.entries(homeFiles)) {
    fs.mkdirSync(path.dirname(path.join(home, rel)), { recursive: true });
    fs.writeFileSync(path.join(home, rel), content);
  }

  // The daemon's folder is seen through a path outside the home: a checkout under the home would
  // vanish behind the throwaway one.
  const binDir = path.join(root, 'bin');
  fs.mkdirSync(binDir);
  const executable = path.resolve(MURVELD);
  const script =
    `mount --bind ${shellQuote(path.dirname(executable))} ${shellQuote(binDir)}` +
    ` && mount --bind ${shellQuote(home)} ${shellQuote(accountHome())}` +
    ` && cd / && exec ${shellQuote(path.join(binDir, path.basename(executable)))}`;
  const out = fs.openSync(path.join(root, 'stdout'), 'w');
  const err = fs.openSync(path.join(root, 'stderr'), 'w');
  const child = spawn('unshare', ['--mount', '--', 'sh', '-c', script], {
    stdio: ['ignore', out, err],
  });
  fs.closeSync(out);
  fs.closeSync(err);
  const exited = new Promise((resolve) => child.once('exit', resolve));
  let running = true;
  exited.then(() => {
    running = false;
  });

  let stopped = false;
  const removeAll = () => fs.rmSync(root, { recursive: true, force: true });
  // Last resort when the test process goes down without its teardown.
  const onExit = () => {
    if (running) child.kill('SIGKILL');
    removeAll();
    release();
  };
  process.once('exit', onExit);

  const daemon = {
    home,
    stderr: () => fs.readFileSync(path.join(root, 'stderr'), 'utf8'),
    log() {
      const dir = path.join(home, '.murvel');
      const file = fs.existsSync(dir) && fs.readdirSync(dir).find((f) => f.endsWith('.log'));
      return file ? fs.readFileSync(path.join(dir, file), 'utf8') : '';
    },
    async stop() {
      if (stopped) return;
      stopped = true;
      process.removeListener('exit', onExit);
      if (running) child.kill('SIGKILL');
      await exited;
      removeAll();
      release();
    },
  };

  const deadline = Date.now() + 10000;
  while (!(await ping())) {
    if (!running || Date.now() > deadline) {
      const detail = daemon.stderr();
      await daemon.stop();
      throw new Error(`murveld (${MURVELD}) did not answer /ping; stderr: ${detail}`);
    }
    await sleep(20);
  }
  return daemon;
}

// Debian's chromium, headless, with a fresh profile and home of its own.
export async function launchBrowser() {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'murvel-chromium-'));
  const browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: CHROMIUM_ARGS,
    env: { ...process.env, HOME: home },
  });
  const close = browser.close.bind(browser);
  browser.close = async () => {
    try {
      await close();
    } finally {
      fs.rmSync(home, { recursive: true, force: true });
    }
  };
  return browser;
}

// A fresh browser context with a page that records uncaught page errors; the
// test fails at teardown when there were any.
export async function newPage(t, browser) {
  const context = await browser.newContext({ viewport: { width: 1000, height: 700 } });
  context.setDefaultTimeout(10000);
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (err) => errors.push(err));
  t.after(async () => {
    await context.close().catch(() => {});
    assert.deepEqual(errors.map(String), [], 'uncaught errors in the page');
  });
  return page;
}

// Records the session messages that reach a page over its websocket.
export function recordMessages(page) {
  const messages = [];
  const socket = new Promise((resolve) => {
    page.once('websocket', (ws) => {
      ws.on('framereceived', ({ payload }) => {
        try {
          messages.push(JSON.parse(payload));
        } catch {
          // not a session message
        }
      });
      resolve(ws);
    });
  });
  return { messages, socket };
}

// Lets the page handle what it has received and draw it.
export function settle(page) {
  return page.evaluate(
    () => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))),
  );
}

// A fresh daemon and a host page on /va/ showing its first command line.
// Gives the page, the daemon, the termID the page opened its websocket for
// and the messages received on it.
export async function openHost(t, browser, daemonOptions) {
  // Hooks run in the order added: the page closes before its daemon stops.
  const page = await newPage(t, browser);
  const daemon = await startDaemon(daemonOptions);
  t.after(() => daemon.stop());
  const { messages, socket } = recordMessages(page);
  await page.goto(`${ORIGIN}/va/`);
  await page.getByTestId('command-input').waitFor();
  // The page focuses its command line at first display; keys typed before that would be lost.
  await page.waitForFunction(() => document.activeElement?.id === 'command-input');
  const termID = new URL((await socket).url()).searchParams.get('termID');
  return { page, daemon, termID, messages };
}

// Posts JSON to a /1/ route of the daemon, as the page's own client does.
export async function call(route, body) {
  const res = await fetch(`${ORIGIN}/1${route}`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify(body),
  });
  return res.json();
}

export const executions = (page) => page.getByTestId('execution');
export const commandInput = (page) => page.getByTestId('command-input');

// Output as the user sees it in the page's text (carriage returns dropped).
export async function outputOf(execution) {
  const out = execution.getByTestId('execution-output');
  if ((await out.count()) === 0) return '';
  return (await out.textContent()).replaceAll('\r', '');
}

export async function hasFocus(page) {
  return page.evaluate(() => document.activeElement?.id === 'command-input');
}

// Types a line into the focused command line and submits it; waits until the
// command has finished and a new, empty command line has the focus. Gives
// the new execution.
export async function run(page, line) {
  const before = await executions(page).count();
  await eventually(async () => assert.ok(await hasFocus(page), 'the command line has the focus'));
  await page.keyboard.type(line);
  await page.keyboard.press('Enter');
  await page.waitForFunction(
    (n) =>
      document.querySelectorAll('[data-testid="execution"]').length === n &&
      document.getElementById('command-input')?.value === '' &&
      document.activeElement?.id === 'command-input',
    before + 1,
  );
  return executions(page).nth(before);
}

// Waits until the page shows no command line: a command is running.
export async function waitRunning(page) {
  await page.getByTestId('command-line').waitFor({ state: 'detached' });
}

export function screenshotPath(name) {
  fs.mkdirSync(OUTPUT_DIR, { recursive: true });
  return path.join(OUTPUT_DIR, name);
}
