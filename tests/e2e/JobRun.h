#pragma once
// Small steps shared by the e2e tests: start a job, press a button, collect what it said.

#include <gtest/gtest.h>

#include "tests/e2e/Harness.h"

namespace qf::e2e {

inline const std::string kMainCaption = "DirectX Non-Real-Time Processing";
inline const std::string kSuccess = "Success=TRUE\r\n\r\n; the end!\r\n";
inline const std::string kFailure = "Success=FALSE\r\n\r\n; the end!\r\n";

struct TJobResult {
  std::vector<TMessageBox> boxes;  // every message box, in order, start-up ones included
  std::optional<std::string> output;  // OUTPUT.TXT
  bool exited = false;
};

// Starts Quillfold in the job folder, waits for its windows, presses one button of the main
// window and dismisses every message box until the program ends.
inline TJobResult RunJobPressing(const TJobFolder& job, const std::string& button,
                                 DWORD timeoutMs = 60000) {
  TJobResult result;
  TQuillfoldRun run(job);
  EXPECT_TRUE(run.Started());
  HWND main = run.WaitMainWindowReady();
  EXPECT_NE(main, nullptr) << run.BoxTexts();
  if (main) {
    EXPECT_TRUE(run.ClickButton(main, button));
  }
  result.exited = run.FinishDismissingAll(timeoutMs);
  EXPECT_TRUE(result.exited) << "still running; boxes so far:\n" << run.BoxTexts();
  result.boxes = run.Boxes();
  result.output = job.ReadText("OUTPUT.TXT");
  return result;
}

inline std::vector<std::string> Texts(const std::vector<TMessageBox>& boxes) {
  std::vector<std::string> out;
  for (const auto& b : boxes) out.push_back(b.text);
  return out;
}

}  // namespace qf::e2e
