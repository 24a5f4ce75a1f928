/*
 * Checks blank trimming and the conversion of text to a 32-bit integer with a fallback, using
 * literal inputs and expected results.
 */
#include "base/TextUtils.h"

#include <gtest/gtest.h>

using namespace qf;

TEST(TextUtils, TrimRemovesBlanksAndControlCharacters) {
  EXPECT_EQ(Trim(" \t\r\x01 a b \x1F\n"), "a b");
  EXPECT_EQ(Trim(" \t "), "");
  EXPECT_EQ(Trim("\xA0x\xA0"), "\xA0x\xA0") << "bytes above the blank stay";
  EXPECT_EQ(TrimLeft("  a "), "a ");
  EXPECT_EQ(TrimRight("  a "), "  a");
  // The explicit length keeps both NUL bytes in the string; without it the text would end at the
  // first.
  EXPECT_EQ(Trim(std::string("\0a\0", 3)), "a");
}

TEST(TextUtils, StrToIntDefAcceptsDecimalAndHexWithin32Bits) {
  struct Case {
    const char* text;
    int32_t value;
  } cases[] = {
      {"0", 0}, {" 42 ", 42}, {"-7", -7}, {"+7", 7}, {"2147483647", 2147483647},
      {"-2147483648", INT32_MIN}, {"$FF", 255}, {"0x10", 16}, {"$FFFFFFFF", -1},
      {"2147483648", 99}, {"-2147483649", 99}, {"99999999999999999999", 99}, {"", 99},
      {"-", 99}, {"$", 99}, {"1.5", 99}, {"12a", 99}, {"1 2", 99}, {"$100000000", 99},
  };
  // No valid row has the value 99, so 99 can only be the fallback.
  for (const auto& c : cases) EXPECT_EQ(StrToIntDef(c.text, 99), c.value) << c.text;
}
