// Costs of the sonavel package seen from JavaScript, on a private PulseAudio
// server with null sinks:
//   1. readAudioProcessingEvents(100) (100 events = 1 s of audio): time per
//      call, against the anchor structuredClone() of the same events.
//   2. CPU while capturing and polling every 100 ms with speech playing, as
//      a fraction of one core (from /proc), against the anchor of the sound
//      server's own CPU over the same window.
// Usage: node bench/addon_bench.mjs [build dir]   (default build/release)
import fs from 'node:fs';
import { createRequire } from 'node:module';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { play, startPulse } from '../e2e/lib/pulse.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const buildDir = path.resolve(process.argv[2] ?? path.join(root, 'build', 'release'));
process.env.VELMO_SONAVEL_ADDON = path.join(buildDir, 'sonavel', 'addon', 'sonavel.node');

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const ticksPerSecond = 100; // USER_HZ on Linux
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

// utime + stime in seconds of a process or one of its threads.
function cpuSeconds(statFile) {
  const stat = fs.readFileSync(statFile, 'utf8');
  const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  return (Number(fields[11]) + Number(fields[12])) / ticksPerSecond;
}

function threadCpu() {
  const out = new Map();
  for (const task of fs.readdirSync('/proc/self/task')) {
    const name = fs.readFileSync(`/proc/self/task/${task}/comm`, 'utf8').trim();
    out.set(`${name}#${task}`, cpuSeconds(`/proc/self/task/${task}/stat`));
  }
  return out;
}

async function waitForBuffered(sonavel, ms) {
  const deadline = Date.now() + 10000;
  for (;;) {
    const d = sonavel.getDiagnostics();
    if (d.micBufferedMs >= ms && d.systemBufferedMs >= ms) return;
    if (Date.now() > deadline) throw new Error('no audio buffered');
    await sleep(20);
  }
}

// Steady state: each round lets a little more than 1 s build up unread,
// then reads 100 events and drops the rest.
async function readCost(sonavel, rounds) {
  const read = [];
  const clone = [];
  const engine = [];
  sonavel.startCapture();
  for (let i = 0; i < rounds; i++) {
    await waitForBuffered(sonavel, 1100);
    let start = process.hrtime.bigint();
    const events = sonavel.readAudioProcessingEvents(100);
    read.push(Number(process.hrtime.bigint() - start) / 1e6);
    if (events.length !== 100) throw new Error(`read ${events.length} events`);
    engine.push(sonavel.getDiagnostics().lastDrainDurationMs);
    start = process.hrtime.bigint();
    structuredClone(events);
    clone.push(Number(process.hrtime.bigint() - start) / 1e6);
    sonavel.readAudioProcessingEvents(100000);
  }
  sonavel.stopCapture();
  return { read: median(read), clone: median(clone), engine: median(engine) };
}

async function captureCpu(sonavel, pulse, seconds) {
  sonavel.startCapture();
  await waitForBuffered(sonavel, 100);
  const speech = path.join(root, 'examples', 'audio', 'far_end.wav');
  const before = { self: cpuSeconds('/proc/self/stat'), server: cpuSeconds(`/proc/${pulse.pid}/stat`),
    threads: threadCpu(), wall: process.hrtime.bigint() };
  let playing = true;
  const player = (async () => {
    while (playing) await play(pulse, 'speakers', speech);
  })();
  let events = 0;
  const end = Date.now() + seconds * 1000;
  while (Date.now() < end) {
    events += sonavel.readAudioProcessingEvents(100).length;
    await sleep(100);
  }
  const wall = Number(process.hrtime.bigint() - before.wall) / 1e9;
  const after = { self: cpuSeconds('/proc/self/stat'), server: cpuSeconds(`/proc/${pulse.pid}/stat`),
    threads: threadCpu() };
  playing = false;
  sonavel.stopCapture();
  await player;
  // The JS thread is the process's first; the engine adds its processing
  // thread and one sound-server client loop per stream.
  const share = { js: 0, processing: 0, client: 0 };
  for (const [key, value] of after.threads) {
    const delta = value - (before.threads.get(key) ?? 0);
    const [name, tid] = key.split('#');
    if (Number(tid) === process.pid) share.js += delta;
    else if (name.startsWith('velmo-audio')) share.processing += delta;
    else if (name === 'threaded-ml') share.client += delta;
  }
  return {
    wall,
    events,
    process: (after.self - before.self) / wall,
    js: share.js / wall,
    processing: share.processing / wall,
    client: share.client / wall,
    server: (after.server - before.server) / wall,
  };
}

const pulse = await startPulse();
process.env.PULSE_SERVER = pulse.server;
try {
  const sonavel = createRequire(import.meta.url)('../sonavel/js/index.js');
  console.log(`sonavel addon bench: ${sonavel.addonPath} on ${os.cpus()[0]?.model ?? 'cpu'}`);
  const cost = await readCost(sonavel, 7);
  console.log(`readAudioProcessingEvents(100): ${cost.read.toFixed(2)} ms per call ` +
    `(${(cost.read / 10).toFixed(3)}% of the 1 s of audio it returns); the engine's part ` +
    `(pairing, echo cancellation, event records) ${cost.engine} ms`);
  console.log(`  anchor structuredClone of the same 100 events: ${cost.clone.toFixed(2)} ms; ` +
    `ratio ${(cost.read / cost.clone).toFixed(2)}x`);
  const cpu = await captureCpu(sonavel, pulse, 10);
  console.log(`capture with speech playing, polled every 100 ms for ${cpu.wall.toFixed(1)} s ` +
    `(${cpu.events} events):`);
  console.log(`  whole node process: ${(cpu.process * 100).toFixed(1)}% of one core ` +
    `(JS thread ${(cpu.js * 100).toFixed(1)}%, processing thread ` +
    `${(cpu.processing * 100).toFixed(1)}%, sound-server client threads ` +
    `${(cpu.client * 100).toFixed(1)}%)`);
  console.log(`  anchor PulseAudio server: ${(cpu.server * 100).toFixed(1)}% of one core; ` +
    `ratio ${(cpu.process / Math.max(cpu.server, 1e-9)).toFixed(2)}x`);
} finally {
  await pulse.stop();
}
