// The real rostrel on the bundled Meet call world, against the real bridge
// host: the call is joined, people speak and the call ends on Meet's
// after-call screen.
import assert from 'node:assert/strict';
import path from 'node:path';
import { before, test } from 'node:test';

import { BridgeHostProcess, RostrelProcess, repoRoot, rostrelAvailable, rostrelBinary } from './lib/bridge_host.mjs';

const TOKEN = 'e2e-meet-token-5c2a';
const WORLD = path.join(repoRoot, 'examples', 'worlds', 'meet-call.json');
const CALL = 'https://meet.google.com/abc-defg-hij';

before(() => {
  assert.ok(rostrelAvailable(), `rostrel is not built at ${rostrelBinary()} (set VELMO_BUILD_DIR)`);
});

test('a Meet call from join to end reaches the bridge host', async (t) => {
  const host = await BridgeHostProcess.start({ token: TOKEN });
  const rostrel = new RostrelProcess({ url: host.url, token: TOKEN, env: { VELMO_AX_WORLD: WORLD } });
  t.after(async () => {
    await rostrel.stop();
    await host.stop();
  });

  const message = (type) => (e) => e.event === 'message' && e.data?.type === type;
  // The world's call ends 16 s after rostrel starts.
  await host.waitFor(message('meeting_ended'), 30000, 'meeting_ended');
  const messages = host.eventsOf('message').map((e) => e.data);
  const meet = messages.filter((m) => m.meetingUrl === CALL);

  const joined = meet.find((m) => m.type === 'meeting_joined');
  assert.ok(joined, 'meeting_joined');
  assert.equal(joined.tabId, 4242);

  const hello = meet.find((m) => m.type === 'hello');
  assert.ok(hello, 'hello');
  assert.deepEqual(hello.capabilities, ['roster', 'speaker', 'mute']);
  assert.ok(hello.participants.some((p) => p.name === 'Carol Self' && p.tileId === hello.selfTileId));

  const starts = meet.filter((m) => m.type === 'speaker_start').map((m) => m.name);
  assert.deepEqual(starts.slice(0, 3), ['Alice Example', 'Bob Builder', 'Carol Self']);
  const sequences = meet.filter((m) => typeof m.sequence === 'number').map((m) => m.sequence);
  assert.deepEqual(sequences, [...sequences].sort((a, b) => a - b), 'sequence numbers only grow');

  assert.ok(meet.some((m) => m.type === 'mute_state' && m.muted === true), 'the user muted');
  assert.ok(
    meet.some((m) => m.type === 'helper_status' && m.reason === 'picture_in_picture'),
    'picture-in-picture suspends speakers',
  );
  assert.equal(meet.filter((m) => m.type === 'meeting_ended').length, 1);
  assert.ok(
    meet.indexOf(joined) < meet.findIndex((m) => m.type === 'meeting_ended'),
    'the meeting ends after it was joined',
  );
  assert.equal(rostrel.stderr, '', 'no diagnostics');
});
