// The toolbar of the host page, without any cloud: sharing by local link with a
// watcher in a second browser context, stopping it, a reload during a share,
// and the settings dialog of a daemon that is signed in nowhere.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import {
  ORIGIN,
  call,
  eventually,
  executions,
  launchBrowser,
  newPage,
  openHost,
  outputOf,
  run,
  screenshotPath,
} from './support.mjs';

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
});

const shot = (page, name) => page.screenshot({ path: screenshotPath(`toolbar-${name}.png`) });

test('share by local link: the link copied, a watcher following, then stopped', async (t) => {
  const { page: host, termID } = await openHost(t, browser);
  await host.context().grantPermissions(['clipboard-read', 'clipboard-write'], { origin: ORIGIN });
  const shareButton = host.getByTestId('share-button');
  assert.equal(await shareButton.textContent(), 'share');
  await shot(host, 'not-sharing');

  // No account: the sign-in dialog, which offers the local network instead.
  await shareButton.click();
  await host.getByText('Sign in with GitHub').waitFor();
  await shot(host, 'authenticating');
  await host.getByText('Share on my network instead').click();
  const dialog = host.getByTestId('share-audiences');
  await dialog.getByText('Who has permission to view the link to this terminal?').waitFor();
  assert.deepEqual(await dialog.getByRole('radio').count(), 1);
  await shot(host, 'selecting-audience');
  await dialog.getByText('People on my network (local link)').click();

  const link = `${ORIGIN}/view/${termID}`;
  const field = host.getByTestId('share-url');
  await eventually(async () => assert.equal(await field.inputValue(), link));
  await host.getByText('(copied)').waitFor();
  assert.equal(await host.evaluate(() => navigator.clipboard.readText()), link);
  assert.equal(await host.evaluate(() => window.getSelection().toString() || document.activeElement.value.slice(
    document.activeElement.selectionStart, document.activeElement.selectionEnd)), link);
  assert.equal(await host.getByTestId('verbose-sharing').getByText(/^Sharing/).count(), 0, 'no heading for a local link');
  assert.equal(await shareButton.textContent(), 'sharing');
  await shot(host, 'verbose-sharing');

  // A colleague opens the link in a browser of their own.
  const watcher = await newPage(t, browser);
  await watcher.goto(link);
  await watcher.getByTestId('terminal').waitFor();
  for (const id of ['toolbar', 'share-button', 'settings-button']) assert.equal(await watcher.getByTestId(id).count(), 0);

  // A click elsewhere folds the panel to its concise form.
  await host.getByTestId('terminal').click();
  await host.getByTestId('concise-sharing').waitFor();
  assert.equal(await host.getByTestId('concise-sharing').textContent(), 'stop sharing');
  await shot(host, 'sharing');

  await run(host, 'echo shared');
  await eventually(async () => assert.equal(await outputOf(executions(watcher).first()), 'shared\n'));

  await host.getByText('stop sharing').click();
  await eventually(async () => assert.equal(await shareButton.textContent(), 'share'));
  assert.equal(await host.getByTestId('toolbar-hud').count(), 0);
  await watcher.getByText('this terminal is no longer being shared.').waitFor();
  // And the link no longer opens the terminal.
  const again = await fetch(link);
  assert.notEqual(again.status, 200);
});

test('a reload during a local-link share shows "sharing", and it can still be stopped', async (t) => {
  const { page: host, termID } = await openHost(t, browser);
  await host.getByTestId('share-button').click();
  await host.getByText('Share on my network instead').click();
  await host.getByText('People on my network (local link)').click();
  await host.getByTestId('share-url').waitFor();
  assert.deepEqual((await call('/view', { termID })).terminalMetadata.share, { publicLink: false, githubRepoID: 0, localLink: true });
  await host.reload();
  await host.getByTestId('terminal').waitFor();
  assert.equal(await host.getByTestId('share-button').textContent(), 'sharing');
  await host.getByText('stop sharing').click();
  await eventually(async () => assert.equal(await host.getByTestId('share-button').textContent(), 'share'));
  assert.deepEqual((await call('/view', { termID })).terminalMetadata.share, { publicLink: false, githubRepoID: 0 });
  await host.reload();
  await host.getByTestId('terminal').waitFor();
  assert.equal(await host.getByTestId('share-button').textContent(), 'share');
});

test('dismissing the dialogs: the sign-in dialog by "Cancel", the audience dialog by a click outside', async (t) => {
  const { page: host } = await openHost(t, browser);
  const shareButton = host.getByTestId('share-button');
  await shareButton.click();
  // A click on the layer does not close the sign-in dialog.
  await host.mouse.click(5, 300);
  await host.getByText('Sign in with GitHub').waitFor();
  await host.getByText('Cancel').click();
  assert.equal(await host.getByTestId('auth-form').count(), 0);
  assert.equal(await shareButton.textContent(), 'share');

  await shareButton.click();
  await host.getByText('Share on my network instead').click();
  await host.getByTestId('share-audiences').waitFor();
  await host.mouse.click(5, 300);
  assert.equal(await host.getByTestId('share-audiences').count(), 0);
  assert.equal(await shareButton.textContent(), 'share');
});

test('the settings dialog of a daemon signed in nowhere', async (t) => {
  const { page: host } = await openHost(t, browser);
  const gear = host.getByTestId('settings-button');
  assert.equal(await gear.textContent(), '\u2699\uFE0E');
  await gear.click();
  const dialog = host.getByTestId('settings');
  await dialog.getByText('Settings').waitFor();
  await dialog.getByText('Not logged in to murvel.').waitFor();
  await shot(host, 'settings-signed-out');
  // Without a cloud the log-in form shows the daemon's error.
  await dialog.getByText('Log in').click();
  await dialog.getByLabel('Username or email:').fill('ann');
  await dialog.getByLabel('Password:').fill('pw');
  await dialog.getByTestId('login-submit').click();
  await eventually(async () => assert.notEqual(await dialog.getByTestId('form-error').textContent(), ''));
  await host.mouse.click(5, 300);
  assert.equal(await host.getByTestId('settings').count(), 0);
});
