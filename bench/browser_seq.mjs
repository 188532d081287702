// Browser benchmark: time from Enter on `seq 1 200000` in the host page to the
// last line of its output being on the screen, against the built daemon in
// headless chromium. Not a test; it prints its figures.
//
//   MURVELD=build/murveld tests/e2e/in-namespace node bench/browser_seq.mjs [runs]
import { ORIGIN, launchBrowser, startDaemon } from '../tests/e2e/browser/support.mjs';

const COUNT = 200000;
const runs = Number.parseInt(process.argv[2] ?? '1', 10);

async function once(browser) {
  const daemon = await startDaemon();
  const context = await browser.newContext({ viewport: { width: 1000, height: 700 } });
  try {
    const page = await context.newPage();
    // Arrival times of the output updates, on this process's clock.
    const updates = [];
    page.on('websocket', (ws) =>
      ws.on('framereceived', ({ payload }) => {
        if (payload.includes('"cmdUpdate"')) updates.push({ at: Date.now(), size: payload.length });
      }),
    );
    // When the page's thread took each output update: the drawing's share is what follows the last.
    await page.addInitScript(() => {
      const Native = window.WebSocket;
      window.WebSocket = class extends Native {
        constructor(...args) {
          super(...args);
          this.addEventListener('message', (event) => {
            if (typeof event.data === 'string' && event.data.includes('"cmdUpdate"')) window.lastUpdateAt = performance.now();
          });
        }
      };
    });
    await page.goto(`${ORIGIN}/va/`);
    await page.getByTestId('command-input').waitFor();
    await page.waitForFunction(() => document.activeElement?.id === 'command-input');
    await page.keyboard.type(`seq 1 ${COUNT}`);
    await page.evaluate(() => {
      window.enterAt = null;
      window.addEventListener(
        'keydown',
        (e) => {
          if (e.key === 'Enter' && window.enterAt === null) window.enterAt = performance.now();
        },
        true,
      );
    });
    const pressedAt = Date.now();
    await page.keyboard.press('Enter');
    // Checked at every frame: the last output block ends with the last number
    // and lies within the window.
    const shown = await page.waitForFunction(
      (last) => {
        const outs = document.querySelectorAll('[data-testid="execution-output"]');
        const out = outs[outs.length - 1];
        // The output may be drawn in several pieces: its last two hold the end.
        const text = out && [...out.childNodes].slice(-2).map((n) => n.textContent).join('');
        if (!text || !text.replaceAll('\r', '').endsWith(`\n${last}\n`)) return false;
        const box = out.getBoundingClientRect();
        if (box.bottom > window.innerHeight + 1 || box.bottom < 0) return false;
        return performance.now() - window.enterAt;
      },
      COUNT,
      { polling: 'raf', timeout: 600000 },
    );
    const toScreen = await shown.jsonValue();
    await page.getByTestId('command-input').waitFor();
    const [finished, taken] = await page.evaluate(() => [performance.now() - window.enterAt, window.lastUpdateAt - window.enterAt]);
    const bytes = updates.reduce((n, u) => n + u.size, 0);
    const lastUpdate = updates.length ? updates[updates.length - 1].at - pressedAt : NaN;
    return { toScreen, finished, lastUpdate, taken, updates: updates.length, bytes };
  } finally {
    await context.close();
    await daemon.stop();
  }
}

const browser = await launchBrowser();
try {
  for (let i = 0; i < runs; i++) {
    const r = await once(browser);
    console.log(
      `seq 1 ${COUNT}: last line on screen ${(r.toScreen / 1000).toFixed(2)} s after Enter ` +
        `(last output update received at ${(r.lastUpdate / 1000).toFixed(2)} s, taken by the page at ` +
        `${(r.taken / 1000).toFixed(2)} s, ` +
        `command line back at ${(r.finished / 1000).toFixed(2)} s; ` +
        `${r.updates} output updates, ${(r.bytes / 1e6).toFixed(1)} MB of messages)`,
    );
  }
} finally {
  await browser.close();
}
