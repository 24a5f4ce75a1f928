/*
 * Checks the upper-casing of Windows-1252 bytes, the program's folder, and file attributes on real
 * files. The file test is one sequence on a single path: absent, created, read-only, normal again,
 * deleted, with each step resting on the one before.
 */
#include "base/Platform.h"

#include <gtest/gtest.h>

#include <fstream>

#include "TempFolder.h"

using namespace qf;

TEST(Platform, UpperCaseCoversAsciiAndWestern1252Letters) {
  // Many small letters lie 0x20 above their capital, as 0xE9 and 0xC9 do, but 0x9A lies 0x10 above
  // and 0xFF maps down to 0x9F. Bytes with no capital in the code page, such as 0xDF, stay.
  struct Case {
    unsigned char in, out;
  } cases[] = {
      {'a', 'A'}, {'z', 'Z'}, {'A', 'A'}, {'0', '0'}, {'{', '{'}, {0xE0, 0xC0}, {0xE9, 0xC9},
      {0xFE, 0xDE}, {0xF7, 0xF7}, {0xDF, 0xDF}, {0x9A, 0x8A}, {0x9C, 0x8C}, {0x9E, 0x8E},
      {0xFF, 0x9F}, {0xB5, 0xB5}, {0x00, 0x00},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(static_cast<unsigned char>(AnsiUpperChar(static_cast<char>(c.in))), c.out)
        << "byte 0x" << std::hex << int(c.in);
    std::string s(1, static_cast<char>(c.in));
    EXPECT_EQ(AnsiUpperCase(s), std::string(1, static_cast<char>(c.out)))
        << "byte 0x" << std::hex << int(c.in);
  }
}

TEST(Platform, UpperCaseKeepsNulBytesAndLength) {
  // The explicit length matters: without it the string would end at the zero byte.
  std::string s("ab\0cd", 5);
  EXPECT_EQ(AnsiUpperCase(s), std::string("AB\0CD", 5));
}

TEST(Platform, ExeFolderEndsInSeparatorAndExists) {
  std::string folder = ExeFolder();
  ASSERT_FALSE(folder.empty());
  EXPECT_EQ(folder.back(), PathSeparator());
  EXPECT_TRUE(DirectoryExists(folder));
}

TEST(Platform, FileAttributesReadOnlyRoundTripAndDelete) {
  TempFolder tmp;
  std::string f = tmp.File("a.txt");
  EXPECT_EQ(GetFileAttributesAt(f), kInvalidAttributes);
  EXPECT_FALSE(FileExists(f));
  std::ofstream(f) << "x";
  EXPECT_TRUE(FileExists(f));
  EXPECT_FALSE(DirectoryExists(f));
  EXPECT_TRUE(DirectoryExists(tmp.Dir()));
  EXPECT_FALSE(FileExists(tmp.Dir()));

  ASSERT_TRUE(SetFileAttributesAt(f, kAttrReadOnly));
  EXPECT_NE(GetFileAttributesAt(f) & kAttrReadOnly, 0u);
  EXPECT_FALSE(DeleteFileAt(f)) << "a read-only file resists deletion";
  EXPECT_TRUE(FileExists(f));

  // The attribute has to go first, or the deletion below would be refused like the one above.
  ASSERT_TRUE(SetFileAttributesAt(f, kAttrNormal));
  EXPECT_EQ(GetFileAttributesAt(f) & kAttrReadOnly, 0u);
  EXPECT_TRUE(DeleteFileAt(f));
  EXPECT_FALSE(FileExists(f));
  EXPECT_FALSE(DeleteFileAt(f));
}
