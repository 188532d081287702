// A host page that is reloaded joins its terminal again: earlier executions,
// a program still running (its output and keys), the prompt and the line being
// typed. A new tab, or a terminal that has exited, gets a new terminal.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import {
  ORIGIN,
  call,
  commandInput,
  eventually,
  executions,
  hasFocus,
  launchBrowser,
  openHost,
  outputOf,
  recordMessages,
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

// Reloads the page and gives the termID its new websocket joined.
async function reload(page) {
  const { socket } = recordMessages(page);
  await page.reload();
  await page.getByTestId('terminal').waitFor();
  return new URL((await socket).url()).searchParams.get('termID');
}

test('a reload during a command keeps the terminal: the execution, its end, and keys to the next program', async (t) => {
  const { page, termID } = await openHost(t, browser);
  await run(page, 'echo before');
  await page.keyboard.type('sleep 2; echo done');
  await page.keyboard.press('Enter');
  await waitRunning(page);

  assert.equal(await reload(page), termID);
  assert.equal(await executions(page).count(), 2);
  assert.equal(await outputOf(executions(page).first()), 'before\n');
  assert.equal(await page.getByTestId('command-line').count(), 0, 'the command still runs');
  await eventually(async () => assert.equal(await outputOf(executions(page).nth(1)), 'done\n'), { timeout: 15000 });
  await page.getByTestId('command-line').waitFor();
  await eventually(async () => assert.ok(await hasFocus(page)));

  await page.keyboard.type('cat');
  await page.keyboard.press('Enter');
  await waitRunning(page);
  assert.equal(await reload(page), termID);
  const cat = executions(page).nth(2);
  assert.equal(await page.getByTestId('command-line').count(), 0, 'cat still runs');
  await page.keyboard.type('hello');
  await page.keyboard.press('Enter');
  await eventually(async () => assert.equal(await outputOf(cat), 'hello\nhello\n'));
  await page.keyboard.press('Control+c');
  await page.getByTestId('command-line').waitFor();
  assert.match(await outputOf(cat), /\^C$/);
  assert.equal(await outputOf(await run(page, 'echo after')), 'after\n');
});

test('a reload keeps the prompt and the line being typed', async (t) => {
  const { page, termID } = await openHost(t, browser);
  await run(page, 'cd /tmp');
  const promptOf = () => page.getByTestId('command-line').getByTestId('prompt').textContent();
  const prompt = await promptOf();
  assert.match(prompt, /tmp/);
  await page.keyboard.type('echo half');
  // The daemon holds the line once the page has sent it.
  await eventually(async () => assert.equal((await call('/view', { termID })).currentInput, 'echo half'));
  assert.equal(await reload(page), termID);
  await eventually(async () => assert.equal(await commandInput(page).inputValue(), 'echo half'));
  assert.equal(await promptOf(), prompt);
  await eventually(async () => assert.ok(await hasFocus(page)));
  await page.keyboard.type(' done');
  await page.keyboard.press('Enter');
  await eventually(async () => assert.equal(await outputOf(executions(page).nth(1)), 'half done\n'));
});

test('a new tab, a tab opened from the host page and a terminal that exited get new terminals', async (t) => {
  const { page, termID } = await openHost(t, browser);
  await run(page, 'echo mine');

  // A second tab of the same browser.
  const other = await page.context().newPage();
  const { socket: otherSocket } = recordMessages(other);
  await other.goto(`${ORIGIN}/va/`);
  await other.getByTestId('command-input').waitFor();
  assert.notEqual(new URL((await otherSocket).url()).searchParams.get('termID'), termID);
  assert.equal(await executions(other).count(), 0);
  await other.close();

  // A tab opened by the page starts with a copy of its session storage, like a duplicated tab.
  const [popup] = await Promise.all([page.waitForEvent('popup'), page.evaluate(() => window.open('/va/'))]);
  await popup.getByTestId('command-input').waitFor();
  assert.equal(await executions(popup).count(), 0);
  await run(popup, 'echo popup');
  const mine = await call('/view', { termID });
  assert.deepEqual(mine.executionHistory.map((e) => e.cmd), ['echo mine']);
  await popup.close();

  // The original tab still has its own terminal after a reload.
  assert.equal(await reload(page), termID);
  assert.equal(await outputOf(executions(page).first()), 'mine\n');

  await page.keyboard.type('exit');
  await page.keyboard.press('Enter');
  await page.getByTestId('exited').waitFor();
  const fresh = await reload(page);
  assert.notEqual(fresh, termID);
  await commandInput(page).waitFor();
  assert.equal(await executions(page).count(), 0);
  assert.equal(await reload(page), fresh);
});
