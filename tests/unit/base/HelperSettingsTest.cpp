// The per-plug-in helper setting and the record of plug-ins that hung or crashed, in the
// prefix's real registry. Every value a test writes it removes again.
#include "base/HelperSettings.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>

#include "tests/support/SettingsTag.h"

#include <string>
#include <vector>

namespace qf {
namespace {

const std::string kVst = "C:\\Plug-ins\\Settings Test Effect.dll";
const std::string kClsid = "{51F0C0DE-0000-4000-8000-00000000E57A}";

class HelperSettings : public ::testing::Test {
 protected:
  void TearDown() override {
    SetCrashRecording(false);
    for (const std::string& name : {kVst, kClsid}) {
      SetVstHelperChosen(name, false);
      TakePluginTroubles(TPluginTrouble::Hang, [&](const std::string& n) { return n == name; });
      TakePluginTroubles(TPluginTrouble::Crash, [&](const std::string& n) { return n == name; });
    }
    for (REGSAM view : {KEY_WOW64_32KEY, KEY_WOW64_64KEY}) {
      RegDeleteKeyExA(HKEY_LOCAL_MACHINE, ServerKey().c_str(), view, 0);
      RegDeleteKeyExA(HKEY_LOCAL_MACHINE, ClassKey().c_str(), view, 0);
    }
  }
  static std::string ClassKey() { return "Software\\Classes\\CLSID\\" + kClsid; }
  static std::string ServerKey() { return ClassKey() + "\\InprocServer32"; }
  static bool Register(REGSAM view) {
    HKEY key = nullptr;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, ServerKey().c_str(), 0, nullptr, 0,
                        KEY_WRITE | view, nullptr, &key, nullptr) != ERROR_SUCCESS)
      return false;
    RegCloseKey(key);
    return true;
  }
};

// One key holds both kinds: a DLL by its path, a DirectX filter by its class.
TEST_F(HelperSettings, AChoiceIsKeptPerPluginAndClearedWithoutTrace) {
  EXPECT_FALSE(VstHelperChosen(kVst));
  EXPECT_FALSE(DxHelperChosen(kClsid));
  ASSERT_TRUE(SetVstHelperChosen(kVst, true));
  EXPECT_TRUE(VstHelperChosen(kVst));
  EXPECT_FALSE(DxHelperChosen(kClsid));
  ASSERT_TRUE(SetDxHelperChosen(kClsid, true));
  EXPECT_TRUE(DxHelperChosen(kClsid));
  EXPECT_TRUE(DxRunsInHelper(kClsid));
  ASSERT_TRUE(SetVstHelperChosen(kVst, false));
  ASSERT_TRUE(SetDxHelperChosen(kClsid, false));
  EXPECT_TRUE(SetDxHelperChosen(kClsid, false)) << "clearing twice is no error";
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, test::gSettingsTag.HelpersKey(), 0, KEY_READ, &key),
            ERROR_SUCCESS);
  for (const std::string& name : {kVst, kClsid})
    EXPECT_EQ(RegQueryValueExA(key, name.c_str(), nullptr, nullptr, nullptr, nullptr),
              ERROR_FILE_NOT_FOUND)
        << name;
  RegCloseKey(key);
}

// Hangs and crashes are kept apart; each is taken once, and only where the filter accepts it.
TEST_F(HelperSettings, TroublesAreTakenOnceByKind) {
  ASSERT_TRUE(RecordPluginTrouble(TPluginTrouble::Hang, kVst));
  ASSERT_TRUE(RecordPluginTrouble(TPluginTrouble::Crash, kClsid));
  auto none = [](const std::string&) { return false; };
  auto mine = [](const std::string& n) { return n == kVst || n == kClsid; };
  EXPECT_TRUE(TakePluginTroubles(TPluginTrouble::Hang, none).empty());
  EXPECT_EQ(TakePluginTroubles(TPluginTrouble::Hang, mine), std::vector<std::string>{kVst});
  EXPECT_TRUE(TakePluginTroubles(TPluginTrouble::Hang, mine).empty());
  EXPECT_EQ(TakePluginTroubles(TPluginTrouble::Crash, mine), std::vector<std::string>{kClsid});
  EXPECT_TRUE(TakePluginTroubles(TPluginTrouble::Crash, mine).empty());
}

// The library notes every fault it catches; only a program that turned the record on keeps it.
TEST_F(HelperSettings, CrashNotesAreKeptOnlyWhenRecordingIsOn) {
  auto mine = [](const std::string& n) { return n == kVst; };
  NoteCrashedPlugin(kVst);
  EXPECT_TRUE(TakePluginTroubles(TPluginTrouble::Crash, mine).empty());
  SetCrashRecording(true);
  NoteCrashedPlugin(kVst);
  EXPECT_EQ(TakePluginTroubles(TPluginTrouble::Crash, mine), std::vector<std::string>{kVst});
}

// A filter registered in the other registry view only runs in a helper, whatever the choice;
// one registered in ours (too) runs here.
TEST_F(HelperSettings, AFilterRegisteredForTheOtherMachineOnlyRunsInAHelper) {
  const bool wide = sizeof(void*) == 8;
  const REGSAM own = wide ? KEY_WOW64_64KEY : KEY_WOW64_32KEY;
  const REGSAM other = wide ? KEY_WOW64_32KEY : KEY_WOW64_64KEY;
  TPeMachine machine;
  EXPECT_FALSE(DxRegisteredMachine(kClsid, machine));
  EXPECT_FALSE(DxRunsInHelper(kClsid));

  ASSERT_TRUE(Register(other));
  ASSERT_TRUE(DxRegisteredMachine(kClsid, machine));
  EXPECT_NE(machine, ProgramMachine());
  EXPECT_TRUE(DxRunsInHelper(kClsid));

  ASSERT_TRUE(Register(own));
  ASSERT_TRUE(DxRegisteredMachine(kClsid, machine));
  EXPECT_EQ(machine, ProgramMachine());
  EXPECT_FALSE(DxRunsInHelper(kClsid));
}

}  // namespace
}  // namespace qf

#else

TEST(HelperSettings, NothingIsKeptOnPosix) {
  EXPECT_FALSE(qf::SetVstHelperChosen("/usr/lib/vst/x.so", true));
  EXPECT_FALSE(qf::VstHelperChosen("/usr/lib/vst/x.so"));
  EXPECT_FALSE(qf::DxRunsInHelper("{00000000-0000-0000-0000-000000000000}"));
}

#endif
