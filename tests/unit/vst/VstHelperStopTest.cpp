// A helper that ends between calls, as the plug-in window finds it: a poll notices it without
// a call, the mirrored values stop, and the next block names the plug-in.

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/SettingsTag.h"
#include "tests/unit/vst/VstTestSupport.h"
#include "vst/DVstHelperProxy.h"

namespace qf {
namespace {

class VstHelperStop : public VstHostFixture {
 protected:
  // Takes the choice back even when an ASSERT ends the test early, so a later load of this DLL
  // path runs in its own process again.
  ~VstHelperStop() override { SetVstHelperChosen(QF_VST_PLUGIN_GAIN, false); }
};

TEST_F(VstHelperStop, AHelperEndedBetweenCallsIsFoundByAPollAndItsBlocksNameThePlugin) {
  ASSERT_TRUE(SetVstHelperChosen(QF_VST_PLUGIN_GAIN, true));
  TVstPlugIn& p = Activate(QF_VST_PLUGIN_GAIN);
  TVstHelperProxy* helper = p.Helper();
  ASSERT_NE(helper, nullptr);
  p.SetParameter(0, 0.371f);
  std::vector<float> mirrored;
  helper->MirroredParameters(mirrored);
  ASSERT_EQ(mirrored.size(), 3u);
  EXPECT_EQ(mirrored[0], 0.371f) << "the mirror lags the plug-in";
  EXPECT_TRUE(helper->CheckAlive());

  // Ending the process needs PROCESS_TERMINATE, and the wait below needs SYNCHRONIZE.
  HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, helper->HelperProcessId());
  ASSERT_NE(process, nullptr);
  ASSERT_TRUE(TerminateProcess(process, 9));
  // TerminateProcess returns before the process is gone; without this wait the poll below could
  // still find it running.
  ASSERT_EQ(WaitForSingleObject(process, 5000), WAIT_OBJECT_0);
  CloseHandle(process);

  EXPECT_FALSE(helper->CheckAlive());
  EXPECT_FALSE(helper->Alive());
  EXPECT_EQ(helper->StopReason(), "its helper process ended");
  // The vector still holds the three values read earlier, so finding it empty shows that the call
  // cleared it.
  helper->MirroredParameters(mirrored);
  EXPECT_TRUE(mirrored.empty());
  std::vector<float> l(64, 0.5f), r(64, 0.5f);
  float* io[2] = {l.data(), r.data()};
  try {
    // The failure must come as an exception, since ProcessReplacing has no result to report it by;
    // the text has to contain the DLL path.
    p.ProcessReplacing(io, io, 64);
    ADD_FAILURE() << "a block of a stopped plug-in returned";
  } catch (const EVstError& e) {
    EXPECT_NE(std::string(e.what()).find(QF_VST_PLUGIN_GAIN), std::string::npos) << e.what();
  }
  p.Unload();
}

}  // namespace
}  // namespace qf
