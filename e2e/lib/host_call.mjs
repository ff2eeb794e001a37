// A simulated Google Meet call recorded by the reference host
// (examples/host): a private PulseAudio server, a calendar holding today's
// event for the call's link (written for the current date, since the lookup
// is by today), rostrel on the bundled world meet-recorded-call.json, and
// the bundled speech played while the call runs: the far end into the
// speakers, the user into the microphone. Used by the demo and the tests.
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { play, startPulse } from './pulse.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
export const CALL_URL = 'https://meet.google.com/kpt-qzvw-ram';
export const EVENT_TITLE = 'Design review';
export const WORLD = path.join(root, 'examples', 'worlds', 'meet-recorded-call.json');
export const FAR_END = path.join(root, 'examples', 'audio', 'far_end.wav');
export const NEAR_END = path.join(root, 'examples', 'audio', 'near_end.wav');
export const SELF_EMAIL = 'carol@example.com';

const icsTime = (date) => date.toISOString().replace(/[-:]/g, '').replace(/\.\d+Z$/, 'Z');
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// The bundled calendars plus a "Work" calendar whose one event runs from a
// minute ago for an hour, with the call's link in its notes.
export function writeCalendars(dir, now = new Date()) {
  fs.cpSync(path.join(root, 'examples', 'calendars'), dir, { recursive: true });
  const work = path.join(dir, 'work');
  fs.mkdirSync(work, { recursive: true });
  fs.writeFileSync(path.join(work, 'displayname'), 'Work');
  fs.writeFileSync(path.join(work, 'color'), '#2e7d32');
  const start = new Date(now.getTime() - 60_000);
  const end = new Date(now.getTime() + 3_600_000);
  fs.writeFileSync(path.join(work, 'design-review.ics'), [
    'BEGIN:VCALENDAR', 'VERSION:2.0', 'PRODID:-//Velmo//Demo//EN', 'BEGIN:VEVENT',
    `UID:design-review-${icsTime(start)}@example.com`, `DTSTAMP:${icsTime(now)}`,
    `DTSTART:${icsTime(start)}`, `DTEND:${icsTime(end)}`, `SUMMARY:${EVENT_TITLE}`,
    'ORGANIZER;CN=Alice Example:mailto:alice@example.com',
    'ATTENDEE;CN=Alice Example;PARTSTAT=ACCEPTED:mailto:alice@example.com',
    'ATTENDEE;CN=Bob Builder;PARTSTAT=TENTATIVE:mailto:bob@example.com',
    `ATTENDEE;CN=Carol Self;PARTSTAT=ACCEPTED:mailto:${SELF_EMAIL}`,
    `DESCRIPTION:Review of the recorder design.\\n\\nJoin with Google Meet: ${CALL_URL}`,
    'STATUS:CONFIRMED', 'END:VEVENT', 'END:VCALENDAR', '',
  ].join('\r\n'));
}

// What a process needs to load the addon of `buildDir`: a sanitizer build
// wants its runtime preloaded.
export function addonEnv(buildDir) {
  const addon = path.join(buildDir, 'sonavel', 'addon', 'sonavel.node');
  const env = { VELMO_SONAVEL_ADDON: addon };
  const ldd = spawnSync('ldd', [addon], { encoding: 'utf8' });
  if (/libasan\.so/.test(ldd.stdout ?? '')) {
    env.LD_PRELOAD = spawnSync('gcc', ['-print-file-name=libasan.so'], { encoding: 'utf8' }).stdout.trim();
    env.ASAN_OPTIONS = 'detect_leaks=0';
  }
  return env;
}

// Runs one call from start to end. Resolves with the host's exit status, its
// output and the meeting folder it reported. `echo` receives output as it
// comes (the demo prints it).
export async function recordCall({ buildDir, outDir, workDir, echo = () => {} }) {
  const calendars = path.join(workDir, 'calendars');
  writeCalendars(calendars);
  const pulse = await startPulse();
  try {
    const host = spawn(process.execPath, [
      path.join(root, 'examples', 'host', 'host.mjs'), '--once', '--out', outDir,
      '--rostrel', path.join(buildDir, 'rostrel', 'rostrel'),
      '--calendry', path.join(buildDir, 'calendry', 'calendry'),
    ], {
      env: {
        ...pulse.env, ...addonEnv(buildDir), VELMO_AX_WORLD: WORLD,
        VELMO_CALENDAR_DIR: calendars, VELMO_CALENDAR_SELF_EMAILS: SELF_EMAIL,
      },
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    let stdout = '';
    let stderr = '';
    let speech;
    host.stdout.setEncoding('utf8');
    host.stdout.on('data', (chunk) => {
      stdout += chunk;
      echo(chunk);
      // The world's far end speaks from 3 s, the user from 9.5 s.
      if (speech === undefined && stdout.includes('host: capture started')) {
        speech = sleep(1500)
          .then(() => play(pulse, 'speakers', FAR_END))
          .then(async (far) => [far, await sleep(300).then(() => play(pulse, 'mic_path', NEAR_END))]);
      }
    });
    host.stderr.setEncoding('utf8');
    host.stderr.on('data', (chunk) => {
      stderr += chunk;
      echo(chunk);
    });
    const timer = setTimeout(() => host.kill('SIGTERM'), 90_000);
    const status = await new Promise((resolve) => host.on('exit', (code, signal) => resolve(code ?? signal)));
    clearTimeout(timer);
    const played = speech ? await speech : undefined;
    const folder = /recording into (.+)$/m.exec(stdout)?.[1];
    return { status, stdout, stderr, played, meetingDir: folder };
  } finally {
    await pulse.stop();
  }
}
