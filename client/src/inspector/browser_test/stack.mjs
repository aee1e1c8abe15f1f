// The real pieces the browser tests drive: the development relay, a local HTTP
// service on 127.0.0.1, `varnolink http` between them, and raw visitors that send
// requests through the tunnel.
import { spawn } from 'node:child_process';
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import net from 'node:net';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const buildDir = process.env.VARNOLINK_BUILD_DIR || resolve(dirname(fileURLToPath(import.meta.url)), '../../../../build');
export const varnolinkBin = process.env.VARNOLINK_BIN || join(buildDir, 'client/src/main/varnolink');
export const devrelayBin = process.env.DEVRELAY_BIN || join(buildDir, 'tools/devrelay/devrelay');
export const screenshotPath = join(buildDir, 'inspector-screenshot.png');

// A program under an emulator gets proportionally longer (VARNOLINK_TIME_SCALE).
const WAIT_MS = 15000 * Number(process.env.VARNOLINK_TIME_SCALE || 1);

// A child process whose output lines can be awaited.
class Child {
  constructor(argv, env) {
    if (!existsSync(argv[0])) throw new Error(`${argv[0]} does not exist: build it first`);
    this.argv = argv;
    this.lines = { stdout: [], stderr: [] };
    this.waiters = [];
    this.proc = spawn(argv[0], argv.slice(1), { env, stdio: ['ignore', 'pipe', 'pipe'] });
    this.exited = new Promise((done) => this.proc.on('exit', (code, signal) => done({ code, signal })));
    for (const stream of ['stdout', 'stderr']) {
      let pending = '';
      this.proc[stream].setEncoding('utf8');
      this.proc[stream].on('data', (text) => {
        pending += text;
        const parts = pending.split('\n');
        pending = parts.pop();
        for (const line of parts) this.lines[stream].push(line);
        this.waiters = this.waiters.filter((w) => !w.check());
      });
    }
  }

  waitForLine(pattern, stream = 'stdout') {
    return new Promise((done, fail) => {
      const waiter = {
        check: () => {
          for (const line of this.lines[stream]) {
            const m = line.match(pattern);
            if (m) { clearTimeout(timer); done(m); return true; }
          }
          return false;
        },
      };
      const timer = setTimeout(() => {
        this.waiters = this.waiters.filter((w) => w !== waiter);
        fail(new Error(`${this.argv.join(' ')}: no ${stream} line matching ${pattern}\n` +
          `stdout:\n${this.lines.stdout.join('\n')}\nstderr:\n${this.lines.stderr.join('\n')}`));
      }, WAIT_MS);
      if (!waiter.check()) this.waiters.push(waiter);
    });
  }

  async stop() {
    if (this.proc.exitCode === null && this.proc.signalCode === null) this.proc.kill('SIGTERM');
    return this.exited;
  }
}

export function freePort() {
  return new Promise((done, fail) => {
    const srv = net.createServer();
    srv.on('error', fail);
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address();
      srv.close(() => done(port));
    });
  });
}

export async function startDevrelay() {
  const relay = new Child([devrelayBin, '--port', '0'], process.env);
  const m = await relay.waitForLine(/^devrelay listening on (\S+):(\d+)$/);
  relay.address = `${m[1]}:${m[2]}`;
  relay.tunnels = 0;
  return relay;
}

// A local HTTP service answering by path; it closes each connection after its answer, so
// the tunnel records the exchange at once. Requests to /held wait until release(). Every
// request is kept, bytes as they arrived, in `received` (method, path, headers as
// [name, value] pairs, body as a Buffer).
export async function startLocalService() {
  const held = [];
  const sockets = new Set();
  const received = [];
  const answer = (socket, path) => {
    if (path.startsWith('/unavailable')) {
      socket.end('HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/plain\r\n' +
        'Retry-After: 30\r\nContent-Length: 12\r\nConnection: close\r\n\r\nMaintenance\n');
    } else if (path.startsWith('/switch')) {
      socket.end('HTTP/1.1 101 Switching Protocols\r\nUpgrade: demo\r\nConnection: Upgrade\r\n\r\n');
    } else if (path.startsWith('/api/orders')) {
      const body = JSON.stringify({ id: 1042, status: 'created', items: [{ sku: 'KB-01', qty: 2 }] }, null, 2);
      socket.end('HTTP/1.1 201 Created\r\nContent-Type: application/json\r\n' +
        `Location: /api/orders/1042\r\nContent-Length: ${Buffer.byteLength(body)}\r\n` +
        `Connection: close\r\n\r\n${body}`);
    } else if (path.startsWith('/broken-json')) {
      const body = '{"id": 7, "items": [1, 2,';
      socket.end('HTTP/1.1 200 OK\r\nContent-Type: application/problem+json; charset=utf-8\r\n' +
        `Content-Length: ${Buffer.byteLength(body)}\r\nConnection: close\r\n\r\n${body}`);
    } else if (path.startsWith('/missing')) {
      socket.end('HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n');
    } else if (path.startsWith('/old')) {
      socket.end('HTTP/1.1 301 Moved Permanently\r\nLocation: /new\r\nContent-Length: 0\r\n' +
        'Connection: close\r\n\r\n');
    } else {
      const body = `hello from ${path}\n`;
      socket.end('HTTP/1.1 200 OK\r\nContent-Type: text/plain; charset=utf-8\r\n' +
        `Content-Length: ${Buffer.byteLength(body)}\r\nConnection: close\r\n\r\n${body}`);
    }
  };
  const server = net.createServer((socket) => {
    sockets.add(socket);
    socket.on('close', () => sockets.delete(socket));
    socket.on('error', () => {});
    let data = Buffer.alloc(0);
    let done = false;
    socket.on('data', (chunk) => {
      if (done) return;
      data = Buffer.concat([data, chunk]);
      const headEnd = data.indexOf('\r\n\r\n');
      if (headEnd < 0) return;
      const [requestLine, ...headerLines] = data.subarray(0, headEnd).toString('utf8').split('\r\n');
      const headers = headerLines.map((line) => {
        const colon = line.indexOf(':');
        return [line.slice(0, colon), line.slice(colon + 1).trim()];
      });
      const lengthHeader = headers.find(([name]) => name.toLowerCase() === 'content-length');
      const body = data.subarray(headEnd + 4);
      // A body with a declared length is awaited whole, so that `received` holds all of it.
      if (lengthHeader && body.length < Number(lengthHeader[1])) return;
      done = true;
      const [method, path = '/'] = requestLine.split(' ');
      received.push({ method, path, headers, body });
      if (path.startsWith('/held')) held.push(() => answer(socket, path));
      else answer(socket, path);
    });
  });
  await new Promise((done) => server.listen(0, '127.0.0.1', done));
  return {
    port: server.address().port,
    received,
    heldCount: () => held.length,
    release: () => { for (const go of held.splice(0)) go(); },
    stop: () => new Promise((done) => {
      for (const s of sockets) s.destroy();
      server.close(() => done());
    }),
  };
}

// `varnolink http LOCAL_PORT` against the relay, with its own home folder and a free
// inspector port; resolves once the banner and the relay's tunnel line are out.
export async function startTunnel(relay, localPort) {
  const home = mkdtempSync(join(tmpdir(), 'varnolink-browser-'));
  const inspectPort = await freePort();
  const env = { ...process.env, HOME: home, XDG_CONFIG_HOME: join(home, '.config'), NO_COLOR: '1' };
  delete env.CLICOLOR_FORCE;
  const client = new Child([varnolinkBin, 'http', String(localPort), '--server', relay.address,
    '--inspect-port', String(inspectPort)], env);
  await client.waitForLine(/Forwarding:\s+\S+/);
  // The n-th tunnel line of the relay belongs to its n-th client.
  relay.tunnels += 1;
  const want = relay.tunnels;
  const tunnelLines = () => relay.lines.stdout
    .map((l) => l.match(/^tunnel \S+ ready at \S+:\/\/127\.0\.0\.1:(\d+)/)).filter(Boolean);
  await waitFor(() => tunnelLines().length >= want, 'the relay to open the tunnel');
  const publicPort = Number(tunnelLines()[want - 1][1]);
  const inspectorUrl = `http://127.0.0.1:${inspectPort}`;
  await waitFor(async () => (await fetch(`${inspectorUrl}/api/requests`)).ok, 'inspector up');
  return {
    client,
    publicPort,
    inspectorUrl,
    async stop() {
      await client.stop();
      rmSync(home, { recursive: true, force: true });
    },
  };
}

export async function waitFor(condition, what) {
  const deadline = Date.now() + WAIT_MS;
  let lastError;
  while (Date.now() < deadline) {
    try {
      if (await condition()) return;
    } catch (err) {
      lastError = err;
    }
    await new Promise((done) => setTimeout(done, 50));
  }
  throw new Error(`timed out waiting for ${what}${lastError ? `: ${lastError}` : ''}`);
}

// Sends raw request bytes to the tunnel's public port and returns everything answered.
// A string is sent as latin1 (one byte per character), a Buffer as it is; an array of
// those is sent part by part with a pause between, so the relay carries them as
// separate chunks.
export function visit(publicPort, request) {
  const parts = (Array.isArray(request) ? request : [request])
    .map((part) => (Buffer.isBuffer(part) ? part : Buffer.from(part, 'latin1')));
  return new Promise((done, fail) => {
    const socket = net.connect(publicPort, '127.0.0.1');
    const chunks = [];
    socket.on('connect', async () => {
      for (let i = 0; i < parts.length; ++i) {
        if (i > 0) await new Promise((next) => setTimeout(next, 300));
        socket.write(parts[i]);
      }
    });
    socket.on('data', (c) => chunks.push(c));
    socket.on('end', () => done(Buffer.concat(chunks).toString('latin1')));
    socket.on('error', fail);
  });
}

export function get(path, headers = {}) {
  const extra = Object.entries(headers).map(([k, v]) => `${k}: ${v}\r\n`).join('');
  return `GET ${path} HTTP/1.1\r\nHost: demo.example\r\nUser-Agent: browser-test/1.0\r\n` +
    `Accept: */*\r\n${extra}Connection: close\r\n\r\n`;
}

// Resolves with the store's records once `count` of them are recorded.
export async function recordsOnceThere(inspectorUrl, count) {
  let records = [];
  await waitFor(async () => {
    records = await (await fetch(`${inspectorUrl}/api/requests`)).json();
    return records.length >= count;
  }, `${count} recorded exchanges`);
  return records;
}
