// Labels saved through the palette of a past command line come back as
// completions of later typing.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { commandInput, eventually, hasFocus, launchBrowser, openHost, outputOf, run } from './support.mjs';

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
});

test('a label saved in the palette comes back as a completion', async (t) => {
  const { page } = await openHost(t, browser);
  const labelled = await run(page, 'echo hi there');
  const add = labelled.getByTestId('palette-add');

  await page.mouse.move(900, 650);
  assert.equal(await add.isVisible(), false, 'the palette shows only under the mouse');
  await labelled.hover();
  await add.waitFor({ state: 'visible' });
  await add.click();

  const field = labelled.getByTestId('palette-input');
  await eventually(async () => assert.ok(await field.evaluate((el) => el === document.activeElement)));
  await page.keyboard.type('say hi');
  assert.equal(await field.inputValue(), 'say hi');
  assert.equal(await commandInput(page).inputValue(), '', 'typing into the palette leaves the command line alone');

  const saved = page.waitForResponse((res) => res.url().endsWith('/1/saveLabel'));
  await labelled.getByTestId('palette-save').click();
  assert.deepEqual(await (await saved).json(), { success: true });
  await add.waitFor({ state: 'visible' });
  assert.equal(await field.count(), 0);

  // A plain click on output gives the focus back to the command line.
  await labelled.getByTestId('execution-output').click();
  await eventually(async () => assert.ok(await hasFocus(page)));

  // "hi" is in both the label and the command run: one row, the labelled one.
  await page.keyboard.type('hi');
  const rows = page.getByTestId('completion-row');
  await eventually(async () => {
    assert.equal(await rows.count(), 1);
    assert.equal(await rows.first().innerText(), 'say hi\necho hi there');
    assert.equal(await rows.first().getAttribute('aria-selected'), 'true');
  });
  await page.keyboard.press('Tab');
  assert.equal(await commandInput(page).inputValue(), 'echo hi there');

  // The whole line matches no label: the plain history entry.
  await eventually(async () => assert.equal(await rows.first().innerText(), 'echo hi there'));

  // The label alone finds the command too.
  await commandInput(page).fill('say');
  await eventually(async () => assert.equal(await rows.first().innerText(), 'say hi\necho hi there'));
  await page.keyboard.press('Tab');
  const again = await run(page, ''); // submits the completed line
  assert.equal(await outputOf(again), 'hi there\n');
});
