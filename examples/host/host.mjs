#!/usr/bin/env node
// A reference host: what a desktop application does with the three native
// pieces. It serves the bridge, starts rostrel against it, and for every
// meeting rostrel reports records the audio with sonavel, looks the meeting
// up in today's calendar with calendry, and writes one folder per meeting
// (see README.md).
import { spawn } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import path from 'node:path';

import { AudioRecorder } from './lib/audio_recorder.mjs';
import { BridgeServer } from './lib/bridge_server.mjs';
import { lookUpMeeting } from './lib/calendar.mjs';
import { Meeting } from './lib/meeting.mjs';
import { formatSummary } from './lib/summary_text.mjs';

const USAGE = 'usage: node host.mjs [--out DIR] [--rostrel PATH] [--calendry PATH] [--once]\n';

function parseArgs(argv) {
  const options = { out: 'meetings', rostrel: 'rostrel', calendry: 'calendry', once: false };
  for (let i = 0; i < argv.length; i++) {
    const arg = argv[i];
    if (arg === '--once') options.once = true;
    else if (arg === '--help' || arg === '-h') options.help = true;
    else if (['--out', '--rostrel', '--calendry'].includes(arg) && i + 1 < argv.length) {
      options[arg.slice(2)] = argv[++i];
    } else {
      throw new Error(`unknown or incomplete argument: ${arg}`);
    }
  }
  options.out = path.resolve(options.out);
  return options;
}

const log = (line) => process.stdout.write(`host: ${line}\n`);

class Host {
  constructor(options, sonavel) {
    this.options = options;
    this.sonavel = sonavel;
    this.meetings = new Map(); // meeting URL -> { meeting, recorder, calendar }
    this.stopping = false;
    this.token = randomBytes(24).toString('hex');
    this.bridge = new BridgeServer({ token: this.token, onMessage: (m) => this.onMessage(m), log });
  }

  async start() {
    const url = await this.bridge.listen();
    log(`bridge listening on ${url}`);
    // Its own process group, so a Ctrl-C at the terminal reaches the host
    // alone and the host ends rostrel after the meetings' folders are done.
    this.rostrel = spawn(this.options.rostrel, [], {
      env: { ...process.env, VELMO_BRIDGE_URL: url, VELMO_BRIDGE_TOKEN: this.token },
      stdio: ['ignore', 'inherit', 'inherit'],
      detached: true,
    });
    process.once('exit', () => this.running() && this.rostrel.kill('SIGTERM'));
    this.rostrel.on('error', (error) => {
      log(`cannot start rostrel (${error.message}); install it or pass --rostrel PATH`);
      this.stop(1);
    });
    this.rostrel.on('exit', (code, signal) => {
      if (this.stopping) return;
      log(`rostrel exited (${signal ?? `status ${code}`})`);
      this.stop(1, 'rostrel_exited');
    });
    // Only a spawned process has started; a missing program reports 'error' instead.
    this.rostrel.once('spawn', () => log(`rostrel started (pid ${this.rostrel.pid})`));
  }

  onMessage(message) {
    if (message.type === 'helper_status') {
      log(`status: ${[message.platform, message.status, message.reason].filter(Boolean).join(' ')}`);
      return;
    }
    const url = message.meetingUrl;
    if (message.type === 'meeting_joined') {
      if (!this.meetings.has(url)) this.startMeeting(message);
      return;
    }
    const entry = this.meetings.get(url);
    if (entry === undefined) return;
    if (message.type === 'meeting_ended') this.endMeeting(url, message.timestamp);
    else entry.meeting.handle(message);
  }

  startMeeting(joined) {
    const meeting = new Meeting(this.options.out, joined);
    log(`meeting joined: ${joined.meetingUrl} (${joined.platform}); recording into ${meeting.dir}`);
    // The engine captures for one meeting at a time.
    const busy = [...this.meetings.values()].some((e) => e.recorder);
    let recorder;
    if (!busy) {
      recorder = new AudioRecorder(this.sonavel, meeting.dir, log);
      if (recorder.start()) log('capture started');
    }
    const calendar = lookUpMeeting({ calendry: this.options.calendry, meetingUrl: joined.meetingUrl })
      .then((found) => {
        log(found.event ? `calendar: "${found.event.title}"` : `calendar: ${found.note}`);
        return found;
      });
    this.meetings.set(joined.meetingUrl, { meeting, recorder, calendar });
  }

  async endMeeting(url, timestamp, reason) {
    const entry = this.meetings.get(url);
    this.meetings.delete(url);
    const audio = entry.recorder?.stop() ?? { note: 'another meeting held the audio capture' };
    const calendar = await entry.calendar;
    const summary = entry.meeting.end({ timestamp, reason, audio, calendar });
    process.stdout.write(formatSummary(summary, entry.meeting.dir));
    if (this.options.once && !this.stopping) this.stop(0);
  }

  running() {
    return this.rostrel?.pid !== undefined && this.rostrel.exitCode === null &&
      this.rostrel.signalCode === null;
  }

  async stop(status, reason = 'host_stopped') {
    if (this.stopping) return;
    this.stopping = true;
    const now = Date.now();
    await Promise.all([...this.meetings.keys()].map((url) => this.endMeeting(url, now, reason)));
    if (this.running()) {
      const exited = new Promise((resolve) => this.rostrel.once('exit', resolve));
      this.rostrel.kill('SIGTERM');
      await exited;
    }
    await this.bridge.close();
    process.exit(status);
  }
}

async function main() {
  let options;
  try {
    options = parseArgs(process.argv.slice(2));
  } catch (error) {
    process.stderr.write(`host: ${error.message}\n${USAGE}`);
    process.exit(2);
  }
  if (options.help) {
    process.stdout.write(USAGE);
    return;
  }
  let sonavel;
  try {
    sonavel = (await import('sonavel')).default;
  } catch (error) {
    process.stderr.write(`host: ${error.message}\n`);
    process.exit(1);
  }
  const host = new Host(options, sonavel);
  process.on('SIGINT', () => host.stop(0));
  process.on('SIGTERM', () => host.stop(0));
  await host.start();
}

main();
