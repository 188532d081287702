// A watcher page opened on the link of /1/shareLocal follows the host's
// terminal live and cannot act on it.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import {
  ORIGIN,
  call,
  commandInput,
  eventually,
  executions,
  launchBrowser,
  newPage,
  openHost,
  outputOf,
  run,
  waitRunning,
} from './support.mjs';

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
});

// Opens the share link in a browser context of its own; records every
// request the watcher sends besides loading the page and /1/view.
async function openWatcher(t, termID) {
  const share = await call('/shareLocal', { termID });
  assert.deepEqual(share, { success: true, shareURL: `${ORIGIN}/view/${termID}` });
  const page = await newPage(t, browser);
  const posts = [];
  page.on('request', (req) => {
    const { pathname } = new URL(req.url());
    if (pathname.startsWith('/1/') && pathname !== '/1/view' && pathname !== '/1/connect') posts.push(pathname);
  });
  await page.goto(share.shareURL);
  await page.getByTestId('terminal').waitFor();
  return { page, posts };
}

test('a watcher follows the host typing and output live and cannot type', async (t) => {
  const { page: host, termID } = await openHost(t, browser);
  await run(host, 'echo before');

  const { page: watcher, posts } = await openWatcher(t, termID);
  assert.equal(await watcher.getByTestId('toolbar').count(), 0);
  assert.equal(await executions(watcher).count(), 1);
  assert.equal(await outputOf(executions(watcher).first()), 'before\n');
  assert.equal(await watcher.getByTestId('palette').count(), 0);
  const watcherLine = commandInput(watcher);
  assert.equal(await watcherLine.getAttribute('readonly'), '');

  // The host's line, as typed.
  await host.keyboard.type('echo live');
  await eventually(async () => assert.equal(await watcherLine.inputValue(), 'echo live'));
  await host.keyboard.press('Enter');
  await eventually(async () => {
    assert.equal(await executions(watcher).count(), 2);
    assert.equal(await outputOf(executions(watcher).nth(1)), 'live\n');
    assert.equal(await watcherLine.inputValue(), '');
  });

  // Output of a running program, while it runs; the watcher's keys go nowhere.
  await host.keyboard.type('cat');
  await host.keyboard.press('Enter');
  await waitRunning(host);
  await waitRunning(watcher);
  const cat = executions(watcher).nth(2);
  await host.keyboard.type('streamed');
  await host.keyboard.press('Enter');
  await eventually(async () => assert.equal(await outputOf(cat), 'streamed\nstreamed\n'));
  await watcher.keyboard.type('zzz');
  await watcher.keyboard.press('Enter');
  await watcher.keyboard.press('Control+c');
  await host.keyboard.type('more');
  await host.keyboard.press('Enter');
  await eventually(async () => assert.equal(await outputOf(cat), 'streamed\nstreamed\nmore\nmore\n'));
  assert.equal(await host.getByTestId('command-line').count(), 0, 'cat still runs');
  await host.keyboard.press('Control+c');
  await watcher.getByTestId('command-line').waitFor();

  // Typing, Enter and the history keys on the watcher's line change nothing.
  await watcherLine.click();
  await watcher.keyboard.type('rm -rf x');
  for (const key of ['Enter', 'Tab', 'ArrowUp', 'Control+p']) await watcher.keyboard.press(key);
  assert.equal(await watcherLine.inputValue(), '');

  // The host goes on; the watcher has added nothing to the terminal.
  await run(host, 'echo after');
  await eventually(async () => assert.equal(await outputOf(executions(watcher).nth(3)), 'after\n'));
  assert.equal(await executions(watcher).count(), 4);
  assert.equal(await executions(host).count(), 4);
  assert.deepEqual(posts, []);
});

test('a watcher that joins while a program runs sees its output so far, then the rest', async (t) => {
  const { page: host, termID } = await openHost(t, browser);
  await host.keyboard.type('cat');
  await host.keyboard.press('Enter');
  await waitRunning(host);
  await host.keyboard.type('first');
  await host.keyboard.press('Enter');
  await eventually(async () => assert.equal(await outputOf(executions(host).first()), 'first\nfirst\n'));

  const { page: watcher } = await openWatcher(t, termID);
  const cat = executions(watcher).first();
  assert.equal(await outputOf(cat), 'first\nfirst\n');
  await host.keyboard.type('second');
  await host.keyboard.press('Enter');
  await eventually(async () => assert.equal(await outputOf(cat), 'first\nfirst\nsecond\nsecond\n'));

  await host.keyboard.press('Control+c');
  await eventually(async () => assert.match(await outputOf(cat), /second\n\^C$/));
  assert.equal(await executions(watcher).count(), 1);
});
