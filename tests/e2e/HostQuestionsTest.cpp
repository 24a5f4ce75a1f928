// A plug-in that asks the host something it does not know on every block, through a whole
// job of several files: the user is shown the question once, the run never waits on another
// box, and the outputs are what the plug-in makes of the inputs.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "QfVstTestPlugins.h"
#include "tests/e2e/ChainJob.h"
#include "tests/e2e/GroupFile.h"
#include "tests/e2e/JobRun.h"

namespace qf::e2e {
namespace {

TEST(HostQuestions, AQuestionAskedOnEveryBlockOfAThreeFileJobIsShownOnce) {
  TJobFolder job;
  job.WriteText("VSTPluginList.ini",
                VstName(QF_VST_PLUGIN_ASKS) + "=" + WindowsPath(QF_VST_PLUGIN_ASKS) + "\r\n");
  TGroupFile group;
  group.Slots[0] = {"VST", VstName(QF_VST_PLUGIN_ASKS), false, {}};
  job.WriteBytes(kLastGroup, WriteGroupFile(group));
  // Three files of three blocks or so each.
  std::vector<std::vector<int32_t>> inputs;
  std::vector<std::string> lines = {"NUMBEROFINPUTFILES=3"};
  for (int f = 1; f <= 3; ++f) {
    inputs.push_back(Signal(9000 + 1000 * f, 20 + f));
    const std::string n = std::to_string(f);
    job.WriteBytes("IN" + n + ".WAV", MakeWave(inputs.back()));
    lines.push_back("INPUT=" + n + "=" + job.Path("IN" + n + ".WAV"));
    lines.push_back("OUTPUT=" + n + "=" + job.Path("OUT" + n + ".WAV"));
  }
  job.WriteText("INPUT.TXT", Lines(lines));

  TJobResult r = RunJobPressing(job, "Process");
  ASSERT_EQ(r.boxes.size(), 1u) << (r.boxes.size() > 1 ? r.boxes[1].text : std::string());
  EXPECT_EQ(r.boxes[0].caption, "Warning");
  EXPECT_EQ(r.boxes[0].text, "Check: 60 - 0 - 0 - 0");
  EXPECT_EQ(r.output.value_or("<none>"), kSuccess);
  for (int f = 1; f <= 3; ++f) {
    SCOPED_TRACE("file " + std::to_string(f));
    std::vector<float> y;
    for (int32_t s : inputs[size_t(f - 1)]) y.push_back(-(float(s) / 32768.0f));
    const TExpectedOutput want = FromFloats(y);
    const std::string n = std::to_string(f);
    EXPECT_TRUE(job.ReadBytes("OUT" + n + ".WAV") == want.wave);
    EXPECT_TRUE(job.ReadBytes("OUT" + n + ".ovu") == want.ovu);
  }
}

}  // namespace
}  // namespace qf::e2e
