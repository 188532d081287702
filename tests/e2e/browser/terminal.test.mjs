// Blocks that behave as a terminal against a real daemon: colours, carriage
// returns, keys and text for running programs, the window's size, full-screen
// programs, pasting several lines and long lines.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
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
  screenshotPath,
  startDaemon,
  waitRunning,
} from './support.mjs';

// The computed colour of the first element in `execution` whose text is `text`.
async function colourOf(execution, text) {
  return execution.getByTestId('execution-output').locator('span:not(.output-piece)', { hasText: text }).first()
    .evaluate((el) => getComputedStyle(el).color);
}

const isRed = (colour) => {
  const [r, g, b] = colour.match(/\d+/g).map(Number);
  return r > 150 && g < 110 && b < 110;
};

const lastExecution = (page) => executions(page).last();
const lastOutput = (page) => outputOf(lastExecution(page));

// Starts a program and waits until its block is running and takes keys.
async function start(page, line) {
  await page.keyboard.type(line);
  await page.keyboard.press('Enter');
  await waitRunning(page);
  await page.getByTestId('program-input').waitFor();
}

async function finished(page) {
  await page.getByTestId('command-line').waitFor();
  await eventually(async () => assert.equal(await commandInput(page).inputValue(), ''));
}

describe('terminal blocks', () => {
  let browser;
  before(async () => {
    browser = await launchBrowser();
  });
  after(async () => {
    await browser?.close();
  });

  test('colour shows live, after a reload and for a late watcher', async (t) => {
    const { page, termID } = await openHost(t, browser);
    const red = await run(page, "printf '\\033[31mred\\033[0m plain\\n'");
    assert.equal(await outputOf(red), 'red plain\n');
    assert.ok(isRed(await colourOf(red, 'red')), 'red text is red');

    assert.equal((await call('/shareLocal', { termID })).success, true);
    const watcher = await newPage(t, browser);
    await watcher.goto(`${ORIGIN}/view/${termID}`);
    await watcher.getByTestId('execution').first().waitFor();
    assert.ok(isRed(await colourOf(executions(watcher).first(), 'red')), 'red for a late watcher');

    await page.reload();
    // A reload opens a new terminal; the old one is still there to watch.
    await watcher.reload();
    await watcher.getByTestId('execution').first().waitFor();
    assert.ok(isRed(await colourOf(executions(watcher).first(), 'red')), 'red after a reload');
  });

  test('a progress line drawn with carriage returns ends as one line; failures show their status', async (t) => {
    const { page } = await openHost(t, browser);
    const progress = await run(page, "sh -c 'for i in 10 50 100; do printf \"\\r$i%%\"; sleep 0.05; done; echo'");
    assert.equal(await outputOf(progress), '100%\n');
    await page.screenshot({ path: screenshotPath('progress.png') });
    const failed = await run(page, 'false');
    assert.equal(await failed.getByTestId('exit-status').textContent(), 'exit status 1');
  });

  test('cat gets accented letters, other scripts and emoji, and Control-D ends it', async (t) => {
    const { page } = await openHost(t, browser);
    await start(page, 'cat');
    await page.keyboard.type('é日🙂');
    await page.keyboard.press('Enter');
    await eventually(async () => assert.equal(await lastOutput(page), 'é日🙂\né日🙂\n'));
    await page.keyboard.press('Control+D');
    await finished(page);
  });

  test('python3 gets ArrowUp for its history, Tab and Control-D', async (t) => {
    const { page } = await openHost(t, browser);
    await start(page, '/usr/bin/python3 -q');
    await eventually(async () => assert.match(await lastOutput(page), />>> $/m));
    await page.keyboard.type('6*7');
    await page.keyboard.press('Enter');
    await eventually(async () => assert.match(await lastOutput(page), /^42$/m));
    await page.keyboard.press('ArrowUp');
    await page.keyboard.type('+1');
    await page.keyboard.press('Enter');
    await eventually(async () => assert.match(await lastOutput(page), /^43$/m));
    // Tab completes a name.
    await page.keyboard.type('pri');
    await page.keyboard.press('Tab');
    await page.keyboard.type('"tab")');
    await page.keyboard.press('Enter');
    await eventually(async () => assert.match(await lastOutput(page), /^tab$/m));
    await page.keyboard.press('Control+D');
    await finished(page);
  });

  test('stty size matches the page and follows a window resize', async (t) => {
    const { page } = await openHost(t, browser);
    const size = async () => (await outputOf(await run(page, 'stty size'))).trim().split(' ').map(Number);
    const [rows, cols] = await size();
    assert.equal(rows, Math.floor(700 / 15));
    assert.ok(cols > 80 && cols < 200, `${cols} columns in a 1000 pixel window`);
    await page.setViewportSize({ width: 600, height: 400 });
    await eventually(async () => {
      const [r, c] = await size();
      assert.equal(r, Math.floor(400 / 15));
      assert.ok(c < cols);
    });
  });

  test('vim edits a file in a grid and leaves a note; less pages and quits', async (t) => {
    const { page, daemon } = await openHost(t, browser);
    await start(page, 'vim -u NONE -i NONE notes.txt');
    await page.getByTestId('full-screen').waitFor();
    await page.keyboard.type('ihello');
    await page.keyboard.press('Escape');
    await eventually(async () => assert.match(await page.getByTestId('full-screen').textContent(), /hello/));
    await page.screenshot({ path: screenshotPath('vim.png') });
    await page.keyboard.type(':wq');
    await page.keyboard.press('Enter');
    await finished(page);
    assert.equal(await page.getByTestId('full-screen').count(), 0);
    assert.match(await lastOutput(page), /\[full screen closed\]/);
    const { readFileSync } = await import('node:fs');
    assert.equal(readFileSync(`${daemon.home}/notes.txt`, 'utf8'), 'hello\n');

    await start(page, 'sh -c "seq 1 500 | less"');
    await eventually(async () => assert.match(await page.getByTestId('full-screen').textContent(), /^1$/m));
    await page.keyboard.press(' ');
    await eventually(async () => {
      const grid = await page.getByTestId('full-screen').textContent();
      assert.doesNotMatch(grid, /^1$/m);
      assert.match(grid, /^60$/m);
    });
    await page.keyboard.press('q');
    await finished(page);
  });

  test('a pasted block of three lines runs three commands after one confirmation', async (t) => {
    const { page } = await openHost(t, browser);
    await page.evaluate(() => {
      const data = new DataTransfer();
      data.setData('text/plain', 'echo one\necho two\necho three\n');
      document.getElementById('command-input').dispatchEvent(
        new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true }),
      );
    });
    assert.equal(await page.getByTestId('paste-lines').textContent(), 'echo one\necho two\necho three');
    await page.keyboard.press('Enter');
    await eventually(async () => assert.equal(await executions(page).count(), 3));
    await finished(page);
    await eventually(async () => {
      const outs = [];
      for (let i = 0; i < 3; i++) outs.push(await outputOf(executions(page).nth(i)));
      assert.deepEqual(outs, ['one\n', 'two\n', 'three\n']);
    });
  });

  test('a 3000-character line wraps at the window with no horizontal scrollbar', async (t) => {
    const { page } = await openHost(t, browser);
    const long = await run(page, "sh -c 'head -c 3000 /dev/zero | tr \"\\\\0\" x; echo'");
    assert.equal(await outputOf(long), `${'x'.repeat(3000)}\n`);
    const overflow = await page.evaluate(() => {
      const app = document.getElementById('app');
      return app.scrollWidth - app.clientWidth;
    });
    assert.ok(overflow <= 0, `the page is ${overflow} pixels too wide`);
    const box = await long.getByTestId('execution-output').boundingBox();
    assert.ok(box.height >= 15 * 20, 'the line takes many rows');
  });

  test('a long coloured output keeps its colours wherever the view is, with few nodes away from it', async (t) => {
    const { page } = await openHost(t, browser);
    const lines = 6000;
    const block = await run(page, `sh -c 'i=0; while [ $i -lt ${lines} ]; do printf "\\033[31mred\\033[0m $i\\n"; i=$((i+1)); done'`);
    const pieces = block.locator('.output-piece');
    // Pieces with a span of their own draw their colours.
    const styled = () => pieces.evaluateAll((all) => all.map((p, i) => (p.querySelector('span') ? i : -1)).filter((i) => i >= 0));
    await eventually(async () => assert.equal((await outputOf(block)).split('\n').length, lines + 1));
    const count = await pieces.count();
    assert.ok(count > 10, `${count} pieces`);
    for (const where of ['top', 'middle', 'bottom']) {
      await page.evaluate((to) => {
        const app = document.getElementById('app');
        app.scrollTop = { top: 0, middle: app.scrollHeight / 2, bottom: app.scrollHeight }[to];
      }, where);
      // The text at the middle of the window turns red, and most pieces stay plain text.
      await eventually(async () => {
        const colour = await page.evaluate(() => {
          const el = document.elementFromPoint(10, window.innerHeight / 2);
          return el ? getComputedStyle(el).color : '';
        });
        assert.ok(isRed(colour), `${where}: the text in view is ${colour}`);
      });
      const now = await styled();
      assert.ok(now.length > 0 && now.length < count / 2, `${where}: styled pieces ${now} of ${count}`);
    }
  });

  test('Control-C on the command line clears it', async (t) => {
    const { page } = await openHost(t, browser);
    await page.keyboard.type('echo "never run');
    await page.keyboard.press('Control+C');
    assert.equal(await commandInput(page).inputValue(), '');
  });

  test('the view stays where the user scrolled while output arrives, and follows it from the bottom', async (t) => {
    const { page } = await openHost(t, browser);
    await run(page, 'seq 1 300');
    const scrollTop = () => page.evaluate(() => document.getElementById('app').scrollTop);
    assert.ok((await scrollTop()) > 0, 'at the bottom after a long output');
    await page.keyboard.type("sh -c 'sleep 0.5; seq 1 200'");
    await page.keyboard.press('Enter');
    await waitRunning(page);
    await page.evaluate(() => {
      const app = document.getElementById('app');
      app.scrollTop = 0;
      app.dispatchEvent(new Event('scroll'));
    });
    await finished(page);
    assert.equal(await outputOf(lastExecution(page)), Array.from({ length: 200 }, (_, i) => `${i + 1}\n`).join(''));
    assert.equal(await scrollTop(), 0, 'the view stayed where the user put it');
    await run(page, 'seq 1 100');
    const atBottom = await page.evaluate(() => {
      const app = document.getElementById('app');
      return app.scrollHeight - app.scrollTop - app.clientHeight < 20;
    });
    assert.ok(atBottom, 'a new command line brings the view back to the bottom');
  });

  test('when the daemon restarts the page says so, retries, and offers a new terminal', async (t) => {
    const { page, daemon } = await openHost(t, browser);
    await run(page, 'echo before');
    await daemon.stop();
    await page.getByTestId('disconnected').waitFor();
    assert.match(await page.getByTestId('disconnected').textContent(), /keys typed now are not sent/);
    const again = await startDaemon();
    t.after(() => again.stop());
    await page.getByText('open a new terminal').waitFor({ timeout: 20000 });
    await page.getByText('open a new terminal').click();
    await page.waitForFunction(() => document.activeElement?.id === 'command-input');
    assert.equal(await executions(page).count(), 0);
  });

  test('lines with shell syntax print what a shell prints', async (t) => {
    const { page } = await openHost(t, browser);
    await run(page, 'mkdir sx');
    await run(page, 'cd sx');
    await run(page, 'touch a.txt b.txt c.md');
    assert.equal(await outputOf(await run(page, 'ls | wc -l')), '3\n');
    assert.equal(await outputOf(await run(page, 'echo a > f && cat f')), 'a\n');
    assert.match(await outputOf(await run(page, 'ls *.txt')), /^a\.txt\s+b\.txt\n$/);
    assert.equal(await outputOf(await run(page, 'export A=1; echo $A')), '1\n');
  });
});
