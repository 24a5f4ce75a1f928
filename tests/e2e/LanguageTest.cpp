// A language library chosen by Language.Ini replaces the texts it holds; the program's own
// English texts show through for the ones it lacks.

#include <gtest/gtest.h>

#include "tests/e2e/JobRun.h"

namespace qf::e2e {
namespace {

TEST(Language, LibraryTextsReplaceCaptionsAndMissingOnesStayEnglish) {
  TJobFolder job;
  ASSERT_TRUE(CopyFileA(WindowsPath(QF_TEST_LANGUAGE_DLL).c_str(), job.Path("KRV2^M.DLL").c_str(),
                        FALSE));
  job.WriteText("Language.Ini", Lines({"language=M"}));
  job.WriteBytes("LONG.WAV", MakeWave(TestSignal(44100 * 600, 16)));
  job.WriteText("INPUT.TXT", Lines({"INPUT=1=" + job.Path("LONG.WAV"),
                                    "OUTPUT=1=" + job.Path("OUT.WAV")}));
  TQuillfoldRun run(job);
  HWND main = run.WaitMainWindowReady();
  ASSERT_NE(main, nullptr) << run.BoxTexts();
  EXPECT_NE(FindChild(main, "Verarbeiten"), nullptr);  // Process, translated
  EXPECT_NE(FindChild(main, "Cancel"), nullptr);       // not in the library
  EXPECT_EQ(FindChild(main, "Process"), nullptr);

  ASSERT_TRUE(run.ClickButton(main, "Verarbeiten"));
  HWND progress = run.WaitWindow("Fortschritt", 30000);
  ASSERT_NE(progress, nullptr);
  // "Processing" is missing from the library: the English text and the input path.
  const std::string label = "Processing " + job.Path("LONG.WAV");
  EXPECT_NE(FindChild(progress, label), nullptr) << label;
  run.ClickButton(progress, "Cancel");
  ASSERT_TRUE(run.FinishDismissingAll(60000));
  EXPECT_EQ(job.ReadText("OUTPUT.TXT").value_or("<none>"), kFailure);
}

}  // namespace
}  // namespace qf::e2e
