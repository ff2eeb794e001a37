// Captures a private PulseAudio server's null sinks with the sonavel package
// while the bundled recordings play, printing a live line of levels and
// chunk counts. Usage: node sonavel_live.mjs <build dir>
import { createRequire } from 'node:module';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { play, startPulse } from '../../e2e/lib/pulse.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
const buildDir = path.resolve(process.argv[2] ?? path.join(root, 'build', 'debug'));
process.env.VELMO_SONAVEL_ADDON = path.join(buildDir, 'sonavel', 'addon', 'sonavel.node');

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const level = (x) => (x ?? 0).toFixed(3);

const pulse = await startPulse();
process.env.PULSE_SERVER = pulse.server;
let sonavel;
try {
  sonavel = createRequire(import.meta.url)('../../sonavel/js/index.js');
  console.log('inputs: ', sonavel.listInputDevices().map((d) => d.name).join(', '));
  console.log('outputs:', sonavel.listOutputDevices().map((d) => d.name).join(', '));
  sonavel.startCapture();
  const counts = { events: 0, mic: 0, system: 0, processed: 0, suppressed: 0 };
  const tally = (events) => {
    for (const e of events) {
      counts.events++;
      if (e.micRaw) counts.mic++;
      if (e.systemRaw) counts.system++;
      if (e.micSttMode === 'processed') counts.processed++;
      if (e.micSttMode === 'suppressed') counts.suppressed++;
    }
  };
  const line = () => {
    const d = sonavel.getDiagnostics();
    return `mic rms ${level(d.micLastRms)} peak ${level(d.micLastPeak)} | ` +
      `system rms ${level(d.systemLastRms)} peak ${level(d.systemLastPeak)} | ` +
      `chunks mic ${counts.mic} system ${counts.system} | ` +
      `processed ${counts.processed} suppressed ${counts.suppressed} | ${d.aecPolicy}`;
  };
  const tty = process.stdout.isTTY;
  let ticks = 0;
  const timer = setInterval(() => {
    tally(sonavel.readAudioProcessingEvents(100));
    if (tty) process.stdout.write(`\r${line()}   `);
    else if (++ticks % 10 === 0) console.log(line());
  }, 50);
  const examples = path.join(root, 'examples', 'audio');
  const [farEnd, nearEnd] = await Promise.all([
    play(pulse, 'speakers', path.join(examples, 'far_end.wav')),
    sleep(1500).then(() => play(pulse, 'mic_path', path.join(examples, 'near_end.wav'))),
  ]);
  await sleep(500);
  clearInterval(timer);
  sonavel.stopCapture();
  tally(sonavel.readAudioProcessingEvents(10000));
  if (tty) process.stdout.write('\n');
  console.log(line());
  if (farEnd !== 0 || nearEnd !== 0) throw new Error('paplay failed');
  const d = sonavel.getDiagnostics();
  console.log(`captured ${(d.micFramesSeen / 48000).toFixed(1)} s of microphone and ` +
    `${(d.systemFramesSeen / 48000).toFixed(1)} s of system audio; ` +
    `${counts.events} events, unpaired fraction ${d.unpairedChunkFraction.toFixed(3)}`);
} finally {
  sonavel?.stopCapture();
  await pulse.stop();
}
