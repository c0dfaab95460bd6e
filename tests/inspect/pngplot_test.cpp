// The quick-look picture's orientation: row 1 of a field at the bottom by default, at the top
// for a field stored from north to south.
#include <gtest/gtest.h>

#include <vector>

#ifdef KORVAN_HAVE_PNG
#include "inspect/pngplot.h"
#endif

namespace korvan::inspect {
namespace {

TEST(PngPlot, RowOneIsAtTheBottomUnlessTheFieldRunsNorthToSouth) {
#ifndef KORVAN_HAVE_PNG
  FAIL() << "built without libpng (Debian libpng-dev)";
#else
  // 3 x 4 values, each row its own value; `flipped` holds the rows in the other order.
  const Word nx = 3, ny = 4;
  std::vector<double> field, flipped;
  for (Word j = 0; j < ny; ++j)
    for (Word i = 0; i < nx; ++i) field.push_back(double(j * j) + 0.1 * double(i));
  for (Word j = ny - 1; j >= 0; --j)
    for (Word i = 0; i < nx; ++i) flipped.push_back(double(j * j) + 0.1 * double(i));
  const Picture south = draw_field(field, nx, ny, "T", "s");
  const Picture north = draw_field(field, nx, ny, "T", "s", true);
  EXPECT_NE(south.rgb, north.rgb);
  EXPECT_EQ(north.rgb, draw_field(flipped, nx, ny, "T", "s").rgb) << "north first is the rows drawn the other way";
  EXPECT_EQ(south.rgb, draw_field(flipped, nx, ny, "T", "s", true).rgb);
#endif
}

}  // namespace
}  // namespace korvan::inspect
