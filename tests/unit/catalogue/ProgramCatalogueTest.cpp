// The program's catalogue: beside the executable, scanned with the real progress window.
#include "catalogue/FilterMapper2Enum.h"
#include "catalogue/PlugList.h"

#include "base/Platform.h"
#include "CatalogueTestUtil.h"

#include <gtest/gtest.h>

namespace qf {
namespace {

// The hook procedure receives no pointer to the fixture, so it counts into this global. The test
// sets it back to zero before each start it measures.
int gTopLevelWindowsMade = 0;

LRESULT CALLBACK CountTopLevelWindows(int code, WPARAM wParam, LPARAM lParam) {
  if (code == HCBT_CREATEWND) {
    auto* create = reinterpret_cast<CBT_CREATEWNDA*>(lParam);
    // Only windows without WS_CHILD are counted, so controls placed inside a progress window do
    // not raise the number.
    if (!(create->lpcs->style & WS_CHILD)) ++gTopLevelWindowsMade;
  }
  return CallNextHookEx(nullptr, code, wParam, lParam);
}

class ProgramCatalogueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    // The hook covers this thread alone, so only windows created by the test's own thread are
    // seen.
    hook_ = SetWindowsHookExA(WH_CBT, CountTopLevelWindows, nullptr, GetCurrentThreadId());
    ASSERT_NE(hook_, nullptr);
  }
  void TearDown() override {
    UnhookWindowsHookEx(hook_);
    // The catalogue writes its two lists beside the test executable, not into a scratch folder, so
    // they are deleted by hand.
    DeleteFileAt(ExeFolder() + kDXPluginListFile);
    DeleteFileAt(ExeFolder() + kDXiPluginListFile);
    CoUninitialize();
  }
  HHOOK hook_ = nullptr;
};

TEST_F(ProgramCatalogueTest, RescanShowsTheProgressWindowAndAnUnchangedStartShowsNone) {
  gTopLevelWindowsMade = 0;
  auto built = CreatePlugList(kStartRescan);
  EXPECT_GE(gTopLevelWindowsMade, 2) << "searching, then scanning";
  EXPECT_EQ(built->DirectXList()[0], "None=");
  EXPECT_TRUE(FileExists(ExeFolder() + kDXPluginListFile));
  const std::string dx = test::ReadAll(ExeFolder() + kDXPluginListFile);

  // This start reads the files the first one wrote. With the registry unchanged it must open no
  // window and leave the list file byte for byte the same.
  gTopLevelWindowsMade = 0;
  auto again = CreatePlugList(kStartVerify);
  EXPECT_EQ(gTopLevelWindowsMade, 0);
  EXPECT_EQ(again->StartMode(), kStartVerify);
  EXPECT_EQ(test::ReadAll(ExeFolder() + kDXPluginListFile), dx);
}

}  // namespace
}  // namespace qf
