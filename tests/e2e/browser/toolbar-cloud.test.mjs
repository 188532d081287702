// The toolbar against a cloud service: GitHub sign-in for an existing account and
// for a new one, sharing publicly with a live viewer list, and the settings
// dialog's user and log-out.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { call, eventually, launchBrowser, openHost, screenshotPath } from './support.mjs';
import { startCloud } from './toolbar-cloud.mjs';

const user = { id: 'u1', username: 'ann', email: 'ann@example.test' };

let browser;
let cloud;
before(async () => {
  browser = await launchBrowser();
  cloud = await startCloud();
  // The daemon inherits these: it trusts this run's cloud certificate and nothing else.
  process.env.SSL_CERT_FILE = cloud.caFile;
  process.env.SSL_CERT_DIR = '/nonexistent';
});
after(async () => {
  await browser?.close();
  await cloud?.stop();
});

const withCloud = () => ({
  homeFiles: { '.murvel/config.toml': `murvelHost = "${cloud.hostPort}"\n[environment]\n` },
});

const shot = (page, name) => page.screenshot({ path: screenshotPath(`toolbar-${name}.png`) });

test('a new account through GitHub: the form, the account, then log-out', async (t) => {
  const prefill = { username: 'ann-gh', email: 'ann@gh.test', githubID: 77 };
  let checks = 0;
  cloud.answer('/oauth/github/check', () =>
    ++checks < 2
      ? { body: { success: false, error: 'not yet' } }
      : { body: { success: true, accountState: 'GithubOnly', prefill } },
  );
  cloud.answer('/api/signup', { body: { success: true, token: 'tok-new-1', user: { id: 'u7', username: 'ann-new', email: 'ann@gh.test' } } });
  cloud.answer('/api/logout', { body: { success: true } });
  const { page: host } = await openHost(t, browser, withCloud());

  await host.getByTestId('share-button').click();
  await host.getByText('Sign in with GitHub').click();
  const form = host.getByTestId('complete-signup');
  await form.waitFor({ timeout: 15000 });
  assert.equal(await form.getByLabel('Username:').inputValue(), 'ann-gh');
  assert.equal(await form.getByLabel('Email:').inputValue(), 'ann@gh.test');
  assert.equal(await form.getByLabel('Password').inputValue(), '');
  await shot(host, 'complete-signup');
  await form.getByLabel('Username:').fill('ann-new');
  await form.getByLabel('Password').fill('pw-9');
  await form.getByText('Finish account creation').click();
  await form.waitFor({ state: 'detached' });
  const signup = cloud.requests.filter((r) => r.path === '/api/signup').map((r) => JSON.parse(r.body));
  assert.deepEqual(signup, [{ username: 'ann-new', email: 'ann@gh.test', passwd: 'pw-9', githubID: 77 }]);

  // Signed in now: the audience dialog opens; close it and look at the settings.
  await host.getByTestId('share-audiences').waitFor();
  await host.mouse.click(5, 300);
  await host.getByTestId('settings-button').click();
  const settings = host.getByTestId('settings');
  await eventually(async () => assert.equal(await settings.getByTestId('user-line').textContent(), 'murvel server user: ann-new (logout)'));
  await shot(host, 'settings-signed-in');
  await settings.getByText('(logout)').click();
  await settings.getByText('Not logged in to murvel.').waitFor();
  assert.equal((await call('/currentUser')).authenticated, false);
});

test('an existing account through GitHub, a public share and its viewers', async (t) => {
  cloud.answer('/oauth/github/check', { body: { success: true, accountState: 'Complete', token: 'tok-1', user } });
  const audiences = [
    { label: 'Anyone with the link', value: { publicLink: true, githubRepoID: 0 } },
    { label: 'ann/proj', value: { publicLink: false, githubRepoID: 42 } },
  ];
  cloud.answer('/api/audiences', { body: { audiences } });
  cloud.answer('/api/share', { body: { success: true, shareURL: 'https://cloud.test/s/abc' } });
  const { page: host, termID } = await openHost(t, browser, withCloud());

  await host.getByTestId('share-button').click();
  await host.getByText('Sign in with GitHub').click();
  const dialog = host.getByTestId('share-audiences');
  await dialog.getByText('Anyone with the link').waitFor({ timeout: 15000 });
  assert.deepEqual(await dialog.locator('label').allTextContents(), [
    'People on my network (local link)',
    'Anyone with the link',
    'ann/proj',
  ]);
  await dialog.getByText('Anyone with the link').click();
  const verbose = host.getByTestId('verbose-sharing');
  await verbose.getByText('Sharing with anyone on the internet with this link:').waitFor();
  assert.equal(await host.getByTestId('share-url').inputValue(), 'https://cloud.test/s/abc');
  await verbose.getByText('(copied)').waitFor();
  await shot(host, 'verbose-sharing-public');

  await host.getByTestId('terminal').click();
  const concise = host.getByTestId('concise-sharing');
  assert.equal(await concise.getByTestId('sharing-line').textContent(), 'Sharing publicly (link)');
  await eventually(() => assert.ok(cloud.sockets().some((p) => p.startsWith(`/api/share-conn?termID=${termID}`))));
  cloud.sendText(JSON.stringify({ type: 'viewerList', viewers: [{ anonymous: true }, { anonymous: false, githubUser: { login: 'bob' } }] }));
  await eventually(async () => assert.equal(await concise.getByTestId('viewer-count').textContent(), '2 viewers:'));
  assert.deepEqual(await concise.getByTestId('viewer').allTextContents(), ['anonymous', 'bob']);
  await shot(host, 'sharing-public');

  await concise.getByText('(link)').click();
  await host.getByTestId('verbose-sharing').waitFor();
  await host.getByText('stop sharing').click();
  await eventually(async () => assert.equal(await host.getByTestId('share-button').textContent(), 'share'));
});
