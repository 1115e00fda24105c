// The front-end page in headless Chromium against the running service. Run by run.sh,
// which starts the service, its database and the page's server in a sandbox of their own.
'use strict';
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { chromium } = require('playwright-core');

const ALLOWED = 'http://localhost:3021/';
const REFUSED = 'http://127.0.0.1:3021/';

// Rows of the events table with this title, read with psql over the PG* variables.
function storedCount(title) {
  const out = execFileSync('psql', ['-X', '-At', '-v', `title=${title}`, '-f', '-'], {
    input: "SELECT count(*) FROM events WHERE title = :'title';",
  });
  return Number(out.toString().trim());
}

function serviceLog() {
  return fs.readFileSync(process.env.SERVICE_LOG, 'utf8');
}

let profile;
let context;

before(async () => {
  profile = fs.mkdtempSync(path.join(os.tmpdir(), 'chromium-profile-'));
  context = await chromium.launchPersistentContext(profile, {
    executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
    headless: true,
    args: [
      '--no-sandbox',
      '--disable-gpu',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
  });
});

after(async () => {
  await context?.close();
  fs.rmSync(profile, { recursive: true, force: true });
});

test('the allowed origin stores an event with credentials and lists it back', async () => {
  const page = await context.newPage();
  await page.goto(ALLOWED);
  const title = `Concierto ${Date.now()}`;
  await page.fill('[name=title]', title);
  await page.fill('[name=location]', 'Plaza Mayor');
  await page.fill('[name=date]', '2025-06-01');
  await page.click('button[type=submit]');

  await page.locator('#events li', { hasText: title }).waitFor({ timeout: 15000 });
  assert.equal(await page.textContent('#status'), '201 Evento creado correctamente');
  assert.equal(storedCount(title), 1);
  // The JSON content type made the browser ask first; the service answered the preflight.
  assert.match(serviceLog(), /\| 204 \|.*\| OPTIONS\s+"\/events"/);

  const listed = await page.evaluate(() => listEvents());
  assert.ok(listed.some((e) => e.title === title && e.location === 'Plaza Mayor'));
  await page.close();
});

test('a page of a refused origin is blocked and stores nothing', async () => {
  const page = await context.newPage();
  await page.goto(REFUSED);
  const title = `Intruso ${Date.now()}`;

  const stored = await page.evaluate(
    (t) => storeEvent({ title: t }).then(() => 'stored', (e) => `${e.name}: ${e.message}`),
    title,
  );
  assert.equal(stored, 'TypeError: Failed to fetch');
  const listed = await page.evaluate(() =>
    listEvents().then(() => 'listed', (e) => `${e.name}: ${e.message}`),
  );
  assert.equal(listed, 'TypeError: Failed to fetch');

  await page.fill('[name=title]', title);
  await page.click('button[type=submit]');
  await page.locator('#status', { hasText: 'error:' }).waitFor({ timeout: 15000 });

  assert.equal(storedCount(title), 0);
  assert.match(serviceLog(), /\| 403 \|.*\| OPTIONS\s+"\/events"/);
  await page.close();
});
