// The sonavel package against a real PulseAudio server that this test
// starts itself: device lists, option errors, and speech played into the
// speakers sink and into the microphone path coming back as 10 ms chunks.
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { Worker } from 'node:worker_threads';

import { cleanEnv, pipewireMissing, play, startSoundServer } from './lib/pulse.mjs';
import {
  batchesOnTimeline, batchesToSamples, bestAlignment, readWavMono16, segmentLags,
} from './lib/signal.mjs';

const thisFile = fileURLToPath(import.meta.url);
const root = path.resolve(path.dirname(thisFile), '..');
const buildDir = path.resolve(process.env.VELMO_BUILD_DIR ?? path.join(root, 'build', 'debug'));
const addonFile = path.join(buildDir, 'sonavel', 'addon', 'sonavel.node');

// A sanitized build of the addon needs its runtime loaded before node's own
// libraries; then this file runs again in a child with it preloaded.
function sanitizerRuntime() {
  if (!fs.existsSync(addonFile)) return null;
  const ldd = spawnSync('ldd', [addonFile], { encoding: 'utf8' });
  if (!/libasan\.so/.test(ldd.stdout ?? '')) return null;
  return spawnSync('gcc', ['-print-file-name=libasan.so'], { encoding: 'utf8' }).stdout.trim();
}

// The failed tests of a TAP report with their errors, a line each, so the
// reason shows beside the parent's failure even when the report is cut.
function failuresIn(tap) {
  const lines = tap.split('\n');
  const failures = [];
  lines.forEach((line, i) => {
    const failed = /^\s*not ok \d+ - (.*)$/.exec(line);
    if (!failed || /# TODO/.test(failed[1])) return;
    const error = lines.slice(i + 1, i + 12).find((l) => /^\s*error:/.test(l));
    failures.push(`${failed[1]}${error ? ` (${error.trim()})` : ''}`);
  });
  return failures.join('\n');
}

const runtime = sanitizerRuntime();
if (runtime && !(process.env.LD_PRELOAD ?? '').includes('libasan')) {
  test('sonavel end to end (run again with the sanitizer runtime preloaded)', () => {
    const env = { ...process.env, LD_PRELOAD: runtime, ASAN_OPTIONS: 'detect_leaks=0' };
    // Without this the child would take itself for a nested runner and skip.
    delete env.NODE_TEST_CONTEXT;
    const child = spawnSync(process.execPath, ['--test-reporter=tap', thisFile], {
      env,
      encoding: 'utf8',
      timeout: 1_200_000,
    });
    process.stdout.write((child.stdout ?? '').replace(/^/gm, '# '));
    process.stderr.write(child.stderr ?? '');
    assert.equal(child.status, 0,
      `the preloaded run failed; its report is above:\n${failuresIn(child.stdout ?? '')}`);
    assert.match(child.stdout, /^# pass [1-9]/m, 'the preloaded run ran tests');
    assert.match(child.stdout, /^# fail 0$/m);
  });
} else {
  endToEnd();
}

// How far a chunk's stamp may stray from when its sound was captured.
const STAMP_TOLERANCE_MS = 30;

function sleep(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

// Polls until predicate() holds; a null sink may hold its first block back
// for up to two seconds.
async function waitFor(predicate, what, timeoutMs = 8000) {
  const deadline = Date.now() + timeoutMs;
  while (!predicate()) {
    assert.ok(Date.now() < deadline, `timed out waiting for ${what}`);
    await sleep(20);
  }
}

// Reads events every 40 ms, noting for each when the read that returned it
// came back: the audio it carries was captured before that.
function collectEvents(sonavel) {
  const events = [];
  const seenAt = [];
  const take = (batch) => {
    const now = Date.now();
    for (const event of batch) {
      events.push(event);
      seenAt.push(now);
    }
  };
  const timer = setInterval(() => take(sonavel.readAudioProcessingEvents(100)), 40);
  return { events, seenAt, take, stop: () => clearInterval(timer) };
}

// Where on the engine's clock `file` starts in one side's chunks, when the
// chunk holding that start was read, and how much audio the chunks' stamps
// skip (audio the engine accounted as lost).
// The recording is placed by its first second: under load PipeWire at times
// runs a path a quantum (5-11 ms) short within a second or so after a player
// joins, unreported, so the audio after such a slip sits a little early and
// a whole-file match would smear (even the first second's, when the slip
// falls inside it). So the placement is judged 50 ms segment by segment:
// `heard` is the share of loud segments found within the stamp tolerance of
// where the start puts them, `startsLike` the better of the first two
// (a slip spoils at most one of them).
function placeRecording(collected, side, file) {
  const indices = [];
  collected.events.forEach((event, i) => event[side] && indices.push(i));
  const batches = indices.map((i) => collected.events[i][side]);
  const { samples, startMs, skippedMs } = batchesOnTimeline(batches);
  const reference = readWavMono16(fs.readFileSync(file)).samples;
  const { correlation, lag } = bestAlignment(samples, reference.subarray(0, 48000));
  assert.ok(lag >= 0, `${side}: the recording began before the capture (lag ${lag})`);
  const startedAt = startMs + (lag * 1000) / 48000;
  const segments = segmentLags(reference, samples, -lag,
    { segment: 2400, maxLag: STAMP_TOLERANCE_MS * 48 });
  const heard = segments.filter((s) => s.correlation > 0.8).length /
    Math.max(segments.length, 1);
  const startsLike = Math.max(-1, ...segments.slice(0, 2).map((s) => s.correlation));
  // The chunk that holds the start, or the first after it when the start
  // falls where the stamps skip.
  let chunk = 0;
  while (chunk + 1 < batches.length && batches[chunk].endTimestampMs <= startedAt) chunk++;
  return {
    correlation, startsLike, lag, startedAt, skippedMs, heard,
    seenAt: collected.seenAt[indices[chunk]],
  };
}

function assertNoNull(value, where = 'value') {
  assert.notEqual(value, null, `${where} is null`);
  if (typeof value === 'object') {
    for (const [key, inner] of Object.entries(value)) assertNoNull(inner, `${where}.${key}`);
  }
}

// Speech for the speakers (espeak-ng) and a bundled recording for the
// microphone path, both as mono 16-bit 48 kHz WAV.
function prepareRecordings(dir) {
  const raw = path.join(dir, 'far-end-raw.wav');
  const farEnd = path.join(dir, 'far-end.wav');
  const nearEnd = path.join(dir, 'near-end.wav');
  const longRaw = path.join(dir, 'long-far-end-raw.wav');
  const longFarEnd = path.join(dir, 'long-far-end.wav');
  const speak = spawnSync('espeak-ng', ['-w', raw,
    'The far end of the call speaks through the speakers, one sentence at a time.'],
  { env: cleanEnv() });
  assert.equal(speak.status, 0, 'espeak-ng failed');
  const speakLong = spawnSync('espeak-ng', ['-w', longRaw, '-g', '2',
    'The far end keeps talking for a while, so the echo canceller has time to find ' +
    'the delay of the output path and settle. Every word it says comes back through ' +
    'the room into the microphone, and none of it may be taken for the local talker.'],
  { env: cleanEnv() });
  assert.equal(speakLong.status, 0, 'espeak-ng failed');
  for (const [input, output] of [[raw, farEnd], [longRaw, longFarEnd],
    ['/usr/share/sounds/alsa/Front_Center.wav', nearEnd]]) {
    const sox = spawnSync('sox', [input, '-r', '48000', '-c', '1', '-b', '16', output],
      { env: cleanEnv() });
    assert.equal(sox.status, 0, `sox failed on ${input}`);
  }
  return { farEnd, longFarEnd, nearEnd };
}

function rms(batch) {
  const x = batchesToSamples([batch]);
  let sum = 0;
  for (const v of x) sum += v * v;
  return Math.sqrt(sum / Math.max(x.length, 1));
}

// With VELMO_E2E_RECORD_DIR set, an echo or double-talk run's raw sides are
// kept there for bench/aec's replay: per event a byte of which sides are
// present (1 mic, 2 system), then for each present side its rate (u32),
// frame count (u32), start stamp (i64) and 16-bit samples, all
// little-endian. `userEvents` (double talk) are the indices of the events
// that hold the user's chunks; each is written beside it (FILE.user) on a
// line with 1 when the live run kept that chunk, else 0.
function recordRawSides(events, name, userEvents) {
  const dir = process.env.VELMO_E2E_RECORD_DIR;
  if (!dir) return;
  const parts = [];
  for (const e of events) {
    const sides = [e.micRaw, e.systemRaw];
    parts.push(Buffer.from([(e.micRaw ? 1 : 0) | (e.systemRaw ? 2 : 0)]));
    for (const side of sides.filter(Boolean)) {
      const head = Buffer.alloc(16);
      head.writeUInt32LE(side.sampleRateHz, 0);
      head.writeUInt32LE(side.frameCount, 4);
      head.writeBigInt64LE(BigInt(side.startTimestampMs), 8);
      parts.push(head, Buffer.from(side.pcm16));
    }
  }
  fs.mkdirSync(dir, { recursive: true });
  const file = path.join(dir, `${name}-${Date.now()}.raw`);
  fs.writeFileSync(file, Buffer.concat(parts));
  if (!userEvents) return;
  const lines = userEvents.map((i) => `${i} ${events[i].micSttMode === 'processed' ? 1 : 0}\n`);
  fs.writeFileSync(`${file}.user`, lines.join(''));
}

// Far end alone: from 2 s after the far end starts until it stops, the
// energy of micStt (a suppressed chunk counts as silence) against micRaw.
// Near end: the loud microphone chunks once the far end has been quiet for
// half a second.
function echoMeasures(events) {
  const loud = events.map((e) => (e.systemRaw ? rms(e.systemRaw) > 0.003 : false));
  const first = loud.indexOf(true);
  const last = loud.lastIndexOf(true);
  const db = (a, b) => 10 * Math.log10(Math.max(a, 1e-12) / Math.max(b, 1e-12));
  // From `skip` chunks after the far end starts until it stops.
  const reduction = (skip) => {
    let raw = 0;
    let cleaned = 0;
    let chunks = 0;
    for (let i = first + skip; i <= last; i++) {
      const e = events[i];
      if (!e.micRaw) continue;
      raw += rms(e.micRaw) ** 2;
      cleaned += e.micStt ? rms(e.micStt) ** 2 : 0;
      chunks++;
    }
    return { chunks, db: db(raw, cleaned) };
  };
  // Events while the far end talks that lack one side: a mic chunk
  // without its reference passes its echo uncancelled.
  let unpaired = 0;
  for (let i = first; i <= last; i++) {
    if (!events[i].micRaw !== !events[i].systemRaw) unpaired++;
  }
  const after2s = reduction(200);
  const after4s = reduction(400);
  let nearRaw = 0;
  let nearKept = 0;
  let nearChunks = 0;
  let nearProcessed = 0;
  for (let i = last + 50; i < events.length; i++) {
    const e = events[i];
    if (!e.micRaw || rms(e.micRaw) < 0.01) continue;
    nearChunks++;
    nearRaw += rms(e.micRaw) ** 2;
    nearKept += e.micStt ? rms(e.micStt) ** 2 : 0;
    if (e.micSttMode === 'processed') nearProcessed++;
  }
  return {
    farChunks: after2s.chunks,
    reductionDb: after2s.db,
    settledDb: after4s.db,
    nearChunks,
    nearProcessed,
    nearKeptDb: db(nearKept, nearRaw),
    unpairedShare: unpaired / Math.max(last - first + 1, 1),
  };
}

// The user's chunks in micRaw (the recording placed there): where the
// recording itself is within 20 dB of its mean level and the far end is
// still talking (its loudest chunk in the 200 ms before is loud: its echo is
// then in the mic). kept: those whose micStt is processed, not gated.
function userDoubleTalkChunks(collected, file) {
  const placed = placeRecording(collected, 'micRaw', file);
  assert.ok(placed.correlation > 0.3, `the user found in the mic: ${placed.correlation}`);
  const voice = readWavMono16(fs.readFileSync(file)).samples;
  const level = (x) => Math.sqrt(x.reduce((a, v) => a + v * v, 0) / Math.max(x.length, 1));
  const mean = level(voice);
  const micEventIndices = [];
  collected.events.forEach((e, i) => { if (e.micRaw) micEventIndices.push(i); });
  const micEvents = micEventIndices.map((i) => collected.events[i]);
  const first = Math.round(placed.lag / 480);
  let user = 0;
  let kept = 0;
  const userEvents = [];
  for (let j = 0; (j + 1) * 480 <= voice.length; j++) {
    const k = first + j;
    if (k >= micEvents.length || level(voice.slice(j * 480, (j + 1) * 480)) < 0.1 * mean) {
      continue;
    }
    const recent = micEvents.slice(Math.max(k - 20, 0), k + 1);
    if (!recent.some((e) => e.systemRaw && rms(e.systemRaw) > 0.01)) continue;
    user++;
    userEvents.push(micEventIndices[k]);
    if (micEvents[k].micSttMode === 'processed') kept++;
  }
  return { user, kept, userEvents };
}

function endToEnd() {
  const missing = pipewireMissing();
  for (const kind of ['PulseAudio', 'PipeWire']) {
    const skip = kind === 'PipeWire' && missing ? `PipeWire cannot run here: ${missing}` : false;
    describe(`sonavel on a private ${kind} server`, { skip }, () => onServer(kind));
    describe(`sonavel through ${kind} server faults`, { skip }, () => throughFaults(kind));
  }
}

function onServer(kind) {
  let pulse;
  let sonavel;
  let recordings;

  before(async () => {
    assert.ok(fs.existsSync(addonFile), `the addon is not built: ${addonFile}`);
    pulse = await startSoundServer(kind);
    process.env.PULSE_SERVER = pulse.server;
    process.env.VELMO_SONAVEL_ADDON = addonFile;
    delete process.env.VELMO_DISABLE_AEC;
    delete process.env.VELMO_DISABLE_AEC_ON_HEADPHONES;
    sonavel = createRequire(import.meta.url)('../sonavel/js/index.js');
    recordings = prepareRecordings(pulse.dir);
  });

  after(async () => {
    sonavel?.stopCapture();
    await pulse?.stop();
  });

  // Runs fn with a module loaded on the server; afterwards the capture is
  // stopped and the module unloaded, whatever fn did.
  async function withModule(args, fn) {
    const load = spawnSync('pactl', ['load-module', ...args], { env: pulse.env, encoding: 'utf8' });
    assert.equal(load.status, 0, load.stderr);
    try {
      return await fn();
    } finally {
      sonavel.stopCapture();
      spawnSync('pactl', ['unload-module', load.stdout.trim()], { env: pulse.env });
    }
  }

  // The speakers heard by the microphone path through a loopback of the
  // given latency, the way a room brings the far end back.
  function loopback(latencyMs) {
    return ['module-loopback', 'source=speakers.monitor', 'sink=mic_path',
      `latency_msec=${latencyMs}`, 'source_dont_move=true', 'sink_dont_move=true'];
  }

  async function startWithBothStreams(options) {
    sonavel.startCapture(options);
    await waitFor(() => {
      const d = sonavel.getDiagnostics();
      return d.micFramesSeen > 0 && d.systemFramesSeen > 0;
    }, 'audio from both streams');
  }

  test('lists the server devices', () => {
    assert.deepEqual(sonavel.listInputDevices(),
      [{ id: 'Microphone', name: 'Microphone', isDefault: true }],
      'monitors are not microphones');
    assert.deepEqual(sonavel.listOutputDevices(), [
      { id: 'speakers', name: 'Speakers', isDefault: true },
      { id: 'mic_path', name: 'MicPath', isDefault: false },
    ]);
    assert.equal(sonavel.systemAudioSupported(), true);
  });

  test('checkSystemAudioAccess', () => {
    const cases = [
      ['default', true], ['', true], [undefined, true], [null, true],
      ['speakers', true], ['mic_path', true], ['no-such-sink', false], ['Speakers', false],
    ];
    for (const [id, expected] of cases) {
      assert.equal(sonavel.checkSystemAudioAccess(id), expected, `id ${String(id)}`);
    }
    assert.equal(sonavel.checkSystemAudioAccess(), true);
  });

  // The device queries of all calls share one client connection. It closes
  // with the Node environment that loaded the addon (here a worker's), and
  // the next query opens it again.
  test('the shared query connection closes with its environment', async () => {
    const connections = () => spawnSync('pactl', ['list', 'clients'],
      { env: pulse.env, encoding: 'utf8' }).stdout.split('\n')
      .filter((line) => line.includes('application.name = "velmo-sonavel"')).length;
    assert.equal(sonavel.listOutputDevices().length, 2);
    assert.equal(connections(), 1);
    const index = path.join(root, 'sonavel', 'js', 'index.js');
    const listed = await new Promise((resolve, reject) => {
      const worker = new Worker(`require('node:worker_threads').parentPort.postMessage(
        require(${JSON.stringify(index)}).listOutputDevices().length);`, { eval: true });
      let count;
      worker.on('message', (n) => { count = n; });
      worker.on('error', reject);
      worker.on('exit', () => resolve(count));
    });
    assert.equal(listed, 2);
    await waitFor(() => connections() === 0, 'the connection to close with the worker', 2000);
    assert.equal(sonavel.listOutputDevices().length, 2);
    assert.equal(connections(), 1, 'opened again by the next query');
  });

  test('absent options all start alike', () => {
    for (const options of [[], [undefined], [null], [{}], [{ unknown: 1 }]]) {
      sonavel.startCapture(...options);
      const d = sonavel.getDiagnostics();
      assert.equal(d.captureActive, true);
      assert.equal(d.aecPolicy, 'enabled-for-speaker-route');
      for (const key of ['inputDeviceId', 'outputDeviceId', 'targetProcessId', 'mode']) {
        assert.equal(key in d, false, `${key} with options ${JSON.stringify(options)}`);
      }
      assert.equal(d.micDeviceName, 'Microphone');
      assert.equal(d.systemDeviceName, 'Speakers');
    }
    sonavel.stopCapture();
  });

  test('option errors throw before touching a running capture', () => {
    sonavel.startCapture({ targetProcessId: 7, mode: 'meeting' });
    const started = sonavel.getDiagnostics().lastStartedAtMs;
    const cases = [
      [{ targetProcessId: '12' }, 'NumberExpected', ' on CaptureOptions.targetProcessId'],
      [{ inputDeviceId: 5 }, 'StringExpected', ' on CaptureOptions.inputDeviceId'],
      [{ outputDeviceId: true }, 'StringExpected', ' on CaptureOptions.outputDeviceId'],
      [{ mode: {} }, 'StringExpected', ' on CaptureOptions.mode'],
      [{ disableEchoCancellationOnHeadphones: 'yes' }, 'BooleanExpected',
        ' on CaptureOptions.disableEchoCancellationOnHeadphones'],
      [{ mode: 1, inputDeviceId: 2 }, 'StringExpected', ' on CaptureOptions.inputDeviceId'],
      // No 64-bit integer stands for these; storing 0 or a clamped bound would lie.
      ...[NaN, Infinity, -Infinity, 1e300, -1e300, 2 ** 63].map((targetProcessId) =>
        [{ targetProcessId }, 'NumberExpected', ' on CaptureOptions.targetProcessId']),
    ];
    for (const [options, code, suffix] of cases) {
      assert.throws(() => sonavel.startCapture(options), (error) => {
        assert.equal(error.code, code, JSON.stringify(options));
        assert.ok(error.message.endsWith(suffix), `${error.message} ends with ${suffix}`);
        return true;
      });
    }
    assert.throws(() => sonavel.startCapture(42), { code: 'ObjectExpected' });
    assert.throws(() => sonavel.readAudioProcessingEvents('3'), { code: 'NumberExpected' });
    assert.throws(() => sonavel.checkSystemAudioAccess(3), { code: 'StringExpected' });
    const d = sonavel.getDiagnostics();
    assert.equal(d.captureActive, true);
    assert.equal(d.lastStartedAtMs, started);
    assert.equal(d.targetProcessId, 7);
    assert.equal(d.mode, 'meeting');
    sonavel.stopCapture();
  });

  test('an unknown microphone falls back to the default', () => {
    sonavel.startCapture({ inputDeviceId: 'Unplugged USB Mic', outputDeviceId: 'gone-sink' });
    const d = sonavel.getDiagnostics();
    assert.equal(d.micDeviceName, 'Microphone');
    assert.equal(d.systemDeviceName, 'Speakers', 'a missing output follows the default');
    assert.equal(d.inputDeviceId, 'Unplugged USB Mic');
    assert.equal('micLastError' in d, false);
    sonavel.stopCapture();
  });

  test('in person mode captures no system audio', () => {
    sonavel.startCapture({ mode: 'in_person' });
    const d = sonavel.getDiagnostics();
    assert.equal(d.aecPolicy, 'enabled-in-person-silent-reference');
    assert.equal('systemDeviceName' in d, false);
    assert.equal(d.aecSyncState, 'searching');
    sonavel.stopCapture();
  });

  test('played speech comes back as 10 ms chunks on both sides', async (t) => {
    sonavel.startCapture({ outputDeviceId: 'speakers' });
    await waitFor(() => {
      const d = sonavel.getDiagnostics();
      return d.micFramesSeen > 0 && d.systemFramesSeen > 0;
    }, 'audio from both streams');
    const collected = collectEvents(sonavel);
    const { events } = collected;
    const first = sonavel.getDiagnostics();
    const spawnedAt = Date.now();
    const played = await Promise.all([
      play(pulse, 'speakers', recordings.farEnd),
      play(pulse, 'mic_path', recordings.nearEnd),
    ]);
    await sleep(500);
    collected.stop();
    // Chunks captured from here on wait for the read after the stop: two
    // chunks' worth on each side, however slowly a loaded machine gets there.
    const stoppedAt = sonavel.getDiagnostics();
    await waitFor(() => {
      const d = sonavel.getDiagnostics();
      return d.micFramesSeen >= stoppedAt.micFramesSeen + 960 &&
        d.systemFramesSeen >= stoppedAt.systemFramesSeen + 960;
    }, 'audio captured after the last read');
    assert.deepEqual(played, [0, 0], 'paplay failed');
    const during = sonavel.getDiagnostics();
    assert.ok(during.micFramesSeen > first.micFramesSeen, 'mic frames counted');
    assert.ok(during.systemFramesSeen > first.systemFramesSeen, 'system frames counted');
    assert.ok(during.aecRenderFramesSeen > 0 && during.aecCaptureFramesProcessed > 0);
    // PipeWire runs its graph, and so the remapped source, at 48 kHz.
    assert.equal(during.micNativeSampleRateHz, kind === 'PipeWire' ? 48000 : 44100);
    assert.equal(during.systemNativeSampleRateHz, 48000);
    assert.equal(during.outputDeviceId, 'speakers');
    assertNoNull(during, 'diagnostics');

    sonavel.stopCapture();
    assert.equal(sonavel.getDiagnostics().captureActive, false);
    const flushed = sonavel.readAudioProcessingEvents(1000);
    assert.ok(flushed.some((e) => e.micRaw) && flushed.some((e) => e.systemRaw),
      'a read after the stop returns the chunks captured before it');
    collected.take(flushed);
    assert.deepEqual(sonavel.readAudioProcessingEvents(), []);

    for (const event of events) assertNoNull(event, 'event');
    for (const side of ['micRaw', 'systemRaw']) {
      const batches = events.map((e) => e[side]).filter(Boolean);
      assert.ok(batches.length > 200, `${side}: ${batches.length} chunks`);
      for (const b of batches) {
        assert.equal(b.frameCount, 480);
        assert.equal(b.sampleRateHz, 48000);
        assert.equal(b.pcm16.length, 960);
        assert.equal(b.endTimestampMs - b.startTimestampMs, 10);
      }
      const steps = new Set(batches.slice(1).map((b, i) => b.startTimestampMs -
        batches[i].startTimestampMs));
      assert.deepEqual([...steps], [10], `${side} chunks are 10 ms apart`);
    }

    // Each recording must start on the engine's clock after paplay was
    // spawned and before the chunk holding its start was read. Load only
    // widens that window; a stamp off by more than the tolerance leaves it.
    const startedAt = {};
    const checks = [['systemRaw', recordings.farEnd], ['micRaw', recordings.nearEnd]];
    for (const [side, file] of checks) {
      const placed = placeRecording(collected, side, file);
      startedAt[side] = placed.startedAt;
      const afterSpawn = placed.startedAt - spawnedAt;
      const beforeRead = placed.seenAt - placed.startedAt;
      t.diagnostic(`${side}: correlation ${placed.correlation.toFixed(3)} at sample ` +
        `${placed.lag} (first segments ${placed.startsLike.toFixed(3)}), ` +
        `${(placed.heard * 100).toFixed(0)}% of its loud segments heard, ` +
        `starting ${afterSpawn.toFixed(1)} ms after paplay was spawned and ` +
        `${beforeRead.toFixed(1)} ms before it was read`);
      assert.ok(placed.startsLike > 0.8, `${side} starts like ${path.basename(file)}: ` +
        placed.startsLike.toFixed(3));
      assert.ok(placed.heard >= 0.9, `${side} holds ${path.basename(file)} throughout: ` +
        `${(placed.heard * 100).toFixed(0)}% of its loud segments`);
      assert.ok(afterSpawn >= -STAMP_TOLERANCE_MS,
        `${side} starts ${-afterSpawn.toFixed(1)} ms before paplay was spawned`);
      assert.ok(beforeRead >= -STAMP_TOLERANCE_MS,
        `${side} starts ${-beforeRead.toFixed(1)} ms after it was read`);
    }
    // Two paplay processes start at their own pace, so this is reported;
    // the next test compares the paths on one sound.
    const skew = startedAt.micRaw - startedAt.systemRaw;
    t.diagnostic(`recordings start ${skew.toFixed(1)} ms apart on the engine's clock`);
  });

  // Compared path against path, segment by segment: under load PipeWire's
  // graph at times runs the remapped source a quantum (256 frames) short
  // when a new stream joins, so that path's later audio sits 5-11 ms early
  // on its own clock; the server reports nothing, and the stamps stay
  // within the tolerance. A whole-file match would fail on such a slip.
  test('one sound heard on both paths lands at the same instant', async (t) => {
    // A second microphone that hears the speakers sink, the way a
    // laptop's microphone hears its speakers.
    await withModule(['module-remap-source', 'source_name=speakers_echo',
      'master=speakers.monitor', 'source_properties=device.description=SpeakersEcho'], async () => {
      await startWithBothStreams({ inputDeviceId: 'SpeakersEcho', outputDeviceId: 'speakers' });
      assert.equal(sonavel.getDiagnostics().micDeviceName, 'SpeakersEcho');
      const collected = collectEvents(sonavel);
      assert.equal(await play(pulse, 'speakers', recordings.farEnd), 0);
      await sleep(500);
      collected.stop();
      sonavel.stopCapture();
      collected.take(sonavel.readAudioProcessingEvents(100000));
      const system = placeRecording(collected, 'systemRaw', recordings.farEnd);
      assert.ok(system.startsLike > 0.8, `system side: ${system.startsLike.toFixed(3)}`);
      const timeline = (side) => batchesOnTimeline(collected.events.map((e) => e[side])
        .filter(Boolean));
      const mic = timeline('micRaw');
      const speakers = timeline('systemRaw');
      const offset = Math.round((mic.startMs - speakers.startMs) * 48);
      // Audio a side's stamps skip never arrived and was accounted as lost;
      // a segment touching such a stretch on either side says nothing of
      // where the stamps put the rest.
      const touches = (gaps, from, to) => gaps.some(([a, b]) => a < to && from < b);
      const all = segmentLags(speakers.samples, mic.samples, offset);
      const segments = all.filter((s) => !touches(speakers.gaps, s.start, s.start + 4800) &&
        !touches(mic.gaps, s.start - offset - 2400, s.start - offset + 7200));
      const matched = segments.filter((s) => s.correlation > 0.9);
      const skews = matched.map((s) => s.lag / 48);
      const d = sonavel.getDiagnostics();
      const unmatched = segments.filter((s) => s.correlation <= 0.9)
        .map((s) => `${(s.start / 48).toFixed(0)} ms: ${s.correlation.toFixed(2)}`);
      t.diagnostic(`${matched.length} of ${segments.length} loud 100 ms segments match ` +
        `(${all.length - segments.length} beside skipped stamps left out); ` +
        `the mic path has them ${Math.min(...skews).toFixed(1)} to ` +
        `${Math.max(...skews).toFixed(1)} ms later (at the start ${skews[0]?.toFixed(1)} ms; ` +
        `lost frames ${d.micImplausibleGapFrames} / ${d.systemImplausibleGapFrames}; ` +
        `stamps skip ${mic.skippedMs.toFixed(0)} / ${speakers.skippedMs.toFixed(0)} ms)` +
        (unmatched.length ? `; unmatched at ${unmatched.join(', ')}` : ''));
      assert.ok(segments.length >= 20, `${segments.length} loud segments`);
      assert.ok(matched.length >= 0.9 * segments.length, 'the paths hear the same sound');
      assert.equal(matched[0].start, segments[0].start, 'the start matches');
      for (const skew of skews) {
        assert.ok(Math.abs(skew) <= STAMP_TOLERANCE_MS, `paths ${skew.toFixed(1)} ms apart`);
      }
    });
  });

  // Real output paths are 40-300 ms slow. Through a loopback from the
  // speakers into the microphone path, far-end speech alone must leave the
  // microphone's transcription side 25 dB quieter once 2 s have passed,
  // and the local talker afterwards must come through.
  for (const latencyMs of [120, 300]) {
    // Under load, PipeWire's graph runs the microphone side of this 300 ms
    // loopback short: it loses a quantum (5.3 ms) or a stretch of up to
    // 70 ms, unreported, several times a run, so the echo's delay jumps
    // (seen 299 -> 289 -> 283 -> 278 -> 251 -> 321 -> 252 -> 297 ms in one).
    // Each jump leaves the canceller misplaced until the probe follows
    // (about a second). The loopback hands the far end back sample for
    // sample, so a mic chunk that is an exact copy of it (within 100 ms of
    // the probe's delay) is gated at once, and through such a path what the
    // copy leaves over is taken for the user. Loaded runs (3 busy loops):
    // 28-61 dB in 10; judged like a room's echo they had ended under 25 dB
    // 2 times in 9 here (16.7, 17.0 dB) and 6 times in 56 before.
    test(`echo through a ${latencyMs} ms output path is cancelled`, async (t) => {
      await withModule(loopback(latencyMs), async () => {
        await startWithBothStreams({ outputDeviceId: 'speakers' });
        const collected = collectEvents(sonavel);
        const states = new Set();
        const delays = new Set();
        const watch = setInterval(() => {
          const d = sonavel.getDiagnostics();
          states.add(d.aecSyncState);
          if (d.aecLastStreamDelayMs !== undefined) delays.add(d.aecLastStreamDelayMs);
        }, 100);
        assert.equal(await play(pulse, 'speakers', recordings.longFarEnd), 0);
        clearInterval(watch);
        await sleep(latencyMs + 700);
        assert.equal(await play(pulse, 'mic_path', recordings.nearEnd), 0);
        await sleep(300);
        collected.stop();
        const d = sonavel.getDiagnostics();
        sonavel.stopCapture();
        collected.take(sonavel.readAudioProcessingEvents(100000));
        recordRawSides(collected.events, `${kind}-${latencyMs}`);
        const m = echoMeasures(collected.events);
        t.diagnostic(`sync states ${[...states].join(', ')}, delays ${[...delays].join(', ')} ms, ` +
          `stream delay ${d.aecLastStreamDelayMs} ms; far end only: ` +
          `${m.reductionDb.toFixed(1)} dB quieter from 2 s over ${m.farChunks} chunks, ` +
          `${(m.unpairedShare * 100).toFixed(1)}% unpaired, ` +
          `${m.settledDb.toFixed(1)} dB from 4 s; near end: ${m.nearKeptDb.toFixed(1)} dB, ` +
          `${m.nearProcessed}/${m.nearChunks} chunks processed`);
        assert.ok(states.has('locked'), 'the probe locked while the far end spoke');
        // PipeWire's loopback keeps less than the latency asked for (about
        // 240-280 ms for 300) and moves it by 10-20 ms mid-run; either way
        // the delay is far beyond 60 ms.
        assert.ok(d.aecLastStreamDelayMs >= latencyMs * 0.7 &&
          d.aecLastStreamDelayMs <= latencyMs + 100, `delay ${d.aecLastStreamDelayMs} ms`);
        assert.ok(m.farChunks > 200, `${m.farChunks} far-end chunks measured`);
        // A server that hands the mic over a read late must not split the
        // pairs (measured while the far end talks: 0-1.3% unpaired, audio
        // the server lost; 15-18% when late mic chunks were let go alone).
        assert.ok(m.unpairedShare < 0.05,
          `${(m.unpairedShare * 100).toFixed(1)}% of the far end's chunks went unpaired`);
        // The probe locks after about a second and the canceller, handed the
        // far end held back to match, converges well before 2 s; a path that
        // moves is followed within about a second (measured 27-95 dB from
        // 2 s, PipeWire's moving 314 -> 292 ms loopback 31 dB).
        assert.ok(m.reductionDb >= 25, `far end only from 2 s: ${m.reductionDb.toFixed(1)} dB`);
        assert.ok(m.nearChunks > 20, `${m.nearChunks} near-end chunks`);
        assert.ok(m.nearKeptDb >= -6, `near end: ${m.nearKeptDb.toFixed(1)} dB`);
        assert.ok(m.nearProcessed >= 0.8 * m.nearChunks,
          `near end: ${m.nearProcessed}/${m.nearChunks} chunks processed`);
      });
    });
  }

  // The user talks over the far end once the canceller has settled: the
  // user's chunks must reach micStt, not be taken for the far end's echo.
  test('the user talking over the far end reaches transcription', async (t) => {
    await withModule(loopback(120), async () => {
      await startWithBothStreams({ outputDeviceId: 'speakers' });
      const collected = collectEvents(sonavel);
      const far = play(pulse, 'speakers', recordings.longFarEnd);
      await sleep(4000);
      const near = play(pulse, 'mic_path', recordings.nearEnd);
      assert.deepEqual(await Promise.all([far, near]), [0, 0], 'paplay failed');
      await sleep(300);
      collected.stop();
      sonavel.stopCapture();
      collected.take(sonavel.readAudioProcessingEvents(100000));
      const { user, kept, userEvents } = userDoubleTalkChunks(collected, recordings.nearEnd);
      recordRawSides(collected.events, `${kind}-doubletalk`, userEvents);
      t.diagnostic(`double talk: ${kept}/${user} of the user's chunks reach micStt`);
      assert.ok(user > 50, `${user} double-talk chunks of the user`);
      // Measured 44-76 of 76 on PulseAudio, 43-69 on PipeWire (the lows
      // under the sanitizer build); under load (3 busy loops, release
      // addon) 46-69 and 46-57 in 10 runs each. Before the gate took an
      // exact copy of the far end for echo, loaded PipeWire runs fell to
      // 11-34 in 3 of 9: echo chunks taken for the user held the gate open
      // over "user" chunks that held no user. The user is not far above
      // the echo here and the canceller's suppressor takes part of the
      // user down.
      assert.ok(kept >= 0.45 * user, `${kept}/${user} of the user's chunks reach micStt`);
    });
  });

  // The capture reopens on the new default's monitor; what it missed
  // meanwhile is accounted, so a sound after the switch keeps a true stamp.
  test('the output mix follows a new default sink with true stamps', async (t) => {
    const load = spawnSync('pactl', ['load-module', 'module-null-sink', 'sink_name=desk',
      'rate=48000', 'sink_properties=device.description=Desk'], { env: pulse.env, encoding: 'utf8' });
    assert.equal(load.status, 0, load.stderr);
    try {
      sonavel.startCapture();
      await waitFor(() => sonavel.getDiagnostics().systemFramesSeen > 0, 'system audio');
      assert.equal(spawnSync('pactl', ['set-default-sink', 'desk'], { env: pulse.env }).status, 0);
      await waitFor(() => sonavel.getDiagnostics().systemDeviceName === 'Desk',
        'the capture on the new default');
      await sleep(300);
      const collected = collectEvents(sonavel);
      const spawnedAt = Date.now();
      assert.equal(await play(pulse, 'desk', recordings.nearEnd), 0);
      await sleep(500);
      collected.stop();
      sonavel.stopCapture();
      collected.take(sonavel.readAudioProcessingEvents(100000));
      const placed = placeRecording(collected, 'systemRaw', recordings.nearEnd);
      const afterSpawn = placed.startedAt - spawnedAt;
      const beforeRead = placed.seenAt - placed.startedAt;
      const lostMs = (sonavel.getDiagnostics().systemImplausibleGapFrames * 1000) / 48000;
      t.diagnostic(`system side after the switch: correlation ${placed.correlation.toFixed(3)} ` +
        `(first segments ${placed.startsLike.toFixed(3)}), ` +
        `starting ${afterSpawn.toFixed(1)} ms after paplay was spawned and ` +
        `${beforeRead.toFixed(1)} ms before it was read; the stamps skip ` +
        `${placed.skippedMs.toFixed(1)} ms, ${lostMs.toFixed(1)} ms accounted as lost`);
      assert.ok(placed.startsLike > 0.8, `starts like the recording: ${placed.startsLike.toFixed(3)}`);
      // A new null sink renders up to 2 s ahead while nobody listens, so the
      // new capture hears nothing (and paplay is not heard) until that has
      // played out: the stamps skip that stretch, and exactly what was
      // accounted as lost (each chunk stamp is rounded to the millisecond).
      assert.ok(Math.abs(placed.skippedMs - lostMs) <= 2,
        `stamps skip ${placed.skippedMs} ms, ${lostMs} ms accounted`);
      assert.ok(afterSpawn >= -STAMP_TOLERANCE_MS,
        `stamped ${-afterSpawn.toFixed(1)} ms before paplay was spawned`);
      assert.ok(beforeRead >= -STAMP_TOLERANCE_MS, `stamped ${-beforeRead.toFixed(1)} ms late`);
    } finally {
      sonavel.stopCapture();
      spawnSync('pactl', ['set-default-sink', 'speakers'], { env: pulse.env });
      spawnSync('pactl', ['unload-module', load.stdout.trim()], { env: pulse.env });
    }
  });

  // When the captured output goes away the server would move the capture
  // onto the microphone; it must take the default output's monitor instead.
  test('removing the captured output falls back to the default output', async (t) => {
    const load = spawnSync('pactl', ['load-module', 'module-null-sink', 'sink_name=usb_headset',
      'sink_properties=device.description=USBHeadset'], { env: pulse.env, encoding: 'utf8' });
    assert.equal(load.status, 0, load.stderr);
    let unloaded = false;
    try {
      sonavel.startCapture({ outputDeviceId: 'usb_headset' });
      assert.equal(sonavel.getDiagnostics().systemDeviceName, 'USBHeadset');
      await waitFor(() => sonavel.getDiagnostics().systemFramesSeen > 0, 'system audio');
      spawnSync('pactl', ['unload-module', load.stdout.trim()], { env: pulse.env });
      unloaded = true;
      await waitFor(() => sonavel.getDiagnostics().systemDeviceName === 'Speakers',
        'the capture on the default output', 3000);
      const d = sonavel.getDiagnostics();
      t.diagnostic(`systemLastError: ${d.systemLastError}`);
      assert.equal(d.captureActive, true);
      assert.match(d.systemLastError, /USBHeadset went away; capturing the default output Speakers/);
      await sleep(300);
      const collected = collectEvents(sonavel);
      const played = await Promise.all([
        play(pulse, 'speakers', recordings.farEnd),
        play(pulse, 'mic_path', recordings.nearEnd),
      ]);
      assert.deepEqual(played, [0, 0]);
      await sleep(300);
      collected.stop();
      sonavel.stopCapture();
      collected.take(sonavel.readAudioProcessingEvents(100000));
      const system = batchesToSamples(collected.events.map((e) => e.systemRaw).filter(Boolean));
      // Judged segment by segment: a PipeWire slip smears a whole-file match.
      const far = placeRecording(collected, 'systemRaw', recordings.farEnd);
      const near = bestAlignment(system,
        readWavMono16(fs.readFileSync(recordings.nearEnd)).samples);
      t.diagnostic(`system side: far end ${far.correlation.toFixed(3)} ` +
        `(first segments ${far.startsLike.toFixed(3)}, ${(far.heard * 100).toFixed(0)}% of ` +
        `its loud segments heard), microphone ${near.correlation.toFixed(3)}`);
      assert.ok(far.startsLike > 0.8 && far.heard >= 0.9, 'the speakers are captured');
      assert.ok(near.correlation < 0.3, 'the microphone is not taken for system audio');
    } finally {
      sonavel.stopCapture();
      if (!unloaded) spawnSync('pactl', ['unload-module', load.stdout.trim()], { env: pulse.env });
    }
  });

  test('a read returns at most 100 events unless asked for more', async () => {
    for (const args of [[0], [-5], [], [null]]) {
      sonavel.startCapture();
      await waitFor(() => {
        const d = sonavel.getDiagnostics();
        return d.systemBufferedMs >= 1100 && d.micBufferedMs >= 1100;
      }, 'more than a second buffered');
      assert.equal(sonavel.readAudioProcessingEvents(...args).length, 100, JSON.stringify(args));
      sonavel.stopCapture();
    }
    assert.ok(sonavel.readAudioProcessingEvents(1000).length > 0);
  });

  test('without a sound server the start fails and says why', () => {
    process.env.PULSE_SERVER = `unix:${path.join(pulse.dir, 'no-such-socket')}`;
    try {
      assert.equal(sonavel.systemAudioSupported(), false);
      assert.deepEqual(sonavel.listInputDevices(), []);
      assert.deepEqual(sonavel.listOutputDevices(), []);
      assert.equal(sonavel.checkSystemAudioAccess('default'), false);
      const reason = 'Computer audio needs a running PulseAudio or PipeWire sound server. ' +
        'Velmo can still record your microphone.';
      assert.throws(() => sonavel.startCapture(), { code: 'GenericFailure', message: reason });
      let d = sonavel.getDiagnostics();
      assert.equal(d.captureActive, false);
      assert.equal(d.aecPolicy, 'system-audio-start-failed');
      assert.equal(d.systemLastError, `GenericFailure, ${reason}`);
      assert.throws(() => sonavel.startCapture({ mode: 'in_person' }),
        { code: 'GenericFailure', message: 'no input device available' });
      d = sonavel.getDiagnostics();
      assert.equal(d.micLastError, 'GenericFailure, no input device available');
      assert.equal(d.aecEnabled, false);
    } finally {
      process.env.PULSE_SERVER = pulse.server;
      sonavel.stopCapture();
    }
  });

  test('normalizeEventPayload', () => {
    const input = { n: 1.5, list: [true, 'text', null], nested: { k: -3 } };
    const output = sonavel.normalizeEventPayload(input);
    assert.deepEqual(output, input);
    assert.notEqual(output, input);
    assert.notEqual(output.list, input.list);
    assert.deepEqual(sonavel.normalizeEventPayload([1, 'a']), [1, 'a']);
    assert.equal(sonavel.normalizeEventPayload(null), null);
    const inherited = Object.create({ hidden: 1 });
    inherited.own = 2;
    assert.deepEqual(sonavel.normalizeEventPayload(inherited), { own: 2 });
    for (const bad of [undefined, () => 1, Symbol('s'), 10n, NaN, { f: undefined }]) {
      assert.throws(() => sonavel.normalizeEventPayload(bad), { code: 'InvalidArg' });
    }
    const cyclic = {};
    cyclic.self = cyclic;
    assert.throws(() => sonavel.normalizeEventPayload(cyclic), { code: 'InvalidArg' });
  });
}

// Calls that must come back promptly even when the server does not answer.
const PROMPT_CALLS = [
  ['listInputDevices', (s) => s.listInputDevices()],
  ['listOutputDevices', (s) => s.listOutputDevices()],
  ['systemAudioSupported', (s) => s.systemAudioSupported()],
  ['checkSystemAudioAccess', (s) => s.checkSystemAudioAccess('default')],
  ['getDiagnostics', (s) => s.getDiagnostics()],
  ['readAudioProcessingEvents', (s) => s.readAudioProcessingEvents(100)],
];

function timed(fn) {
  const started = Date.now();
  let error = null;
  let value;
  try {
    value = fn();
  } catch (e) {
    error = e;
  }
  return { ms: Date.now() - started, error, value };
}

// Stops the server now and lets it go on after `ms` from a child process
// (this thread is blocked in the call under test, so no timer of its own
// could). Resolves once it goes on again.
function pauseServer(pid, ms) {
  process.kill(pid, 'SIGSTOP');
  const child = spawn('sh', ['-c', `sleep ${ms / 1000}; kill -CONT ${pid}`], { stdio: 'ignore' });
  return new Promise((resolve) => child.on('exit', resolve)).finally(() => {
    process.kill(pid, 'SIGCONT');
  });
}

const SERVER_OUTPUTS = [
  { id: 'speakers', name: 'Speakers', isDefault: true },
  { id: 'mic_path', name: 'MicPath', isDefault: false },
];

function throughFaults(kind) {
  let server;
  let sonavel;

  before(async () => {
    server = await startSoundServer(kind);
    process.env.PULSE_SERVER = server.server;
    process.env.VELMO_SONAVEL_ADDON = addonFile;
    sonavel = createRequire(import.meta.url)('../sonavel/js/index.js');
  });

  after(async () => {
    sonavel?.stopCapture();
    await server?.stop();
  });

  async function capturing() {
    sonavel.startCapture();
    await waitFor(() => {
      const d = sonavel.getDiagnostics();
      return d.micFramesSeen > 0 && d.systemFramesSeen > 0;
    }, 'audio from both streams');
  }

  test('a server that stops for half a second is waited for, not taken as hung', async (t) => {
    const resumed = pauseServer(server.pid, 500);
    const listing = timed(() => sonavel.listOutputDevices());
    await resumed;
    t.diagnostic(`listOutputDevices over a 500 ms stop: ${listing.ms} ms`);
    assert.ok(listing.ms < 1000, `listOutputDevices took ${listing.ms} ms`);
    assert.equal(listing.error, null);
    assert.deepEqual(listing.value, SERVER_OUTPUTS);
  });

  test('a start made while the server is taken as hung waits for it to answer', async (t) => {
    const resumed = pauseServer(server.pid, 1500);
    // A listing uses up its time: the server is taken as hung.
    const listed = sonavel.listOutputDevices();
    // The server is still stopped when the start begins.
    const start = timed(() => sonavel.startCapture());
    await resumed;
    assert.deepEqual(listed, []);
    t.diagnostic(`startCapture over the rest of the stop: ${start.ms} ms`);
    assert.equal(start.error, null, `the start failed: ${start.error?.message}`);
    assert.equal(sonavel.getDiagnostics().captureActive, true);
    await waitFor(() => sonavel.getDiagnostics().micFramesSeen > 0, 'audio from the microphone');
    sonavel.stopCapture();
  });

  test('a hung server: calls come back promptly, a start gives up and says why', async (t) => {
    await capturing();
    process.kill(server.pid, 'SIGSTOP');
    try {
      for (const [name, call] of PROMPT_CALLS) {
        const { ms, error } = timed(() => call(sonavel));
        t.diagnostic(`${name}: ${ms} ms`);
        assert.equal(error, null, `${name} threw ${error?.message}`);
        assert.ok(ms < 1000, `${name} took ${ms} ms`);
      }
      const start = timed(() => sonavel.startCapture());
      t.diagnostic(`startCapture: ${start.ms} ms, ${start.error?.message}`);
      assert.ok(start.error, 'the start fails');
      assert.match(start.error.message, /does not answer/);
      assert.ok(start.ms < 6000, `startCapture took ${start.ms} ms`);
      assert.equal(sonavel.getDiagnostics().captureActive, false);
      const stop = timed(() => sonavel.stopCapture());
      assert.ok(stop.ms < 6000, `stopCapture took ${stop.ms} ms`);
    } finally {
      process.kill(server.pid, 'SIGCONT');
    }
    // Calls try the server again as soon as it answers, not after a grace
    // period.
    const resumed = Date.now();
    await waitFor(() => sonavel.listOutputDevices().length > 0,
      'the devices once the server answers', 1500);
    t.diagnostic(`devices listed again ${Date.now() - resumed} ms after the server resumed`);
    await capturing();
    // A start that is the first to meet the hung server waits longer than a
    // listing would, and still gives up within a few seconds.
    process.kill(server.pid, 'SIGSTOP');
    try {
      const first = timed(() => sonavel.startCapture());
      t.diagnostic(`startCapture first: ${first.ms} ms, ${first.error?.message}`);
      assert.match(first.error?.message ?? '', /does not answer/);
      assert.ok(first.ms < 6000, `startCapture took ${first.ms} ms`);
    } finally {
      process.kill(server.pid, 'SIGCONT');
    }
    await waitFor(() => sonavel.listOutputDevices().length > 0,
      'the devices once the server answers', 1500);
    await capturing();
    sonavel.stopCapture();
  });

  test('a killed server: both streams report it, and a new server works', async () => {
    await capturing();
    process.kill(server.pid, 'SIGKILL');
    // Each stream has its own connection, so the two reports come apart.
    await waitFor(() => {
      const d = sonavel.getDiagnostics();
      return !d.captureActive && d.systemLastError !== undefined;
    }, 'the capture to end and both streams to report it', 5000);
    const d = sonavel.getDiagnostics();
    assert.match(d.micLastError ?? '', /^mic stream error: /);
    assert.match(d.systemLastError ?? '', /^system audio stream error: /);
    await server.stop();
    server = await startSoundServer(kind);
    process.env.PULSE_SERVER = server.server;
    await capturing();
    const again = sonavel.getDiagnostics();
    assert.equal(again.captureActive, true);
    assert.equal('micLastError' in again, false);
    assert.equal('systemLastError' in again, false);
    sonavel.stopCapture();
  });
}
