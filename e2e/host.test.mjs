// The reference host (examples/host) on a simulated Google Meet call with
// bundled speech: rostrel reports the call, sonavel records it from a
// private PulseAudio server, calendry finds today's event for its link, and
// the meeting's folder holds the timeline, two WAV tracks and the summary.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { CALL_URL, EVENT_TITLE, addonEnv, recordCall } from './lib/host_call.mjs';
import { repoRoot } from './lib/bridge_host.mjs';

const buildDir = path.resolve(process.env.VELMO_BUILD_DIR ?? path.join(repoRoot, 'build', 'debug'));
const work = fs.mkdtempSync(path.join(os.tmpdir(), 'velmo-host-test-'));
let run;

before(async () => {
  for (const file of ['rostrel/rostrel', 'calendry/calendry', 'sonavel/addon/sonavel.node']) {
    assert.ok(fs.existsSync(path.join(buildDir, file)), `${file} is not built in ${buildDir}`);
  }
  run = await recordCall({ buildDir, outDir: path.join(work, 'meetings'), workDir: work });
});
after(() => fs.rmSync(work, { recursive: true, force: true }));

// A 16-bit mono PCM WAV file: its format fields and samples in [-1, 1).
function readWav(file) {
  const bytes = fs.readFileSync(file);
  assert.equal(bytes.toString('ascii', 0, 4), 'RIFF');
  assert.equal(bytes.toString('ascii', 8, 12), 'WAVE');
  assert.equal(bytes.readUInt32LE(4), bytes.length - 8, 'RIFF size');
  assert.equal(bytes.toString('ascii', 36, 40), 'data');
  assert.equal(bytes.readUInt32LE(40), bytes.length - 44, 'data size');
  const samples = new Float32Array((bytes.length - 44) / 2);
  for (let i = 0; i < samples.length; i++) samples[i] = bytes.readInt16LE(44 + 2 * i) / 32768;
  return {
    format: bytes.readUInt16LE(20),
    channels: bytes.readUInt16LE(22),
    rate: bytes.readUInt32LE(24),
    bits: bytes.readUInt16LE(34),
    samples,
  };
}

// Start times (s) of the 100 ms windows whose level says someone speaks.
function speechWindows({ samples, rate }) {
  const size = rate / 10;
  const loud = [];
  for (let at = 0; at + size <= samples.length; at += size) {
    let sum = 0;
    for (let i = at; i < at + size; i++) sum += samples[i] * samples[i];
    if (Math.sqrt(sum / size) > 0.02) loud.push(at / rate);
  }
  return loud;
}

test('the host ran the call to its end and the speech was played during it', () => {
  assert.equal(run.status, 0, `host output:\n${run.stdout}\n${run.stderr}`);
  assert.deepEqual(run.played, [0, 0], 'both recordings played');
  assert.ok(run.meetingDir, 'the host said where it records');
  assert.deepEqual(fs.readdirSync(run.meetingDir).sort(),
    ['mic.wav', 'summary.json', 'system.wav', 'timeline.jsonl']);
  assert.match(run.stdout, new RegExp(`== ${EVENT_TITLE} ==`), 'the summary was printed');
});

test('the timeline holds joins, speaker turns and the mute change in order', () => {
  const lines = fs.readFileSync(path.join(run.meetingDir, 'timeline.jsonl'), 'utf8').trim().split('\n');
  const timeline = lines.map((line) => JSON.parse(line));
  assert.equal(timeline[0].type, 'meeting_joined');
  assert.equal(timeline[0].meetingUrl, CALL_URL);
  assert.equal(timeline.at(-1).type, 'meeting_ended');
  const times = timeline.map((e) => e.timestamp);
  assert.deepEqual(times, [...times].sort((a, b) => a - b), 'timestamps never go back');

  const index = (type, name) => timeline.findIndex((e) => e.type === type && e.name === name);
  const joined = timeline.filter((e) => e.type === 'participant_joined');
  assert.deepEqual(joined.map((e) => e.name).sort(), ['Alice Example', 'Bob Builder', 'Carol Self']);
  assert.equal(joined.find((e) => e.name === 'Carol Self').self, true);
  assert.ok(index('participant_joined', 'Bob Builder') > index('participant_joined', 'Alice Example'),
    'Bob joined after the call began');
  const turns = timeline.filter((e) => e.type === 'speaker_start').map((e) => e.name);
  assert.deepEqual(turns, ['Alice Example', 'Carol Self']);
  for (const name of turns) {
    assert.ok(index('speaker_start', name) < index('speaker_stop', name), `${name}'s turn ends after it starts`);
  }
  assert.ok(index('speaker_stop', 'Alice Example') < index('speaker_start', 'Carol Self'));
  // Muted after speaking; the end of the call releases the mute.
  const muted = timeline.filter((e) => e.type === 'mute_state' && e.muted === true);
  assert.equal(muted.length, 1);
  assert.ok(timeline.indexOf(muted[0]) > index('speaker_stop', 'Carol Self'));
});

test('both tracks are 48 kHz 16-bit mono WAV of the call\'s length with speech where it was played', () => {
  const summary = JSON.parse(fs.readFileSync(path.join(run.meetingDir, 'summary.json'), 'utf8'));
  const mic = readWav(path.join(run.meetingDir, 'mic.wav'));
  const system = readWav(path.join(run.meetingDir, 'system.wav'));
  for (const track of [mic, system]) {
    assert.deepEqual([track.format, track.channels, track.rate, track.bits], [1, 1, 48000, 16]);
  }
  assert.equal(mic.samples.length, system.samples.length, 'the tracks share one timeline');
  const seconds = mic.samples.length / 48000;
  // 7.8 s of far end and 4 s of the user were played inside the call.
  assert.ok(seconds > 12 && seconds < summary.durationMs / 1000 + 1,
    `${seconds} s recorded of a ${summary.durationMs} ms call`);
  assert.equal(summary.audio.mic.seconds, Number(seconds.toFixed(3)));

  const far = speechWindows(system);
  const near = speechWindows(mic);
  assert.ok(far.length >= 30, `far-end speech on the system track (${far.length} windows)`);
  assert.ok(near.length >= 15, `the user's speech on the microphone track (${near.length} windows)`);
  assert.ok(far[0] + 5 < near[0], `the far end (from ${far[0]} s) speaks well before the user (${near[0]} s)`);
});

test('the summary names the calendar event found by the call\'s link', () => {
  const summary = JSON.parse(fs.readFileSync(path.join(run.meetingDir, 'summary.json'), 'utf8'));
  assert.equal(summary.title, EVENT_TITLE);
  assert.equal(summary.calendarEvent.title, EVENT_TITLE);
  assert.deepEqual(summary.calendarEvent.attendees.map((a) => a.name).sort(),
    ['Alice Example', 'Bob Builder', 'Carol Self']);
  assert.equal(summary.meetingUrl, CALL_URL);
  assert.deepEqual(summary.speakers.map((s) => s.name), ['Alice Example', 'Carol Self']);
  assert.ok(summary.speakers.every((s) => s.speakingMs > 2000), 'each turn lasted seconds');
  assert.equal(summary.muted.times, 1);
  assert.ok(summary.muted.ms > 0 && summary.muted.ms < 5000, `muted for ${summary.muted.ms} ms`);
});

test('a rostrel that cannot be started is reported as such, never as started', () => {
  const result = spawnSync(process.execPath, [path.join(repoRoot, 'examples', 'host', 'host.mjs'),
    '--rostrel', path.join(work, 'no-such-rostrel'), '--out', path.join(work, 'unused')],
  { encoding: 'utf8', timeout: 30_000, env: { ...process.env, ...addonEnv(buildDir) } });
  const output = `${result.stdout}${result.stderr}`;
  assert.equal(result.status, 1, output);
  assert.match(output, /host: cannot start rostrel \(spawn \S*no-such-rostrel ENOENT\); install it or pass --rostrel PATH/);
  assert.doesNotMatch(output, /rostrel started/);
});
