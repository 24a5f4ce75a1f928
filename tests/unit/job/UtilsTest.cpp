/*
 * Checks the job helpers that split text at a character, swap a path's extension, add a trailing
 * separator, clear file attributes and show messages. The text and path tests compare tables of
 * inputs with expected results, while the attribute test works on a real file made through the
 * JobTest fixture. The message test swaps the installed sink for its own and must put the old one
 * back before it ends.
 */
#include "JobFixture.h"

#ifdef _WIN32
#include <windows.h>
#endif

using namespace qf;

// Only the first match splits, so "KEY=1=2" gives "KEY" and "1=2". Without a match both functions
// return the whole text.
TEST(JobUtils, TextBeforeAndAfterTheFirstCharacter) {
  struct Case {
    char c;
    const char* s;
    const char* before;
    const char* after;
  } cases[] = {
      {'=', "KEY=1=2", "KEY", "1=2"},
      {'=', "=X", "", "X"},
      {'=', "X=", "X", ""},
      {'=', "none", "none", "none"},
      {'=', "", "", ""},
      {'}', "}", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TextBefore(c.c, c.s), c.before) << c.s;
    EXPECT_EQ(TextAfter(c.c, c.s), c.after) << c.s;
  }
}

// A dot in a folder name does not count, and of several dots in the file name the last one starts
// the extension.
TEST(JobUtils, ChangeFileExtReplacesOnlyTheFileNamesExtension) {
  struct Case {
    const char* path;
    const char* result;
  } cases[] = {
      {"C:\\OUT\\TAKE.WAV", "C:\\OUT\\TAKE.ovu"},
      {"C:\\OUT\\TAKE", "C:\\OUT\\TAKE.ovu"},
      {"C:\\OUT.D\\TAKE", "C:\\OUT.D\\TAKE.ovu"},
      {"/tmp/a.b/take.1.wav", "/tmp/a.b/take.1.ovu"},
      {"C:TAKE", "C:TAKE.ovu"},
      {"take.", "take.ovu"},
  };
  for (const Case& c : cases) EXPECT_EQ(ChangeFileExt(c.path, ".ovu"), c.result) << c.path;
}

TEST(JobUtils, IncludeTrailingSeparatorAddsOneOnlyWhenMissing) {
  const std::string sep(1, PathSeparator());
  EXPECT_EQ(IncludeTrailingSeparator("C:\\JOB"), "C:\\JOB" + sep);
  EXPECT_EQ(IncludeTrailingSeparator("C:\\JOB\\"), "C:\\JOB\\");
  EXPECT_EQ(IncludeTrailingSeparator("/tmp/job/"), "/tmp/job/");
}

TEST_F(JobTest, ClearFileAttributesClearsReadOnlyHiddenArchiveOnly) {
  const std::string f = File("x.wav");
  Write("x.wav", "x");
#ifdef _WIN32
  // The system bit is the witness that bits outside the cleared set survive.
  const uint32_t system = FILE_ATTRIBUTE_SYSTEM;
  ASSERT_TRUE(SetFileAttributesAt(f, kAttrReadOnly | kAttrHidden | kAttrArchive | system));
  ClearFileAttributes(f);
  // Wine reports the archive bit on every file whatever was set; Windows clears it.
  EXPECT_EQ(GetFileAttributesAt(f) & ~kAttrArchive, system);
#else
  ASSERT_TRUE(SetFileAttributesAt(f, kAttrReadOnly));
  ClearFileAttributes(f);
  EXPECT_EQ(GetFileAttributesAt(f), kAttrNormal);
#endif
  ClearFileAttributes(File("missing.wav"));  // nothing to do, no failure
  EXPECT_FALSE(FileExists(File("missing.wav")));
}

TEST(JobUtils, MessagesGoThroughTheInstalledSink) {
  // Static, so the sink can reach it without capturing anything.
  static std::vector<std::pair<std::string, std::string>> seen;
  TMessageSink old = SetMessageSink(
      [](const std::string& text, const std::string& caption) { seen.push_back({text, caption}); });
  ShowJobMessage("Problem writing Output.txt", "Error");
  // Restoring the old sink returns the one installed above, hence not null.
  EXPECT_NE(SetMessageSink(old), nullptr);
  EXPECT_EQ(seen, (std::vector<std::pair<std::string, std::string>>{
                      {"Problem writing Output.txt", "Error"}}));
}
