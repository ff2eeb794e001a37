#include "waveform_plot.h"

#include <png.h>

#include <algorithm>
#include <cstdio>

namespace velmo_bench {
namespace {

constexpr int kWidth = 1600;
constexpr int kPanel = 160;
constexpr int kStrip = 24;
constexpr int kHeight = 3 * kPanel + kStrip;

struct Rgb {
  uint8_t r, g, b;
};

class Canvas {
 public:
  Canvas() : pixels_(static_cast<size_t>(kWidth) * kHeight, Rgb{255, 255, 255}) {}

  void set(int x, int y, Rgb c) {
    if (x >= 0 && x < kWidth && y >= 0 && y < kHeight) {
      pixels_[static_cast<size_t>(y) * kWidth + x] = c;
    }
  }

  // Min/max envelope of x in the panel starting at row top.
  void waveform(const std::vector<float>& x, int top, Rgb colour) {
    const size_t per_column = std::max<size_t>(x.size() / kWidth, 1);
    for (int col = 0; col < kWidth; ++col) {
      const size_t from = col * per_column;
      if (from >= x.size()) {
        break;
      }
      const auto [lo, hi] =
          std::minmax_element(x.begin() + from, x.begin() + std::min(x.size(), from + per_column));
      const int mid = top + kPanel / 2;
      const int y0 = mid - static_cast<int>(std::clamp(*hi, -1.0f, 1.0f) * 2.5f * kPanel / 2);
      const int y1 = mid - static_cast<int>(std::clamp(*lo, -1.0f, 1.0f) * 2.5f * kPanel / 2);
      for (int y = std::max(y0, top); y <= std::min(y1, top + kPanel - 1); ++y) {
        set(col, y, colour);
      }
      set(col, top + kPanel - 1, Rgb{200, 200, 200});
    }
  }

  void marker(size_t sample, size_t total) {
    const int col = static_cast<int>(sample * kWidth / std::max<size_t>(total, 1));
    for (int y = 0; y < kHeight; ++y) {
      set(col, y, Rgb{120, 120, 255});
    }
  }

  bool save(const std::string& path) const {
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) {
      return false;
    }
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info || setjmp(png_jmpbuf(png))) {
      png_destroy_write_struct(&png, &info);
      std::fclose(file);
      return false;
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, kWidth, kHeight, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < kHeight; ++y) {
      png_write_row(png,
                    reinterpret_cast<png_const_bytep>(&pixels_[static_cast<size_t>(y) * kWidth]));
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return std::fclose(file) == 0;
  }

 private:
  std::vector<Rgb> pixels_;
};

}  // namespace

bool write_waveform_plot(const std::string& path,
                         const EchoScenario& s,
                         const std::vector<float>& canceller_out,
                         const RunResult& events) {
  Canvas canvas;
  canvas.waveform(s.mic, 0, Rgb{40, 40, 40});
  canvas.waveform(canceller_out, kPanel, Rgb{30, 90, 200});
  canvas.waveform(events.output, 2 * kPanel, Rgb{20, 140, 60});
  for (size_t k = 0; k < events.verdicts.size(); ++k) {
    const Rgb colour = events.verdicts[k] == 'p'   ? Rgb{60, 180, 75}
                       : events.verdicts[k] == 's' ? Rgb{220, 50, 50}
                                                   : Rgb{150, 150, 150};
    const int from = static_cast<int>(k * kFrame * kWidth / s.mic.size());
    const int to = static_cast<int>((k + 1) * kFrame * kWidth / s.mic.size());
    for (int x = from; x <= to; ++x) {
      for (int y = 3 * kPanel + 2; y < kHeight - 2; ++y) {
        canvas.set(x, y, colour);
      }
    }
  }
  for (size_t boundary : {s.double_talk.begin, s.near_only.begin, s.silence.begin}) {
    canvas.marker(boundary, s.mic.size());
  }
  const bool ok = canvas.save(path);
  std::fprintf(ok ? stdout : stderr, ok ? "plot written to %s\n" : "could not write %s\n",
               path.c_str());
  return ok;
}

}  // namespace velmo_bench
