/*
 * Builds output files and model state by hand, calls WriteOutputFile or RemoveEarlierResult, and
 * checks what is left in the folder. WriteOutputFile turns JobSucceeded into the text of
 * OUTPUT.TXT and, for a failed job, deletes the named outputs. The fixture's InitJob leaves
 * JobSucceeded false, so a test that does not set it takes the failure path.
 */
#ifdef _WIN32
#include <windows.h>
#endif

#include "JobFixture.h"

using namespace qf;

namespace {
const char kFailed[] = "Success=FALSE\r\n\r\n; the end!\r\n";
}  // namespace

TEST_F(JobTest, SucceededJobWritesThreeLinesAndKeepsOutputs) {
  Write("out1.wav", "RIFF");
  Write("out1.ovu", "x");
  SetOutputName(1, File("out1.wav"));
  JobSucceeded = true;
  ASSERT_TRUE(WriteOutputFile());
  EXPECT_EQ(Read("OUTPUT.TXT"), "Success=TRUE\r\n\r\n; the end!\r\n");
  EXPECT_TRUE(FileExists(File("out1.wav")));
  EXPECT_TRUE(FileExists(File("out1.ovu")));
  EXPECT_TRUE(Messages().empty());
}

TEST_F(JobTest, FailedJobDeletesEveryNamedOutputAndItsOverview) {
  // Outputs 1 and 3 exist (1 read-only), 2 was never made, 4 lies beyond the job's count.
  Write("a.wav", "1");
  Write("a.ovu", "1");
  // The overview's name comes from replacing the extension, whatever its case: c.WAV leads to
  // c.ovu.
  Write("c.WAV", "3");
  Write("c.ovu", "3");
  Write("d.wav", "4");
  Write("keep.txt", "k");
  Write(".ovu", "stray");
  ASSERT_TRUE(SetFileAttributesAt(File("a.wav"), kAttrReadOnly));
  // The clean-up goes by this count, not by the names stored, so d.wav survives as output 4. The
  // missing b.wav must not stop it from reaching output 3.
  JobInfo->NumberOfInputFiles = 3;
  SetOutputName(1, File("a.wav"));
  SetOutputName(2, File("b.wav"));
  SetOutputName(3, File("c.WAV"));
  SetOutputName(4, File("d.wav"));
  ASSERT_TRUE(WriteOutputFile());
  EXPECT_EQ(Read("OUTPUT.TXT"), kFailed);
  for (const char* gone : {"a.wav", "a.ovu", "c.WAV", "c.ovu"})
    EXPECT_FALSE(FileExists(File(gone))) << gone;
  for (const char* kept : {"d.wav", "keep.txt", ".ovu"})
    EXPECT_TRUE(FileExists(File(kept))) << kept;
}

TEST_F(JobTest, ReadOnlyOutputTxtIsReplaced) {
  // The old text is longer than the new, so a file that was overwritten without being cut would
  // keep a tail and fail the comparison.
  Write("OUTPUT.TXT", "old contents that are longer than the new ones ...........");
  ASSERT_TRUE(SetFileAttributesAt(File("OUTPUT.TXT"), kAttrReadOnly));
  ASSERT_TRUE(WriteOutputFile());
  EXPECT_EQ(Read("OUTPUT.TXT"), kFailed);
  EXPECT_EQ(GetFileAttributesAt(File("OUTPUT.TXT")) & kAttrReadOnly, 0u);
}

TEST_F(JobTest, OutputTxtThatCannotBeCreatedSaysSoAndDeletesNothing) {
  Write("a.wav", "1");
  SetOutputName(1, File("a.wav"));
  struct Case {
    const char* what;
    std::string jobDir;
  } cases[] = {
      {"folder in the way", JobDir},
      {"missing folder", JobDir + "missing" + PathSeparator()},
  };
  // A folder called OUTPUT.TXT blocks the first case. The second fails because the folder in
  // JobDir does not exist.
  std::filesystem::create_directory(dir_ / "OUTPUT.TXT");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Messages().clear();
    // WriteOutputFile takes its folder from the global JobDir, while File still points into the
    // test folder, so a.wav can be checked in both cases.
    JobDir = c.jobDir;
    EXPECT_FALSE(WriteOutputFile());
    EXPECT_EQ(Messages(), (std::vector<Message>{{"Problem opening file " + c.jobDir + "OUTPUT.TXT",
                                                 "Error"}}));
    EXPECT_TRUE(FileExists(File("a.wav")));
  }
}

TEST_F(JobTest, FailedLoadStillWritesFailureAndDeletesOutputsNamedSoFar) {
  Write("a.wav", "1");
  Write("b.wav", "2");
  // The bad PREVIEW24BIT value on line three stops the read. Output 1 is known by then, but output
  // 2 never reaches the model, so b.wav stays although the count is 2.
  Write("INPUT.TXT", "NUMBEROFINPUTFILES=2\r\nOUTPUT=1=" + File("a.wav") +
                         "\r\nPREVIEW24BIT=MAYBE\r\nOUTPUT=2=" + File("b.wav") + "\r\n");
  EXPECT_FALSE(LoadJob(dir_.string()));
  ASSERT_TRUE(WriteOutputFile());
  EXPECT_EQ(Read("OUTPUT.TXT"), kFailed);
  EXPECT_EQ(GetOutputName(1), File("a.wav"));
  EXPECT_EQ(GetOutputName(2), "");
  EXPECT_TRUE(FileExists(File("b.wav")));
}

// An earlier result goes, read-only or not; a folder of that name is no result and stays.
TEST_F(JobTest, EarlierResultIsRemovedReadOnlyOrNot) {
  const std::string folder = dir_.string();
  EXPECT_TRUE(RemoveEarlierResult(folder)) << "no earlier result";

  Write("OUTPUT.TXT", "Success=TRUE\r\n\r\n; the end!\r\n");
  ASSERT_TRUE(SetFileAttributesAt(File("OUTPUT.TXT"), kAttrReadOnly | kAttrArchive));
  EXPECT_TRUE(RemoveEarlierResult(folder));
  EXPECT_FALSE(FileExists(File("OUTPUT.TXT")));

  // True means that no earlier result is left, which also holds when the name belongs to a folder.
  std::filesystem::create_directory(dir_ / "OUTPUT.TXT");
  EXPECT_TRUE(RemoveEarlierResult(folder));
  EXPECT_TRUE(DirectoryExists(File("OUTPUT.TXT")));
  EXPECT_TRUE(Messages().empty());
}

#ifdef _WIN32
// Held open by another program without leave to delete: it stays, and so do its attributes,
// since a start that gives up must leave the job as it found it.
TEST_F(JobTest, EarlierResultThatCannotBeRemovedStaysAsItWas) {
  Write("OUTPUT.TXT", "Success=TRUE\r\n\r\n; the end!\r\n");
  const std::string path = File("OUTPUT.TXT");
  ASSERT_TRUE(SetFileAttributesAt(path, kAttrReadOnly | kAttrArchive));
  // Sharing for reading but not for deleting makes the removal fail for as long as the handle is
  // open.
  HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                         0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(RemoveEarlierResult(dir_.string()));
  CloseHandle(h);
  EXPECT_EQ(Read("OUTPUT.TXT"), "Success=TRUE\r\n\r\n; the end!\r\n");
  // The read-only flag has to be off for a deletion, so after a failed one it must be set again.
  // The mask leaves out other attributes that the file system may add.
  EXPECT_EQ(GetFileAttributesAt(path) & (kAttrReadOnly | kAttrArchive),
            kAttrReadOnly | kAttrArchive);
  EXPECT_TRUE(Messages().empty());
  SetFileAttributesAt(path, kAttrNormal);
}
#endif
