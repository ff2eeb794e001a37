#include "speech_corpus.h"

#include <soxr.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace velmo_bench {
namespace {

constexpr double kRate = 48000;

uint32_t le32(const char* p) {
  return static_cast<uint8_t>(p[0]) | static_cast<uint8_t>(p[1]) << 8 |
         static_cast<uint8_t>(p[2]) << 16 | static_cast<uint32_t>(static_cast<uint8_t>(p[3])) << 24;
}

uint16_t le16(const char* p) {
  return static_cast<uint16_t>(static_cast<uint8_t>(p[0]) | static_cast<uint8_t>(p[1]) << 8);
}

std::vector<float> resample_to_48k(const std::vector<float>& in, double rate) {
  if (rate == kRate || in.empty()) {
    return in;
  }
  std::vector<float> out(static_cast<size_t>(std::ceil(in.size() * kRate / rate)) + 16);
  size_t done = 0;
  soxr_oneshot(rate, kRate, 1, in.data(), in.size(), nullptr, out.data(), out.size(), &done,
               nullptr, nullptr, nullptr);
  out.resize(done);
  return out;
}

void normalise_peak(std::vector<float>& x) {
  float peak = 0;
  for (float v : x) {
    peak = std::max(peak, std::fabs(v));
  }
  if (peak > 0) {
    for (float& v : x) {
      v /= peak;
    }
  }
}

}  // namespace

std::vector<float> read_wav_48k(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (bytes.size() < 12 || std::string(bytes.data(), 4) != "RIFF") {
    return {};
  }
  uint16_t channels = 0, bits = 0;
  uint32_t rate = 0;
  for (size_t pos = 12; pos + 8 <= bytes.size();) {
    const std::string id(bytes.data() + pos, 4);
    // espeak-ng writes a streaming header whose data size may be 0 or huge.
    size_t size = le32(bytes.data() + pos + 4);
    const size_t body = pos + 8;
    if (id == "fmt " && body + 16 <= bytes.size()) {
      channels = le16(bytes.data() + body + 2);
      rate = le32(bytes.data() + body + 4);
      bits = le16(bytes.data() + body + 14);
    } else if (id == "data") {
      if (bits != 16 || channels == 0) {
        return {};
      }
      size = std::min(size == 0 ? bytes.size() : size, bytes.size() - body);
      const size_t frames = size / (2u * channels);
      std::vector<float> mono(frames);
      for (size_t f = 0; f < frames; ++f) {
        float sum = 0;
        for (size_t c = 0; c < channels; ++c) {
          sum +=
              static_cast<int16_t>(le16(bytes.data() + body + 2 * (f * channels + c))) / 32768.0f;
        }
        mono[f] = sum / channels;
      }
      return resample_to_48k(mono, rate);
    }
    pos = body + size + (size & 1);
  }
  return {};
}

std::vector<float> spoken(const std::string& voice, const std::string& text) {
  char path[] = "/tmp/velmo-aec-speech-XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) {
    return {};
  }
  close(fd);
  const std::string command = "espeak-ng -v '" + voice + "' -s 165 -w '" + path + "' '" + text +
                              "' </dev/null >/dev/null 2>&1";
  std::vector<float> samples;
  if (std::system(command.c_str()) == 0) {
    samples = read_wav_48k(path);
  }
  unlink(path);
  return samples;
}

SpeechCorpus load_speech_corpus(bool quick) {
  struct Phrase {
    const char* voice;
    const char* text;
    bool far;
  };
  static const Phrase kPhrases[] = {
      {"en-us", "Thanks everyone for joining. Let us start with the quarterly numbers.", true},
      {"en-gb+f3", "The second item is the release plan for the new audio engine.", true},
      {"en-gb-scotland", "Could you share your screen so we can look at the chart together?", true},
      {"en-us+m3", "I think we should wait for the test results before we decide.", false},
      {"en-gb+f2", "Sorry, can you repeat the last number? I missed it.", false},
  };
  static const char* kRecordings[] = {"Front_Center", "Rear_Left", "Side_Right"};
  SpeechCorpus corpus;
  for (const Phrase& p : kPhrases) {
    if (quick && std::string(p.voice) == "en-gb-scotland") {
      continue;
    }
    SpeechClip clip{std::string("espeak-ng ") + p.voice, spoken(p.voice, p.text)};
    if (clip.samples.empty()) {
      throw std::runtime_error(std::string("espeak-ng could not speak with voice ") + p.voice);
    }
    normalise_peak(clip.samples);
    (p.far ? corpus.far_end : corpus.near_end).push_back(std::move(clip));
  }
  for (const char* name : kRecordings) {
    const std::string path = std::string("/usr/share/sounds/alsa/") + name + ".wav";
    SpeechClip clip{std::string("alsa ") + name, read_wav_48k(path)};
    if (clip.samples.empty()) {
      throw std::runtime_error("cannot read " + path + " (alsa-utils)");
    }
    normalise_peak(clip.samples);
    corpus.far_end.push_back(std::move(clip));
  }
  return corpus;
}

}  // namespace velmo_bench
