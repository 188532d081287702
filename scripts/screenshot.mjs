// Takes docs/screenshot.png for the README: a fresh daemon, a few command lines in the host page
// of headless Chromium. Run through scripts/screenshot (inside a private network namespace).
import path from 'node:path';
import {
  launchBrowser,
  repoRoot,
  run,
  startDaemon,
} from '../tests/e2e/browser/support.mjs';

const out = process.argv[2] || path.join(repoRoot, 'docs', 'screenshot.png');
const daemon = await startDaemon({
  homeFiles: {
    'demo/notes.txt': 'murvel runs your command lines in real terminals\nand shows them in the browser\n',
    'demo/colours.sh': "for c in 31 32 33 34 35 36; do printf '\\033[%sm%s\\033[0m ' $c colour$c; done; echo\n",
  },
});
const browser = await launchBrowser();
try {
  const context = await browser.newContext({ viewport: { width: 900, height: 190 } });
  const page = await context.newPage();
  await page.goto('http://127.0.0.1:6624/va/');
  await page.waitForFunction(() => document.activeElement?.id === 'command-input');
  for (const line of ['cd demo', 'ls -l', 'cat notes.txt', 'sh colours.sh']) await run(page, line);
  await page.screenshot({ path: out });
  console.log(`wrote ${out}`);
} finally {
  await browser.close();
  await daemon.stop();
}
