// The quick-look picture of one field: the field drawn with a perceptually uniform colour
// map (viridis), a colour bar marked with the minimum, the maximum and round values between
// them, and a title.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/word.h"

namespace korvan::inspect {

struct Rgb {
  std::uint8_t r, g, b;
};

// The colour of t in [0, 1] on the viridis map (t outside is clamped).
Rgb viridis(double t);

struct Picture {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgb;  // row by row from the top, 3 bytes per pixel
};

// The plot's size in pixels for a field of nx x ny: one scale for both axes (cells of
// 480 div the larger side, at least 1 pixel), the larger side at most 1024 (a larger field
// shrinks), and a thin side stretched to no more than 32, the least that reads.
struct PlotSize {
  int width = 0, height = 0;
};
PlotSize plot_size(Word nx, Word ny);

// A label of the colour bar: the value it marks and its text.
struct BarLabel {
  double value;
  std::string text;
};
// The colour bar's labels from `lo` to `hi`: both ends and the round values between them
// (steps of 1, 2 or 5 times a power of ten, about four of them), all with the same format,
// from the top.
std::vector<BarLabel> bar_labels(double lo, double hi);

// Draws a field of nx columns (the label's first dimension, varying fastest) and ny rows,
// row 1 at the bottom, or at the top when `row1_top` (a field stored from north to south).
// `title` and `subtitle` are drawn above it. NaN values show grey, with a grey swatch marked
// "missing" under the colour bar when there are any; the colour scale runs over the finite
// values.
Picture draw_field(std::span<const double> field, Word nx, Word ny, std::string_view title, std::string_view subtitle,
    bool row1_top = false);

// What the title says: the variable (by its long name and units when a template gives them),
// the step (as a date where it is one of the calendar's, proleptic_gregorian by default),
// the level.
struct TitleParts {
  std::string name, long_name, units, calendar;
  Word step = 0, level = 0;
};
std::string picture_title(const TitleParts& t);

// Writes an 8-bit RGB PNG. False with a reason in `error`.
bool write_png(const std::string& path, const Picture& picture, std::string& error);

}  // namespace korvan::inspect
