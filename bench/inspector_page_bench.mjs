#!/usr/bin/env node
// The inspector page under a full store: 150 records, each with 32 KiB request and
// response bodies, in headless Chromium. Measures what a person would feel as a stall:
//
//   filter          typing into the filter field: the list drawn again and, when the
//                   selection has to move, the detail pane in the frames after it;
//   poll, 1 new     one poll's re-render when one exchange arrived (the newest record
//                   added, the oldest dropped);
//   poll, no change one poll's re-render when nothing arrived.
//
// Each change is measured frame by frame from a Chromium trace of the renderer's main
// thread: every task with its CPU and wall time, cut into frames at the tasks that run a
// rendering update (style, layout, paint). A stall is one frame over the budget, so the
// figure of a change is its longest frame; the CPU time of all its frames is given beside
// it. The 16 ms budget is checked on the longest frame's CPU time, 95th percentile, which a
// busy machine does not inflate (tracing itself adds a little to every task). The answer's
// download and JSON parsing (about 10 MB for this store) are measured apart ("poll,
// whole") and not held to the frame budget: they belong to the 1.5 s poll of the whole
// list, not to the page's rendering.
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

// Cuts a trace of the renderer into the frames of each change: for every span from a
// "bench-change" mark to the next "bench-change-end", the CPU and wall milliseconds of
// each frame the main thread ran.
const RENDERING_STEPS = new Set(['UpdateLayoutTree', 'Layout', 'PrePaint', 'Paint', 'Layerize', 'Commit']);

function framesOfChanges(trace) {
  const events = trace.traceEvents || trace;
  const marks = (name) => events.filter((e) => e.name === name && e.cat === 'blink.user_timing')
    .map((e) => e.ts).sort((a, b) => a - b);
  const starts = marks('bench-change');
  const ends = marks('bench-change-end');
  if (starts.length === 0 || starts.length !== ends.length) throw new Error('the trace holds no whole change marks');
  const { pid, tid } = events.find((e) => e.name === 'bench-change');
  const onMain = events.filter((e) => e.pid === pid && e.tid === tid && e.ph === 'X' && e.dur !== undefined)
    .sort((a, b) => a.ts - b.ts || b.dur - a.dur);
  // Top-level tasks, and whether each ran a rendering update (any of its steps; an update
  // with nothing to do leaves no trace and joins the next frame, which costs nothing).
  const tasks = [];
  let end = -Infinity;
  for (const e of onMain) {
    if (e.ts >= end) {
      tasks.push({ ts: e.ts, wall: e.dur, cpu: e.tdur ?? e.dur, frame: false });
      end = e.ts + e.dur;
    }
    if (RENDERING_STEPS.has(e.name)) tasks[tasks.length - 1].frame = true;
  }
  return starts.map((start, i) => {
    const frames = [];
    let cpu = 0;
    let wall = 0;
    for (const task of tasks) {
      if (task.ts < start || task.ts >= ends[i]) continue;
      cpu += task.cpu;
      wall += task.wall;
      if (task.frame) {
        frames.push({ cpu: cpu / 1000, wall: wall / 1000 });
        cpu = 0;
        wall = 0;
      }
    }
    if (cpu > 0 || frames.length === 0) frames.push({ cpu: cpu / 1000, wall: wall / 1000 });
    return frames;
  });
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

    // Makes a change and resolves once the next frame has been drawn (the first task after
    // its rendering update): the harness steps the page frame by frame with it, and the
    // trace measures those frames.
    await page.evaluate(() => {
      window.measureFrame = (change) => new Promise((done) => {
        change();
        requestAnimationFrame(() => {
          const channel = new MessageChannel();
          channel.port1.onmessage = () => done();
          channel.port2.postMessage(null);
        });
      });
    });

    // The renderer main thread's work per frame, from a Chromium trace of each series:
    // every task on that thread with its CPU time (the trace's thread duration, which a
    // busy machine does not inflate) and its wall time, cut into frames at each task that
    // runs a rendering update (style, layout, paint). A frame's cost is its update task and
    // every task since the frame before it; that is how long the frame kept the thread.
    //
    // A change may leave work for later frames (the pane follows the list a frame after a
    // keystroke; a cleared filter shows its items a couple of screens per frame), so each
    // change gets FRAMES_PER_CHANGE frames, and a mark in the trace where it starts. A
    // visible stall is one frame over the budget, so the figure of a change is its longest
    // frame; the CPU time of all its frames is reported beside it as the whole change.
    // Garbage the harness itself made (the copied lists) is collected before each change,
    // before its mark.
    const FRAMES_PER_CHANGE = 4;
    const TRACE_CATEGORIES = ['devtools.timeline', 'disabled-by-default-devtools.timeline', 'blink.user_timing'];
    const cdp = await page.context().newCDPSession(page);
    const runSeries = async (count, prepare, change) => {
      await browser.startTracing(page, { categories: TRACE_CATEGORIES });
      for (let i = 0; i < count; ++i) {
        if (prepare) await prepare(i);
        await cdp.send('HeapProfiler.collectGarbage');
        await page.evaluate(() => performance.mark('bench-change'));
        await change(i);
        for (let frame = 1; frame < FRAMES_PER_CHANGE; ++frame) await page.evaluate(() => measureFrame(() => {}));
        await page.evaluate(() => performance.mark('bench-change-end'));
      }
      const changes = framesOfChanges(JSON.parse((await browser.stopTracing()).toString()));
      if (changes.length !== count) throw new Error(`the trace holds ${changes.length} changes, not ${count}`);
      return {
        cpu: changes.map((frames) => Math.max(...frames.map((f) => f.cpu))),
        wall: changes.map((frames) => Math.max(...frames.map((f) => f.wall))),
        total: changes.map((frames) => frames.reduce((sum, f) => sum + f.cpu, 0)),
      };
    };

    // The same measure around no change at all: the floor that the machine and the
    // measuring itself set.
    const idle = await runSeries(runs, null, () => page.evaluate(() => measureFrame(() => {})));

    // Filter: alternate between texts that keep the selection, move it, match some and all.
    const filters = ['post', '4xx', 'items/1', 'error', 'delete 5xx', 'page=3', ''];
    const filter = await runSeries(runs, null, (i) => page.evaluate((text) => measureFrame(() => {
      const input = document.getElementById('req-filter');
      input.value = text;
      input.dispatchEvent(new Event('input', { bubbles: true }));
    }), filters[i % filters.length]));
    await page.evaluate(() => clearFilter());

    // One poll: a fresh copy of the list (new objects, as every poll brings) handed to the
    // page; the copying is done beforehand, outside the measure.
    const pollSeries = (arrive) => runSeries(runs,
      () => page.evaluate((record) => {
        window.nextList = structuredClone(record ? [record, ...currentRequests.slice(0, currentRequests.length - 1)]
          : currentRequests);
      }, arrive ? makeRecord() : null),
      () => page.evaluate(() => measureFrame(() => applyRequests(window.nextList))));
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
