// The string routines of the configuration reader.
#include "core/Wizard3.h"

#include <gtest/gtest.h>

namespace {

// Runs tables of inputs through TrimSpaces, which changes its string in place, and CopyAfterWords,
// which returns the rest of a string after a given number of spaces. A failing row prints its
// input.
struct TrimCase {
  const char* in;
  const char* out;
};

TEST(Wizard3Test, TrimSpacesRemovesOnlySpacesAtBothEnds) {
  const TrimCase cases[] = {
      {"", ""},
      {"   ", ""},
      {"  Area X  ", "Area X"},
      {"a   b", "a   b"},
      {"\tArea\t", "\tArea\t"},  // tabs are not spaces
      {" \t x", "\t x"},
  };
  for (const auto& c : cases) {
    TStr255 s(c.in);
    TrimSpaces(s);
    EXPECT_EQ(s, c.out) << "input \"" << c.in << "\"";
  }
}

struct AfterCase {
  const char* in;
  int n;
  const char* out;
};

// Each single space counts: "Area   FIDO" with n 1 loses one of its three spaces and keeps two.
// With fewer spaces than n the result is empty.
TEST(Wizard3Test, CopyAfterWordsDropsTheCountedSpacesOnly) {
  const AfterCase cases[] = {
      {"Path /my fido/area", 1, "/my fido/area"},
      {"Area   FIDO", 1, "  FIDO"},  // the caller trims the rest
      {"a b c d", 2, "c d"},
      {"NoSpace", 1, ""},
      {"one two", 3, ""},
      {"x ", 1, ""},
      {"keep all", 0, "keep all"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CopyAfterWords(TStr255(c.in), c.n), c.out) << "input \"" << c.in << "\" n " << c.n;
  }
}

}  // namespace
