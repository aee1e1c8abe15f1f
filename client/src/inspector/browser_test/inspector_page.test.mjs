// The inspector page in headless Chromium, served by the real varnolink with
// records made by a real tunnel (devrelay + local service) and by replay.
import assert from 'node:assert/strict';
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, afterEach, before, beforeEach, describe, it } from 'node:test';

import {
  get, recordsOnceThere, screenshotPath, startDevrelay, startLocalService, startTunnel, visit,
  waitFor,
} from './stack.mjs';

const CHROMIUM = '/usr/bin/chromium';
const REPLAY_LABEL = '⚡ Replay Request';
const RED = 'rgb(239, 68, 68)';
const GREEN = 'rgb(16, 185, 129)';
const MAIN_TEXT = 'rgb(248, 250, 252)';
const UI_WAIT = { timeout: 15000 };

const skip = existsSync(CHROMIUM) ? false : `Chromium is not installed at ${CHROMIUM}: browser tests skipped`;

describe('inspector page', { skip, timeout: 180000 }, () => {
  let chromium;
  let context;
  let profileDir;
  let relay;
  let local;
  let tunnel;
  let page;
  let dialogs;

  before(async () => {
    try {
      ({ chromium } = await import('playwright-core'));
    } catch (err) {
      throw new Error('playwright-core is missing: run "npm install" in ' +
        `client/src/inspector/browser_test (tools/setup.sh does): ${err.message}`);
    }
    profileDir = mkdtempSync(join(tmpdir(), 'inspector-chromium-'));
    context = await chromium.launchPersistentContext(profileDir, {
      executablePath: CHROMIUM,
      headless: true,
      viewport: { width: 1280, height: 760 },
      args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
        '--disable-background-networking', '--disable-component-update', '--disable-sync'],
    });
    relay = await startDevrelay();
    local = await startLocalService();
    tunnel = await startTunnel(relay, local.port);
  });

  after(async () => {
    await context?.close();
    await tunnel?.stop();
    await local?.stop();
    await relay?.stop();
    if (profileDir) rmSync(profileDir, { recursive: true, force: true });
  });

  beforeEach(async () => {
    await fetch(`${tunnel.inspectorUrl}/api/requests`, { method: 'DELETE' });
    page = await context.newPage();
    dialogs = [];
    page.on('dialog', async (dialog) => {
      dialogs.push(dialog.message());
      await dialog.dismiss();
    });
  });

  afterEach(async () => {
    await page?.close();
  });

  async function openInspector(url = tunnel.inspectorUrl) {
    await page.goto(url + '/');
    // The first poll has been answered once the counter shows the list's size.
    await page.waitForFunction(() => document.querySelector('#req-list').children.length > 0, null, UI_WAIT);
  }

  // Waits until the page has received `n` more answers to its poll.
  async function nextPolls(n) {
    for (let i = 0; i < n; ++i) {
      await page.waitForResponse((r) => new URL(r.url()).pathname === '/api/requests' &&
        r.request().method() === 'GET', UI_WAIT);
    }
    await page.evaluate(() => new Promise((done) => setTimeout(done, 0)));  // let it render
  }

  const itemText = (i, selector) =>
    page.locator('#req-list .req-item').nth(i).locator(selector).textContent();

  it('shows the empty state with an empty store', async () => {
    await openInspector();
    assert.equal(await page.title(), 'Varnolta Tunnel — Web Inspector (localhost:4040)');
    assert.equal(await page.textContent('#req-count'), '0 recorded');
    assert.equal((await page.textContent('#req-list')).trim(), 'No requests yet');
    const pane = await page.innerText('#detail-pane');
    assert.match(pane, /Waiting for incoming requests\.\.\./);
    assert.match(pane, /Trigger a request to your public tunnel URL to inspect it here in real-time\./);
    assert.equal(await page.isDisabled('#btn-replay'), true);
    assert.equal((await page.textContent('#btn-replay')).trim(), REPLAY_LABEL);
  });

  it('selects the first record as soon as it arrives', async () => {
    await openInspector();
    await visit(tunnel.publicPort, get('/first?x=1', { 'X-Trace': 'abc-123' }));
    await page.waitForSelector('#req-list .req-item', UI_WAIT);
    // Listing and selecting happen in the same poll: the item is already active.
    const item = page.locator('#req-list .req-item').first();
    assert.match(await item.getAttribute('class'), /\bactive\b/);
    assert.equal(await page.textContent('#req-count'), '1 recorded');
    assert.equal(await page.isDisabled('#btn-replay'), false);
    assert.equal(await itemText(0, '.method-badge'), 'GET');
    assert.match(await item.locator('.method-badge').getAttribute('class'), /\bmethod-GET\b/);
    assert.equal(await itemText(0, '.req-path'), '/first?x=1');
    assert.equal(await itemText(0, '.req-status'), '200');
    assert.match(await itemText(0, '.req-duration'), /^(\d+ms)?$/);
    assert.equal(await page.textContent('.tab-btn.active'), 'Request');
    assert.equal(await page.textContent('.detail-path'), '/first?x=1');
    assert.match(await page.textContent('.detail-duration'), /^\(\d+ ms\)$/);
    assert.match(await page.textContent('.detail-time'), /\d{1,2}:\d{2}:\d{2}/);
    const headers = await page.$$eval('.headers-table tr', (rows) =>
      rows.map((r) => [...r.cells].map((c) => c.textContent)));
    assert.ok(headers.some(([k, v]) => k.toLowerCase() === 'x-trace' && v === 'abc-123'), JSON.stringify(headers));
    assert.equal(await page.textContent('.section:nth-of-type(2) .section-title'), 'Request Body');
    assert.equal(await page.textContent('.body-block'), '(Empty body)');
  });

  it('colours 503 red and 101 green', async () => {
    await visit(tunnel.publicPort, get('/unavailable'));
    await visit(tunnel.publicPort, 'GET /switch HTTP/1.1\r\nHost: demo.example\r\n' +
      'Connection: Upgrade\r\nUpgrade: demo\r\n\r\n');
    await recordsOnceThere(tunnel.inspectorUrl, 2);
    await openInspector();
    const statuses = await page.$$eval('#req-list .req-item', (items) => items.map((item) => {
      const s = item.querySelector('.req-status');
      return { path: item.querySelector('.req-path').textContent, text: s.textContent,
        cls: s.className, color: getComputedStyle(s).color };
    }));
    const byPath = Object.fromEntries(statuses.map((s) => [s.path, s]));
    assert.equal(byPath['/unavailable'].text, '503');
    assert.match(byPath['/unavailable'].cls, /\bstatus-4xx\b/);
    assert.equal(byPath['/unavailable'].color, RED);
    assert.equal(byPath['/switch'].text, '101');
    assert.match(byPath['/switch'].cls, /\bstatus-2xx\b/);
    assert.equal(byPath['/switch'].color, GREEN);
  });

  it('shows markup in a path and a header as text and never runs it', async () => {
    const path = '/search?q=<script>window.__pwned=1</script>&t="x\'y"';
    const header = '<img src=x onerror="window.__pwned=2"><script>window.__pwned=3</script>';
    await visit(tunnel.publicPort, `GET ${path} HTTP/1.1\r\nHost: demo.example\r\n` +
      `X-Note: ${header}\r\nConnection: close\r\n\r\n`);
    await recordsOnceThere(tunnel.inspectorUrl, 1);
    await openInspector();
    await page.waitForSelector('.detail-path', UI_WAIT);
    assert.equal(await itemText(0, '.req-path'), path);
    assert.equal(await page.locator('#req-list .req-path').first().getAttribute('title'), path);
    assert.equal(await page.textContent('.detail-path'), path);
    const cells = await page.$$eval('.headers-table td', (tds) => tds.map((td) => td.textContent));
    assert.ok(cells.includes(header), JSON.stringify(cells));
    // Let two more polls redraw list and pane, then check nothing was interpreted.
    await nextPolls(2);
    assert.equal(await page.evaluate(() => window.__pwned), undefined);
    assert.equal(await page.locator('#req-list script, #req-list img, #detail-pane script, #detail-pane img').count(), 0);
  });

  it('keeps the Response tab when another record is selected', async () => {
    await visit(tunnel.publicPort, get('/one'));
    await visit(tunnel.publicPort, get('/unavailable'));
    await recordsOnceThere(tunnel.inspectorUrl, 2);
    await openInspector();
    await page.waitForSelector('.tab-btn', UI_WAIT);
    await page.click('.tab-btn[data-tab="response"]');
    assert.equal(await page.textContent('.tab-btn.active'), 'Response');
    assert.equal(await page.textContent('.detail-path'), '/unavailable');
    await page.locator('#req-list .req-item').nth(1).click();
    assert.equal(await page.textContent('.detail-path'), '/one');
    assert.match(await page.locator('#req-list .req-item').nth(1).getAttribute('class'), /\bactive\b/);
    assert.equal(await page.textContent('.tab-btn.active'), 'Response');
    assert.equal(await page.textContent('.section-title >> nth=0'), 'Response Headers');
    assert.equal(await page.textContent('.body-block'), 'hello from /one\n');
    // A poll redraws the pane and keeps both the selection and the tab.
    await nextPolls(1);
    assert.equal(await page.textContent('.detail-path'), '/one');
    assert.equal(await page.textContent('.tab-btn.active'), 'Response');
  });

  it('clears the history, the counter and the Replay button', async () => {
    await visit(tunnel.publicPort, get('/a'));
    await visit(tunnel.publicPort, get('/b'));
    await recordsOnceThere(tunnel.inspectorUrl, 2);
    await openInspector();
    await page.waitForSelector('#req-list .req-item.active', UI_WAIT);
    assert.equal(await page.textContent('#req-count'), '2 recorded');
    await page.click('text=Clear History');
    await page.waitForFunction(() => document.querySelector('#req-count').textContent === '0 recorded', null, UI_WAIT);
    assert.equal((await page.textContent('#req-list')).trim(), 'No requests yet');
    assert.equal(await page.isDisabled('#btn-replay'), true);
    const stored = await (await fetch(`${tunnel.inspectorUrl}/api/requests`)).json();
    assert.deepEqual(stored, []);
  });

  it('replays the selected record and selects the new one', async () => {
    await visit(tunnel.publicPort, get('/ping'));
    const [source] = await recordsOnceThere(tunnel.inspectorUrl, 1);
    await openInspector();
    await page.waitForSelector('#req-list .req-item.active', UI_WAIT);
    await page.click('#btn-replay');
    await page.waitForFunction(() => document.querySelector('#req-count').textContent === '2 recorded', null, UI_WAIT);
    await page.waitForFunction((label) => document.querySelector('#btn-replay').textContent === label, REPLAY_LABEL, UI_WAIT);
    const records = await (await fetch(`${tunnel.inspectorUrl}/api/requests`)).json();
    assert.equal(records.length, 2);
    assert.notEqual(records[0].id, source.id);
    assert.equal(records[0].path, '/ping');
    const first = page.locator('#req-list .req-item').first();
    assert.equal(await first.getAttribute('data-id'), records[0].id);
    assert.match(await first.getAttribute('class'), /\bactive\b/);
    assert.equal(await page.locator('#req-list .req-item.active').count(), 1);
    assert.equal(await page.isDisabled('#btn-replay'), false);
    assert.deepEqual(dialogs, []);
  });

  it('shows the button busy while a replay waits for the local service', async () => {
    const visitor = visit(tunnel.publicPort, get('/held/1'));
    await waitFor(() => local.heldCount() === 1, 'the held request');
    local.release();
    await visitor;
    await recordsOnceThere(tunnel.inspectorUrl, 1);
    await openInspector();
    await page.waitForSelector('#req-list .req-item.active', UI_WAIT);
    await page.click('#btn-replay');
    await waitFor(() => local.heldCount() === 1, 'the replayed request');
    assert.equal(await page.textContent('#btn-replay'), 'Replaying...');
    assert.equal(await page.isDisabled('#btn-replay'), true);
    local.release();
    await page.waitForFunction((label) => {
      const b = document.querySelector('#btn-replay');
      return b.textContent === label && !b.disabled;
    }, REPLAY_LABEL, UI_WAIT);
    await page.waitForFunction(() => document.querySelector('#req-count').textContent === '2 recorded', null, UI_WAIT);
  });

  it('leaves the page as it was when the replayed record is gone', async () => {
    await visit(tunnel.publicPort, get('/gone'));
    await recordsOnceThere(tunnel.inspectorUrl, 1);
    await openInspector();
    await page.waitForSelector('#req-list .req-item.active', UI_WAIT);
    // Cleared behind the page's back: the next poll empties the list, the pane keeps the record.
    await fetch(`${tunnel.inspectorUrl}/api/requests`, { method: 'DELETE' });
    await page.waitForFunction(() => document.querySelector('#req-count').textContent === '0 recorded', null, UI_WAIT);
    const paneBefore = await page.innerHTML('#detail-pane');
    const answer = page.waitForResponse((r) => r.url().includes('/api/replay/'));
    await page.click('#btn-replay');
    assert.equal((await answer).status(), 404);
    await page.waitForFunction((label) => {
      const b = document.querySelector('#btn-replay');
      return b.textContent === label && !b.disabled;
    }, REPLAY_LABEL, UI_WAIT);
    assert.equal(await page.innerHTML('#detail-pane'), paneBefore);
    assert.equal(await page.textContent('#req-count'), '0 recorded');
    assert.deepEqual(dialogs, []);
  });

  describe('with a local service of its own', () => {
    let ownLocal;
    let ownTunnel;

    beforeEach(async () => {
      ownLocal = await startLocalService();
      ownTunnel = await startTunnel(relay, ownLocal.port);
    });

    afterEach(async () => {
      await ownTunnel?.stop();
      await ownLocal?.stop();
    });

    it('shows ERR and ERROR without colour for a replay against a service that is down', async () => {
      await visit(ownTunnel.publicPort, get('/down'));
      await recordsOnceThere(ownTunnel.inspectorUrl, 1);
      await ownLocal.stop();
      await openInspector(ownTunnel.inspectorUrl);
      await page.waitForSelector('#req-list .req-item.active', UI_WAIT);
      await page.click('#btn-replay');
      await page.waitForFunction(() => document.querySelector('#req-count').textContent === '2 recorded', null, UI_WAIT);
      await page.waitForFunction(() => document.querySelector('.detail-status').textContent === 'ERROR', null, UI_WAIT);
      const first = page.locator('#req-list .req-item').first();
      assert.match(await first.getAttribute('class'), /\bactive\b/);
      const status = first.locator('.req-status');
      assert.equal(await status.textContent(), 'ERR');
      assert.doesNotMatch(await status.getAttribute('class'), /status-/);
      assert.equal(await status.evaluate((el) => getComputedStyle(el).color), MAIN_TEXT);
      const detail = page.locator('.detail-status');
      assert.doesNotMatch(await detail.getAttribute('class'), /status-/);
      assert.equal(await detail.evaluate((el) => getComputedStyle(el).color), MAIN_TEXT);
      assert.match(await page.textContent('.detail-duration'), /^\(\d+ ms\)$/);
      await page.click('.tab-btn[data-tab="response"]');
      assert.equal(await page.textContent('.headers-table td'), 'No response headers');
      assert.equal(await page.textContent('.body-block'), '(Empty body)');
    });

    it('alerts when the replay call fails outright', async () => {
      await visit(ownTunnel.publicPort, get('/bye'));
      await recordsOnceThere(ownTunnel.inspectorUrl, 1);
      await openInspector(ownTunnel.inspectorUrl);
      await page.waitForSelector('#req-list .req-item.active', UI_WAIT);
      await ownTunnel.stop();  // the inspector goes with the process
      await page.click('#btn-replay');
      await page.waitForFunction((label) => {
        const b = document.querySelector('#btn-replay');
        return b.textContent === label && !b.disabled;
      }, REPLAY_LABEL, UI_WAIT);
      assert.equal(dialogs.length, 1);
      assert.match(dialogs[0], /^Failed to replay request: /);
      assert.equal(await page.textContent('#req-count'), '1 recorded');
    });
  });

  it('looks right with traffic (screenshot)', async () => {
    await visit(tunnel.publicPort, get('/'));
    await visit(tunnel.publicPort, get('/assets/app.js'));
    await visit(tunnel.publicPort, get('/missing/favicon.ico'));
    await visit(tunnel.publicPort, get('/old/pricing'));
    await visit(tunnel.publicPort, get('/unavailable/health'));
    const body = JSON.stringify({ sku: 'KB-01', qty: 2, note: 'gift wrap' });
    await visit(tunnel.publicPort, 'POST /api/orders?source=checkout HTTP/1.1\r\nHost: demo.example\r\n' +
      'Content-Type: application/json\r\nAuthorization: Bearer demo\r\n' +
      `Content-Length: ${body.length}\r\nConnection: close\r\n\r\n${body}`);
    await recordsOnceThere(tunnel.inspectorUrl, 6);
    await openInspector();
    await page.waitForSelector('#req-list .req-item.active', UI_WAIT);
    await page.click('.tab-btn[data-tab="response"]');
    await page.waitForSelector('.body-block', UI_WAIT);
    await page.screenshot({ path: screenshotPath });
    assert.ok(existsSync(screenshotPath));
  });
});
