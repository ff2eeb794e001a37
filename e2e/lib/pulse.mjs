// A private PulseAudio server for tests and the demo: its own runtime
// directory and socket, two null sinks ("speakers" and "mic_path") and a
// microphone source remapped from the mic path's monitor. Stopped by PID.
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

// Child processes must not inherit a sanitizer runtime preloaded for the addon.
export function cleanEnv(extra = {}) {
  const env = { ...process.env, ...extra };
  delete env.LD_PRELOAD;
  delete env.ASAN_OPTIONS;
  return env;
}

function sleep(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

export async function startPulse({ speakersRate = 48000, micRate = 44100 } = {}) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'velmo-pulse-'));
  const runtime = path.join(dir, 'runtime');
  fs.mkdirSync(runtime, { mode: 0o700 });
  const socket = path.join(dir, 'native');
  const config = path.join(dir, 'default.pa');
  fs.writeFileSync(config, [
    `load-module module-native-protocol-unix auth-anonymous=1 socket=${socket}`,
    `load-module module-null-sink sink_name=speakers rate=${speakersRate} ` +
      'sink_properties=device.description=Speakers',
    `load-module module-null-sink sink_name=mic_path rate=${micRate} ` +
      'sink_properties=device.description=MicPath',
    'load-module module-remap-source source_name=microphone master=mic_path.monitor ' +
      'source_properties=device.description=Microphone',
    'set-default-sink speakers',
    'set-default-source microphone',
    '',
  ].join('\n'));
  const serverEnv = cleanEnv({ HOME: dir, XDG_RUNTIME_DIR: runtime, PULSE_RUNTIME_PATH: runtime });
  delete serverEnv.PULSE_SERVER;
  const log = fs.openSync(path.join(dir, 'server.log'), 'w');
  const child = spawn('pulseaudio', [
    '--system=false', '-n', '--daemonize=no', '--exit-idle-time=-1', '--use-pid-file=no',
    '--disallow-module-loading=no', '-F', config, '--log-target=stderr',
  ], { env: serverEnv, stdio: ['ignore', log, log] });
  fs.closeSync(log);
  // Should this process die without stopping the server (a crash, a kill),
  // a watchdog ends it; a normal exit ends it at once.
  spawn('sh', ['-c', `while kill -0 ${process.pid} && kill -0 ${child.pid}; do sleep 1; done ` +
    `2>/dev/null; kill ${child.pid} 2>/dev/null`], { stdio: 'ignore', detached: true }).unref();
  const onExit = () => child.exitCode === null && child.kill('SIGKILL');
  process.once('exit', onExit);
  const server = `unix:${socket}`;
  const pulse = {
    dir,
    server,
    pid: child.pid,
    env: cleanEnv({ PULSE_SERVER: server }),
    stop: () => {
      process.removeListener('exit', onExit);
      return stopPulse(child, dir);
    },
  };
  for (let i = 0; i < 100; i++) {
    if (child.exitCode !== null) break;
    const info = spawnSync('pactl', ['info'], { env: pulse.env, encoding: 'utf8' });
    if (info.status === 0 && info.stdout.includes('Default Source: microphone')) return pulse;
    await sleep(100);
  }
  const output = fs.readFileSync(path.join(dir, 'server.log'), 'utf8');
  await pulse.stop();
  throw new Error(`private PulseAudio did not come up:\n${output}`);
}

async function stopPulse(child, dir) {
  if (child.exitCode === null && child.signalCode === null) {
    const exited = new Promise((resolve) => child.once('exit', resolve));
    process.kill(child.pid, 'SIGTERM');
    const timer = setTimeout(() => process.kill(child.pid, 'SIGKILL'), 5000);
    await exited;
    clearTimeout(timer);
  }
  fs.rmSync(dir, { recursive: true, force: true });
}

// Plays a file into a sink; resolves with the exit status.
export function play(pulse, sink, file) {
  const child = spawn('paplay', ['-d', sink, file], { env: pulse.env, stdio: 'ignore' });
  return new Promise((resolve) => child.once('exit', (code) => resolve(code)));
}
