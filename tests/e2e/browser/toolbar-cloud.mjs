// A stand-in for the cloud service for the browser tests: HTTPS and WSS on
// 127.0.0.1 with a certificate made for this run, which the daemon is told to
// trust (and nothing else). Each path answers as the test scripts it; the
// websockets it accepts can be sent text, as the share relay sends viewer lists.
import { execFileSync } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import https from 'node:https';
import os from 'node:os';
import path from 'node:path';

function makeCertificate(dir) {
  const key = path.join(dir, 'key.pem');
  const cert = path.join(dir, 'cert.pem');
  execFileSync('openssl', [
    'req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes',
    '-keyout', key, '-out', cert, '-days', '1', '-subj', '/CN=murvel browser test cloud',
    '-addext', 'subjectAltName=DNS:localhost,IP:127.0.0.1',
  ], { stdio: 'ignore' });
  return { key, cert };
}

// One unmasked websocket text frame, as a server sends it.
function textFrame(text) {
  const payload = Buffer.from(text);
  let head;
  if (payload.length < 126) head = Buffer.from([0x81, payload.length]);
  else if (payload.length < 65536) {
    head = Buffer.alloc(4);
    head.writeUInt8(0x81, 0);
    head.writeUInt8(126, 1);
    head.writeUInt16BE(payload.length, 2);
  } else {
    head = Buffer.alloc(10);
    head.writeUInt8(0x81, 0);
    head.writeUInt8(127, 1);
    head.writeBigUInt64BE(BigInt(payload.length), 2);
  }
  return Buffer.concat([head, payload]);
}

const readBody = (req) =>
  new Promise((resolve) => {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => resolve(Buffer.concat(chunks).toString('utf8')));
  });

// Gives the cloud: `hostPort` (for murvelHost), `caFile` (for SSL_CERT_FILE), `answer(path, reply)`
// where reply is { status, body } or a function of the request body giving one, `requests`,
// `sockets()` (accepted websocket paths), `sendText(text)` and `stop()`.
export async function startCloud() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'murvel-browser-cloud-'));
  const { key, cert } = makeCertificate(dir);
  const answers = new Map();
  const requests = [];
  const sockets = [];
  const server = https.createServer({ key: fs.readFileSync(key), cert: fs.readFileSync(cert) }, async (req, res) => {
    const body = await readBody(req);
    const { pathname } = new URL(req.url, 'https://cloud');
    requests.push({ path: pathname, body, authorization: req.headers.authorization });
    let reply = answers.get(pathname) || { status: 404, body: { success: false, error: 'not found' } };
    if (typeof reply === 'function') reply = reply(body);
    res.writeHead(reply.status || 200, { 'Content-Type': 'application/json' });
    res.end(typeof reply.body === 'string' ? reply.body : JSON.stringify(reply.body));
  });
  server.on('upgrade', (req, socket) => {
    const accept = crypto
      .createHash('sha1')
      .update(req.headers['sec-websocket-key'] + '258EAFA5-E914-47DA-95CA-C5AB0DC85B11')
      .digest('base64');
    socket.write(
      'HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n' +
        `Sec-WebSocket-Accept: ${accept}\r\n\r\n`,
    );
    // What the daemon sends (every session message) is not looked at.
    socket.on('data', () => {});
    socket.on('error', () => {});
    sockets.push({ path: req.url, socket });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    hostPort: `localhost:${server.address().port}`,
    caFile: cert,
    requests,
    answer: (p, reply) => answers.set(p, reply),
    sockets: () => sockets.map((s) => s.path),
    sendText: (text) => sockets.forEach((s) => s.socket.write(textFrame(text))),
    async stop() {
      sockets.forEach((s) => s.socket.destroy());
      server.closeAllConnections?.();
      await new Promise((resolve) => server.close(resolve));
      fs.rmSync(dir, { recursive: true, force: true });
    },
  };
}
