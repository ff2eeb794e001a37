// Replays raw sides recorded by the end-to-end echo test (e2e/sonavel.test.mjs
// with VELMO_E2E_RECORD_DIR set) through the event path, pair by pair as
// they were read, and scores each run the way that test does: far end only
// from 2 s after it starts, and the near end once the far end has stopped.
// A double-talk run (recorded with FILE.raw.user beside it: the events that
// hold the user's chunks, and whether the live run kept each) is scored as
// that test counts: the user's chunks that reach micStt, replayed and live.
// Usage: aec_echo_replay [--trace FROM-TO] [--no-exact-copies] FILE.raw...
//   --trace prints pairs FROM..TO of each run: levels, the quietest 2.5 ms
//   of the mic, the verdict and the delay the canceller was told.
//   --no-exact-copies judges a chunk that copies the far end exactly like
//   any other (the gate before it learnt to).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "pcm16.h"
#include "sonavel/audio_processing/aec_state.h"
#include "sonavel/common/engine_globals.h"
#include "sonavel/events/native_audio_processor.h"

namespace {

using sonavel::TimestampedAudioChunk;

struct RecordedPair {
  std::optional<TimestampedAudioChunk> mic;
  std::optional<TimestampedAudioChunk> system;
};

template <typename T>
bool take(const std::vector<char>& bytes, size_t& at, T& value) {
  if (at + sizeof(T) > bytes.size()) {
    return false;
  }
  std::memcpy(&value, bytes.data() + at, sizeof(T));
  at += sizeof(T);
  return true;
}

bool take_side(const std::vector<char>& bytes,
               size_t& at,
               std::optional<TimestampedAudioChunk>& to) {
  uint32_t rate = 0, frames = 0;
  int64_t start = 0;
  if (!take(bytes, at, rate) || !take(bytes, at, frames) || !take(bytes, at, start) ||
      at + size_t{frames} * 2 > bytes.size()) {
    return false;
  }
  TimestampedAudioChunk chunk{std::vector<float>(frames), start, rate};
  for (uint32_t i = 0; i < frames; ++i) {
    int16_t v = 0;
    take(bytes, at, v);
    chunk.samples[i] = v / 32768.0f;
  }
  to = std::move(chunk);
  return true;
}

std::optional<std::vector<RecordedPair>> read_recording(const char* file) {
  std::ifstream in(file, std::ios::binary);
  const std::vector<char> bytes{std::istreambuf_iterator<char>(in), {}};
  std::vector<RecordedPair> pairs;
  for (size_t at = 0; at < bytes.size();) {
    const auto sides = static_cast<uint8_t>(bytes[at++]);
    RecordedPair pair;
    if (((sides & 1) && !take_side(bytes, at, pair.mic)) ||
        ((sides & 2) && !take_side(bytes, at, pair.system))) {
      return std::nullopt;
    }
    pairs.push_back(std::move(pair));
  }
  return pairs;
}

double mean_square(const std::vector<float>& x) {
  double sum = 0;
  for (float v : x) {
    sum += static_cast<double>(v) * v;
  }
  return x.empty() ? 0.0 : sum / static_cast<double>(x.size());
}

// The same rounding to 16 bits the events carry.
double batch_mean_square(const std::optional<sonavel::NativeAudioFrameBatch>& batch) {
  if (!batch) {
    return 0.0;
  }
  return mean_square(velmo_bench::decode_pcm16(batch->pcm16));
}

// The quietest 2.5 ms stretch of a chunk, as mean square.
double quietest_quarter(const std::vector<float>& x) {
  const size_t q = std::max<size_t>(x.size() / 4, 1);
  double least = 1e9;
  for (size_t at = 0; at + q <= x.size(); at += q) {
    least = std::min(least, mean_square({x.begin() + static_cast<std::ptrdiff_t>(at),
                                         x.begin() + static_cast<std::ptrdiff_t>(at + q)}));
  }
  return least;
}

double db(double a, double b) {
  return 10 * std::log10(std::max(a, 1e-12) / std::max(b, 1e-12));
}

struct Score {
  double far_db = 0, near_db = 0;
  size_t far_chunks = 0, near_chunks = 0, near_processed = 0;
  std::string leaks;  // the far-end chunks that leaked most: index:dB
};

Score score(const std::vector<RecordedPair>& pairs,
            const std::vector<sonavel::NativeAudioProcessingEvent>& events) {
  std::vector<bool> loud(pairs.size());
  for (size_t i = 0; i < pairs.size(); ++i) {
    loud[i] = pairs[i].system && std::sqrt(mean_square(pairs[i].system->samples)) > 0.003;
  }
  const auto first = static_cast<size_t>(std::find(loud.begin(), loud.end(), true) - loud.begin());
  const auto last =
      pairs.size() - 1 -
      static_cast<size_t>(std::find(loud.rbegin(), loud.rend(), true) - loud.rbegin());
  Score s;
  double raw = 0, cleaned = 0;
  std::vector<std::pair<double, size_t>> leaks;
  for (size_t i = first + 200; i <= last && i < pairs.size(); ++i) {
    if (!pairs[i].mic) {
      continue;
    }
    const double r = mean_square(pairs[i].mic->samples);
    const double c = batch_mean_square(events[i].mic_stt);
    raw += r;
    cleaned += c;
    ++s.far_chunks;
    leaks.push_back({c, i});
  }
  s.far_db = db(raw, cleaned);
  std::sort(leaks.rbegin(), leaks.rend());
  for (size_t k = 0; k < std::min<size_t>(leaks.size(), 6); ++k) {
    char text[48];
    std::snprintf(text, sizeof text, " %zu:%.0f", leaks[k].second,
                  db(leaks[k].first, raw / std::max<size_t>(s.far_chunks, 1)));
    s.leaks += text;
  }
  double near_raw = 0, near_kept = 0;
  for (size_t i = last + 50; i < pairs.size(); ++i) {
    if (!pairs[i].mic || std::sqrt(mean_square(pairs[i].mic->samples)) < 0.01) {
      continue;
    }
    ++s.near_chunks;
    near_raw += mean_square(pairs[i].mic->samples);
    near_kept += batch_mean_square(events[i].mic_stt);
    s.near_processed += events[i].mic_stt_mode == "processed";
  }
  s.near_db = db(near_kept, near_raw);
  return s;
}

struct UserChunks {
  std::vector<size_t> events;
  size_t kept_live = 0;
};

// FILE.user: one line per user chunk, "event-index kept-live".
std::optional<UserChunks> read_user_chunks(const std::string& recording) {
  std::ifstream in(recording + ".user");
  if (!in) {
    return std::nullopt;
  }
  UserChunks u;
  size_t index = 0, kept = 0;
  while (in >> index >> kept) {
    u.events.push_back(index);
    u.kept_live += kept;
  }
  return u;
}

void print_double_talk(const char* name,
                       const UserChunks& user,
                       const std::vector<sonavel::NativeAudioProcessingEvent>& events) {
  size_t kept = 0;
  for (size_t i : user.events) {
    kept += i < events.size() && events[i].mic_stt_mode == "processed";
  }
  std::printf("%-40s | double talk: %zu/%zu of the user's chunks kept (live %zu)\n", name, kept,
              user.events.size(), user.kept_live);
}

}  // namespace

struct Trace {
  size_t from = 1, to = 0;  // none
};

void trace_pair(size_t i, const RecordedPair& pair, const sonavel::NativeAudioProcessingEvent& e) {
  auto level = [](double ms) { return db(ms, 1.0); };
  const std::optional<uint16_t> delay = sonavel::aec_stream_delay_ms();
  std::printf("%6zu mic %6.1f quietest %6.1f sys %6.1f stt %6.1f %-10s %-32s delay %d gen %u\n", i,
              pair.mic ? level(mean_square(pair.mic->samples)) : -999.0,
              pair.mic ? level(quietest_quarter(pair.mic->samples)) : -999.0,
              pair.system ? level(mean_square(pair.system->samples)) : -999.0,
              level(batch_mean_square(e.mic_stt)), e.mic_stt_mode.c_str(), e.mic_stt_reason.c_str(),
              delay ? int{*delay} : -1, sonavel::aec_alignment_generation().value_or(0));
}

int main(int argc, char** argv) {
  unsetenv("VELMO_AEC_STREAM_DELAY_MS");
  Trace trace;
  sonavel::EchoGateConfig gate;
  while (argc > 1 && argv[1][0] == '-') {
    if (argc > 2 && !std::strcmp(argv[1], "--trace")) {
      std::sscanf(argv[2], "%zu-%zu", &trace.from, &trace.to);
      ++argv;
      --argc;
    } else if (!std::strcmp(argv[1], "--no-exact-copies")) {
      gate.exact_copies = false;
    } else {
      std::fprintf(stderr, "unknown option %s\n", argv[1]);
      return 2;
    }
    ++argv;
    --argc;
  }
  std::printf("%-40s | %8s %6s | %8s %9s | %s\n", "recording", "far dB", "chunks", "near dB",
              "processed", "loudest leaks (pair:dB against the mean raw)");
  int failed = 0;
  for (int i = 1; i < argc; ++i) {
    const auto pairs = read_recording(argv[i]);
    if (!pairs || pairs->empty()) {
      std::fprintf(stderr, "%s: not a recording\n", argv[i]);
      ++failed;
      continue;
    }
    sonavel::NativeAudioProcessor processor;
    processor.echo_gate_config = gate;
    sonavel::start_aec_with_profile(static_cast<int32_t>(sonavel::CANONICAL_SAMPLE_RATE), 0);
    std::vector<sonavel::NativeAudioProcessingEvent> events;
    for (const RecordedPair& pair : *pairs) {
      events.push_back(processor.process_pair(pair.mic, pair.system, false, true));
      if (events.size() - 1 >= trace.from && events.size() - 1 <= trace.to) {
        trace_pair(events.size() - 1, pair, events.back());
      }
    }
    sonavel::stop_aec();
    const char* slash = std::strrchr(argv[i], '/');
    const char* name = slash ? slash + 1 : argv[i];
    if (const auto user = read_user_chunks(argv[i])) {
      print_double_talk(name, *user, events);
      continue;
    }
    const Score s = score(*pairs, events);
    std::printf("%-40s | %8.1f %6zu | %8.1f %5zu/%-3zu |%s\n", name, s.far_db, s.far_chunks,
                s.near_db, s.near_processed, s.near_chunks, s.leaks.c_str());
  }
  return failed ? 1 : 0;
}
