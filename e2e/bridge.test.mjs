// rostrel's bridge connection against the real bridge host, in real time.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { setTimeout as delay } from 'node:timers/promises';
import { after, before, describe, test } from 'node:test';

import { BridgeHostProcess, RostrelProcess, repoRoot, rostrelAvailable, rostrelBinary } from './lib/bridge_host.mjs';

const TOKEN = 'e2e-token-5f2c9a71';

// Starts a host and rostrel pointed at it; both stop when the test ends.
async function startPair(t, { hostToken = TOKEN, rostrelToken = TOKEN, pathSuffix = 'bridge', env = {} } = {}) {
  const host = await BridgeHostProcess.start({ token: hostToken });
  const rostrel = new RostrelProcess({ url: host.url + pathSuffix, token: rostrelToken, env });
  t.after(async () => {
    await rostrel.stop();
    await host.stop();
  });
  return { host, rostrel };
}

// The first message of the `n`-th accepted connection.
async function openSequenceStart(host, n, timeoutMs = 15000) {
  const connected = await host.waitForCount((e) => e.event === 'connected', n, timeoutMs, 'connection');
  const first = await host.waitFor(
    (e) => e.event === 'message' && e.id === connected.id,
    timeoutMs,
    'first message',
  );
  return { connected, first };
}

function assertTokenNeverPrinted(rostrel, token) {
  assert.ok(!rostrel.stderr.includes(token), 'the token appeared on standard error');
  assert.ok(!rostrel.stdout.includes(token), 'the token appeared on standard output');
}

before(() => {
  assert.ok(rostrelAvailable(), `rostrel is not built at ${rostrelBinary()} (set VELMO_BUILD_DIR)`);
});

describe('bridge connection', () => {
  test('the first frame after the open is the helper_started status', async (t) => {
    const before = Date.now();
    const { host, rostrel } = await startPair(t);
    const { connected, first } = await openSequenceStart(host, 1);
    assert.equal(connected.path, '/bridge');
    assert.equal(first.kind, 'text');
    // Compact JSON in the record's key order.
    assert.equal(first.bytes, Buffer.byteLength(JSON.stringify(first.data)));
    // This machine grants no accessibility, so the helper_started status
    // arrives as a permission request.
    assert.deepEqual(Object.keys(first.data), [
      'type',
      'status',
      'reason',
      'capabilities',
      'timestamp',
    ]);
    assert.equal(first.data.type, 'helper_status');
    assert.equal(first.data.status, 'permission_required');
    assert.equal(first.data.reason, 'accessibility');
    assert.deepEqual(first.data.capabilities, []);
    assert.ok(first.data.timestamp >= before - 1000 && first.data.timestamp <= Date.now() + 1000);
    assert.ok(rostrel.running());
    assertTokenNeverPrinted(rostrel, TOKEN);
  });

  test('a wrong token is refused and retried after about 1, 2 and 4 seconds', async (t) => {
    const wrongToken = 'e2e-wrong-token-93b1d0';
    const { host, rostrel } = await startPair(t, { rostrelToken: wrongToken });
    const fourth = await host.waitForCount((e) => e.event === 'refused', 4, 20000, 'refusal');
    const refusals = host.eventsOf('refused');
    const gaps = refusals.slice(1, 4).map((e, i) => (e.time - refusals[i].time) / 1000);
    const expected = [1, 2, 4];
    gaps.forEach((gap, i) => {
      assert.ok(
        gap >= expected[i] - 0.2 && gap <= expected[i] + 1.5,
        `retry ${i + 1} came after ${gap.toFixed(2)} s, expected about ${expected[i]} s`,
      );
    });
    assert.ok(refusals.every((e) => e.status === 401 && e.hasToken));
    assert.equal(host.eventsOf('connected').length, 0);
    assert.ok(fourth.time > 0);
    assert.ok(rostrel.running(), 'a refused bridge must not end rostrel');
    assertTokenNeverPrinted(rostrel, wrongToken);
  });

  test('a dropped connection and a restarted host each get a new open sequence', async (t) => {
    const { host, rostrel } = await startPair(t);
    await openSequenceStart(host, 1);
    host.command('/drop');
    const dropped = await host.waitFor((e) => e.event === 'dropping', 5000, 'drop');
    const again = await openSequenceStart(host, 2, 10000);
    const delay = (again.connected.time - dropped.time) / 1000;
    assert.ok(delay >= 0.8 && delay <= 3, `reconnected after ${delay.toFixed(2)} s`);
    assert.equal(again.first.data.type, 'helper_status');
    assert.equal(again.first.data.status, 'permission_required');

    // The host goes away entirely and comes back on the same port.
    const port = host.port;
    await host.stop();
    const reborn = await BridgeHostProcess.start({ token: TOKEN, port });
    t.after(() => reborn.stop());
    const third = await openSequenceStart(reborn, 1, 20000);
    assert.equal(third.first.data.type, 'helper_status');
    assert.ok(rostrel.running());
    assertTokenNeverPrinted(rostrel, TOKEN);
  });

  test('an address of another scheme is named once on standard error while rostrel keeps running', async (t) => {
    const host = await BridgeHostProcess.start({ token: TOKEN });
    const url = host.url.replace(/^ws:/, 'http:') + 'bridge?key=hidden-4d1e';
    const rostrel = new RostrelProcess({ url, token: TOKEN });
    t.after(async () => {
      await rostrel.stop();
      await host.stop();
    });
    // Long enough for the reconnection attempts after 1 and 2 seconds.
    await delay(4500);
    assert.ok(rostrel.running(), `rostrel exited; stderr: ${rostrel.stderr}`);
    const lines = rostrel.stderr.split('\n').filter((line) => line.includes('VELMO_BRIDGE_URL'));
    assert.deepEqual(lines, [
      'rostrel: VELMO_BRIDGE_URL has the scheme "http", not ws or wss; ' +
        'no connection to the bridge can succeed until rostrel is started with one',
    ]);
    assert.ok(!rostrel.stderr.includes('hidden-4d1e'), 'the address was repeated');
    assert.equal(host.eventsOf('connected').length, 0);
    assertTokenNeverPrinted(rostrel, TOKEN);
  });

  test('garbage, binary, oversized and non-object frames leave the connection up', async (t) => {
    // A live Meet call (the bundled one, without its timeline), so the one
    // valid request among the junk has something to replay.
    const dir = mkdtempSync(path.join(tmpdir(), 'velmo-junk-'));
    t.after(() => rmSync(dir, { recursive: true, force: true }));
    const world = JSON.parse(readFileSync(path.join(repoRoot, 'examples', 'worlds', 'meet-call.json'), 'utf8'));
    delete world.timeline;
    writeFileSync(path.join(dir, 'call.json'), JSON.stringify(world));
    const { host, rostrel } = await startPair(t, { env: { VELMO_AX_WORLD: path.join(dir, 'call.json') } });
    const { connected } = await openSequenceStart(host, 1);
    const isJoined = (e) => e.event === 'message' && e.data?.type === 'meeting_joined';
    await host.waitFor(isJoined, 15000, 'the call');
    const joinedBefore = host.events.filter(isJoined).length;
    const junk = [
      '/text {not json',
      '/text ',
      '/binary \u0001\u0002{"type":"snapshot_request"',
      '/big 1048576',
      '/big 3145728',
      '/deep 100000',
      '[1,2,3]',
      '"a string"',
      '42',
      '{"type":"no_such_request"}',
      '{"type":"meet_target","meetingUrl":42}',
      '{"type":"discovery_hint"}',
      '{"type":"snapshot_request"}',
    ];
    junk.forEach((line) => host.command(line));
    await host.waitForCount((e) => e.event === 'sent', junk.length, 10000, 'sent frame');
    // Only the last frame is a request: the call is announced again, once.
    const replayed = await host.waitForCount(isJoined, joinedBefore + 1, 10000, 'the replayed call');
    assert.equal(replayed.data.meetingUrl, 'https://meet.google.com/abc-defg-hij');
    // Give rostrel ample time to choke on something; the connection must hold.
    await new Promise((resolve) => setTimeout(resolve, 1500));
    assert.equal(host.events.filter(isJoined).length, joinedBefore + 1);
    assert.equal(host.eventsOf('closed').length, 0, JSON.stringify(host.eventsOf('closed')));
    assert.equal(host.eventsOf('connected').length, 1);

    // Its receive loop still runs: a close from the host is answered at once,
    // and rostrel comes back after the reset delay of 1 s.
    host.command('/close 1000');
    const closed = await host.waitFor((e) => e.event === 'closed', 5000, 'close');
    assert.equal(closed.id, connected.id);
    assert.equal(closed.code, 1000);
    const again = await openSequenceStart(host, 2, 10000);
    const delay = (again.connected.time - closed.time) / 1000;
    assert.ok(delay <= 3, `reconnected after ${delay.toFixed(2)} s`);
    assert.ok(rostrel.running());
    assertTokenNeverPrinted(rostrel, TOKEN);
  });

  describe('over TLS', () => {
    let dir;
    let cert;
    let key;
    before(() => {
      dir = mkdtempSync(path.join(tmpdir(), 'velmo-bridge-tls-'));
      cert = path.join(dir, 'cert.pem');
      key = path.join(dir, 'key.pem');
      execFileSync('openssl', [
        'req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-days', '2',
        '-keyout', key, '-out', cert, '-subj', '/CN=localhost',
        '-addext', 'subjectAltName=DNS:localhost',
      ], { stdio: 'ignore' });
    });
    after(() => rmSync(dir, { recursive: true, force: true }));

    async function startTls(t, env) {
      const host = await BridgeHostProcess.start({ token: TOKEN, tlsCert: cert, tlsKey: key });
      const url = `wss://localhost:${host.port}/bridge`;
      const rostrel = new RostrelProcess({ url, token: TOKEN, env });
      t.after(async () => {
        await rostrel.stop();
        await host.stop();
      });
      return { host, rostrel };
    }

    test('a trusted certificate for the host name opens the bridge', async (t) => {
      const { host, rostrel } = await startTls(t, { SSL_CERT_FILE: cert });
      const { first } = await openSequenceStart(host, 1);
      assert.equal(first.data.type, 'helper_status');
      assertTokenNeverPrinted(rostrel, TOKEN);
    });

    test('an untrusted certificate is refused by rostrel before any frame', async (t) => {
      const env = { SSL_CERT_FILE: path.join(dir, 'no-such-file.pem') };
      const { host, rostrel } = await startTls(t, env);
      await host.waitForCount((e) => e.event === 'tls_error', 2, 10000, 'TLS refusal');
      assert.equal(host.eventsOf('connected').length, 0);
      assert.equal(host.eventsOf('refused').length, 0, 'the token must never reach an unverified host');
      assert.ok(rostrel.running());
    });
  });
});
