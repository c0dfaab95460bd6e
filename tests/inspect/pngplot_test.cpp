// The quick-look picture: its size at one scale for both axes, the orientation of its rows,
// the colour bar's labels, the swatch of missing points, the title.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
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

#ifdef KORVAN_HAVE_PNG
TEST(PngPlot, OneScaleForBothAxes) {
  struct Case {
    Word nx, ny;
    int width, height;
  };
  const Case cases[] = {
      {10, 5, 480, 240},       // cells of 48
      {150, 100, 450, 300},    // cells of 3
      {1440, 720, 1024, 512},  // shrunk to 1024 across, the aspect kept
      {3600, 1800, 1024, 512},
      {720, 1440, 512, 1024},
      {360, 10, 360, 32},  // a thin side stretched to the least that reads, no more
      {1100, 40, 1024, 37},
      {1, 1, 480, 480},
  };
  for (const auto& c : cases) {
    const PlotSize s = plot_size(c.nx, c.ny);
    EXPECT_EQ(s.width, c.width) << c.nx << " x " << c.ny;
    EXPECT_EQ(s.height, c.height) << c.nx << " x " << c.ny;
  }
}

TEST(PngPlot, ColourBarLabelsAreRoundAndAlike) {
  struct Case {
    double lo, hi;
    std::vector<std::string> texts;  // from the top
  };
  const Case cases[] = {
      {-10288.3, 6397, {"6397", "5000", "0", "-5000", "-10288"}},
      {0, 1, {"1.0", "0.8", "0.6", "0.4", "0.2", "0.0"}},
      {-0.5, 0.5, {"0.5", "0.4", "0.2", "0.0", "-0.2", "-0.4", "-0.5"}},
      {273.15, 310.2, {"310", "300", "290", "280", "273"}},
      {1.2e20, 9.7e20, {"9.7E+20", "8.0E+20", "6.0E+20", "4.0E+20", "2.0E+20", "1.2E+20"}},
      {5, 5, {"5"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> texts;
    for (const BarLabel& l : bar_labels(c.lo, c.hi)) texts.push_back(l.text);
    EXPECT_EQ(texts, c.texts) << c.lo << " to " << c.hi;
  }
}

// The swatch: grey, framed, under the colour bar, only where a value is NaN.
TEST(PngPlot, MissingPointsGetASwatch) {
  std::vector<double> field(50);
  for (std::size_t i = 0; i < field.size(); ++i) field[i] = double(i);
  const Picture full = draw_field(field, 10, 5, "T", "s");
  field[7] = std::numeric_limits<double>::quiet_NaN();
  const Picture masked = draw_field(field, 10, 5, "T", "s");
  // The plot is 480 x 240 from (12, 50); the bar 20 wide from x 508; the swatch 8 under it.
  auto at = [](const Picture& p, int x, int y) {
    const std::size_t i = (static_cast<std::size_t>(y) * p.width + x) * 3;
    return std::vector<int>{p.rgb[i], p.rgb[i + 1], p.rgb[i + 2]};
  };
  const int swatch_y = 50 + 240 + 8 + 5, swatch_x = 508 + 10;
  EXPECT_EQ(masked.height, full.height + 18);
  EXPECT_EQ(at(masked, swatch_x, swatch_y), (std::vector<int>{128, 128, 128}));
  EXPECT_EQ(at(full, swatch_x, full.height - 3), (std::vector<int>{255, 255, 255}));
  // Value 7 is row 1 (at the bottom), column 8: its cell is grey.
  EXPECT_EQ(at(masked, 12 + 7 * 48 + 24, 50 + 4 * 48 + 24), (std::vector<int>{128, 128, 128}));
}

TEST(PngPlot, TheTitleDatesADateStep) {
  struct Case {
    TitleParts parts;
    std::string title;
  };
  const Case cases[] = {
      {{"tas", "", "", "", 2000010306, 0}, "tas  2000-01-03 06:00  LEVEL 0"},
      {{"tas", "Air temperature", "K", "", 24, 850}, "Air temperature (K)  STEP 24  LEVEL 850"},
      {{"pr", "", "kg m-2 s-1", "360_day", 2001023012, 0}, "pr (kg m-2 s-1)  2001-02-30 12:00  LEVEL 0"},
      {{"pr", "", "", "", 2001023012, 0}, "pr  STEP 2001023012  LEVEL 0"},  // no such day in the default calendar
  };
  for (const auto& c : cases) EXPECT_EQ(picture_title(c.parts), c.title);
}
#endif

}  // namespace
}  // namespace korvan::inspect
