// The word-model probes answer 1 on a 64-bit host, on every call.
#include "platform/wordmodel.h"

#include <gtest/gtest.h>

namespace korvan {
namespace {

TEST(Probes, IntegerWordsAreFloatingWordWide) {
  for (Word dummy : {Word{0}, Word{-1}, Word{12345}}) {
    EXPECT_EQ(me32o64(dummy), 1);
    EXPECT_EQ(inteflt(dummy), 1);
  }
}

}  // namespace
}  // namespace korvan
