// The watchdog of a helper's editor thread: a call that the serving thread waits on is bounded
// by its own limit and never counts as the editor hanging, however long it takes within it; a
// thread that stops taking its messages while nobody waits on it is ended.

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>

#include "helper/HelperEditor.h"
#include "vst/VstAbi.h"

namespace qf::helper {
namespace {

constexpr DWORD kStallMs = THelperEditor::kHangMs + 1500;

bool WaitFor(const THelperEditor& editor, DWORD timeoutMs) {
  const DWORD start = GetTickCount();
  while (!editor.Lost() && GetTickCount() - start < timeoutMs) Sleep(50);
  return editor.Lost();
}

TEST(HelperEditorWatch, AWaitedCallLongerThanTheHangLimitKeepsTheEditorAStallOfItsOwnEndsIt) {
  THelperEditor editor(TEditorMode::Child, nullptr);
  // The plug-in takes longer than the hang limit to answer, within the call's own limit.
  const intptr_t slow = editor.Run(vst::effEditGetRect, nullptr,
                                   [](void*) {
                                     Sleep(kStallMs);
                                     return intptr_t(7);
                                   },
                                   kStallMs + 5000);
  EXPECT_EQ(slow, 7);
  EXPECT_FALSE(editor.Lost()) << "a call the serving thread waited on counted as a hang";
  EXPECT_EQ(editor.Run(vst::effEditGetRect, nullptr, [](void*) { return intptr_t(3); }, 2000), 3);

  // An idle call is handed over without a wait: the thread stalling in it is the editor's hang.
  editor.Run(vst::effEditIdle, nullptr,
             [](void*) {
               Sleep(4 * kStallMs);
               return intptr_t(1);
             },
             0);
  EXPECT_TRUE(WaitFor(editor, kStallMs + 5000)) << "the stalled editor thread was not ended";
  EXPECT_EQ(editor.Run(vst::effEditGetRect, nullptr, [](void*) { return intptr_t(3); }, 2000), 0);
}

}  // namespace
}  // namespace qf::helper
