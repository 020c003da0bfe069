// Drives the system chromium, headless, through the web file interface as a person would:
// log in, open folders, follow links to files, upload through the page's form, and look at a
// folder with a hostile file name. Prints one line per check; exits 1 at the first failure.
//
// Usage: node browser_test.mjs CONFIG.json
// CONFIG: { baseUrl, user, password, profileDir, screenshot, folder, folderName, files: [{ name,
//           base64 }], hostileName, upload: { name, base64 } }

import { readFileSync } from 'node:fs';
import { chromium } from 'playwright-core';

const config = JSON.parse(readFileSync(process.argv[2], 'utf8'));

function check(condition, what) {
  if (!condition) throw new Error(`check failed: ${what}`);
  console.log(`ok - ${what}`);
}

function sameBytes(buffer, base64) {
  return Buffer.compare(buffer, Buffer.from(base64, 'base64')) === 0;
}

const context = await chromium.launchPersistentContext(config.profileDir, {
  executablePath: '/usr/bin/chromium',
  headless: true,
  args: [
    '--headless',
    '--no-sandbox',
    '--disable-gpu',
    '--disable-background-networking',
    '--disable-component-update',
    '--no-first-run',
  ],
  ignoreHTTPSErrors: true,
  httpCredentials: { username: config.user, password: config.password },
  acceptDownloads: true,
  viewport: { width: 1000, height: 700 },
});

try {
  const page = context.pages()[0] ?? (await context.newPage());
  const dialogs = [];
  page.on('dialog', async (dialog) => {
    dialogs.push(dialog.message());
    await dialog.dismiss();
  });

  // Log in through the Basic challenge and open the top folder.
  const top = await page.goto(config.baseUrl + '/');
  check(top.status() === 200, 'the top folder opens after the login');
  check((await page.locator('input[name=uploadfile]').count()) === 1, 'the page has the upload form');

  // The hostile name shows as text and runs nothing.
  const hostile = page.getByRole('link', { name: config.hostileName, exact: true });
  check((await hostile.count()) === 1, 'a hostile file name is listed as a link text');
  check((await page.locator('img').count()) === 0, 'no element comes out of a file name');
  await page.waitForTimeout(500);
  check(dialogs.length === 0 && (await page.evaluate(() => window.__xss === undefined)), 'no script of a file name runs');

  // Into the folder by its link.
  await Promise.all([page.waitForURL('**/' + encodeURIComponent(config.folderName) + '/'),
                     page.getByRole('link', { name: config.folderName, exact: true }).click()]);
  check(page.url().endsWith('/' + encodeURIComponent(config.folderName) + '/'), 'the folder link opens the folder');

  // Each file by its link, byte for byte: the link is followed by the browser itself, with the
  // credentials it keeps for the site.
  for (const file of config.files) {
    const link = page.getByRole('link', { name: file.name, exact: true });
    check((await link.count()) === 1, `"${file.name}" is listed`);
    const href = await link.evaluate((anchor) => anchor.href);
    const base64 = await page.evaluate(async (url) => {
      const response = await fetch(url);
      if (response.status !== 200) return `status ${response.status}`;
      const bytes = new Uint8Array(await response.arrayBuffer());
      let text = '';
      for (const byte of bytes) text += String.fromCharCode(byte);
      return btoa(text);
    }, href);
    check(base64 === file.base64, `"${file.name}" comes through its link with its exact bytes`);
  }
  // A click on a text file's link opens it (the browser decodes the text itself, so its length is
  // judged on the wire).
  const textFile = config.files[0];
  const textLink = page.getByRole('link', { name: textFile.name, exact: true });
  const textHref = await textLink.evaluate((anchor) => anchor.href);
  const [response] = await Promise.all([page.waitForNavigation(), textLink.click()]);
  const length = Buffer.from(textFile.base64, 'base64').length;
  check(response.status() === 200 && page.url() === textHref &&
        (await response.headerValue('content-length')) === String(length),
        `clicking "${textFile.name}" opens the file`);
  await page.goBack();

  // Upload through the form: the browser is sent back to the folder, which shows the new row.
  await page.locator('input[name=uploadfile]').setInputFiles({
    name: config.upload.name,
    mimeType: 'application/octet-stream',
    buffer: Buffer.from(config.upload.base64, 'base64'),
  });
  const folderUrl = page.url();
  await Promise.all([page.waitForNavigation(), page.locator('input[type=submit]').click()]);
  check(page.url() === folderUrl, 'the upload sends the browser back to the folder');
  const uploaded = page.getByRole('link', { name: config.upload.name, exact: true });
  check((await uploaded.count()) === 1, 'the uploaded file has its row');
  const back = await context.request.get(new URL(await uploaded.getAttribute('href'), page.url()).href);
  check(back.status() === 200 && sameBytes(await back.body(), config.upload.base64), 'the uploaded bytes come back');
  await page.screenshot({ path: config.screenshot, fullPage: true });
  console.log(`ok - screenshot of the folder page kept at ${config.screenshot}`);
  check(dialogs.length === 0, 'no dialog fired at all');
} finally {
  await context.close();
}
