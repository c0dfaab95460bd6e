// The quick-look picture: layout, colour map, a small bitmap font and the PNG encoder.
//
// Layout (pixels): a margin of 12 all round; the title (font scale 2, 16 high), 4 blank,
// the subtitle (scale 1, 8 high), 10 blank, then the plot and, 16 to its right, the colour
// bar (20 wide, as high as the plot) with the maximum at its top and the minimum at its
// bottom written 6 to its right in a column of 13 characters. Plot size: cells of
// max(1, 480 div max(nx, ny)) pixels, each side then held between 64 and 1024 pixels.
// Width: max(plot + 144, 402); height: plot + 62.
#include "inspect/pngplot.h"

#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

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

int clamp_side(long long side) { return static_cast<int>(std::clamp<long long>(side, 64, 1024)); }

}  // namespace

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
  const long long cell = std::max<long long>(1, 480 / std::max<Word>({nx, ny, 1}));
  const int pw = clamp_side(nx * cell), ph = clamp_side(ny * cell);
  const int width =
      std::max(MARGIN + pw + BAR_GAP + BAR_W + LABEL_GAP + LABEL_CHARS * 6 + MARGIN, 2 * MARGIN + SUBTITLE_CHARS * 6);
  const int top = MARGIN + TITLE_H + 4 + SUBTITLE_H + 10;
  const int height = top + ph + MARGIN;
  Canvas canvas(width, height);

  double lo = std::numeric_limits<double>::infinity(), hi = -lo;
  for (double v : field)
    if (std::isfinite(v)) {
      lo = std::min(lo, v);
      hi = std::max(hi, v);
    }
  const bool any = lo <= hi;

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
  for (int py = 0; py < ph; ++py)
    canvas.fill(bar_x, top + py, BAR_W, 1, viridis(ph > 1 ? 1.0 - double(py) / (ph - 1) : 0.5));
  canvas.frame(bar_x, top, BAR_W, ph, BLACK);
  const int label_x = bar_x + BAR_W + LABEL_GAP;
  canvas.text(label_x, top, any ? number_text(hi) : "NAN", 1, LABEL_CHARS);
  canvas.text(label_x, top + ph - 7, any ? number_text(lo) : "NAN", 1, LABEL_CHARS);
  return canvas.take();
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
