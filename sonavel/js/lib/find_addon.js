'use strict';
// Finds the native engine this process can load. Where it looks:
//   1. $VELMO_SONAVEL_ADDON, the path of sonavel.node, and nothing else;
//   2. else $VELMO_BUILD_DIR/sonavel/addon/sonavel.node, and nothing else;
//   3. else the module this package built when it was installed
//      (build/Release/sonavel.node), then, in a repository checkout only,
//      its build trees in the order release, debug, tsan.
// A sanitizer build can only live in a process that loaded the sanitizer's
// runtime first (LD_PRELOAD); dlopen of one into a plain node aborts the
// whole process, so such a build is passed over unless its runtime is
// already there.
const fs = require('node:fs');
const path = require('node:path');
const { neededLibraries } = require('./elf');

const ADDON = path.join('sonavel', 'addon', 'sonavel.node');
// Runtimes that must be in place before anything else; UBSan's standalone
// runtime loads late without harm.
const SANITIZER_RUNTIME = /^lib(asan|tsan|lsan|hwasan|msan)\.so|^libclang_rt\.(asan|tsan|lsan|hwasan|msan)/;

// An installed package carries the engine's sources in native/; only a
// checkout's sonavel/js has no copy, and build trees two folders up. Looking
// there from node_modules would search the host project's own folders.
function inCheckout(packageDir) {
  return !fs.existsSync(path.join(packageDir, 'native', 'CMakeLists.txt'));
}

function candidates(env, packageDir) {
  if (env.VELMO_SONAVEL_ADDON) return [path.resolve(env.VELMO_SONAVEL_ADDON)];
  if (env.VELMO_BUILD_DIR) return [path.resolve(env.VELMO_BUILD_DIR, ADDON)];
  const own = path.join(packageDir, 'build', 'Release', 'sonavel.node');
  if (!inCheckout(packageDir)) return [own];
  const repo = path.resolve(packageDir, '..', '..');
  return [own, ...['release', 'debug', 'tsan'].map((tree) => path.join(repo, 'build', tree, ADDON))];
}

// Base names of the shared objects mapped into this process; undefined
// where the system does not say.
function loadedLibraries() {
  try {
    const maps = fs.readFileSync('/proc/self/maps', 'latin1');
    const names = new Set();
    for (const line of maps.split('\n')) {
      const slash = line.lastIndexOf('/');
      if (slash >= 0) names.add(line.slice(slash + 1));
    }
    return names;
  } catch {
    return undefined;
  }
}

// The sanitizer runtimes `file` needs that this process has not loaded.
function missingRuntimes(file, loaded) {
  if (loaded === undefined) return [];
  const needed = neededLibraries(file).filter((name) => SANITIZER_RUNTIME.test(name));
  return needed.filter((name) => ![...loaded].some((have) => have.startsWith(name)));
}

function remedy(skipped) {
  const lines = [
    'To get a build any node can load: install the package from its tarball, which builds it',
    '(npm install sonavel-<version>.tgz, or npm rebuild sonavel), or run ./velmo build in the',
    'repository for build/release; VELMO_SONAVEL_ADDON names a sonavel.node explicitly.',
    'An npm that held the install script back (it lists sonavel as "not yet covered by',
    'allowScripts") runs it after: npm install-scripts approve sonavel && npm rebuild sonavel',
  ];
  const runtime = skipped.flatMap((s) => s.runtimes ?? [])[0];
  if (runtime !== undefined) {
    const base = runtime.replace(/\.so.*/, '.so');
    lines.push(`To load a sanitizer build, start node with its runtime first: ` +
      `LD_PRELOAD=$(gcc -print-file-name=${base})` +
      (base.startsWith('libasan') ? ' ASAN_OPTIONS=detect_leaks=0' : '') + ' node ...');
  }
  return lines.join('\n');
}

// Loads the first usable candidate; throws an Error that lists every place
// looked at, why each was passed over, and what to do.
function loadAddon({ env = process.env, packageDir } = {}) {
  const loaded = loadedLibraries();
  const skipped = [];
  for (const file of candidates(env, packageDir)) {
    if (!fs.existsSync(file)) {
      skipped.push({ file, why: 'not built' });
      continue;
    }
    const runtimes = missingRuntimes(file, loaded);
    if (runtimes.length > 0) {
      skipped.push({ file, runtimes, why: `a sanitizer build (${runtimes.join(', ')}), ` +
        'which this process did not load first' });
      continue;
    }
    try {
      return { native: require(file), file };
    } catch (error) {
      skipped.push({ file, why: `failed to load: ${error.message.split('\n')[0]}` });
    }
  }
  const list = skipped.map((s) => `  ${s.file}: ${s.why}`).join('\n');
  const error = new Error(`sonavel: no native addon this process can load.\n${list}\n${remedy(skipped)}`);
  error.code = 'SONAVEL_ADDON_NOT_LOADABLE';
  throw error;
}

module.exports = { loadAddon };
