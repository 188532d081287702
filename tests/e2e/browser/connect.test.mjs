// connect in the host page: a second host (sshd in namespaces of its own, started by the
// sshhost tool beside the daemon), a command line run there, its prompt, and exit back home.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { MURVELD, launchBrowser, openHost, outputOf, repoRoot, run, screenshotPath } from './support.mjs';

const SSHHOST = [path.join(path.dirname(MURVELD), 'sshhost'), path.join(repoRoot, 'build', 'sshhost')].find((p) =>
  fs.existsSync(p),
);

// Starts a test host known as `name` to the daemon whose home is `home`; stopped by the test's end.
async function startHost(t, home, name) {
  const child = spawn(SSHHOST, [home, name], { stdio: ['pipe', 'pipe', 'inherit'] });
  const exited = new Promise((resolve) => child.once('exit', resolve));
  t.after(async () => {
    child.stdin.end();
    await exited;
  });
  let text = '';
  for await (const chunk of child.stdout) {
    text += chunk;
    if (text.includes('\n')) break;
  }
  assert.ok(text.includes('\n'), `sshhost did not start ${name}`);
  return JSON.parse(text);
}

const segments = (locator) => locator.getByTestId('prompt').first().locator('.prompt-segment');
const currentSegments = (page) => segments(page.getByTestId('command-line'));

describe('connect', () => {
  let browser;
  before(async () => {
    browser = await launchBrowser();
  });
  after(async () => {
    await browser?.close();
  });

  test('runs command lines on the remote host until exit', async (t) => {
    const { page, daemon } = await openHost(t, browser);
    page.context().setDefaultTimeout(60000);
    const host = await startHost(t, daemon.home, 'remotehost');

    const connected = await run(page, 'connect remotehost');
    assert.equal(await outputOf(connected), 'connected to remotehost', daemon.log());
    // The prompt names the remote host in its own colour.
    const hostSegment = currentSegments(page).first();
    assert.equal(await hostSegment.textContent(), 'remotehost');
    assert.equal(await hostSegment.evaluate((el) => getComputedStyle(el).backgroundColor), 'rgb(255, 194, 115)');

    const marker = await run(page, `cat ${host.marker}`);
    assert.equal((await outputOf(marker)).trimEnd(), host.markerText.trimEnd());
    const hostname = await run(page, 'hostname');
    assert.equal((await outputOf(hostname)).trim(), 'remotehost');
    await page.screenshot({ path: screenshotPath('connect-remote.png') });

    const exit = await run(page, 'exit');
    assert.equal(await outputOf(exit), 'closed connection');
    assert.notEqual(await currentSegments(page).first().textContent(), 'remotehost');
    // Home again: the marker is not here.
    const local = await run(page, `cat ${host.marker}`);
    assert.match(await outputOf(local), /No such file/);
  });
});
