// Real speech for the echo scenarios: recordings shipped by alsa-utils and
// phrases spoken by espeak-ng in several voices, all as mono 48 kHz floats.
#pragma once

#include <string>
#include <vector>

namespace velmo_bench {

struct SpeechClip {
  std::string name;
  std::vector<float> samples;  // mono, 48 kHz, peak-normalised
};

// Mono float samples of a 16-bit PCM WAV file at 48 kHz (other rates are
// resampled). Empty when the file cannot be read.
std::vector<float> read_wav_48k(const std::string& path);

// A phrase spoken by espeak-ng with the voice; empty if espeak-ng fails.
std::vector<float> spoken(const std::string& voice, const std::string& text);

struct SpeechCorpus {
  std::vector<SpeechClip> far_end;   // what the remote side says
  std::vector<SpeechClip> near_end;  // the local talker (other voices)
};

// Throws std::runtime_error naming what is missing.
SpeechCorpus load_speech_corpus(bool quick);

}  // namespace velmo_bench
