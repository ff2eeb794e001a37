// Small signal helpers for checking captured audio against its source.

// Mono 16-bit PCM WAV to floats in [-1, 1].
export function readWavMono16(buffer) {
  let offset = 12;
  let format = null;
  while (offset + 8 <= buffer.length) {
    const id = buffer.toString('ascii', offset, offset + 4);
    const size = buffer.readUInt32LE(offset + 4);
    const body = offset + 8;
    if (id === 'fmt ') {
      format = {
        channels: buffer.readUInt16LE(body + 2),
        rate: buffer.readUInt32LE(body + 4),
        bits: buffer.readUInt16LE(body + 14),
      };
    } else if (id === 'data') {
      if (!format || format.channels !== 1 || format.bits !== 16) {
        throw new Error('expected mono 16-bit PCM');
      }
      const count = Math.floor(Math.min(size, buffer.length - body) / 2);
      const out = new Float32Array(count);
      for (let i = 0; i < count; i++) out[i] = buffer.readInt16LE(body + 2 * i) / 32768;
      return { rate: format.rate, samples: out };
    }
    offset = body + size + (size & 1);
  }
  throw new Error('no data chunk');
}

// The samples of batches whose pcm16 holds one byte per element.
export function batchesToSamples(batches) {
  const total = batches.reduce((n, b) => n + b.frameCount, 0);
  const out = new Float32Array(total);
  let k = 0;
  for (const batch of batches) {
    const bytes = batch.pcm16;
    for (let i = 0; i + 1 < bytes.length; i += 2) {
      const v = bytes[i] | (bytes[i + 1] << 8);
      out[k++] = (v >= 0x8000 ? v - 0x10000 : v) / 32768;
    }
  }
  return out;
}

// The samples of batches laid out on their own timeline: each batch at its
// start stamp, silence where the stamps skip audio that never arrived.
// Returns the samples, the stamp (ms) of the first one, and the skipped
// stretches as [from, to) sample ranges.
export function batchesOnTimeline(batches, rate = 48000) {
  if (batches.length === 0) {
    return { samples: new Float32Array(0), startMs: 0, skippedMs: 0, gaps: [] };
  }
  const startMs = batches[0].startTimestampMs;
  const offsets = batches.map((b) => Math.round(((b.startTimestampMs - startMs) * rate) / 1000));
  const last = batches.length - 1;
  const total = Math.max(offsets[last] + batches[last].frameCount, 0);
  const out = new Float32Array(total);
  let skippedMs = 0;
  let expected = 0;
  const gaps = [];
  batches.forEach((batch, n) => {
    if (offsets[n] > expected) {
      skippedMs += ((offsets[n] - expected) * 1000) / rate;
      gaps.push([expected, offsets[n]]);
    }
    out.set(batchesToSamples([batch]).subarray(0, Math.max(total - offsets[n], 0)),
      Math.max(offsets[n], 0));
    expected = offsets[n] + batch.frameCount;
  });
  return { samples: out, startMs, skippedMs, gaps };
}

// Where `other` (a second recording of the same sound, starting `offset`
// samples later on a shared clock) holds each loud segment of `reference`:
// for every segment, the best lag (samples, positive when `other` has it
// later) within +-maxLag and the correlation there.
export function segmentLags(reference, other, offset,
  { segment = 4800, maxLag = 2400, minRms = 0.01 } = {}) {
  const correlate = (start, lag) => {
    const at = start - offset + lag;
    if (at < 0 || at + segment > other.length) return -1;
    let xy = 0;
    let xx = 0;
    let yy = 0;
    for (let k = 0; k < segment; k++) {
      const x = reference[start + k];
      const y = other[at + k];
      xy += x * y;
      xx += x * x;
      yy += y * y;
    }
    return xx > 0 && yy > 0 ? xy / Math.sqrt(xx * yy) : 0;
  };
  const out = [];
  for (let start = 0; start + segment <= reference.length; start += segment) {
    let energy = 0;
    for (let k = 0; k < segment; k++) energy += reference[start + k] ** 2;
    if (Math.sqrt(energy / segment) < minRms) continue;
    let best = { lag: 0, correlation: -1 };
    for (let lag = -maxLag; lag <= maxLag; lag += 4) {
      const c = correlate(start, lag);
      if (c > best.correlation) best = { lag, correlation: c };
    }
    for (let lag = best.lag - 3; lag <= best.lag + 3; lag++) {
      const c = correlate(start, lag);
      if (c > best.correlation) best = { lag, correlation: c };
    }
    out.push({ start, ...best });
  }
  return out;
}

function decimate(x, factor) {
  const out = new Float32Array(Math.floor(x.length / factor));
  for (let i = 0; i < out.length; i++) {
    let sum = 0;
    for (let j = 0; j < factor; j++) sum += x[i * factor + j];
    out[i] = sum / factor;
  }
  return out;
}

// Normalized correlation of reference placed at `lag` in captured, over
// their overlap.
export function correlationAt(captured, reference, lag) {
  let sxy = 0;
  let sxx = 0;
  let syy = 0;
  const start = Math.max(0, -lag);
  const end = Math.min(reference.length, captured.length - lag);
  for (let i = start; i < end; i++) {
    const x = captured[i + lag];
    const y = reference[i];
    sxy += x * y;
    sxx += x * x;
    syy += y * y;
  }
  return sxx > 0 && syy > 0 ? sxy / Math.sqrt(sxx * syy) : 0;
}

// Best alignment of reference inside captured: a coarse search on
// decimated signals, then a fine one around it. Returns { lag, correlation }.
export function bestAlignment(captured, reference, factor = 16) {
  const c = decimate(captured, factor);
  const r = decimate(reference, factor);
  let best = { lag: 0, score: -Infinity };
  const minOverlap = Math.min(r.length, c.length) / 2;
  for (let lag = -r.length; lag < c.length; lag++) {
    const overlap = Math.min(r.length, c.length - lag) - Math.max(0, -lag);
    if (overlap < minOverlap) continue;
    const score = correlationAt(c, r, lag);
    if (score > best.score) best = { lag, score };
  }
  let fine = { lag: best.lag * factor, correlation: -Infinity };
  for (let lag = best.lag * factor - 2 * factor; lag <= best.lag * factor + 2 * factor; lag++) {
    const correlation = correlationAt(captured, reference, lag);
    if (correlation > fine.correlation) fine = { lag, correlation };
  }
  return fine;
}
