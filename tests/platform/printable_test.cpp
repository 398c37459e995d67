// Song texts on a terminal: control characters and reordering characters never pass raw.
#include "platform/printable.h"

#include <gtest/gtest.h>

namespace exemusic {
namespace {

TEST(Printable, EscapesControlsAndInvalidBytesAndKeepsTheRest) {
  struct Case {
    const char* text;
    // Doubled backslashes in the table stand for one literal backslash in the expected text.
    const char* shown;
  };
  const Case cases[] = {
      {"First Light", "First Light"},
      {"Zoë & Ü-Band, 東京", "Zoë & Ü-Band, 東京"},
      {"red\x1b[31m alert", "red\\x1b[31m alert"},
      {"line\nbreak\ttab\r", "line\\x0abreak\\x09tab\\x0d"},
      {"bell\a del\x7f", "bell\\x07 del\\x7f"},
      {"c1 \xc2\x9b csi", "c1 \\u009b csi"},
      {"evil\xe2\x80\xae txt", "evil\\u202e txt"},
      {"isolate\xe2\x81\xa6", "isolate\\u2066"},
      {"latin1 \xe9t\xe9", "latin1 \\xe9t\\xe9"},
      {"cut \xe6\x9d", "cut \\xe6\\x9d"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(printable(c.text), c.shown) << c.text;
  }
}

}  // namespace
}  // namespace exemusic
