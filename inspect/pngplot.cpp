// The quick-look picture: layout, colour map, a small bitmap font and the PNG encoder.
//
// Layout (pixels): a margin of 12 all round; the title (font scale 2, 16 high), 4 blank,
// the subtitle (scale 1, 8 high), 10 blank, then the plot (plot_size) and, 16 to its right,
// the colour bar (20 wide, as high as the plot but at least 120) with its labels written 6
// to its right in a column of 13 characters, and 8 under it the swatch of missing points
// (10 high) when there are any. Width: max(plot + 144, 402); height: the taller of the plot
// and the bar (with its swatch) + 62.
#include "inspect/pngplot.h"

#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "inspect/cftime.h"
#include "inspect/font5x7.h"

namespace korvan::inspect {
namespace {

constexpr int MARGIN = 12;
constexpr int TITLE_H = 16;
constexpr int SUBTITLE_H = 8;
constexpr int BAR_GAP = 16;
constexpr int BAR_W = 20;
constexpr int LABEL_GAP = 6;
constexpr int LABEL_CHARS = 13;
constexpr int SUBTITLE_CHARS = 63;  // a label line
constexpr Rgb WHITE{255, 255, 255};
constexpr Rgb BLACK{0, 0, 0};
constexpr Rgb NAN_GREY{128, 128, 128};

// viridis sampled at t = 0, 0.1, ..., 1; linear in between.
constexpr Rgb VIRIDIS[11] = {{68, 1, 84}, {72, 36, 117}, {65, 68, 135}, {53, 95, 141}, {42, 120, 142}, {33, 145, 140},
    {34, 168, 132}, {68, 191, 112}, {122, 209, 81}, {189, 223, 38}, {253, 231, 37}};

class Canvas {
 public:
  Canvas(int w, int h) : w_(w), h_(h), rgb_(static_cast<std::size_t>(w) * h * 3, 255) {}
  void set(int x, int y, Rgb c) {
    if (x < 0 || y < 0 || x >= w_ || y >= h_) return;
    std::size_t i = (static_cast<std::size_t>(y) * w_ + x) * 3;
    rgb_[i] = c.r;
    rgb_[i + 1] = c.g;
    rgb_[i + 2] = c.b;
  }
  void fill(int x0, int y0, int w, int h, Rgb c) {
    for (int y = y0; y < y0 + h; ++y)
      for (int x = x0; x < x0 + w; ++x) set(x, y, c);
  }
  void frame(int x0, int y0, int w, int h, Rgb c) {
    fill(x0 - 1, y0 - 1, w + 2, 1, c);
    fill(x0 - 1, y0 + h, w + 2, 1, c);
    fill(x0 - 1, y0, 1, h, c);
    fill(x0 + w, y0, 1, h, c);
  }
  // Text of at most max_chars characters, each in a cell of 6 x 8 times `scale`.
  void text(int x0, int y0, std::string_view s, int scale, std::size_t max_chars) {
    s = s.substr(0, std::min(s.size(), max_chars));
    for (std::size_t k = 0; k < s.size(); ++k) {
      auto ch = static_cast<unsigned char>(s[k]);
      if (ch < 32 || ch > 126) ch = '?';
      const std::uint8_t* glyph = FONT5X7[ch - 32];
      for (int col = 0; col < 5; ++col)
        for (int row = 0; row < 7; ++row)
          if (glyph[col] & (1u << row))
            fill(x0 + (static_cast<int>(k) * 6 + col) * scale, y0 + row * scale, scale, scale, BLACK);
    }
  }
  Picture take() { return Picture{w_, h_, std::move(rgb_)}; }

 private:
  int w_, h_;
  std::vector<std::uint8_t> rgb_;
};

std::string number_text(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.6G", v);
  return buf;
}

constexpr int MOST_SIDE = 1024;
constexpr int LEAST_SIDE = 32;
constexpr int LEAST_BAR = 120;
constexpr int SWATCH_GAP = 8;
constexpr int SWATCH_H = 10;

// The labels' text: fixed decimals down to the step's, or the exponent form for values of
// seven digits or more before the point (or below 1e-4), with the digits the step needs.
std::string label_text(double v, double step, double largest) {
  char buf[40];
  const int step_digits = static_cast<int>(std::floor(std::log10(step) + 1e-9));
  if (largest >= 1e7 || largest < 1e-4) {
    const int lead = static_cast<int>(std::floor(std::log10(largest)));
    std::snprintf(buf, sizeof buf, "%.*E", std::clamp(lead - step_digits, 1, 6), v);
  } else {
    std::snprintf(buf, sizeof buf, "%.*f", std::clamp(-step_digits, 0, 6), v);
  }
  std::string t = buf;
  if (t.find_first_not_of("-0.E+") == std::string::npos) t = t[0] == '-' ? t.substr(1) : t;  // "-0" is "0"
  return t;
}

}  // namespace

PlotSize plot_size(Word nx, Word ny) {
  const Word larger = std::max<Word>({nx, ny, 1});
  const long long cell = std::max<long long>(1, 480 / larger);
  double w = double(std::max<Word>(nx, 1)) * double(cell), h = double(std::max<Word>(ny, 1)) * double(cell);
  if (std::max(w, h) > MOST_SIDE) {
    const double shrink = MOST_SIDE / std::max(w, h);
    w = std::round(w * shrink), h = std::round(h * shrink);
  }
  return {std::max(static_cast<int>(w), LEAST_SIDE), std::max(static_cast<int>(h), LEAST_SIDE)};
}

std::vector<BarLabel> bar_labels(double lo, double hi) {
  if (!(hi > lo) || !std::isfinite(hi - lo)) return {{lo, number_text(lo)}};
  const double range = hi - lo;
  const double raw = range / 4, power = std::pow(10.0, std::floor(std::log10(raw))), f = raw / power;
  const double step = power * (f < 1.5 ? 1 : f < 3.5 ? 2 : f < 7.5 ? 5 : 10);
  const double largest = std::max(std::fabs(lo), std::fabs(hi));
  std::vector<BarLabel> labels{{hi, label_text(hi, step, largest)}};
  // Round values inside the bar from the top, none nearer an end than 8 % of it (its label
  // would cover that end's).
  for (double k = std::floor(hi / step); k * step > lo; --k) {
    const double v = k * step;
    if (v - lo >= 0.08 * range && hi - v >= 0.08 * range) labels.push_back({v, label_text(v, step, largest)});
  }
  labels.push_back({lo, label_text(lo, step, largest)});
  return labels;
}

Rgb viridis(double t) {
  if (!(t > 0.0)) t = 0.0;
  if (t > 1.0) t = 1.0;
  double pos = t * 10.0;
  int i = std::min(static_cast<int>(pos), 9);
  double f = pos - i;
  auto mix = [f](std::uint8_t a, std::uint8_t b) { return static_cast<std::uint8_t>(std::lround(a + (b - a) * f)); };
  return {
      mix(VIRIDIS[i].r, VIRIDIS[i + 1].r), mix(VIRIDIS[i].g, VIRIDIS[i + 1].g), mix(VIRIDIS[i].b, VIRIDIS[i + 1].b)};
}

Picture draw_field(
    std::span<const double> field, Word nx, Word ny, std::string_view title, std::string_view subtitle, bool row1_top) {
  const PlotSize size = plot_size(nx, ny);
  const int pw = size.width, ph = size.height;
  const int bh = std::max(ph, LEAST_BAR);
  bool missing = false;
  double lo = std::numeric_limits<double>::infinity(), hi = -lo;
  for (double v : field) {
    missing = missing || std::isnan(v);
    if (std::isfinite(v)) {
      lo = std::min(lo, v);
      hi = std::max(hi, v);
    }
  }
  const bool any = lo <= hi;
  const int width =
      std::max(MARGIN + pw + BAR_GAP + BAR_W + LABEL_GAP + LABEL_CHARS * 6 + MARGIN, 2 * MARGIN + SUBTITLE_CHARS * 6);
  const int top = MARGIN + TITLE_H + 4 + SUBTITLE_H + 10;
  const int height = top + std::max(ph, bh + (missing ? SWATCH_GAP + SWATCH_H : 0)) + MARGIN;
  Canvas canvas(width, height);

  const std::size_t max_title = static_cast<std::size_t>((width - 2 * MARGIN) / 12);
  canvas.text(MARGIN, MARGIN, title, 2, max_title);
  canvas.text(MARGIN, MARGIN + TITLE_H + 4, subtitle, 1, static_cast<std::size_t>((width - 2 * MARGIN) / 6));

  // Pixel (px, py) of the plot shows the cell under it; row 1 of the field is at the bottom
  // unless it is at the top.
  for (int py = 0; py < ph; ++py) {
    Word j = static_cast<Word>((static_cast<long long>(row1_top ? py : ph - 1 - py) * ny) / ph);
    for (int px = 0; px < pw; ++px) {
      Word i = static_cast<Word>((static_cast<long long>(px) * nx) / pw);
      Rgb c = NAN_GREY;
      if (nx > 0 && ny > 0 && static_cast<std::size_t>(nx * ny) <= field.size()) {
        double v = field[static_cast<std::size_t>(j * nx + i)];
        if (!std::isnan(v)) {
          double t = 0.5;
          if (any && hi > lo) t = std::isinf(v) ? (v > 0 ? 1.0 : 0.0) : (v - lo) / (hi - lo);
          c = viridis(t);
        }
      }
      canvas.set(MARGIN + px, top + py, c);
    }
  }
  canvas.frame(MARGIN, top, pw, ph, BLACK);

  const int bar_x = MARGIN + pw + BAR_GAP;
  for (int py = 0; py < bh; ++py) canvas.fill(bar_x, top + py, BAR_W, 1, viridis(1.0 - double(py) / (bh - 1)));
  canvas.frame(bar_x, top, BAR_W, bh, BLACK);
  const int label_x = bar_x + BAR_W + LABEL_GAP;
  if (!any) {
    canvas.text(label_x, top, "NAN", 1, LABEL_CHARS);
  } else {
    // The maximum at the top, the minimum at the bottom, each round value at its place with
    // a tick beside the bar.
    for (const BarLabel& l : bar_labels(lo, hi)) {
      const int y = hi > lo ? static_cast<int>(std::lround((hi - l.value) / (hi - lo) * (bh - 1))) : 0;
      canvas.fill(bar_x + BAR_W, top + y, 4, 1, BLACK);
      canvas.text(label_x, top + std::clamp(y - 3, 0, bh - 7), l.text, 1, LABEL_CHARS);
    }
  }
  if (missing) {
    const int y = top + bh + SWATCH_GAP;
    canvas.fill(bar_x, y, BAR_W, SWATCH_H, NAN_GREY);
    canvas.frame(bar_x, y, BAR_W, SWATCH_H, BLACK);
    canvas.text(label_x, y + 1, "missing", 1, LABEL_CHARS);
  }
  return canvas.take();
}

std::string picture_title(const TitleParts& t) {
  std::string title = t.long_name.empty() ? t.name : t.long_name;
  if (!t.units.empty()) title += " (" + t.units + ")";
  Calendar cal = Calendar::proleptic_gregorian;
  if (!t.calendar.empty()) calendar_named(t.calendar, cal);
  CivilTime when;
  // Ten digits YYYYMMDDHH (year 1 on): a smaller step is a count, never a date.
  if (t.step >= 100010100 && step_date(t.step, cal, when)) {
    char date[48];
    std::snprintf(date, sizeof date, "  %04lld-%02lld-%02lld %02lld:00", static_cast<long long>(when.year),
        static_cast<long long>(when.month), static_cast<long long>(when.day), static_cast<long long>(when.hour));
    title += date;
  } else {
    title += "  STEP " + std::to_string(t.step);
  }
  return title + "  LEVEL " + std::to_string(t.level);
}

bool write_png(const std::string& path, const Picture& picture, std::string& error) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(picture.width);
  image.height = static_cast<png_uint_32>(picture.height);
  image.format = PNG_FORMAT_RGB;
  if (!png_image_write_to_file(&image, path.c_str(), 0, picture.rgb.data(), picture.width * 3, nullptr)) {
    error = image.message[0] ? image.message : "cannot write the file";
    png_image_free(&image);
    return false;
  }
  return true;
}

}  // namespace korvan::inspect
