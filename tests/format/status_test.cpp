// The one error value: its message built in one place, a success that allocates nothing, a
// Result that never holds a success without a value and whose value is checked.
#include "format/status.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "format/kinds.h"

namespace korvan {
namespace {

TEST(Status, MessagesNameTheFileAndThePair) {
  // A message is the file, the pair and the text joined by ": ", with NO_PAIR or an empty file
  // name left out. Pair 0 is a real pair and is printed; the -8 beside it is not part of the
  // message.
  const struct {
    Status status;
    const char* message;
    ErrorKind kind;
  } cases[] = {
      {Status(), "success", ErrorKind::none},
      {Status::format_error("in.rec", 3, "cut"), "in.rec: pair 3: cut", ErrorKind::format},
      {Status::argument_error("in.rec", NO_PAIR, "no such pair"), "in.rec: no such pair", ErrorKind::argument},
      {Status::refused("in.rec", 0, -8, "shape"), "in.rec: pair 0: shape", ErrorKind::refused},
      {Status::fault(Fault::width_above_32, "NBITS > 32"), "NBITS > 32", ErrorKind::argument},
      {Status::fault(Fault::bad_density, "density").with_run_status(-1), "density", ErrorKind::format},
      {Status::format_error("", 2, "short"), "pair 2: short", ErrorKind::format},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.status.message(), c.message);
    EXPECT_EQ(c.status.kind(), c.kind) << c.message;
    EXPECT_EQ(c.status.ok(), c.kind == ErrorKind::none) << c.message;
  }
  // The error number is passed in, and its strerror text ends the message.
  const Status system = Status::system_error("out.rec", NO_PAIR, ENOSPC, "write failed");
  EXPECT_EQ(system.message(), std::string("out.rec: write failed: ") + std::strerror(ENOSPC));
  EXPECT_EQ(system.errnum(), ENOSPC);
  EXPECT_EQ(system.with_run_status(-2).run_status(), -2);
  EXPECT_EQ(system.run_status(), 0);  // the original is left as it was
}

TEST(Status, ACoreFaultKeepsItsCodeAndACopyOfItsLabel) {
  // Nine words, one more than a label has: the status keeps the first eight, so 40 is its last
  // word and 99 is dropped.
  std::vector<Word> label = {name_word("GRID"), 6, name_word("TEMP"), 1000, 2, 1, 0, 40, 99};
  const Status s = Status::fault(Fault::bad_density, "density", label);
  // Assigning the same size overwrites the words in place, so a status that merely pointed at them
  // would now read zeros.
  label.assign(label.size(), 0);  // the caller's buffer changes: the status keeps its own words
  // Fatal on failure, because the lines below index the label.
  ASSERT_EQ(s.label().size(), 8u);
  EXPECT_EQ(s.label()[7], 40);
  EXPECT_EQ(s.fault(), Fault::bad_density);
  const Status copy = s;
  EXPECT_EQ(copy.label()[0], name_word("GRID"));
  EXPECT_EQ(copy.message(), s.message());
  EXPECT_TRUE(Status::fault(Fault::no_unit, "unit 0").label().empty());
}

TEST(Result, NeverASuccessWithoutAValue) {
  // A success status brings no value, so the Result turns it into an argument error.
  const Result<int> made_from_success{Status()};
  EXPECT_FALSE(made_from_success.ok());
  EXPECT_EQ(made_from_success.status().kind(), ErrorKind::argument);
  const Result<int> value{7};
  ASSERT_TRUE(value.ok());
  EXPECT_EQ(*value, 7);
  EXPECT_TRUE(value.status().ok());
}

// Googletest runs suites named *DeathTest before the others.
TEST(ResultDeathTest, TheValueOfAnErrorEndsTheProgramNamingTheError) {
  const Result<int> failed{Status::format_error("in.rec", 1, "cut")};
  // The statement runs in a child process, which must die with standard error matching this
  // pattern.
  EXPECT_DEATH((void)failed.value(), "in.rec: pair 1: cut");
}

}  // namespace
}  // namespace korvan
