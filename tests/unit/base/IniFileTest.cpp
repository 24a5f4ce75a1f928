/*
 * Checks TIniFile on small files in a TempFolder: reading values, falling back to defaults, and
 * writing. Names match without letter case, and of repeated keys or sections the first one
 * answers. A write reaches the disk while the object is still alive, so the test can compare the
 * file's exact bytes straight after it.
 */
#include "base/IniFile.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "TempFolder.h"

using namespace qf;

namespace {
void WriteFile(const std::string& path, const std::string& text) {
  // The temporary stream closes at the end of this statement, so the text is on disk before a
  // TIniFile opens it.
  std::ofstream(path, std::ios::binary) << text;
}
std::string ReadFile(const std::string& path) {
  // Binary mode keeps CR LF visible; text mode on Windows would turn it into a plain LF.
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}
}  // namespace

TEST(IniFile, ReadsSectionsAndKeysWithoutLetterCase) {
  TempFolder tmp;
  std::string f = tmp.File("fontname.ini");
  WriteFile(f,
            "orphan=1\r\n"
            "; comment=2\r\n"
            "[FONTNAME]\r\n"
            "  FontName = Arial Narrow  \r\n"
            "FontSize=9\n"
            "Quoted=\"  spaced \"\n"
            "Empty=\n"
            "FontSize=11\n"
            "[Other]\r\n"
            "FontSize=bad\r\n"
            "Hex=$1F\r\n"
            "[fontname]\r\n"
            "Late=1\r\n");
  TIniFile ini(f);
  EXPECT_EQ(ini.ReadString("fontname", "FONTNAME", ""), "Arial Narrow");
  EXPECT_EQ(ini.ReadInteger("FontName", "fontsize", 0), 9) << "the first key wins";
  // Quotes are dropped but the spaces inside them stay, while the unquoted font name above lost
  // its outer spaces.
  EXPECT_EQ(ini.ReadString("FONTNAME", "Quoted", ""), "  spaced ");
  EXPECT_EQ(ini.ReadString("FONTNAME", "Empty", "def"), "") << "present but empty";
  EXPECT_EQ(ini.ReadString("FONTNAME", "Missing", "def"), "def");
  EXPECT_EQ(ini.ReadString("FONTNAME", "Late", "def"), "def") << "only the first such section";
  EXPECT_EQ(ini.ReadString("", "orphan", "def"), "def");
  EXPECT_EQ(ini.ReadString("FONTNAME", "; comment", "def"), "def");
  // The value "bad" is no number, so the default comes back just as for a missing key.
  EXPECT_EQ(ini.ReadInteger("Other", "FontSize", 7), 7);
  // A leading $ marks hexadecimal: 1 x 16 + 15 = 31.
  EXPECT_EQ(ini.ReadInteger("Other", "Hex", 0), 31);
  EXPECT_TRUE(ini.SectionExists("other"));
  EXPECT_FALSE(ini.SectionExists("none"));
  EXPECT_TRUE(ini.ValueExists("Other", "hex"));

  TStringList keys;
  ini.ReadSection("FontName", keys);
  // The listing keeps the file's spelling and both FontSize lines, although a lookup sees only the
  // first.
  EXPECT_EQ(keys.Items(), (std::vector<std::string>{"FontName", "FontSize", "Quoted", "Empty",
                                                    "FontSize"}));
}

TEST(IniFile, MissingFileGivesDefaults) {
  TempFolder tmp;
  TIniFile ini(tmp.File("none.ini"));
  EXPECT_EQ(ini.ReadString("FONTNAME", "FontName", "x"), "x");
  EXPECT_EQ(ini.ReadInteger("FONTNAME", "FontSize", 0), 0);
  EXPECT_TRUE(ini.ReadBool("A", "B", true));
}

TEST(IniFile, WriteReplacesOrAddsAndSavesWithCrLf) {
  TempFolder tmp;
  std::string f = tmp.File("Language.Ini");
  WriteFile(f, "[A]\nx=1\n\n[B]\ny=2\n");
  TIniFile ini(f);
  // The key takes the new spelling X, but the section header stays [A].
  ASSERT_TRUE(ini.WriteString("a", "X", "10"));
  // A new key goes after the section's last key, before the blank line that precedes [B].
  ASSERT_TRUE(ini.WriteString("A", "z", "3"));
  ASSERT_TRUE(ini.WriteInteger("C", "n", -4));
  EXPECT_EQ(ReadFile(f), "[A]\r\nX=10\r\nz=3\r\n\r\n[B]\r\ny=2\r\n[C]\r\nn=-4\r\n");
  TIniFile again(f);
  EXPECT_EQ(again.ReadInteger("c", "N", 0), -4);

  TIniFile nowhere(tmp.File("no/such/dir.ini"));
  EXPECT_FALSE(nowhere.WriteString("A", "b", "c"));
}
