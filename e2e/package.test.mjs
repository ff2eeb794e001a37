// The deliverables as users install them: the npm package packed, installed
// from its tarball into a fresh host project (built there from source),
// loaded by plain node and typed for TypeScript; the loader's refusal of a
// build the process cannot host; `cmake --install` and the Debian package of
// rostrel and calendry, run from where they were unpacked.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { repoRoot } from './lib/bridge_host.mjs';

const buildDir = path.resolve(process.env.VELMO_BUILD_DIR ?? path.join(repoRoot, 'build', 'debug'));
const packageDir = path.join(repoRoot, 'sonavel', 'js');
const work = fs.mkdtempSync(path.join(os.tmpdir(), 'velmo-package-test-'));
after(() => fs.rmSync(work, { recursive: true, force: true }));

// An environment that points the loader nowhere and preloads nothing.
function plainEnv(extra = {}) {
  const env = { ...process.env, ...extra };
  for (const key of ['LD_PRELOAD', 'ASAN_OPTIONS', 'VELMO_BUILD_DIR', 'VELMO_SONAVEL_ADDON', 'NODE_TEST_CONTEXT']) {
    if (!(key in extra)) delete env[key];
  }
  return env;
}

function run(command, args, options = {}) {
  const result = spawnSync(command, args, { encoding: 'utf8', timeout: 1_200_000, ...options });
  return { ...result, output: `${result.stdout ?? ''}${result.stderr ?? ''}` };
}

const requireLine = (module) =>
  `const s = require(${JSON.stringify(module)}); console.log(JSON.stringify({ file: s.addonPath, ` +
  `fns: Object.keys(s).filter((k) => typeof s[k] === 'function').length, ` +
  `copy: s.normalizeEventPayload({ a: [1, true, null] }), inputs: Array.isArray(s.listInputDevices()) }))`;

describe('the sonavel loader', () => {
  const addon = path.join(buildDir, 'sonavel', 'addon', 'sonavel.node');
  const asan = fs.existsSync(addon) && /libasan\.so/.test(run('ldd', [addon]).stdout);

  test('passes over a sanitizer build in a plain node and says what to do; loads it with the runtime first',
    { skip: asan ? false : `${addon} is not a sanitizer build` }, () => {
      const plain = run(process.execPath, ['-e', requireLine(packageDir)],
        { env: plainEnv({ VELMO_BUILD_DIR: buildDir }) });
      assert.equal(plain.status, 1, plain.output);
      assert.doesNotMatch(plain.output, /ASan runtime does not come first/);
      assert.match(plain.output, /sonavel: no native addon this process can load/);
      assert.match(plain.output, new RegExp(`${addon.replace(/[.]/g, '\\.')}: a sanitizer build \\(libasan\\.so`));
      assert.match(plain.output, /LD_PRELOAD=\$\(gcc -print-file-name=libasan\.so\) ASAN_OPTIONS=detect_leaks=0/);
      assert.match(plain.output, /\.\/velmo build/);

      const runtime = run('gcc', ['-print-file-name=libasan.so']).stdout.trim();
      const preloaded = run(process.execPath, ['-e', requireLine(packageDir)], {
        env: plainEnv({ VELMO_BUILD_DIR: buildDir, LD_PRELOAD: runtime, ASAN_OPTIONS: 'detect_leaks=0' }),
      });
      assert.equal(preloaded.status, 0, preloaded.output);
      assert.equal(JSON.parse(preloaded.stdout).file, addon);
    });

  test('an explicit addon path that cannot load is reported with the reason', () => {
    const bogus = path.join(work, 'bogus.node');
    fs.writeFileSync(bogus, 'not a shared object');
    const cases = [
      { file: path.join(work, 'missing.node'), why: 'not built' },
      { file: bogus, why: 'failed to load: ' },
    ];
    for (const { file, why } of cases) {
      const result = run(process.execPath, ['-e', requireLine(packageDir)],
        { env: plainEnv({ VELMO_SONAVEL_ADDON: file }) });
      assert.equal(result.status, 1, result.output);
      assert.match(result.output, new RegExp(`  ${file.replace(/[.]/g, '\\.')}: ${why}`));
      const listed = result.output.split('\n').filter((line) => /^  \/.*: /.test(line));
      assert.equal(listed.length, 1, 'an explicit path is the only one tried');
    }
  });

  test('an installed package without its build looks only at its own, and says how to run the install script', () => {
    // The layout npm leaves when it held the install script back: the package
    // with its sources in native/, no build; beside it, a host project's
    // own build/release that is no business of the package.
    const project = path.join(work, 'unbuilt-host');
    const installed = path.join(project, 'node_modules', 'sonavel');
    fs.mkdirSync(path.join(installed, 'native'), { recursive: true });
    fs.writeFileSync(path.join(installed, 'native', 'CMakeLists.txt'), '');
    fs.cpSync(path.join(packageDir, 'index.js'), path.join(installed, 'index.js'));
    fs.cpSync(path.join(packageDir, 'lib'), path.join(installed, 'lib'), { recursive: true });
    const decoy = path.join(project, 'build', 'release', 'sonavel', 'addon', 'sonavel.node');
    fs.mkdirSync(path.dirname(decoy), { recursive: true });
    fs.writeFileSync(decoy, 'not ours');

    const result = run(process.execPath, ['-e', requireLine('sonavel')], { cwd: project, env: plainEnv() });
    assert.equal(result.status, 1, result.output);
    const listed = result.output.split('\n').filter((line) => /^  \/.*: /.test(line));
    assert.deepEqual(listed, [`  ${path.join(installed, 'build', 'Release', 'sonavel.node')}: not built`]);
    assert.match(result.output, /npm install-scripts approve sonavel && npm rebuild sonavel/);
  });
});

describe('the npm package installed from its tarball', () => {
  const project = path.join(work, 'host-project');
  let tarball;
  let install;

  before(() => {
    const pack = run('npm', ['pack', '--pack-destination', work, '--loglevel=error'], { cwd: packageDir });
    assert.equal(pack.status, 0, pack.output);
    tarball = path.join(work, pack.stdout.trim().split('\n').at(-1));
    fs.mkdirSync(project);
    fs.writeFileSync(path.join(project, 'package.json'), JSON.stringify({ name: 'a-host', version: '1.0.0', private: true }));
    // Built from source like any user's install; ccache, when there, keeps
    // the rerun short (the project's own paths are made relative to it).
    const ccache = run('sh', ['-c', 'command -v ccache']).status === 0;
    install = run('npm', ['install', tarball, '--prefer-offline', '--no-audit', '--no-fund', '--loglevel=error'], {
      cwd: project,
      env: plainEnv(ccache ? {
        CMAKE_C_COMPILER_LAUNCHER: 'ccache', CMAKE_CXX_COMPILER_LAUNCHER: 'ccache', CCACHE_BASEDIR: project,
      } : {}),
    });
  });

  test('the tarball carries the engine\'s sources and build, not its tests or built modules', () => {
    const files = run('tar', ['-tzf', tarball]).stdout.trim().split('\n');
    for (const file of ['package/CMakeLists.txt', 'package/native/CMakeLists.txt',
      'package/native/cmake/Dependencies.cmake', 'package/native/sonavel/addon/addon.cpp',
      'package/scripts/build.js', 'package/index.d.ts', 'package/lib/find_addon.js']) {
      assert.ok(files.includes(file), `${file} is packed`);
    }
    assert.deepEqual(files.filter((f) => /\/tests\/|\.node$|node_modules/.test(f)), []);
    assert.ok(!fs.existsSync(path.join(packageDir, 'native')), 'packing leaves the checkout as it was');
  });

  test('npm install builds the addon and plain node loads it', () => {
    assert.equal(install.status, 0, install.output);
    const loaded = run(process.execPath, ['-e', requireLine('sonavel')], { cwd: project, env: plainEnv() });
    assert.equal(loaded.status, 0, loaded.output);
    const report = JSON.parse(loaded.stdout);
    assert.equal(report.file, path.join(project, 'node_modules', 'sonavel', 'build', 'Release', 'sonavel.node'));
    assert.equal(report.fns, 10);
    assert.deepEqual(report.copy, { a: [1, true, null] });
    assert.equal(report.inputs, true);
    const needs = run('ldd', [report.file]).stdout;
    assert.doesNotMatch(needs, /lib(asan|tsan|ubsan)/, 'a build without sanitizers');
  });

  test('the TypeScript example compiles against the package\'s types, and misuse does not', () => {
    assert.equal(install.status, 0, 'the package is installed');
    const example = path.join(project, 'typescript');
    fs.cpSync(path.join(repoRoot, 'examples', 'typescript'), example, { recursive: true });
    const tsc = path.join(repoRoot, 'e2e', 'node_modules', '.bin', 'tsc');
    const typeRoots = path.join(repoRoot, 'e2e', 'node_modules', '@types');
    const compile = () => run(tsc, ['-p', 'tsconfig.json', '--typeRoots', typeRoots], { cwd: example });
    const good = compile();
    assert.equal(good.status, 0, good.output);
    assert.ok(fs.existsSync(path.join(example, 'dist', 'host.js')));

    const source = fs.readFileSync(path.join(example, 'host.ts'), 'utf8');
    const misuses = [
      ["sonavel.startCapture({ targetProcessId: '12' });", /TS2322/],
      ["sonavel.readAudioProcessingEvents('5');", /TS2345/],
      ["const mode: 'loud' = sonavel.readAudioProcessingEvents()[0].micSttMode;", /TS2322/],
      ['sonavel.listInputDevices()[0].uid;', /TS2339/],
    ];
    for (const [line, code] of misuses) {
      fs.writeFileSync(path.join(example, 'host.ts'), `${source}\n${line}\n`);
      const bad = compile();
      assert.notEqual(bad.status, 0, `${line} compiled`);
      assert.match(bad.output, code, line);
    }
  });
});

describe('rostrel and calendry installed', () => {
  const calendars = path.join(repoRoot, 'examples', 'calendars');

  // The hardening lintian looks for (info tags). Every tree links with RELRO,
  // immediate binding and PIE; libc's checked functions need optimisation and
  // stay out of sanitizer trees, so only such a build (./velmo package's
  // release tree) is held to them.
  function hardeningTags(tree) {
    const cache = fs.readFileSync(path.join(tree, 'CMakeCache.txt'), 'utf8');
    const optimised = /^CMAKE_BUILD_TYPE:\w+=(Release|RelWithDebInfo|MinSizeRel)$/m.test(cache);
    const sanitized = /^VELMO_SANITIZE:\w+=\S/m.test(cache);
    const tags = ['hardening-no-relro', 'hardening-no-bindnow', 'hardening-no-pie'];
    return optimised && !sanitized ? [...tags, 'hardening-no-fortify-functions'] : tags;
  }

  // Runs both programs from an installed tree: --check's status line and the
  // bundled calendars.
  function runInstalled(bin) {
    const check = run(path.join(bin, 'rostrel'), ['--check']);
    assert.equal(check.status, 0, check.output);
    assert.equal(JSON.parse(check.stdout).type, 'helper_status');
    const listed = run(path.join(bin, 'calendry'), ['eventkit:list-calendars'],
      { env: { ...process.env, VELMO_CALENDAR_DIR: calendars } });
    assert.equal(listed.status, 0, listed.output);
    assert.deepEqual(JSON.parse(listed.stdout).map((c) => c.title).sort(), ['Personal', 'Team']);
  }

  test('cmake --install puts both programs and the documentation under a prefix', () => {
    const prefix = path.join(work, 'prefix');
    const install = run('cmake', ['--install', buildDir, '--prefix', prefix]);
    assert.equal(install.status, 0, install.output);
    assert.ok(fs.existsSync(path.join(prefix, 'share', 'doc', 'velmo', 'README.md')));
    assert.ok(fs.existsSync(path.join(prefix, 'share', 'doc', 'velmo', 'docs', 'calendry.md')));
    runInstalled(path.join(prefix, 'bin'));
  });

  test('the Debian package depends on the libraries they link, passes lintian with its hardening and runs from a throw-away root', () => {
    const out = path.join(work, 'deb');
    const cpack = run('cpack', ['-G', 'DEB', '-B', out], { cwd: buildDir });
    assert.equal(cpack.status, 0, cpack.output);
    const deb = fs.readdirSync(out).find((f) => f.endsWith('.deb'));
    assert.match(deb, /^velmo_0\.1\.0_[a-z0-9]+\.deb$/);
    const file = path.join(out, deb);
    const depends = run('dpkg-deb', ['--field', file, 'Depends']).stdout;
    for (const library of ['libc6', 'libical3', 'libicu', 'liburiparser1', 'libssl3', 'libstdc++6']) {
      assert.match(depends, new RegExp(library.replace(/[+]/g, '\\+')), `Depends names ${library}`);
    }
    const contents = run('dpkg-deb', ['--contents', file]).stdout;
    const entries = ['./usr/bin/rostrel', './usr/bin/calendry', './usr/share/doc/velmo/README.md',
      './usr/share/doc/velmo/docs/desktop-accessibility.md', './usr/share/doc/velmo/copyright',
      './usr/share/doc/velmo/changelog.gz', './usr/share/man/man1/rostrel.1.gz',
      './usr/share/man/man1/calendry.1.gz'];
    for (const entry of entries) {
      assert.ok(contents.includes(entry), `${entry} in the package`);
    }
    assert.equal(run('dpkg-deb', ['--field', file, 'Recommends']).stdout.trim(), 'at-spi2-core');
    // Debian's own checks: no error and no warning (./velmo installs lintian).
    const lint = run('lintian', ['--fail-on', 'error,warning', file]);
    assert.equal(lint.error?.code, undefined, 'lintian is not installed');
    assert.doesNotMatch(lint.stdout, /^[EW]: /m);
    assert.equal(lint.status, 0, lint.output);
    const unhardened = run('lintian', ['--display-info', '--tags', hardeningTags(buildDir).join(','), file]);
    assert.equal(unhardened.status, 0, unhardened.output);
    assert.doesNotMatch(unhardened.stdout, /hardening-no-/, 'built with Debian\'s hardening');
    const root = path.join(work, 'root');
    const unpack = run('dpkg', ['-x', file, root]);
    assert.equal(unpack.status, 0, unpack.output);
    runInstalled(path.join(root, 'usr', 'bin'));
  });
});
