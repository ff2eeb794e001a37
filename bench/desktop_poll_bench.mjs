// Live Meet polls against Debian's Chromium on a 50-participant call page of
// about 5,000 elements, in a private desktop session: single reads through the
// bus daemon (the anchor) against batched reads, calls straight to the
// browser, page subtrees from its object list, and both, in the same run.
// With --anchor, another build's probe (e.g. of the main branch) runs first
// against the same browser; with --busy N, every run is repeated with N busy
// loops beside it, which the bench starts and stops itself.
// Usage: node bench/desktop_poll_bench.mjs BUILD_DIR [--anchor PROBE] [--busy N]
//        [--only WAY] [--anchor-only WAY] [--polls N]
import { spawn, spawnSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import https from 'node:https';
import os from 'node:os';
import path from 'node:path';

import { DesktopSession, findProgram, waitUntil } from '../e2e/lib/desktop_session.mjs';

const args = process.argv.slice(2);
const option = (name) => {
  const at = args.indexOf(name);
  return at >= 0 ? args[at + 1] : undefined;
};
const buildDir = path.resolve(args[0] && !args[0].startsWith('--') ? args[0] : 'build/release');
const only = (way) => (way ? ['--only', way] : []);
const probes = [
  ['anchor', option('--anchor'), only(option('--anchor-only') ?? option('--only'))],
  ['this build', path.join(buildDir, 'bench', 'desktop_poll_probe'), only(option('--only'))],
].filter(([, p]) => p);
const busyLevels = option('--busy') ? [0, Number(option('--busy'))] : [0];
const polls = ['--polls', option('--polls') ?? '15'];
const CODE = 'abc-defg-hij';

// 50 tiles of about 100 elements each: name, controls and a strip of items.
function page() {
  const tile = (i) => `
    <div class="dkjMxf${i === 3 ? ' kssMZb' : ''}"><div class="koV58"><div class="LBDzPb">
      <span class="zWGUib">Person ${String(i).padStart(2, '0')} Example</span></div>
      <button aria-label="More options for Person ${i}">m</button>
      <div class="strip">${Array.from({ length: 32 }, (_, k) => `<div class="it"><span>•</span><span>r${k}</span></div>`).join('')}</div>
    </div></div>`;
  return `<!doctype html><html><head><meta charset="utf-8"><title>Meet - ${CODE}</title></head><body>
    <div class="axUSnc">${Array.from({ length: 50 }, (_, i) => tile(i)).join('')}</div>
    <div role="region" aria-label="Call controls">
      <button aria-label="Turn off microphone (ctrl + d)">mic</button>
      <button aria-label="Leave call">leave</button></div></body></html>`;
}

const chromium = findProgram('chromium');
if (!chromium) {
  console.log('desktop_poll_bench: chromium is not installed; skipped');
  process.exit(0);
}
const session = await DesktopSession.start();
const dir = session.dir;
try {
  spawnSync('openssl', ['req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-days', '1', '-subj',
    '/CN=meet.google.com', '-keyout', `${dir}/k.pem`, '-out', `${dir}/c.pem`]);
  const html = page();
  const server = https.createServer({ key: readFileSync(`${dir}/k.pem`), cert: readFileSync(`${dir}/c.pem`) },
    (req, res) => { res.writeHead(200, { 'content-type': 'text/html' }); res.end(html); });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  session.run('dbus-send', ['--session', '--print-reply', '--dest=org.a11y.Bus', '/org/a11y/bus',
    'org.freedesktop.DBus.Properties.Set', 'string:org.a11y.Status', 'string:IsEnabled', 'variant:boolean:true']);
  const browser = session.spawn(chromium, ['--no-sandbox', '--disable-gpu', '--no-first-run',
    '--disable-background-networking', '--disable-component-update', '--disable-sync',
    '--force-renderer-accessibility', '--window-position=0,0', '--window-size=1200,900',
    `--user-data-dir=${dir}/profile`, `--host-resolver-rules=MAP meet.google.com 127.0.0.1:${server.address().port}`,
    '--ignore-certificate-errors', `https://meet.google.com/${CODE}`]);
  // Let the page load and its accessibility settle.
  await waitUntil(() => new Promise((resolve) => setTimeout(() => resolve(true), 8000)), 20000, 'the page');
  for (const busy of busyLevels) {
    // Load beside the run: busy loops of our own, ended by their pids.
    const loops = Array.from({ length: busy }, () =>
      spawn(process.execPath, ['-e', 'for (;;) {}'], { stdio: 'ignore' }));
    try {
      for (const [label, probe, way] of probes) {
        console.log(`--- ${label} (${probe}), ${busy} busy loops beside, load ${os.loadavg()[0].toFixed(1)}`);
        const run = spawnSync(probe, ['--pid', String(browser.child.pid), ...polls, ...way],
          { env: { ...process.env, ...session.env, AT_SPI_BUS_ADDRESS: '' }, encoding: 'utf8', timeout: 600000 });
        process.stdout.write(run.stdout ?? '');
        process.stderr.write(run.stderr ?? '');
      }
    } finally {
      for (const loop of loops) {
        loop.kill('SIGKILL');
      }
    }
  }
  server.close();
} finally {
  await session.stop();
}
