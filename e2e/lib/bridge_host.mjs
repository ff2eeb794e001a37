// Shared pieces of the bridge's end-to-end tests: the bridge host and rostrel
// as child processes, with their output collected as it arrives.
import { spawn } from 'node:child_process';
import { existsSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
export const repoRoot = path.resolve(here, '..', '..');
export const bridgeHostScript = path.join(repoRoot, 'tools', 'bridge-host', 'bridge-host.mjs');

export function rostrelBinary() {
  const buildDir = process.env.VELMO_BUILD_DIR ?? path.join(repoRoot, 'build', 'debug');
  return path.join(buildDir, 'rostrel', 'rostrel');
}

export function rostrelAvailable() {
  return existsSync(rostrelBinary());
}

// Resolves with what `find(owner.events)` returns once it is defined,
// checking again on every new output; rejects after `timeoutMs`.
function waitUntil(owner, find, timeoutMs, what) {
  return new Promise((resolve, reject) => {
    const check = () => {
      const found = find(owner.events);
      if (found !== undefined) {
        cleanup();
        resolve(found);
      }
    };
    const timer = setTimeout(() => {
      cleanup();
      reject(new Error(`timed out after ${timeoutMs} ms waiting for ${what}`));
    }, timeoutMs);
    const cleanup = () => {
      clearTimeout(timer);
      owner.listeners.delete(check);
    };
    owner.listeners.add(check);
    check();
  });
}

// The bridge host, printing one JSON event per line.
export class BridgeHostProcess {
  constructor(child) {
    this.child = child;
    this.events = [];
    this.listeners = new Set();
    this.stderr = '';
    let pending = '';
    child.stdout.setEncoding('utf8');
    child.stdout.on('data', (chunk) => {
      pending += chunk;
      let newline;
      while ((newline = pending.indexOf('\n')) >= 0) {
        const line = pending.slice(0, newline);
        pending = pending.slice(newline + 1);
        if (line.trim() !== '') {
          this.events.push(JSON.parse(line));
        }
      }
      this.listeners.forEach((listener) => listener());
    });
    child.stderr.setEncoding('utf8');
    child.stderr.on('data', (chunk) => {
      this.stderr += chunk;
    });
    this.exited = new Promise((resolve) => child.on('exit', resolve));
  }

  static async start({ token, port = 0, tlsCert, tlsKey, script } = {}) {
    const args = [bridgeHostScript, '--port', String(port), '--token', token];
    if (tlsCert) {
      args.push('--tls-cert', tlsCert, '--tls-key', tlsKey);
    }
    if (script) {
      args.push('--script', script);
    }
    const child = spawn(process.execPath, args, { stdio: ['pipe', 'pipe', 'pipe'] });
    const host = new BridgeHostProcess(child);
    const listening = await host.waitFor((e) => e.event === 'listening', 10000, 'listening');
    host.port = listening.port;
    host.url = listening.url;
    return host;
  }

  waitFor(predicate, timeoutMs = 10000, what = 'a host event') {
    return waitUntil(this, (events) => events.find(predicate), timeoutMs, what);
  }

  // Waits for the `count`-th event matching `predicate` and returns it.
  waitForCount(predicate, count, timeoutMs = 10000, what = 'host events') {
    const find = (events) => events.filter(predicate)[count - 1];
    return waitUntil(this, find, timeoutMs, `${count} x ${what}`);
  }

  eventsOf(name) {
    return this.events.filter((e) => e.event === name);
  }

  messagesOf(connectionId) {
    return this.events.filter((e) => e.event === 'message' && e.id === connectionId);
  }

  command(line) {
    this.child.stdin.write(line + '\n');
  }

  async stop() {
    if (this.child.exitCode === null && this.child.signalCode === null) {
      this.child.kill('SIGTERM');
    }
    await this.exited;
  }
}

// rostrel in normal mode with the bridge address and token in its environment.
export class RostrelProcess {
  constructor({ url, token, env = {} }) {
    this.stderr = '';
    this.stdout = '';
    this.child = spawn(rostrelBinary(), [], {
      stdio: ['ignore', 'pipe', 'pipe'],
      env: { ...process.env, VELMO_BRIDGE_URL: url, VELMO_BRIDGE_TOKEN: token, ...env },
    });
    this.child.stdout.setEncoding('utf8');
    this.child.stdout.on('data', (chunk) => {
      this.stdout += chunk;
    });
    this.child.stderr.setEncoding('utf8');
    this.child.stderr.on('data', (chunk) => {
      this.stderr += chunk;
    });
    this.exited = new Promise((resolve) =>
      this.child.on('exit', (code, signal) => resolve({ code, signal })),
    );
  }

  running() {
    return this.child.exitCode === null && this.child.signalCode === null;
  }

  async stop() {
    if (this.running()) {
      this.child.kill('SIGTERM');
    }
    return this.exited;
  }
}
