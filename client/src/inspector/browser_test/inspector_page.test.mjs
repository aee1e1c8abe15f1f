// The inspector page in headless Chromium, served by the real varnolink with
// records made by a real tunnel (devrelay + local service) and by replay.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, afterEach, before, beforeEach, describe, it } from 'node:test';
import { promisify } from 'node:util';

import harValidator from 'har-validator';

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
const run = promisify(execFile);

// A raw request with a body, sent as UTF-8 with its length declared.
function post(path, headers, body, method = 'POST') {
  const bytes = Buffer.from(body, 'utf8');
  const extra = Object.entries(headers).map(([k, v]) => `${k}: ${v}\r\n`).join('');
  return Buffer.concat([Buffer.from(`${method} ${path} HTTP/1.1\r\nHost: demo.example\r\n${extra}` +
    `Content-Length: ${bytes.length}\r\nConnection: close\r\n\r\n`, 'utf8'), bytes]);
}

const skip = existsSync(CHROMIUM) ? false : `Chromium is not installed at ${CHROMIUM}: browser tests skipped`;

describe('inspector page', { skip, timeout: 480000 }, () => {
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
    await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: tunnel.inspectorUrl });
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

    it('filters the records that carry an error', async () => {
      await visit(ownTunnel.publicPort, get('/down'));
      await recordsOnceThere(ownTunnel.inspectorUrl, 1);
      await ownLocal.stop();
      await openInspector(ownTunnel.inspectorUrl);
      await page.waitForSelector('#req-list .req-item.active', UI_WAIT);
      await page.click('#btn-replay');
      await page.waitForFunction(() => document.querySelector('#req-count').textContent === '2 recorded', null, UI_WAIT);
      for (const text of ['error', 'ERROR', 'err']) {
        await page.fill('#req-filter', text);
        assert.equal(await page.textContent('#req-count'), '1 of 2', text);
        assert.equal(await page.textContent('#req-list .req-item:not([hidden]) .req-status'), 'ERR', text);
      }
      await page.fill('#req-filter', '2xx');
      assert.equal(await page.textContent('#req-count'), '1 of 2');
      assert.equal(await page.textContent('#req-list .req-item:not([hidden]) .req-status'), '200');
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

  describe('filter', () => {
    const shownPaths = () => page.$$eval('#req-list .req-item:not([hidden]) .req-path', (els) => els.map((e) => e.textContent));
    const activePath = () => page.textContent('#req-list .req-item.active .req-path');

    it('filters by text and by status class and shows n of m', async () => {
      await visit(tunnel.publicPort, get('/alpha'));
      await visit(tunnel.publicPort, get('/beta/item'));
      await visit(tunnel.publicPort, get('/missing/x'));
      await visit(tunnel.publicPort, get('/unavailable'));
      await visit(tunnel.publicPort, post('/api/orders', { 'Content-Type': 'application/json' }, '{"sku":"KB-01"}'));
      await recordsOnceThere(tunnel.inspectorUrl, 5);
      await openInspector();
      await page.waitForSelector('#req-list .req-item.active', UI_WAIT);
      assert.equal(await page.getAttribute('#req-filter', 'type'), 'search');
      assert.equal(await page.getAttribute('#req-filter', 'placeholder'), 'Filter: method, path, status, 4xx');
      assert.equal(await page.textContent('label[for="req-filter"]') !== '', true);
      // "/" focuses the field without being typed into it.
      await page.keyboard.press('/');
      assert.equal(await page.evaluate(() => document.activeElement.id), 'req-filter');
      assert.equal(await page.inputValue('#req-filter'), '');
      const cases = [
        ['BETA', ['/beta/item']],
        ['4xx', ['/missing/x']],
        ['5xx', ['/unavailable']],
        ['2xx', ['/api/orders', '/beta/item', '/alpha']],
        ['post', ['/api/orders']],
        ['get 2xx', ['/beta/item', '/alpha']],
        ['404', ['/missing/x']],
        ['20', ['/api/orders', '/beta/item', '/alpha']],
        ['/ALPHA', ['/alpha']],
        ['error', []],
        ['zzz', []],
      ];
      for (const [text, paths] of cases) {
        await page.fill('#req-filter', text);
        assert.deepEqual(await shownPaths(), paths, text);
        // What the filter leaves out is not drawn and takes no room.
        assert.deepEqual(await page.$$eval('#req-list .req-item', (els) => els
          .filter((e) => e.checkVisibility({ visibilityProperty: true }) && e.getBoundingClientRect().height > 0)
          .map((e) => e.querySelector('.req-path').textContent)), paths, text);
        assert.equal(await page.textContent('#req-count'), `${paths.length} of 5`, text);
        if (paths.length > 0) {
          // A selection that the filter hides moves to the first record shown.
          assert.ok(paths.includes(await activePath()), text);
          // The pane follows the list one frame later.
          const path = await activePath();
          await page.waitForFunction((p) => document.querySelector('.detail-path')?.textContent === p, path, UI_WAIT);
        } else {
          assert.equal((await page.innerText('#req-list')).trim(), 'No requests match the filter', text);
        }
      }
      // Escape in the field clears it.
      await page.keyboard.press('Escape');
      assert.equal(await page.inputValue('#req-filter'), '');
      assert.equal(await page.textContent('#req-count'), '5 recorded');
      assert.equal((await shownPaths()).length, 5);
    });

    it('survives the polls, keeps the selection and clears with Escape from the list', async () => {
      for (const path of ['/one', '/two', '/missing/three']) await visit(tunnel.publicPort, get(path));
      await recordsOnceThere(tunnel.inspectorUrl, 3);
      await openInspector();
      await page.waitForSelector('#req-list .req-item.active', UI_WAIT);
      await page.fill('#req-filter', '2xx');
      assert.deepEqual(await shownPaths(), ['/two', '/one']);
      await page.locator('#req-list .req-item:not([hidden])').nth(1).click();
      assert.equal(await activePath(), '/one');
      // A new matching record arrives: the filter, the count and the selection stay.
      await visit(tunnel.publicPort, get('/four'));
      await page.waitForFunction(() => document.querySelector('#req-count').textContent === '3 of 4', null, UI_WAIT);
      await nextPolls(1);
      assert.equal(await page.inputValue('#req-filter'), '2xx');
      assert.deepEqual(await shownPaths(), ['/four', '/two', '/one']);
      assert.equal(await activePath(), '/one');
      assert.equal(await page.textContent('.detail-path'), '/one');
      // Escape with the focus on the list (not in the field) clears the filter too.
      assert.notEqual(await page.evaluate(() => document.activeElement.id), 'req-filter');
      await page.keyboard.press('Escape');
      assert.equal(await page.inputValue('#req-filter'), '');
      assert.equal(await page.textContent('#req-count'), '4 recorded');
      assert.equal(await activePath(), '/one');
      // The list is usable from the keyboard: arrows move the selection.
      await page.focus('#req-list .req-item.active');
      await page.keyboard.press('ArrowUp');
      assert.equal(await activePath(), '/two');
      // With a filter, the arrows step over the records it hides.
      await page.fill('#req-filter', '2xx');
      await page.focus('#req-list .req-item.active');
      await page.keyboard.press('ArrowUp');
      assert.equal(await activePath(), '/four');
      await page.keyboard.press('ArrowDown');
      assert.equal(await activePath(), '/two');
    });
  });

  describe('copy as curl', () => {
    it('copies a command that sends the recorded request to the local service', async () => {
      const body = '{"note": "it\'s \\"quoted\\"\\nnext line ✓"}';
      await visit(tunnel.publicPort, post('/api/orders?src=copy', { 'Content-Type': 'application/json', 'X-Trace': "o'brien ü" }, body));
      await recordsOnceThere(tunnel.inspectorUrl, 1);
      await openInspector();
      await page.waitForSelector('#btn-copy-curl', UI_WAIT);
      await page.click('#btn-copy-curl');
      await page.waitForFunction(() => document.querySelector('#btn-copy-curl').textContent === 'Copied', null, UI_WAIT);
      const command = await page.evaluate(() => navigator.clipboard.readText());
      assert.ok(command.startsWith('curl '), command);
      assert.ok(command.includes(`'http://127.0.0.1:${local.port}/api/orders?src=copy'`), command);
      assert.doesNotMatch(command, /^#/m, 'the whole body was recorded: no warning');
      assert.doesNotMatch(command, /-H '(Host|Content-Length)[:;]/i);
      const before = local.received.length;
      await run('sh', ['-c', command]);
      const got = local.received[before];
      assert.equal(got.method, 'POST');
      assert.equal(got.path, '/api/orders?src=copy');
      assert.deepEqual(got.body, Buffer.from(body, 'utf8'));
      const header = (name) => got.headers.find(([n]) => n.toLowerCase() === name)?.[1];
      assert.equal(header('x-trace'), "o'brien ü");
      assert.equal(header('content-type'), 'application/json');
      assert.equal(header('host'), `127.0.0.1:${local.port}`);
    });

    // Each request goes through the tunnel, its record becomes a command in the page,
    // and `sh -c` runs the command: what reaches the local service must be what was sent.
    const quotingCases = [
      { name: 'quotes and line breaks', method: 'POST', path: '/q/1', headers: { 'Content-Type': 'text/plain', 'X-Q': 'a\'b"c' },
        body: 'it\'s "here"\nline two\r\nthree\'\'' },
      { name: 'non-ASCII', method: 'PUT', path: '/q/2?name=%C3%BC', headers: { 'X-Name': 'Zoë ✓ 日本' }, body: 'héllo ✓ 日本 🚀' },
      { name: 'shell syntax stays text', method: 'PATCH', path: '/q/3?a=1&b=$HOME', headers: { 'X-Cmd': '$(id) `id` $HOME; exit 1' },
        body: '$(touch /tmp/varnolink-pwned) `id` ${HOME} ; | & > < * ? ~ \\ \\n !!' },
      { name: 'a body that starts with @ and holds printf syntax', method: 'POST', path: '/q/4', headers: {}, body: '@/etc/hostname 100% %s \\000 \\' },
      { name: 'NUL characters in the body', method: 'POST', path: '/q/5', headers: {}, body: '-a\0b\0' },
      { name: 'glob and dot segments in the path', method: 'GET', path: '/q/../6/[a]{b}?x[]=1', headers: {}, body: '' },
      { name: 'an empty header value and a custom method', method: 'PURGE', path: '/q/7', headers: { 'X-Empty': '' }, body: '' },
      { name: 'HEAD', method: 'HEAD', path: '/q/8', headers: { Accept: 'text/html' }, body: '' },
      { name: 'a body split over two chunks', method: 'POST', path: '/q/9', headers: {}, body: 'first part|second part', split: 10,
        cut: true },
    ];

    it('quotes every request so that sh runs it as recorded', async () => {
      await openInspector();
      for (const c of quotingCases) {
        const request = post(c.path, c.headers, c.body, c.method);
        const headEnd = request.indexOf('\r\n\r\n') + 4;
        await visit(tunnel.publicPort, c.split ? [request.subarray(0, headEnd + c.split), request.subarray(headEnd + c.split)] : request);
        const [record] = await recordsOnceThere(tunnel.inspectorUrl, quotingCases.indexOf(c) + 1);
        assert.equal(record.path, c.path, c.name);
        const command = await page.evaluate(([r, port]) => curlCommand(r, port), [record, local.port]);
        assert.equal(/^# .*cut/.test(command), Boolean(c.cut), `${c.name}: the warning line\n${command}`);
        const before = local.received.length;
        await run('sh', ['-c', command]).catch((err) => assert.fail(`${c.name}: ${err.message}\n${command}`));
        const got = local.received[before];
        assert.ok(got, `${c.name}: nothing arrived\n${command}`);
        assert.equal(got.method, c.method, c.name);
        assert.equal(got.path, c.path, c.name);
        // A cut body is sent as far as it was recorded.
        const expected = c.cut ? c.body.slice(0, c.split) : c.body;
        assert.deepEqual(got.body, Buffer.from(expected, 'utf8'), `${c.name}: body\n${command}`);
        for (const [name, value] of Object.entries(c.headers)) {
          const arrived = got.headers.filter(([n]) => n.toLowerCase() === name.toLowerCase()).map(([, v]) => v);
          assert.deepEqual(arrived, [value], `${c.name}: header ${name}\n${command}`);
        }
      }
      assert.equal(existsSync('/tmp/varnolink-pwned'), false);
    });
  });

  it('downloads the history as a HAR file that validates', async () => {
    await visit(tunnel.publicPort, get('/har/one?x=1', { 'X-Trace': 'har' }));
    const body = '{"sku":"KB-01","qty":2}';
    await visit(tunnel.publicPort, post('/api/orders', { 'Content-Type': 'application/json' }, body));
    const records = await recordsOnceThere(tunnel.inspectorUrl, 2);
    await openInspector();
    const [download] = await Promise.all([page.waitForEvent('download', UI_WAIT), page.click('#btn-har')]);
    assert.match(download.suggestedFilename(), /^varnolink-.+\.har$/);
    const har = JSON.parse(readFileSync(await download.path(), 'utf8'));
    await harValidator.har(har).catch((err) => assert.fail(`HAR invalid: ${JSON.stringify(err.errors, null, 1)}`));
    assert.equal(har.log.version, '1.2');
    assert.equal(har.log.creator.name, 'varnolink');
    assert.equal(har.log.entries.length, 2);
    // Oldest first, on the local service.
    const [first, second] = har.log.entries;
    assert.equal(first.request.url, `http://127.0.0.1:${local.port}/har/one?x=1`);
    assert.equal(first.response.status, records[1].status);
    assert.equal(second.request.method, 'POST');
    assert.equal(second.request.postData.text, body);
    assert.equal(second.response.status, 201);
  });

  it('shows JSON bodies pretty with colours or raw, and says when one is not valid JSON', async () => {
    const sent = '{"sku":"KB-01","qty":2,"big":12345678901234567890,' +
      '"note":"<img src=x onerror=\\"window.__pwned=1\\"><script>window.__pwned=2</script>","tags":[],"meta":{}}';
    await visit(tunnel.publicPort, post('/api/orders', { 'Content-Type': 'application/vnd.api+json' }, sent));
    await visit(tunnel.publicPort, get('/broken-json'));
    await recordsOnceThere(tunnel.inspectorUrl, 2);
    await openInspector();
    await page.waitForSelector('#req-list .req-item.active', UI_WAIT);
    await page.locator('#req-list .req-item', { hasText: '/api/orders' }).click();
    // Re-indented from the text itself: the big number keeps every digit.
    const pretty = '{\n  "sku": "KB-01",\n  "qty": 2,\n  "big": 12345678901234567890,\n' +
      '  "note": "<img src=x onerror=\\"window.__pwned=1\\"><script>window.__pwned=2</script>",\n' +
      '  "tags": [],\n  "meta": {}\n}';
    assert.equal(await page.textContent('.body-block'), pretty);
    // Each block of lines is coloured as it comes into sight, once the frame is drawn.
    await page.waitForFunction(() => CSS.highlights.get('json-key')?.size > 0, null, UI_WAIT);
    const coloured = await page.evaluate(() => Object.fromEntries([...CSS.highlights].map(([name, ranges]) =>
      [name, [...ranges].map((r) => r.startContainer.data.slice(r.startOffset, r.endOffset))])));
    assert.deepEqual(coloured['json-key'], ['"sku"', '"qty"', '"big"', '"note"', '"tags"', '"meta"']);
    assert.deepEqual(coloured['json-number'], ['2', '12345678901234567890']);
    assert.equal(coloured['json-string'].length, 2);
    const highlightColour = await page.evaluate(() => [...document.styleSheets[0].cssRules]
      .some((rule) => rule.selectorText === '::highlight(json-key)' && rule.style.color !== ''));
    assert.ok(highlightColour, 'the keys have a colour');
    assert.equal(await page.getAttribute('.view-btn[data-view="pretty"]', 'aria-pressed'), 'true');
    await page.click('.view-btn[data-view="raw"]');
    assert.equal(await page.textContent('.body-block'), sent);
    assert.equal(await page.getAttribute('.view-btn[data-view="raw"]', 'aria-pressed'), 'true');
    // The choice stays for the other tab; Pretty shows the answer re-indented.
    await page.click('.tab-btn[data-tab="response"]');
    const answer = JSON.stringify({ id: 1042, status: 'created', items: [{ sku: 'KB-01', qty: 2 }] }, null, 2);
    assert.equal(await page.textContent('.body-block'), answer);
    await page.click('.view-btn[data-view="pretty"]');
    assert.equal(await page.textContent('.body-block'), answer);
    // A JSON content type over a body that does not parse: raw, with a note.
    await page.locator('#req-list .req-item', { hasText: '/broken-json' }).click();
    assert.match(await page.textContent('.body-note'), /not valid JSON/);
    assert.equal(await page.textContent('.body-block'), '{"id": 7, "items": [1, 2,');
    await nextPolls(1);
    assert.equal(await page.evaluate(() => window.__pwned), undefined);
    assert.equal(await page.locator('#detail-pane script, #detail-pane img').count(), 0);
  });

  it('lays out a long body a screen at a time and shows all of it as it is scrolled', async () => {
    const body = Array.from({ length: 400 }, (_, i) => `line ${i + 1} of the long body`).join('\n');
    await visit(tunnel.publicPort, post('/long/body', { 'Content-Type': 'text/plain' }, body));
    await recordsOnceThere(tunnel.inspectorUrl, 1);
    await openInspector();
    await page.waitForSelector('.body-block', UI_WAIT);
    // The whole body is in the block from the start; only its first lines are laid out.
    assert.equal(await page.textContent('.body-block'), body);
    const counts = () => page.evaluate(() => ({
      shown: document.querySelectorAll('.body-block .body-chunk:not([hidden])').length,
      all: document.querySelectorAll('.body-block .body-chunk').length,
      spacer: document.querySelector('.body-block .body-spacer') !== null,
    }));
    const before = await counts();
    assert.ok(before.all > 1 && before.shown < before.all && before.spacer, JSON.stringify(before));
    // Scrolling to the end brings in the rest, until nothing is left behind the spacer.
    await page.waitForFunction(() => {
      const block = document.querySelector('.body-block');
      block.scrollTop = block.scrollHeight;
      return block.querySelector('.body-spacer') === null;
    }, null, { ...UI_WAIT, polling: 50 });
    const after = await counts();
    assert.deepEqual(after, { shown: before.all, all: before.all, spacer: false });
    assert.equal(await page.textContent('.body-block'), body);
    assert.match(await page.innerText('.body-block'), /line 400 of the long body\s*$/);
  });

  describe('edit and replay', () => {
    it('sends the edited method, header and body and shows the new record on top', async () => {
      await visit(tunnel.publicPort, post('/edit/target?v=1', { 'Content-Type': 'text/plain', 'X-Mode': 'one' }, 'original body'));
      await recordsOnceThere(tunnel.inspectorUrl, 1);
      await openInspector();
      await page.waitForSelector('#btn-edit', UI_WAIT);
      await page.click('#btn-edit');
      await page.waitForSelector('#edit-dialog[open]', UI_WAIT);
      assert.equal(await page.inputValue('#edit-method'), 'POST');
      assert.equal(await page.inputValue('#edit-path'), '/edit/target?v=1');
      const headerText = await page.inputValue('#edit-headers');
      assert.match(headerText, /^X-Mode: one$/m);
      assert.match(headerText, /^Content-Type: text\/plain$/m);
      assert.equal(await page.inputValue('#edit-body'), 'original body');
      await page.fill('#edit-method', 'PUT');
      await page.fill('#edit-headers', headerText.replace('X-Mode: one', 'X-Mode: two') + '\nX-Added: yes');
      await page.fill('#edit-body', 'changed body ✓');
      const before = local.received.length;
      await page.click('#edit-send');
      await page.waitForFunction(() => document.querySelector('#req-count').textContent === '2 recorded', null, UI_WAIT);
      assert.equal(await page.evaluate(() => document.getElementById('edit-dialog').open), false);
      const records = await (await fetch(`${tunnel.inspectorUrl}/api/requests`)).json();
      assert.equal(records[0].method, 'PUT');
      assert.equal(records[0].req_body, 'changed body ✓');
      const first = page.locator('#req-list .req-item').first();
      assert.equal(await first.getAttribute('data-id'), records[0].id);
      assert.match(await first.getAttribute('class'), /\bactive\b/);
      assert.equal(await first.locator('.method-badge').textContent(), 'PUT');
      assert.equal(await page.textContent('.detail-path'), '/edit/target?v=1');
      const got = local.received[before];
      assert.equal(got.method, 'PUT');
      assert.equal(got.path, '/edit/target?v=1');
      assert.deepEqual(got.body, Buffer.from('changed body ✓', 'utf8'));
      const header = (name) => got.headers.filter(([n]) => n.toLowerCase() === name).map(([, v]) => v);
      assert.deepEqual(header('x-mode'), ['two']);
      assert.deepEqual(header('x-added'), ['yes']);
      assert.deepEqual(header('host'), [`127.0.0.1:${local.port}`]);
      assert.deepEqual(dialogs, []);
    });

    it('shows why a send was refused and records nothing', async () => {
      await visit(tunnel.publicPort, get('/edit/source'));
      await recordsOnceThere(tunnel.inspectorUrl, 1);
      await openInspector();
      await page.waitForSelector('#btn-edit', UI_WAIT);
      await page.click('#btn-edit');
      const before = local.received.length;
      await page.fill('#edit-path', 'no-slash');
      const answer = page.waitForResponse((r) => new URL(r.url()).pathname === '/api/send');
      await page.click('#edit-send');
      assert.equal((await answer).status(), 400);
      await page.waitForFunction(() => document.getElementById('edit-error').textContent.startsWith('Send failed (400): '), null, UI_WAIT);
      assert.ok((await page.textContent('#edit-error')).length > 'Send failed (400): '.length);
      assert.equal(await page.evaluate(() => document.getElementById('edit-dialog').open), true);
      assert.equal(await page.isDisabled('#edit-send'), false);
      // A header line without a colon is refused before anything is sent.
      await page.fill('#edit-path', '/edit/source');
      await page.fill('#edit-headers', 'Accept: */*\nnot a header');
      await page.click('#edit-send');
      assert.match(await page.textContent('#edit-error'), /^Header line 2 is not "Name: value"/);
      await page.keyboard.press('Escape');
      assert.equal(await page.evaluate(() => document.getElementById('edit-dialog').open), false);
      await nextPolls(1);
      assert.equal(await page.textContent('#req-count'), '1 recorded');
      assert.equal(local.received.length, before);
    });
  });

  it('draws the traffic chart from the metrics after traffic', async () => {
    for (let i = 0; i < 3; ++i) await visit(tunnel.publicPort, get(`/chart/${i}`));
    await recordsOnceThere(tunnel.inspectorUrl, 3);
    const origins = new Set();
    page.on('request', (r) => origins.add(new URL(r.url()).origin));
    await openInspector();
    await page.waitForFunction(() => !document.getElementById('traffic').hidden &&
      document.getElementById('traffic-bars').getAttribute('d') !== '', null, UI_WAIT);
    const box = await page.$eval('#traffic-bars', (el) => {
      const { width, height } = el.getBBox();
      return { width, height };
    });
    assert.ok(box.height > 0 && box.width > 0, JSON.stringify(box));
    assert.notEqual(await page.getAttribute('#traffic-p95', 'd'), '');
    assert.notEqual(await page.getAttribute('#traffic-p50', 'd'), '');
    assert.match(await page.textContent('#traffic-summary'), /^\d+ requests in 5 min, peak \d+\/s$/);
    assert.match(await page.textContent('#traffic-latency'), /^p50 ≤\d+ ms · p95 ≤\d+ ms$/);
    // The page, its polls and the chart asked nothing of any other origin.
    await nextPolls(1);
    assert.deepEqual([...origins], [tunnel.inspectorUrl]);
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
