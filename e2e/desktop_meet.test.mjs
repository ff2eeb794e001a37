// The real rostrel on a real desktop: Debian's Chromium shows a Meet-like
// call page (served over HTTPS at meet.google.com by a loopback server, no
// network) in a private X session with a window manager and the
// accessibility bus. rostrel finds the browser when it starts, follows the
// call through its steps and reports them at the bridge host; the recorder
// records the page mid-call and the recording, replayed through the
// simulated backend, yields what the live page gave at that moment.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { readFileSync, writeFileSync } from 'node:fs';
import https from 'node:https';
import path from 'node:path';
import { test } from 'node:test';

import { BridgeHostProcess, RostrelProcess, repoRoot, rostrelAvailable, rostrelBinary } from './lib/bridge_host.mjs';
import { DesktopSession, findProgram } from './lib/desktop_session.mjs';

const TOKEN = 'e2e-desktop-token-81f3';
const CODE = 'abc-defg-hij';
const CALL = `https://meet.google.com/${CODE}`;
const PAGE = readFileSync(path.join(repoRoot, 'e2e', 'fixtures', 'meet-page', 'index.html'));
const NAMES = ['Alice Example', 'Bob Builder', 'Carol Self'];

const chromium = findProgram('chromium');
const recorderBinary = () => path.join(path.dirname(rostrelBinary()), 'rostrel-record');

// A certificate for meet.google.com, made for this run only.
function makeCertificate(dir) {
  const key = path.join(dir, 'meet.key');
  const cert = path.join(dir, 'meet.crt');
  const made = spawnSync('openssl', [
    'req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-days', '1',
    '-subj', '/CN=meet.google.com', '-addext', 'subjectAltName=DNS:meet.google.com',
    '-keyout', key, '-out', cert,
  ], { encoding: 'utf8' });
  assert.equal(made.status, 0, made.stderr);
  return { key: readFileSync(key), cert: readFileSync(cert) };
}

// Serves the call page and the step it is at.
async function startMeetServer(dir) {
  const server = https.createServer(makeCertificate(dir), (req, res) => {
    if (req.url === '/step') {
      res.writeHead(200, { 'content-type': 'text/plain', 'cache-control': 'no-store' });
      res.end(String(server.step));
    } else if (req.url === `/${CODE}`) {
      res.writeHead(200, { 'content-type': 'text/html; charset=utf-8' });
      res.end(PAGE);
    } else {
      res.writeHead(404);
      res.end();
    }
  });
  server.step = 0;
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return server;
}

const messageOf = (type, extra = () => true) => (e) =>
  e.event === 'message' && e.data?.type === type && e.data.meetingUrl === CALL && extra(e.data);

test('rostrel follows a Meet call in a real Chromium on the desktop', { timeout: 480000 }, async (t) => {
  if (!chromium) {
    t.skip('chromium is not installed (./velmo installs it)');
    return;
  }
  assert.ok(rostrelAvailable(), `rostrel is not built at ${rostrelBinary()}`);

  const session = await DesktopSession.start();
  t.after(() => session.stop());
  const server = await startMeetServer(session.dir);
  t.after(() => new Promise((resolve) => server.close(resolve)));
  const host = await BridgeHostProcess.start({ token: TOKEN });
  t.after(() => host.stop());
  if (process.env.VELMO_E2E_TRACE) {
    t.after(() => writeFileSync(process.env.VELMO_E2E_TRACE, JSON.stringify(host.events, null, 1)));
  }

  const desktopEnv = { ...session.env, VELMO_AX_WORLD: '', AT_SPI_BUS_ADDRESS: '' };
  const rostrel = new RostrelProcess({ url: host.url, token: TOKEN, env: desktopEnv });
  t.after(() => rostrel.stop());
  // rostrel takes the desktop and switches its accessibility on, so the
  // browser started next joins the accessibility bus.
  await waitFor(() => rostrel.stderr.includes('switched desktop accessibility on'), 60000,
    () => `rostrel's start-up lines, got: ${rostrel.stderr}`);
  assert.match(rostrel.stderr, /^rostrel: observing the desktop through its accessibility bus \(.+, display :\d+\)\n/);

  const browser = session.spawn(chromium, [
    '--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync', '--force-renderer-accessibility',
    '--disable-dev-shm-usage', '--password-store=basic', '--window-position=0,0', '--window-size=1200,900',
    `--user-data-dir=${path.join(session.dir, 'profile')}`,
    `--host-resolver-rules=MAP meet.google.com 127.0.0.1:${server.address().port}`,
    '--ignore-certificate-errors', CALL,
  ]);

  // Generous deadlines: on a loaded machine the browser takes long to start
  // and every step of a poll waits for the CPU.
  const joined = await host.waitFor(messageOf('meeting_joined'), 120000, `meeting_joined (browser: ${browser.output.slice(-2000)})`);
  assert.equal(joined.data.tabId, browser.child.pid, 'the tab id is the browser process');
  const hello = await host.waitFor(messageOf('hello'), 30000, 'hello');
  assert.deepEqual(hello.data.participants.map((p) => p.name), NAMES);
  const self = hello.data.participants.find((p) => p.name === 'Carol Self');
  assert.equal(hello.data.selfTileId, self.tileId);
  await host.waitFor(messageOf('mute_state', (m) => m.muted === false), 30000, 'mute_state live');

  server.step = 1; // Alice speaks
  const start = await host.waitFor(messageOf('speaker_start'), 30000, 'speaker_start');
  assert.equal(start.data.name, 'Alice Example');

  server.step = 2; // Alice stops; the user mutes
  const stop = await host.waitFor(messageOf('speaker_stop'), 30000, 'speaker_stop');
  assert.equal(stop.data.tileId, start.data.tileId);
  await host.waitFor(messageOf('mute_state', (m) => m.muted === true), 30000, 'mute_state muted');

  // Mid-call, the page is recorded as a world.
  const worldPath = path.join(session.dir, 'recorded.json');
  const recorded = spawnSync(recorderBinary(), ['--out', worldPath], {
    env: { ...process.env, ...desktopEnv, ASAN_OPTIONS: 'detect_leaks=0' },
    encoding: 'utf8',
    timeout: 120000,
  });
  assert.equal(recorded.status, 0, recorded.stderr);
  // A pid that names no running application is an error, not an empty world.
  const nobody = spawnSync(recorderBinary(), ['--pid', '999999'], {
    env: { ...process.env, ...desktopEnv, ASAN_OPTIONS: 'detect_leaks=0' },
    encoding: 'utf8',
    timeout: 120000,
  });
  assert.equal(nobody.status, 1, nobody.stderr);
  assert.equal(nobody.stderr, 'rostrel-record: no running application has pid 999999\n');
  assert.equal(nobody.stdout, '');

  server.step = 3; // Dave joins
  const dave = await host.waitFor(messageOf('participant_joined', (m) => m.name === 'Dave Newcomer'), 30000,
    'participant_joined');
  assert.ok(dave.data.sequence > stop.data.sequence, 'sequence numbers only grow');

  server.step = 4; // the after-call screen
  await host.waitFor(messageOf('meeting_ended'), 60000, 'meeting_ended');
  // One end, and nothing about the call after it.
  await delay(1500);
  const meet = host.eventsOf('message').map((e) => e.data).filter((m) => m.meetingUrl === CALL);
  assert.equal(meet.filter((m) => m.type === 'meeting_ended').length, 1);
  assert.equal(meet.filter((m) => m.type === 'meeting_joined').length, 1);
  assert.equal(meet.at(-1).type, 'meeting_ended');
  // Browsers of the machine outside this session may be reported; ours is not.
  assert.doesNotMatch(rostrel.stderr, new RegExp(`AXManualAccessibility failed for pid ${browser.child.pid}:`));

  // The browser quits, then the accessibility bus goes: rostrel lives on.
  await browser.stop();
  await delay(2500);
  assert.ok(rostrel.running(), 'rostrel survives the browser quitting');
  await session.stopAccessibilityBus();
  await delay(2500);
  assert.ok(rostrel.running(), 'rostrel survives the accessibility bus going away');
  assert.equal(host.eventsOf('message').filter((e) => e.data.meetingUrl === CALL).length, meet.length,
    'nothing more about the ended call');

  // The recording replays through the simulated backend to the same state.
  const world = JSON.parse(readFileSync(worldPath, 'utf8'));
  assert.equal(world.apps.length, 1, 'one watched application was recorded');
  writeFileSync(worldPath, JSON.stringify(world));
  const replayHost = await BridgeHostProcess.start({ token: TOKEN });
  t.after(() => replayHost.stop());
  const replay = new RostrelProcess({ url: replayHost.url, token: TOKEN, env: { VELMO_AX_WORLD: worldPath } });
  t.after(() => replay.stop());
  const replayJoined = await replayHost.waitFor(messageOf('meeting_joined'), 20000, 'replayed meeting_joined');
  assert.equal(replayJoined.data.tabId, joined.data.tabId);
  const replayHello = await replayHost.waitFor(messageOf('hello'), 10000, 'replayed hello');
  assert.deepEqual(replayHello.data.participants, hello.data.participants);
  assert.equal(replayHello.data.selfTileId, hello.data.selfTileId);
  await replayHost.waitFor(messageOf('mute_state', (m) => m.muted === true), 10000, 'replayed mute_state');
  assert.equal(replay.stderr, '');
});

const delay = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function waitFor(check, timeoutMs, describe) {
  const deadline = Date.now() + timeoutMs;
  while (!check()) {
    if (Date.now() > deadline) {
      throw new Error(`timed out waiting for ${describe()}`);
    }
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}
