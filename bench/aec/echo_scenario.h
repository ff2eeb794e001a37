// A synthetic room: far-end speech comes back through a delayed, decaying
// echo path with a gain below 1 and a little noise, and the near end talks
// over it. The timeline is far-end only, double talk, near-end only, silence.
#pragma once

#include <cstddef>
#include <vector>

#include "speech_corpus.h"

namespace velmo_bench {

inline constexpr size_t kRate = 48000;
inline constexpr size_t kFrame = 480;

struct Segment {
  size_t begin = 0;  // samples
  size_t end = 0;
};

struct EchoScenario {
  size_t delay_samples = 0;  // at the end, after any moves
  std::vector<float> far;    // the reference (system audio)
  std::vector<float> near;   // the local talker alone
  std::vector<float> echo;   // the far end as the mic hears it
  std::vector<float> mic;    // echo + near + noise
  Segment far_only;          // measured part of far-end-only speech
  Segment double_talk;
  Segment near_only;
  Segment silence;
};

// The echo path's delay moving to delay_ms from `at_seconds` on, as a sound
// server's loopback does when it re-buffers.
struct DelayMove {
  double at_seconds = 0;
  double delay_ms = 0;
};

// A room adds reflections to the direct path; a digital loopback (a sound
// server's, from the speakers' monitor into the mic) passes the far end
// unchanged.
enum class EchoPath { Room, Loopback };

EchoScenario make_echo_scenario(const SpeechCorpus& corpus,
                                double delay_ms,
                                const std::vector<DelayMove>& moves = {},
                                EchoPath path = EchoPath::Room);

}  // namespace velmo_bench
