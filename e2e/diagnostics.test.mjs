// getDiagnostics from JavaScript: every always-present field in its order
// and type, the optional ones only when known and in their order, never
// null. Runs the addon in a child process with no sound server reachable,
// so a capture start fails and fills the error fields.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const buildDir = path.resolve(process.env.VELMO_BUILD_DIR ?? path.join(root, 'build', 'debug'));
const addonFile = path.join(buildDir, 'sonavel', 'addon', 'sonavel.node');

const ALWAYS = [
  ['engine', 'string'], ['nativeLoaded', 'boolean'], ['captureActive', 'boolean'],
  ['micFramesSeen', 'number'], ['micLastRms', 'number'], ['micLastPeak', 'number'],
  ['micBufferedFrames', 'number'], ['micBufferedMs', 'number'], ['micDroppedFrames', 'number'],
  ['micRingFullDrops', 'number'], ['micImplausibleGapFrames', 'number'],
  ['systemFramesSeen', 'number'], ['systemLastRms', 'number'], ['systemLastPeak', 'number'],
  ['systemBufferedFrames', 'number'], ['systemBufferedMs', 'number'],
  ['systemDroppedFrames', 'number'], ['systemRingFullDrops', 'number'],
  ['systemImplausibleGapFrames', 'number'], ['outputIsHeadphones', 'boolean'],
  ['disableAecOnHeadphones', 'boolean'], ['aecPolicy', 'string'], ['aecEnabled', 'boolean'],
  ['noiseSuppressionEnabled', 'boolean'], ['aecRenderFramesSeen', 'number'],
  ['aecCaptureFramesProcessed', 'number'], ['lastDrainDurationMs', 'number'],
  ['unpairedChunkFraction', 'number'],
];
const OPTIONAL = [
  ['lastStartedAtMs', 'number'], ['inputDeviceId', 'string'], ['outputDeviceId', 'string'],
  ['targetProcessId', 'number'], ['mode', 'string'], ['micDeviceName', 'string'],
  ['micSampleRateHz', 'number'], ['micNativeSampleRateHz', 'number'], ['micLastError', 'string'],
  ['micOldestTimestampMs', 'number'], ['systemDeviceName', 'string'],
  ['systemSampleRateHz', 'number'], ['systemNativeSampleRateHz', 'number'],
  ['systemLastError', 'string'], ['systemOldestTimestampMs', 'number'],
  ['outputRouteKind', 'string'], ['outputRouteReason', 'string'], ['aecSampleRateHz', 'number'],
  ['aecLastStreamDelayMs', 'number'], ['aecSyncState', 'string'], ['aecLastError', 'string'],
  ['micClockDriftMs', 'number'], ['systemClockDriftMs', 'number'],
  ['interStreamDriftMs', 'number'],
];

// What the child prints: diagnostics before any start and after a start
// that cannot reach a sound server.
const CHILD = `
const sonavel = require(${JSON.stringify(path.join(root, 'sonavel', 'js'))});
const before = sonavel.getDiagnostics();
let error = null;
try {
  sonavel.startCapture({ inputDeviceId: 'desk', targetProcessId: 42, mode: 'in_person' });
} catch (e) {
  error = e.message;
}
const after = sonavel.getDiagnostics();
sonavel.stopCapture();
sonavel.teardownAec();
const entries = (d) => Object.entries(d).map(([k, v]) => [k, v === null ? 'null' : typeof v]);
process.stdout.write(JSON.stringify({ before: entries(before), after: entries(after), error,
  values: { before, after } }));
`;

function sanitizerRuntime() {
  const ldd = spawnSync('ldd', [addonFile], { encoding: 'utf8' });
  if (!/libasan\.so/.test(ldd.stdout ?? '')) return null;
  return spawnSync('gcc', ['-print-file-name=libasan.so'], { encoding: 'utf8' }).stdout.trim();
}

function runChild() {
  const env = { ...process.env, VELMO_BUILD_DIR: buildDir, PULSE_SERVER: 'unix:/nonexistent/velmo' };
  delete env.VELMO_SONAVEL_ADDON;
  const runtime = sanitizerRuntime();
  if (runtime) {
    env.LD_PRELOAD = runtime;
    env.ASAN_OPTIONS = 'detect_leaks=0';
  }
  const child = spawnSync(process.execPath, ['-e', CHILD], { env, encoding: 'utf8', timeout: 60_000 });
  assert.equal(child.status, 0, child.stderr);
  return JSON.parse(child.stdout);
}

// The always-present fields first, in order, then a subsequence of the
// optional ones, in order.
function assertShape(entries, where) {
  const always = entries.slice(0, ALWAYS.length);
  assert.deepEqual(always, ALWAYS, `${where}: always-present fields`);
  let next = 0;
  for (const [key, type] of entries.slice(ALWAYS.length)) {
    const at = OPTIONAL.findIndex(([name], i) => i >= next && name === key);
    assert.ok(at >= 0, `${where}: ${key} is unknown or out of order`);
    assert.equal(type, OPTIONAL[at][1], `${where}: type of ${key}`);
    next = at + 1;
  }
}

test('getDiagnostics has every field in order and no null', { skip: !fs.existsSync(addonFile) }, () => {
  const { before, after, error, values } = runChild();
  assertShape(before, 'before any start');
  assert.equal(before.length, ALWAYS.length, 'no optional field before any start');
  assert.equal(values.before.engine, 'velmo-audio-engine');
  assert.equal(values.before.unpairedChunkFraction, 0);
  assert.equal(values.before.aecEnabled, false);

  assert.equal(typeof error, 'string', 'a start without a sound server fails');
  assertShape(after, 'after a failed start');
  for (const key of ['lastStartedAtMs', 'inputDeviceId', 'targetProcessId', 'mode']) {
    assert.ok(key in values.after, `${key} is set after a start`);
  }
  assert.equal(values.after.targetProcessId, 42);
  assert.equal(values.after.captureActive, false);
  assert.equal('systemDeviceName' in values.after, false, 'in person: no system device');
});
