// The host page at /va/ against a real daemon: command lines, the prompt,
// completions, history, programs that read keys, clearing and exit.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import {
  commandInput,
  eventually,
  executions,
  hasFocus,
  launchBrowser,
  openHost,
  outputOf,
  run,
  settle,
  screenshotPath,
  waitRunning,
} from './support.mjs';

const promptText = (locator) => locator.getByTestId('prompt').first().textContent();
const currentPrompt = (page) => promptText(page.getByTestId('command-line'));
const inputValue = (page) => commandInput(page).inputValue();

async function completionRows(page) {
  const rows = page.getByTestId('completion-row');
  const out = [];
  for (let i = 0; i < (await rows.count()); i++) {
    out.push({
      text: await rows.nth(i).innerText(),
      selected: (await rows.nth(i).getAttribute('aria-selected')) === 'true',
    });
  }
  return out;
}

describe('host page', () => {
  let browser;
  before(async () => {
    browser = await launchBrowser();
  });
  after(async () => {
    await browser?.close();
  });

  test('a new host page shows the first prompt and an empty command line with the focus', async (t) => {
    const { page, termID } = await openHost(t, browser);
    assert.match(termID, /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    assert.equal(await page.title(), 'murvel α12');
    await page.getByTestId('toolbar').waitFor({ state: 'attached' });
    assert.equal(await executions(page).count(), 0);
    assert.equal(await currentPrompt(page), '\u00a0~');
    assert.equal(await inputValue(page), '');
    await eventually(async () => assert.ok(await hasFocus(page)));
  });

  test('command lines show their output under them, then a new prompt; cd changes the prompt', async (t) => {
    const { page } = await openHost(t, browser);

    const echo = await run(page, 'echo hello');
    assert.equal(await outputOf(echo), 'hello\n');
    // The palette after the command text shows only under the mouse.
    assert.equal(await echo.getByTestId('execution-prompt').innerText(), '\u00a0~echo hello');
    const line = await echo.getByTestId('execution-prompt').boundingBox();
    const out = await echo.getByTestId('execution-output').boundingBox();
    const next = await page.getByTestId('command-line').boundingBox();
    assert.ok(line.y < out.y && out.y < next.y, 'prompt line, then output, then the new command line');

    const cd = await run(page, 'cd /tmp');
    assert.equal(await outputOf(cd), '');
    assert.equal(await currentPrompt(page), '\u00a0/tmp');
    // Each line keeps the prompt it was started under.
    assert.equal(await promptText(cd), '\u00a0~');

    const pwd = await run(page, 'pwd');
    assert.equal(await outputOf(pwd), '/tmp\n');
    assert.equal(await promptText(pwd), '\u00a0/tmp');

    const missing = await run(page, 'cd /no/such/dir');
    assert.match(await outputOf(missing), /\S/, 'a failed cd says why');
    assert.equal(await currentPrompt(page), '\u00a0/tmp');

    await run(page, 'ls -d /usr /bin');
    await page.screenshot({ path: screenshotPath('browser-host.png'), fullPage: true });
  });

  test('Tab applies the selected path completion', async (t) => {
    const { page } = await openHost(t, browser, { homeFiles: { 'projects-alpha/readme': 'x\n' } });

    await page.keyboard.type('ls proj');
    await eventually(async () =>
      assert.deepEqual(await completionRows(page), [{ text: 'projects-alpha/', selected: true }]),
    );
    await page.keyboard.press('Tab');
    assert.equal(await inputValue(page), 'ls projects-alpha/');
    assert.ok(await hasFocus(page), 'Tab keeps the focus on the command line');

    // A directory lists its entries.
    await eventually(async () =>
      assert.deepEqual(await completionRows(page), [{ text: 'projects-alpha/readme', selected: true }]),
    );
    await page.keyboard.press('Tab');
    assert.equal(await inputValue(page), 'ls projects-alpha/readme');

    await page.keyboard.press('Escape');
    await eventually(async () => assert.equal(await page.getByTestId('completions').count(), 0));
    await page.keyboard.press('Tab');
    assert.equal(await inputValue(page), 'ls projects-alpha/readme', 'Tab after Escape changes nothing');

    await page.keyboard.press('Enter');
    await eventually(async () => assert.equal(await outputOf(executions(page).first()), 'projects-alpha/readme\n'));
  });

  test('Up and Down browse the command lines run on the page; with completions shown they move the selection', async (t) => {
    const { page, messages } = await openHost(t, browser);
    await run(page, 'echo one');
    await run(page, 'echo two');

    const steps = [
      ['ArrowUp', 'echo two'],
      ['ArrowUp', 'echo one'],
      ['ArrowUp', 'echo one'],
      ['ArrowDown', 'echo two'],
      ['ArrowDown', ''],
      ['Control+p', 'echo two'],
    ];
    for (const [key, line] of steps) {
      messages.length = 0;
      await page.keyboard.press(key);
      assert.equal(await inputValue(page), line, `after ${key}`);
      // The completions of the line taken from history arrive, but no list is shown
      // while browsing; back on the empty line the list empties.
      await eventually(() => assert.ok(messages.some((m) => m.type === 'inputUpdate' && m.cmd === line)));
      await settle(page);
      assert.equal(await page.getByTestId('completions').count(), 0, `after ${key}`);
    }
    assert.ok(
      messages.find((m) => m.type === 'inputUpdate' && m.cmd === 'echo two').historyCompletions.length > 0,
    );

    await page.keyboard.press('Enter');
    await eventually(async () => assert.equal(await executions(page).count(), 3));
    await eventually(async () => assert.equal(await outputOf(executions(page).nth(2)), 'two\n'));
    await eventually(async () => assert.ok(await hasFocus(page)));

    // Typed text with history completions: the arrows move through the list.
    await page.keyboard.type('echo');
    let rows;
    await eventually(async () => {
      rows = await completionRows(page);
      // Newest first; both ran within one second, so their order is not fixed.
      assert.deepEqual(rows.map((r) => r.text).sort(), ['echo one', 'echo two']);
      assert.ok(rows[0].selected);
    });
    await page.keyboard.press('ArrowUp');
    assert.ok((await completionRows(page))[0].selected, 'Up on the first row keeps it');
    await page.keyboard.press('ArrowDown');
    assert.deepEqual(
      (await completionRows(page)).map((r) => r.selected),
      rows.map((_, i) => i === 1),
    );
    assert.equal(await inputValue(page), 'echo');
    await page.keyboard.press('Tab');
    assert.equal(await inputValue(page), rows[1].text);
  });

  test('a running program receives the typed keys in order and ends on Control-C', async (t) => {
    const { page } = await openHost(t, browser);
    await page.keyboard.type('cat');
    await page.keyboard.press('Enter');
    await waitRunning(page);
    const cat = executions(page).first();

    await page.keyboard.type('the quick brown fox, 42!');
    await page.keyboard.press('Enter');
    await eventually(async () =>
      assert.equal(await outputOf(cat), 'the quick brown fox, 42!\nthe quick brown fox, 42!\n'),
    );

    // Backspace edits the line before the program reads it.
    await page.keyboard.type('abx');
    await page.keyboard.press('Backspace');
    await page.keyboard.type('c');
    await page.keyboard.press('Enter');
    await eventually(async () => assert.match(await outputOf(cat), /\nabc\n$/));

    // Keys that send nothing (a modifier alone, the browser's paste with nothing to paste) leave the program running.
    await page.keyboard.press('Shift');
    await page.keyboard.press('Control+v');
    await page.keyboard.press('Control+c');
    await page.getByTestId('command-line').waitFor();
    await eventually(async () => assert.ok(await hasFocus(page)));
    assert.equal(await inputValue(page), '', 'keys typed into the program stay out of the next line');
    assert.match(await outputOf(cat), /\^C$/);

    const after = await run(page, 'echo after');
    assert.equal(await outputOf(after), 'after\n');
  });

  for (const clearer of ['clear', "printf '\\033[2J'"]) {
    test(`${clearer} hides the earlier executions`, async (t) => {
      const { page } = await openHost(t, browser);
      const first = await run(page, 'echo one');
      const second = await run(page, 'echo two');
      const clearing = await run(page, clearer);

      for (const earlier of [first, second]) {
        assert.equal(await earlier.getByTestId('execution-prompt').count(), 0);
        assert.equal(await earlier.getByTestId('execution-output').count(), 0);
      }
      assert.equal(await clearing.getByTestId('execution-prompt').count(), 0);

      const later = await run(page, 'echo three');
      assert.equal(await outputOf(later), 'three\n');
      assert.match(await later.getByTestId('execution-prompt').innerText(), /echo three/);
    });
  }

  test('exit ends the terminal with "exited."', async (t) => {
    const { page } = await openHost(t, browser);
    await run(page, 'echo still here');
    await page.keyboard.type('exit');
    await page.keyboard.press('Enter');

    await page.getByTestId('exited').waitFor();
    assert.equal(await page.getByTestId('exited').innerText(), 'exited.');
    assert.equal(await page.getByTestId('command-line').count(), 0);
    const exit = executions(page).nth(1);
    assert.equal(await exit.getByTestId('execution-prompt').innerText(), '\u00a0~exit');
    assert.equal(await exit.getByTestId('execution-output').count(), 0);
    assert.equal(await outputOf(executions(page).first()), 'still here\n');
  });
});
