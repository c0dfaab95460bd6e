// The quick-look picture of one field: the field drawn with a perceptually uniform colour
// map (viridis), a colour bar marked with the minimum and the maximum, and a title.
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

// Draws a field of nx columns (the label's first dimension, varying fastest) and ny rows,
// row 1 at the bottom, or at the top when `row1_top` (a field stored from north to south).
// `title` and `subtitle` are drawn above it. NaN values show grey; the colour scale runs over
// the finite values.
Picture draw_field(std::span<const double> field, Word nx, Word ny, std::string_view title, std::string_view subtitle,
    bool row1_top = false);

// Writes an 8-bit RGB PNG. False with a reason in `error`.
bool write_png(const std::string& path, const Picture& picture, std::string& error);

}  // namespace korvan::inspect
