// The real instrument Kars restored from the last group, whose track takes effects only, with
// its settings off the round values, in our process and in a helper, beside a real effect: the
// group saved at the close is the one restored, byte for byte, and Process gives the same
// output each time.

#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "tests/e2e/ChainJob.h"
#include "tests/e2e/GroupFile.h"
#include "tests/e2e/HelperSupport.h"
#include "tests/e2e/JobRun.h"
#include "tests/e2e/WindowDriver.h"
#include "vst/VstAbi.h"

namespace qf::e2e {
namespace {

constexpr char kKars[] = "Kars-vst.dll";

struct TLastGroupRun {
  Bytes out, lastGroup;
  bool helperSeen = false;
};

class RealPluginLastGroup : public ::testing::Test {
 protected:
  void TearDown() override { SetHelperChoice(dll_, false); }

  // One start on the last group, Process pressed; what the run wrote.
  TLastGroupRun Run(const Bytes& lastGroup, bool helped, bool instrument = true) {
    EXPECT_TRUE(SetHelperChoice(dll_, helped));
    TJobFolder job;
    if (helped) {
      const std::string helper = ThisAppFolder() + HelperName(Is64Bit());
      EXPECT_TRUE(CopyFileA(helper.c_str(), job.Path(HelperName(Is64Bit())).c_str(), FALSE));
    }
    job.WriteBytes("IN.WAV", MakeWave(Signal(40000, 5)));
    job.WriteText("INPUT.TXT",
                  Lines({"INPUT=1=" + job.Path("IN.WAV"), "OUTPUT=1=" + job.Path("OUT.WAV")}));
    job.WriteText(instrument ? "VSTiPluginList.ini" : "VSTPluginList.ini",
                  VstName(dll_) + "=" + dll_ + "\r\n");
    job.WriteBytes(kLastGroup, lastGroup);
    TLastGroupRun r;
    {
      TQuillfoldRun run(job);
      HWND main = run.WaitMainWindowReady();
      EXPECT_NE(main, nullptr) << run.BoxTexts();
      // The non-real-time track's first slot lists effects only: the instrument is not shown.
      THostWindowControls host;
      EXPECT_TRUE(FindHostControls(run, host));
      EXPECT_EQ(ComboText(host.slotCombo[0]), instrument ? "None" : "< VST > " + VstName(dll_));
      SaveScreenshot(host.form, "last-group-" + VstName(dll_) + (helped ? "-helper" : "-own"));
      r.helperSeen = HasProgram(ChildProgramNames(run.ProcessId()), HelperName(Is64Bit()));
      EXPECT_TRUE(run.BoxTexts().empty()) << run.BoxTexts();
      EXPECT_TRUE(run.ClickButton(main, "Process"));
      EXPECT_TRUE(run.FinishDismissingAll(60000)) << run.BoxTexts();
      EXPECT_EQ(run.ExitCode(), 0u);
      EXPECT_TRUE(run.Boxes().empty()) << run.BoxTexts();
      EXPECT_EQ(job.ReadText("OUTPUT.TXT").value_or("<none>"), kSuccess);
    }
    r.out = job.ReadBytes("OUT.WAV").value_or(Bytes{});
    r.lastGroup = job.ReadBytes(kLastGroup).value_or(Bytes{});
    SetHelperChoice(dll_, false);
    return r;
  }

  std::string dll_ = ThirdPartyDll(Is64Bit(), kKars);
};

// A program record of the DLL made by hand, each parameter set off the round values, and the
// program's name as a restored program carries it.
Bytes OffGridProgram(const std::string& dll) {
  HMODULE module = LoadLibraryA(dll.c_str());
  if (!module) return {};
  auto entry = reinterpret_cast<vst::VstEntryProc>(
      reinterpret_cast<void*>(GetProcAddress(module, "VSTPluginMain")));
  vst::AEffect* effect = entry ? entry([](vst::AEffect*, vst::VstInt32 opcode, vst::VstInt32,
                                          vst::VstIntPtr, void*, float) -> vst::VstIntPtr {
    return opcode == vst::audioMasterVersion ? 2400 : 0;
  })
                               : nullptr;
  Bytes state;
  auto put = [&](uint32_t v) {
    for (int b = 0; b < 4; ++b) state.push_back(uint8_t(v >> (24 - 8 * b)));
  };
  if (effect && effect->magic == vst::kEffectMagic && effect->numParams > 0) {
    const std::string tag = "CcnK";
    state.assign(tag.begin(), tag.end());
    put(uint32_t(48 + 4 * effect->numParams));
    for (char c : std::string("FxCk")) state.push_back(uint8_t(c));
    put(1);
    put(uint32_t(effect->uniqueID));
    put(uint32_t(effect->version));
    put(uint32_t(effect->numParams));
    const std::string name = "(Edited)";
    state.insert(state.end(), name.begin(), name.end());
    state.resize(56, 0);
    for (int k = 0; k < effect->numParams; ++k) {
      const float v = 0.2173f + 0.0571f * float(k % 11);
      uint32_t bits;
      std::memcpy(&bits, &v, 4);
      put(bits);
    }
  }
  if (effect) effect->dispatcher(effect, vst::effClose, 0, 0, nullptr, 0.0f);
  FreeLibrary(module);
  return state;
}

// Each entry is written back as it was read: the instrument's with its program or without one,
// which the effect track never opens, and an effect's, which it opens and captures again.
TEST_F(RealPluginLastGroup, ComesBackAsItWasInOurProcessAndInAHelper) {
  struct TCase {
    const char* file;
    bool instrument;
    bool program;
  };
  const TCase cases[] = {
      {kKars, true, true}, {kKars, true, false}, {"PingPongPan-vst.dll", false, true}};
  std::map<std::string, Bytes> outs;
  for (const TCase& c : cases) {
    dll_ = ThirdPartyDll(Is64Bit(), c.file);
    TGroupFile group;
    group.Slots[0] = {c.instrument ? "VSTi" : "VST", VstName(dll_), false,
                      c.program ? OffGridProgram(dll_) : Bytes{}};
    ASSERT_TRUE(!c.program || group.Slots[0].State.size() > 56u) << c.file;
    group.Trim = -1.37;
    group.Pan = 0.213;
    const Bytes restored = WriteGroupFile(group);
    for (const bool helped : {false, true}) {
      SCOPED_TRACE(std::string(c.file) + (c.program ? ", its program" : ", no program") +
                   (helped ? ", in a helper" : ", in our process"));
      const TLastGroupRun r = Run(restored, helped, c.instrument);
      EXPECT_TRUE(r.lastGroup == restored)
          << "sizes " << restored.size() << ", " << r.lastGroup.size();
      EXPECT_GT(r.out.size(), 44u);
      if (!c.instrument) {
        EXPECT_EQ(r.helperSeen, helped);
      }
      const Bytes& out = outs.try_emplace(c.file, r.out).first->second;
      EXPECT_TRUE(r.out == out);
    }
  }
  EXPECT_FALSE(outs["PingPongPan-vst.dll"] == outs[kKars]) << "the effect left the input as it was";
}

}  // namespace
}  // namespace qf::e2e
