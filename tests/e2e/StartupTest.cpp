// Start-up and the ways a job ends without processing: a job that cannot be read, Cancel, the
// close box, and a run that dies. Also the main window's layout as the window reports it.

#include <gtest/gtest.h>

#include "tests/e2e/JobRun.h"

namespace qf::e2e {
namespace {

TEST(Startup, MissingInputTxtFailsTheJobAtOnce) {
  TJobFolder job;
  TQuillfoldRun run(job);
  ASSERT_TRUE(run.FinishDismissingAll(60000));
  ASSERT_EQ(run.Boxes().size(), 1u) << run.BoxTexts();
  EXPECT_EQ(run.Boxes()[0].caption, "Error");
  EXPECT_EQ(run.Boxes()[0].text, "Problem interpreting input.txt");
  EXPECT_EQ(job.ReadText("OUTPUT.TXT").value_or("<none>"), kFailure);
}

TEST(Startup, InvalidFieldNamesItsLineThenFailsAndCleansUpEarlierOutputs) {
  TJobFolder job;
  job.WriteBytes("OUT.WAV", {1, 2, 3});
  job.WriteBytes("OUT.ovu", {4});
  job.WriteText("INPUT.TXT", Lines({"; a job", "OUTPUT=1=" + job.Path("OUT.WAV"),
                                    "STARTFRAME=1=abc", "OUTPUT=2=" + job.Path("LATER.WAV")}));
  job.WriteBytes("LATER.WAV", {5});
  TQuillfoldRun run(job);
  ASSERT_TRUE(run.FinishDismissingAll(60000));
  ASSERT_EQ(run.Boxes().size(), 2u) << run.BoxTexts();
  EXPECT_EQ(run.Boxes()[0].caption, "Error");
  EXPECT_EQ(run.Boxes()[0].text,
            "Error in INPUT.TXT file at line 3. Expecting number, but got \"ABC\"");
  EXPECT_EQ(run.Boxes()[1].text, "Problem interpreting input.txt");
  EXPECT_EQ(job.ReadText("OUTPUT.TXT").value_or("<none>"), kFailure);
  EXPECT_FALSE(job.Exists("OUT.WAV"));
  EXPECT_FALSE(job.Exists("OUT.ovu"));
  // Lines after the faulty one were never read, so their output is left alone.
  EXPECT_TRUE(job.Exists("LATER.WAV"));
}

// Cancel and the close box both end the job unprocessed; a stale output of the name is deleted.
TEST(Startup, CancelAndTheCloseBoxEndWithFailure) {
  for (bool closeBox : {false, true}) {
    SCOPED_TRACE(closeBox ? "close box" : "Cancel");
    TJobFolder job;
    job.WriteBytes("IN.WAV", MakeWave(TestSignal(3000, 16)));
    job.WriteBytes("OUT.WAV", {1, 2, 3});
    job.WriteText("INPUT.TXT", Lines({"INPUT=1=" + job.Path("IN.WAV"),
                                      "OUTPUT=1=" + job.Path("OUT.WAV")}));
    TQuillfoldRun run(job);
    HWND main = run.WaitMainWindowReady();
    ASSERT_NE(main, nullptr) << run.BoxTexts();
    if (closeBox) {
      run.CloseWindow(main);
    } else {
      ASSERT_TRUE(run.ClickButton(main, "Cancel"));
    }
    ASSERT_TRUE(run.FinishDismissingAll(30000));
    EXPECT_TRUE(run.Boxes().empty()) << run.BoxTexts();
    EXPECT_EQ(job.ReadText("OUTPUT.TXT").value_or("<none>"), kFailure);
    EXPECT_FALSE(job.Exists("OUT.WAV"));
    EXPECT_TRUE(job.Exists("IN.WAV"));
  }
}

// A success left by an earlier job must not outlive a run that dies before it closes.
TEST(Startup, StaleOutputTxtIsRemovedWhenTheProgramStarts) {
  TJobFolder job;
  job.WriteBytes("IN.WAV", MakeWave(TestSignal(3000, 16)));
  job.WriteText("INPUT.TXT", Lines({"INPUT=1=" + job.Path("IN.WAV"),
                                    "OUTPUT=1=" + job.Path("OUT.WAV")}));
  job.WriteText("OUTPUT.TXT", kSuccess);
  {
    TQuillfoldRun run(job);
    ASSERT_NE(run.WaitMainWindowReady(), nullptr) << run.BoxTexts();
    EXPECT_FALSE(job.Exists("OUTPUT.TXT"));
  }  // the run is killed here
  EXPECT_FALSE(job.Exists("OUTPUT.TXT"));
}

// A fault that nothing catches (here a thread of the program started at address 0) still
// reports failure and deletes the outputs before the process ends, but never an output that
// is a file of the job itself.
TEST(Startup, UncaughtCrashStillWritesFailureAndDeletesTheOutputs) {
  struct TCase {
    const char* what;
    const char* output;
  } cases[] = {
      {"stale output", "OUT.WAV"},
      {"output names the input", "IN.WAV"},
      {"output names INPUT.TXT", "INPUT.TXT"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TJobFolder job;
    const Bytes in = MakeWave(TestSignal(3000, 16));
    job.WriteBytes("IN.WAV", in);
    job.WriteBytes("OUT.WAV", {1, 2, 3});
    const std::string inputTxt =
        Lines({"INPUT=1=" + job.Path("IN.WAV"), "OUTPUT=1=" + job.Path(c.output)});
    job.WriteText("INPUT.TXT", inputTxt);
    TQuillfoldRun run(job);
    ASSERT_NE(run.WaitMainWindowReady(), nullptr) << run.BoxTexts();
    HANDLE thread = CreateRemoteThread(run.Process(), nullptr, 0, nullptr, nullptr, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    CloseHandle(thread);
    ASSERT_TRUE(run.FinishDismissingAll(30000));
    EXPECT_TRUE(run.Boxes().empty()) << run.BoxTexts();
    EXPECT_EQ(job.ReadText("OUTPUT.TXT").value_or("<none>"), kFailure);
    EXPECT_EQ(job.Exists("OUT.WAV"), std::string(c.output) != "OUT.WAV");
    EXPECT_TRUE(job.ReadBytes("IN.WAV") == in);
    EXPECT_EQ(job.ReadText("INPUT.TXT").value_or("<none>"), inputTxt);
  }
}

TEST(Startup, MainWindowLayoutAsTheWindowReportsIt) {
  TJobFolder job;
  job.WriteBytes("IN.WAV", MakeWave(TestSignal(3000, 16)));
  job.WriteText("INPUT.TXT", Lines({"INPUT=1=" + job.Path("IN.WAV"),
                                    "OUTPUT=1=" + job.Path("OUT.WAV")}));
  TQuillfoldRun run(job);
  HWND main = run.WaitMainWindowReady();
  ASSERT_NE(main, nullptr) << run.BoxTexts();

  RECT client, frame;
  GetClientRect(main, &client);
  GetWindowRect(main, &frame);
  EXPECT_EQ(client.right, 385);
  EXPECT_EQ(client.bottom, 93);
  EXPECT_EQ(frame.left, 201);  // still at its place after the first paint
  EXPECT_EQ(frame.top, 185);
  LONG_PTR ex = GetWindowLongPtrA(main, GWL_EXSTYLE);
  EXPECT_TRUE(ex & WS_EX_TOPMOST);
  EXPECT_TRUE(ex & WS_EX_TOOLWINDOW);

  struct TWant {
    std::string caption;
    RECT r;  // left, top, right, bottom
  };
  auto box = [](LONG l, LONG t, LONG w, LONG h) { return RECT{l, t, l + w, t + h}; };
  auto check = [](HWND parent, const std::vector<TWant>& wants) {
    auto controls = ChildControls(parent);
    for (const auto& want : wants) {
      SCOPED_TRACE(want.caption);
      auto it = std::find_if(controls.begin(), controls.end(),
                             [&](const TControlInfo& c) { return c.caption == want.caption; });
      ASSERT_NE(it, controls.end());
      EXPECT_EQ(it->bounds.left, want.r.left);
      EXPECT_EQ(it->bounds.top, want.r.top);
      EXPECT_EQ(it->bounds.right - it->bounds.left, want.r.right - want.r.left);
      EXPECT_EQ(it->bounds.bottom - it->bounds.top, want.r.bottom - want.r.top);
    }
  };
  check(main, {{"Preview", box(8, 6, 57, 19)},
               {"Stop", box(72, 6, 57, 19)},
               {"Cancel", box(256, 6, 57, 19)},
               {"Process", box(320, 6, 57, 19)},
               {"Playback Loc", box(8, 34, 71, 13)}});

  // The scroll bar and the panel have no caption: find them by kind.
  auto controls = ChildControls(main);
  auto scroll = std::find_if(controls.begin(), controls.end(),
                             [](const TControlInfo& c) { return c.className == "ScrollBar"; });
  ASSERT_NE(scroll, controls.end());
  EXPECT_EQ(scroll->bounds.left, 80);
  EXPECT_EQ(scroll->bounds.top, 34);
  EXPECT_EQ(scroll->bounds.right - scroll->bounds.left, 297);
  EXPECT_EQ(scroll->bounds.bottom - scroll->bounds.top, 16);
  SCROLLINFO si{};
  si.cbSize = sizeof(si);
  si.fMask = SIF_RANGE | SIF_PAGE;
  GetScrollInfo(scroll->hwnd, SB_CTL, &si);
  EXPECT_EQ(si.nMin, 0);
  EXPECT_EQ(si.nMax, 1001);

  HWND panel = nullptr;
  for (const auto& c : controls) {
    if (c.bounds.left == 8 && c.bounds.top == 58) panel = c.hwnd;
  }
  ASSERT_NE(panel, nullptr);
  RECT pr;
  GetWindowRect(panel, &pr);
  EXPECT_EQ(pr.right - pr.left, 369);
  EXPECT_EQ(pr.bottom - pr.top, 33);
  std::vector<TWant> scale;
  const char* marks[] = {"-24", "-21", "-18", "-15", "-12", "-9", "-6", "-3"};
  for (int i = 0; i < 8; ++i) scale.push_back({marks[i], box(8 + 36 * i, 3, 25, 13)});
  scale.push_back({"0 VU", box(305, 3, 29, 13)});
  scale.push_back({"CLIP", box(334, 3, 29, 13)});
  check(panel, scale);
}

}  // namespace
}  // namespace qf::e2e
