#!/usr/bin/env node
// The inspector page under a full store: 150 records, each with 32 KiB request and
// response bodies, in headless Chromium. Measures what a person would feel as a stall:
//
//   filter          typing into the filter field: the list drawn again and, when the
//                   selection has to move, the detail pane a frame later;
//   poll, 1 new     one poll's re-render when one exchange arrived (the newest record
//                   added, the oldest dropped);
//   poll, no change one poll's re-render when nothing arrived.
//
// Each change is measured frame by frame: the change's script and the next frame's
// rendering update (style, layout, paint), then every following frame with the work that
// ran before it, as wall time and as the renderer main thread's CPU time. A stall is one
// frame over the budget, so the figure of a change is its longest frame; the CPU time of
// all its frames is given beside it. The 16 ms budget is checked on the longest frame's
// CPU time, 95th percentile, which a busy machine does not inflate. The answer's download
// and JSON parsing (about 10 MB for this store) are measured apart ("poll, whole") and not
// held to the frame budget: they belong to the 1.5 s poll of the whole list, not to the
// page's rendering.
//
//   node bench/inspector_page_bench.mjs           # 60 runs each, fails over 16 ms CPU
//   node bench/inspector_page_bench.mjs --smoke   # 3 runs each, asserts no time
//   node bench/inspector_page_bench.mjs --json    # one JSON line for bench/harness
//
// The page is the source's page.html (the bytes the program embeds); its API answers
// come from this script, so the page's own work is measured and nothing else.
import { existsSync, readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const FRAME_BUDGET_MS = 16;
const RECORDS = 150;
const BODY_BYTES = 32 * 1024;
const CHROMIUM = process.env.CHROMIUM || '/usr/bin/chromium';

const repo = join(dirname(fileURLToPath(import.meta.url)), '..');
const browserTestDir = join(repo, 'client/src/inspector/browser_test');
const pageHtml = readFileSync(join(repo, 'client/src/inspector/page.html'));

const args = new Set(process.argv.slice(2));
const smoke = args.has('--smoke');
const asJson = args.has('--json');
const runs = smoke ? 3 : 60;

function log(text) {
  if (!asJson) console.log(text);
}

// A JSON text of exactly `bytes` bytes, shaped like an API answer.
function jsonBody(seed, bytes) {
  const items = [];
  let size = JSON.stringify({ items: [], note: '' }).length;
  for (let i = 0; ; ++i) {
    const item = { id: seed * 1000 + i, name: `item ${i} of record ${seed}`, price: 12.5 + i, tags: ['a', 'b'], ok: i % 2 === 0 };
    const added = JSON.stringify(item).length + (items.length > 0 ? 1 : 0);
    if (size + added > bytes) break;
    items.push(item);
    size += added;
  }
  const text = JSON.stringify({ items, note: 'x'.repeat(bytes - size) });
  if (text.length !== bytes) throw new Error(`made a body of ${text.length} bytes, not ${bytes}`);
  return text;
}

const METHODS = ['GET', 'POST', 'PUT', 'DELETE', 'PATCH'];
const STATUSES = [200, 201, 301, 404, 500, 503, null];

let serial = 0;
function makeRecord() {
  const n = serial++;
  const status = STATUSES[n % STATUSES.length];
  const hex = n.toString(16).padStart(12, '0');
  return {
    id: `00000000-0000-4000-8000-${hex}`,
    timestamp: new Date(Date.UTC(2026, 0, 1, 12, 0, 0) + n * 1000).toISOString(),
    method: METHODS[n % METHODS.length],
    path: `/api/items/${n}?page=${n % 7}&sort=name`,
    status,
    duration_ms: 3 + (n % 40),
    req_headers: {
      Host: 'demo.example', 'User-Agent': 'bench/1.0', Accept: '*/*', 'Content-Type': 'application/json',
      'Content-Length': String(BODY_BYTES), 'X-Request-Id': `req-${n}`, Authorization: 'Bearer demo',
    },
    req_body: jsonBody(n, BODY_BYTES),
    res_headers: status === null ? {} : { 'content-type': 'application/json', 'content-length': String(BODY_BYTES) },
    res_body: status === null ? '' : jsonBody(n + 7, BODY_BYTES),
    error: status === null ? 'error sending request for url (http://127.0.0.1:3000/)' : null,
    local_port: 3000,
  };
}

function stats(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const at = (q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
  return { median: at(0.5), p95: at(0.95), max: sorted[sorted.length - 1], runs: values.length };
}

async function main() {
  if (!existsSync(CHROMIUM)) throw new Error(`Chromium is not installed at ${CHROMIUM}`);
  let chromium;
  try {
    ({ chromium } = createRequire(join(browserTestDir, 'package.json'))('playwright-core'));
  } catch (err) {
    throw new Error(`playwright-core is missing: run "npm install" in ${browserTestDir}: ${err.message}`);
  }

  let records = [];
  for (let i = 0; i < RECORDS; ++i) records.unshift(makeRecord());
  const metrics = {
    interval_s: 1,
    requests: Array.from({ length: 300 }, (_, i) => i % 3),
    p50_ms: Array.from({ length: 300 }, (_, i) => (i % 3 ? 4 : 0)),
    p95_ms: Array.from({ length: 300 }, (_, i) => (i % 3 ? 12 : 0)),
    bytes_in: Array(300).fill(0),
    bytes_out: Array(300).fill(0),
  };

  const browser = await chromium.launch({
    executablePath: CHROMIUM,
    headless: true,
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking'],
  });
  try {
    const page = await browser.newPage({ viewport: { width: 1280, height: 760 } });
    const pageErrors = [];
    page.on('pageerror', (err) => pageErrors.push(String(err)));
    page.on('console', (msg) => { if (msg.type() === 'error') pageErrors.push(msg.text()); });
    // Only the first answer is served here: the page's own timer is stopped below, and the
    // later lists are handed to its renderer directly.
    await page.route('http://inspector.test/**', (route) => {
      const path = new URL(route.request().url()).pathname;
      if (path === '/') return route.fulfill({ contentType: 'text/html; charset=utf-8', body: pageHtml });
      if (path === '/api/requests') return route.fulfill({ contentType: 'application/json', body: JSON.stringify(records) });
      if (path === '/api/metrics') return route.fulfill({ contentType: 'application/json', body: JSON.stringify(metrics) });
      if (path === '/api/tunnel') {
        return route.fulfill({ contentType: 'application/json',
          body: JSON.stringify({ public_url: 'http://demo.example', local_port: 3000 }) });
      }
      return route.fulfill({ status: 404, body: '' });
    });
    await page.goto('http://inspector.test/');
    await page.waitForFunction((n) => document.querySelectorAll('#req-list .req-item').length === n &&
      document.querySelector('.body-json') !== null, RECORDS, { timeout: 60000 })
      .catch((err) => { throw new Error(`the page did not show the store: ${err.message}\n${pageErrors.join('\n')}`); });
    // Stop the page's timers so that only the measured work runs.
    await page.evaluate(() => {
      for (let id = setTimeout(() => {}, 0); id > 0; --id) { clearInterval(id); clearTimeout(id); }
    });

    // The page's main-thread work for one change: the script that makes it, then the
    // rendering update of the next frame (style, layout, paint), without the idle wait
    // for that frame between the two.
    await page.evaluate(() => {
      window.measureFrame = (change) => new Promise((done) => {
        const start = performance.now();
        change();
        const scripted = performance.now() - start;
        requestAnimationFrame(() => {
          const frameStart = performance.now();
          const channel = new MessageChannel();
          channel.port1.onmessage = () => done(scripted + (performance.now() - frameStart));
          channel.port2.postMessage(null);
        });
      });
    });

    // The main thread's CPU time for the same span, from the renderer's own task
    // accounting: on a busy machine the wall time includes waiting for a processor,
    // the CPU time does not. The budget is checked on the CPU time.
    //
    // A change may leave work for later frames (the pane follows the list a frame after
    // a keystroke, a long body's later blocks a frame after its first). So each change is
    // measured frame by frame: the change and its frame, then each following frame with
    // whatever ran before it, in back-to-back spans that miss no task. A visible stall is
    // one frame over the budget, so the figure is the longest span; the sum of all spans
    // is reported beside it as the change's whole cost. Garbage the harness itself made
    // (the copied lists) is collected before each change, outside the spans.
    const FRAMES_PER_CHANGE = 4;
    const cdp = await page.context().newCDPSession(page);
    await cdp.send('Performance.enable', { timeDomain: 'threadTicks' });
    const taskSeconds = async () => (await cdp.send('Performance.getMetrics')).metrics
      .find((m) => m.name === 'TaskDuration').value;
    const measure = async (fn, arg) => {
      await cdp.send('HeapProfiler.collectGarbage');
      let before = await taskSeconds();
      let wall = 0;
      let cpu = 0;
      let total = 0;
      for (let frame = 0; frame < FRAMES_PER_CHANGE; ++frame) {
        const spanWall = frame === 0 ? await page.evaluate(fn, arg) : await page.evaluate(() => measureFrame(() => {}));
        const after = await taskSeconds();
        const spanCpu = (after - before) * 1000;
        before = after;
        wall = Math.max(wall, spanWall);
        cpu = Math.max(cpu, spanCpu);
        total += spanCpu;
      }
      return { wall, cpu, total };
    };
    const series = () => ({ wall: [], cpu: [], total: [] });
    const add = (s, m) => { s.wall.push(m.wall); s.cpu.push(m.cpu); s.total.push(m.total); };

    // The same measure around no change at all: the floor that the machine and the
    // measuring itself set.
    const idle = series();
    for (let i = 0; i < runs; ++i) add(idle, await measure(() => measureFrame(() => {})));

    // Filter: alternate between texts that keep the selection, move it, match some and all.
    const filters = ['post', '4xx', 'items/1', 'error', 'delete 5xx', 'page=3', ''];
    const filter = series();
    for (let i = 0; i < runs; ++i) {
      add(filter, await measure((text) => measureFrame(() => {
        const input = document.getElementById('req-filter');
        input.value = text;
        input.dispatchEvent(new Event('input', { bubbles: true }));
      }), filters[i % filters.length]));
    }
    await page.evaluate(() => clearFilter());

    // One poll: a fresh copy of the list (new objects, as every poll brings) handed to the
    // page; the copying is done beforehand, outside the measure.
    const pollSeries = async (arrive) => {
      const s = series();
      for (let i = 0; i < runs; ++i) {
        await page.evaluate((record) => {
          window.nextList = structuredClone(record ? [record, ...currentRequests.slice(0, currentRequests.length - 1)]
            : currentRequests);
        }, arrive ? makeRecord() : null);
        add(s, await measure(() => measureFrame(() => applyRequests(window.nextList))));
      }
      return s;
    };
    const pollNew = await pollSeries(true);
    const pollSame = await pollSeries(false);

    // The whole poll as the page does it: download and parse of the full list included.
    // A few runs only: each moves the whole 10 MB list.
    const pollWhole = [];
    for (let i = 0; i < Math.min(runs, 5); ++i) {
      pollWhole.push(await page.evaluate(async () => {
        const start = performance.now();
        await fetchRequests();
        void document.body.offsetHeight;
        return performance.now() - start;
      }));
    }
    if (pageErrors.length > 0) throw new Error(`errors in the page:\n${pageErrors.join('\n')}`);
    const shown = await page.evaluate(() => document.querySelectorAll('#req-list .req-item').length);
    if (shown !== RECORDS) throw new Error(`the list shows ${shown} records, not ${RECORDS}`);

    const figures = {
      'empty frame (floor)': idle,
      filter,
      'poll, 1 new': pollNew,
      'poll, no change': pollSame,
    };
    const summary = Object.fromEntries(Object.entries(figures).map(([name, s]) =>
      [name, { cpu: stats(s.cpu), wall: stats(s.wall), cpu_whole_change: stats(s.total) }]));
    // The whole poll as the page does it, download and parse of the full list included.
    summary['poll, whole (download + parse, not budgeted)'] = { wall: stats(pollWhole) };
    const budgeted = ['filter', 'poll, 1 new', 'poll, no change'];
    const over = budgeted.filter((name) => summary[name].cpu.p95 >= FRAME_BUDGET_MS);
    if (asJson) {
      console.log(JSON.stringify({ records: RECORDS, body_bytes: BODY_BYTES, budget_ms: FRAME_BUDGET_MS, figures: summary }));
    } else {
      log(`inspector page, ${RECORDS} records with ${BODY_BYTES / 1024} KiB bodies, ${runs} runs each` +
        `${smoke ? ' (smoke: times not checked)' : `; budget ${FRAME_BUDGET_MS} ms main-thread CPU (p95)`}`);
      const cell = (s) => (s ? `${s.median.toFixed(2).padStart(7)} ${s.p95.toFixed(2).padStart(7)} ${s.max.toFixed(2).padStart(7)}` : '      —       —       —');
      log(`  ${''.padEnd(46)} ${'CPU ms: median     p95     max'}   ${'wall ms: median     p95     max'}   whole change CPU ms: median`);
      for (const [name, s] of Object.entries(summary)) {
        const whole = s.cpu_whole_change ? s.cpu_whole_change.median.toFixed(2).padStart(7) : '      —';
        log(`  ${name.padEnd(46)} ${cell(s.cpu).padStart(30)}   ${cell(s.wall).padStart(31)}   ${whole}`);
      }
    }
    if (!smoke && over.length > 0) {
      console.error(`over the ${FRAME_BUDGET_MS} ms frame budget (main-thread CPU, p95): ${over.join(', ')}`);
      process.exitCode = 1;
    }
  } finally {
    await browser.close();
  }
}

main().catch((err) => {
  console.error(err.stack || String(err));
  process.exitCode = 1;
});
