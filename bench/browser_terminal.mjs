// Browser benchmark of the terminal blocks, against the built daemon in
// headless chromium: seq 1 200000 and 20 MB of coloured output until the command line is back,
// keystroke-to-echo latency in cat, and the tab's JavaScript heap and DOM
// nodes after each. Not a test; it prints its figures.
//
//   MURVELD=build/murveld tests/e2e/in-namespace node bench/browser_terminal.mjs
import { ORIGIN, launchBrowser, startDaemon } from '../tests/e2e/browser/support.mjs';

const COLOURED =
  "sh -c 'yes \"$(printf \"\\033[01;34mdirectory\\033[0m  \\033[01;32mprogram\\033[0m  \\033[31mfile.txt\\033[0m plain\")\" | head -c 20000000; echo'";
// The coloured line is 68 bytes with its line break.
const COLOURED_LINES = Math.ceil(20000000 / 68);
const KEYS = 40;

// The tab's heap after a collection, and its DOM nodes.
async function memory(page) {
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('HeapProfiler.collectGarbage');
  await cdp.send('Performance.enable').catch(() => {});
  const { usedSize } = await cdp.send('Runtime.getHeapUsage');
  const { metrics } = await cdp.send('Performance.getMetrics').catch(() => ({ metrics: [] }));
  await cdp.detach();
  const nodes = metrics.find((m) => m.name === 'Nodes')?.value;
  return `heap ${(usedSize / 1e6).toFixed(1)} MB${nodes ? `, ${nodes} DOM nodes` : ''}`;
}

// The command line is back and no block is still drawing its output (a block
// shows a live part until its emulator has taken in everything).
async function ready(page) {
  await page.waitForFunction(
    () =>
      document.getElementById('command-input') &&
      document.activeElement?.id === 'command-input' &&
      !document.querySelector('.output-piece.live'),
    null,
    { polling: 'raf', timeout: 600000 },
  );
}

// `ending`: how the output's last line ends, once all of it is drawn.
async function timed(page, line, ending) {
  await page.keyboard.type(line);
  await page.evaluate(() => {
    window.enterAt = null;
    window.addEventListener('keydown', (e) => {
      if (e.key === 'Enter' && window.enterAt === null) window.enterAt = performance.now();
    }, true);
  });
  await page.keyboard.press('Enter');
  await page.getByTestId('command-line').waitFor({ state: 'detached' });
  await ready(page);
  // The command line may be back before the block has drawn what it took in.
  await page.waitForFunction(
    (end) => {
      const outs = document.querySelectorAll('[data-testid="execution-output"]');
      return outs.length > 0 && outs[outs.length - 1].lastElementChild?.textContent.endsWith(end);
    },
    ending,
    { polling: 'raf', timeout: 600000 },
  );
  // Two frames: the last output is laid out.
  const ms = await page.evaluate(
    () => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(() => resolve(performance.now() - window.enterAt)))),
  );
  return ms;
}

async function echoLatency(page) {
  await page.keyboard.type('cat');
  await page.keyboard.press('Enter');
  await page.getByTestId('command-line').waitFor({ state: 'detached' });
  await page.waitForTimeout(300);
  await page.evaluate(() => {
    window.typedAt = 0;
    window.addEventListener('keydown', () => (window.typedAt = performance.now()), true);
  });
  const times = [];
  for (let i = 1; i <= KEYS; i++) {
    await page.keyboard.press('q');
    const ms = await page.waitForFunction(
      (n) => {
        const outs = document.querySelectorAll('[data-testid="execution-output"]');
        const text = outs.length ? outs[outs.length - 1].textContent : '';
        return (text.match(/q/g) || []).length >= n && performance.now() - window.typedAt;
      },
      i,
      { polling: 'raf', timeout: 10000 },
    );
    times.push(await ms.jsonValue());
  }
  await page.keyboard.press('Enter');
  await page.keyboard.press('Control+c');
  times.sort((a, b) => a - b);
  return { median: times[Math.floor(times.length / 2)], worst: times[times.length - 1] };
}

const browser = await launchBrowser();
const daemon = await startDaemon();
try {
  const context = await browser.newContext({ viewport: { width: 1000, height: 700 } });
  const page = await context.newPage();
  await page.goto(`${ORIGIN}/va/`);
  await ready(page);
  console.log(`empty page: ${await memory(page)}`);
  const fresh = await echoLatency(page);
  await ready(page);
  console.log(`keystroke to echo in cat on a fresh page: median ${fresh.median.toFixed(1)} ms, worst ${fresh.worst.toFixed(1)} ms`);
  const seq = await timed(page, 'seq 1 200000', '\n200000\n');
  console.log(`seq 1 200000: command line back and drawn ${(seq / 1000).toFixed(2)} s after Enter; ${await memory(page)}`);
  // 20,000,000 bytes end 44 bytes into a line, after "program" and two spaces.
  const ms = await timed(page, COLOURED, 'program  \n');
  // The daemon may leave out part of the output for a page that falls behind: the lines drawn tell.
  const lines = await page.evaluate(() => {
    const outs = document.querySelectorAll('[data-testid="execution-output"]');
    return (outs[outs.length - 1].textContent.match(/\n/g) || []).length;
  });
  console.log(
    `20 MB of coloured output: command line back and drawn ${(ms / 1000).toFixed(2)} s after Enter, ` +
      `${lines} lines of ${COLOURED_LINES}; ${await memory(page)}`,
  );
  const latency = await echoLatency(page);
  console.log(
    `keystroke to echo in cat below that output: median ${latency.median.toFixed(1)} ms, worst ${latency.worst.toFixed(1)} ms over ${KEYS} keys; ${await memory(page)}`,
  );
  await context.close();
} finally {
  await daemon.stop();
  await browser.close();
}
