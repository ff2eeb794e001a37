'use strict';
// Loads the native engine. Where it looks, first match wins:
//   1. $VELMO_SONAVEL_ADDON: the path of sonavel.node itself;
//   2. $VELMO_BUILD_DIR/sonavel/addon/sonavel.node;
//   3. the repository's build trees: build/debug, build/release, build/tsan.
const fs = require('node:fs');
const path = require('node:path');

function candidates() {
  const list = [];
  if (process.env.VELMO_SONAVEL_ADDON) list.push(path.resolve(process.env.VELMO_SONAVEL_ADDON));
  if (process.env.VELMO_BUILD_DIR) {
    list.push(path.resolve(process.env.VELMO_BUILD_DIR, 'sonavel', 'addon', 'sonavel.node'));
  }
  const root = path.resolve(__dirname, '..', '..');
  for (const tree of ['debug', 'release', 'tsan']) {
    list.push(path.join(root, 'build', tree, 'sonavel', 'addon', 'sonavel.node'));
  }
  return list;
}

function load() {
  const tried = candidates();
  const found = tried.find((file) => fs.existsSync(file));
  if (!found) {
    throw new Error('sonavel: native addon not found; build it (./velmo build) or set ' +
      `VELMO_SONAVEL_ADDON. Looked in: ${tried.join(', ')}`);
  }
  return { native: require(found), file: found };
}

const { native, file } = load();

module.exports = {
  startCapture: native.startCapture,
  stopCapture: native.stopCapture,
  teardownAec: native.teardownAec,
  getDiagnostics: native.getDiagnostics,
  listInputDevices: native.listInputDevices,
  listOutputDevices: native.listOutputDevices,
  systemAudioSupported: native.systemAudioSupported,
  checkSystemAudioAccess: native.checkSystemAudioAccess,
  readAudioProcessingEvents: native.readAudioProcessingEvents,
  normalizeEventPayload: native.normalizeEventPayload,
  // The file the engine was loaded from.
  addonPath: file,
};
