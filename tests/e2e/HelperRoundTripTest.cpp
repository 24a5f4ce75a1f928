// Programs, banks, the group file and the last group of real third-party plug-ins that run in
// helper processes, worked in the plug-in window as a user does: a chain built through the
// file dialog with its bars moved, its program, bank and group saved, then the program started
// again on the last group, on the group file and on the program and bank loaded into fresh
// slots. Every output and every saved file must equal byte for byte what the same steps give
// with the plug-ins in the program's own process.

#include <windows.h>
#include <commctrl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "QfVstTestPlugins.h"
#include "tests/e2e/ChainJob.h"
#include "tests/e2e/GroupFile.h"
#include "tests/e2e/HelperSupport.h"
#include "tests/e2e/JobRun.h"
#include "tests/e2e/WindowDriver.h"

namespace qf::e2e {
namespace {

constexpr DWORD kStepMs = 15000;
constexpr char kEq[] = "3BandEQ-vst.dll";
constexpr char kReverb[] = "MVerb-vst.dll";

// Where the steps run: which build's program, with which helper beside it, and whether the
// plug-ins are set to run in a helper.
struct TSetup {
  std::string appFolder;
  std::string helper;  // a helper program's path, or ""
  bool of64 = false;   // the DLLs' machine
  bool chooseHelper = false;
};

// What the steps left: the outputs of each run and the files the user saved.
struct TResult {
  std::map<std::string, Bytes> files;
  bool helperSeen = false;
};

std::string Dll(const TSetup& s, const char* file) { return ThirdPartyDll(s.of64, file); }

// Our test gain, whose two programs have names: of this build or of the other.
std::string GainDll(const TSetup& s) {
  if (s.of64 == Is64Bit()) return WindowsPath(QF_VST_PLUGIN_GAIN);
  return WindowsPath(std::string(QF_OTHER_BUILD_APP) + "/../testplugins/vst/qfvst_gain.dll");
}

HWND ProgramCombo(const THostWindowControls& host) {
  return FindWindowExA(host.presetPanel, nullptr, "ComboBox", nullptr);
}

// The item clicked in a list dialog, then Enter.
bool ChooseInList(HWND dialog, const std::string& item) {
  HWND list = FindWindowExA(dialog, nullptr, "ListBox", nullptr);
  const int i = int(SendMessageA(list, LB_FINDSTRINGEXACT, WPARAM(-1), LPARAM(item.c_str())));
  if (!list || i < 0) return false;
  SendMessageA(list, LB_SETCURSEL, WPARAM(i), 0);
  SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(list), LBN_SELCHANGE), LPARAM(list));
  PostMessageA(list, WM_KEYDOWN, VK_RETURN, 1);
  PostMessageA(list, WM_KEYUP, VK_RETURN, 0xC0000001);
  return WaitUntil([&] { return !IsWindow(dialog) || !IsWindowVisible(dialog); }, kStepMs);
}

// The name typed over the suggested one, then Enter.
bool EnterName(HWND dialog, const std::string& name) {
  HWND edit = FindWindowExA(dialog, nullptr, "Edit", nullptr);
  if (!edit) return false;
  SendMessageA(edit, WM_SETTEXT, 0, LPARAM(name.c_str()));
  PostMessageA(edit, WM_KEYDOWN, VK_RETURN, 1);
  PostMessageA(edit, WM_KEYUP, VK_RETURN, 0xC0000001);
  return WaitUntil([&] { return !IsWindow(dialog) || !IsWindowVisible(dialog); }, kStepMs);
}

// The program list of a slot's plug-in as its panel shows it, the current program last.
Bytes ProgramsShown(const THostWindowControls& host, int slot) {
  Click(host.editRadio[slot]);
  WaitUntil([&] { return IsChecked(host.editRadio[slot]); }, kStepMs);
  WaitSettled(host.form);
  std::string text;
  for (const std::string& item : ComboItems(ProgramCombo(host))) text += item + "\n";
  text += "current " + ComboText(ProgramCombo(host));
  return Bytes(text.begin(), text.end());
}

class HelperRoundTrip : public ::testing::Test {
 protected:
  void TearDown() override {
    for (const std::string& p : chosen_) SetHelperChoice(p, false);
  }

  void PrepareFolder(const TSetup& s, TJobFolder& job) {
    if (s.appFolder != ThisAppFolder()) {
      ASSERT_TRUE(CopyFileA((s.appFolder + "Quillfold.exe").c_str(), job.Exe().c_str(), FALSE));
    }
    if (!s.helper.empty()) {
      ASSERT_TRUE(CopyFileA(s.helper.c_str(), job.Path(FileNameOf(s.helper)).c_str(), FALSE));
    }
    job.WriteBytes("IN.WAV", MakeWave(Signal(40000, 3)));
    job.WriteText("INPUT.TXT",
                  Lines({"INPUT=1=" + job.Path("IN.WAV"), "OUTPUT=1=" + job.Path("OUT.WAV")}));
  }
  static std::string FileNameOf(const std::string& path) {
    return path.substr(path.find_last_of("\\/") + 1);
  }

  bool Start(TQuillfoldRun& run, THostWindowControls& host) {
    main_ = run.WaitMainWindowReady();
    return main_ && FindHostControls(run, host);
  }

  // A button of the plug-in window, and the window it opens (one of the captions).
  HWND Press(TQuillfoldRun& run, const THostWindowControls& host, const std::string& button,
             const std::vector<std::string>& opens) {
    EXPECT_TRUE(run.ClickButton(host.form, button)) << button;
    HWND w = nullptr;
    WaitUntil([&] {
      for (const std::string& caption : opens)
        if ((w = WaitTopWindow(run, caption, 1))) return true;
      return false;
    }, kStepMs);
    EXPECT_NE(w, nullptr) << button << " " << run.BoxTexts();
    return w;
  }

  void SaveThrough(TQuillfoldRun& run, const THostWindowControls& host, const std::string& button,
                   const std::string& dialog, const TJobFolder& job, const std::string& file) {
    HWND d = Press(run, host, button, {dialog});
    ASSERT_NE(d, nullptr);
    ASSERT_TRUE(ConfirmFileDialog(d, job.Path(file)));
    ASSERT_TRUE(WaitUntil([&] { return job.Exists(file); }, kStepMs)) << file;
    WaitSettled(host.form);
  }

  void LoadPreset(TQuillfoldRun& run, const THostWindowControls& host, const TJobFolder& job,
                  const std::string& file) {
    HWND d = Press(run, host, "Load Preset", {"Select Preset To Replace", "Select a Preset"});
    ASSERT_NE(d, nullptr);
    if (WindowText(d) == "Select Preset To Replace") {
      HWND list = FindWindowExA(d, nullptr, "ListBox", nullptr);
      ASSERT_NE(list, nullptr);
      SendMessageA(list, LB_SETCURSEL, 0, 0);
      SendMessageA(d, WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(list), LBN_SELCHANGE), LPARAM(list));
      PostMessageA(list, WM_KEYDOWN, VK_RETURN, 1);
      PostMessageA(list, WM_KEYUP, VK_RETURN, 0xC0000001);
      d = WaitTopWindow(run, "Select a Preset", kStepMs);
      ASSERT_NE(d, nullptr);
    }
    ASSERT_TRUE(ConfirmFileDialog(d, job.Path(file)));
    WaitSettled(host.form);
  }

  // The DLL added to the slot through the file dialog, its generic panel shown, and each of
  // its bars moved to a position off the round values.
  void AddAndSet(TQuillfoldRun& run, const THostWindowControls& host, int slot,
                 const std::string& dll, bool moveBars) {
    const std::vector<HWND> before = TrackBars(host.pageControl);
    ASSERT_TRUE(AddVstThroughDialog(run, host.slotCombo[slot], dll, kStepMs)) << run.BoxTexts();
    ASSERT_TRUE(WaitUntil([&] { return ComboText(host.slotCombo[slot]) == "< VST > " + VstName(dll); },
                          kStepMs))
        << ComboText(host.slotCombo[slot]);
    // The whole panel: in a helper it is built slowly, and bars not yet there are never moved.
    ASSERT_FALSE(ShownPanelBars(host, before, kStepMs).empty()) << "no generic panel for " << dll;
    WaitSettled(host.form);
    if (moveBars) MoveBars(host);
  }

  static void MoveBars(const THostWindowControls& host) {
    const std::vector<HWND> bars = TrackBars(host.pageControl);
    for (size_t j = 0; j < bars.size(); ++j) {
      const int top = int(SendMessageA(bars[j], TBM_GETRANGEMAX, 0, 0));
      MoveTrackBar(bars[j], int((37 + 53 * j) % size_t(top - 2)) | 1);
    }
    WaitSettled(host.form);
  }

  void ProcessAndKeep(TQuillfoldRun& run, const TJobFolder& job, TResult& r,
                      const std::string& step) {
    r.helperSeen |= HasProgram(ChildProgramNames(run.ProcessId()), HelperName(true)) ||
                    HasProgram(ChildProgramNames(run.ProcessId()), HelperName(false));
    EXPECT_TRUE(run.BoxTexts().empty()) << step << ": " << run.BoxTexts();
    ASSERT_TRUE(run.ClickButton(main_, "Process"));
    ASSERT_TRUE(run.FinishDismissingAll(60000)) << step << ": " << run.BoxTexts();
    EXPECT_EQ(run.ExitCode(), 0u) << step;
    EXPECT_TRUE(run.Boxes().empty()) << step << ": " << run.BoxTexts();
    EXPECT_EQ(job.ReadText("OUTPUT.TXT").value_or("<none>"), kSuccess) << step;
    r.files[step + " OUT.WAV"] = job.ReadBytes("OUT.WAV").value_or(Bytes{});
    r.files[step + " OUT.ovu"] = job.ReadBytes("OUT.ovu").value_or(Bytes{});
    r.files[step + " last group"] = job.ReadBytes(kLastGroup).value_or(Bytes{});
  }

  // The user's steps, in four runs of the program.
  TResult Steps(const TSetup& s) {
    TResult r;
    const std::string eq = Dll(s, kEq), reverb = Dll(s, kReverb);
    if (s.chooseHelper) {
      for (const std::string& p : {eq, reverb, GainDll(s)}) {
        EXPECT_TRUE(SetHelperChoice(p, true));
        chosen_.push_back(p);
      }
    }
    const std::string gain = GainDll(s);
    TJobFolder built;
    PrepareFolder(s, built);
    {
      SCOPED_TRACE("built in the window");
      TQuillfoldRun run(built);
      THostWindowControls host;
      EXPECT_TRUE(Start(run, host)) << run.BoxTexts();
      AddAndSet(run, host, 0, eq, true);
      SaveThrough(run, host, "Save Preset", "Save a VST Preset", built, "eq.fxp");
      AddAndSet(run, host, 1, reverb, true);
      SaveThrough(run, host, "Save Bank", "Save a VST Preset Bank", built, "reverb.fxb");
      // The gain's second program chosen and its bars moved, then copied into the first
      // under another name, which becomes the current program.
      AddAndSet(run, host, 2, gain, false);
      ChooseComboItem(ProgramCombo(host), 1);
      EXPECT_TRUE(WaitUntil([&] { return ComboText(ProgramCombo(host)) == "002: Half"; }, kStepMs));
      WaitSettled(host.form);
      MoveBars(host);
      HWND rename = Press(run, host, "Rename Pst", {"Select Preset To Rename"});
      EXPECT_TRUE(rename && ChooseInList(rename, "001: Unity"));
      HWND name = WaitTopWindow(run, "Rename VST Preset", kStepMs);
      EXPECT_TRUE(name && EnterName(name, "Copied"));
      WaitSettled(host.form);
      SaveThrough(run, host, "Save Bank", "Save a VST Preset Bank", built, "gain.fxb");
      SaveThrough(run, host, "Save Group", "Save TransGroup Settings As...", built, "chain.tgs");
      r.files["built programs"] = ProgramsShown(host, 2);
      SaveScreenshot(host.form, std::string("helper-roundtrip-") + (s.chooseHelper ? "helper" : "own"));
      ProcessAndKeep(run, built, r, "built");
    }
    for (const char* file : {"eq.fxp", "reverb.fxb", "gain.fxb", "chain.tgs"})
      r.files[file] = built.ReadBytes(file).value_or(Bytes{});
    {
      SCOPED_TRACE("the last group");
      TQuillfoldRun run(built);
      THostWindowControls host;
      EXPECT_TRUE(Start(run, host)) << run.BoxTexts();
      EXPECT_EQ(ComboText(host.slotCombo[0]), "< VST > " + VstName(eq));
      EXPECT_EQ(ComboText(host.slotCombo[1]), "< VST > " + VstName(reverb));
      EXPECT_EQ(ComboText(host.slotCombo[2]), "< VST > " + VstName(gain));
      r.files["last group programs"] = ProgramsShown(host, 2);
      ProcessAndKeep(run, built, r, "last group");
    }
    const Bytes list = built.ReadBytes("VSTPluginList.ini").value_or(Bytes{});
    {
      SCOPED_TRACE("the group file");
      TJobFolder job;
      PrepareFolder(s, job);
      job.WriteBytes("VSTPluginList.ini", list);
      job.WriteBytes("chain.tgs", r.files["chain.tgs"]);
      TQuillfoldRun run(job);
      THostWindowControls host;
      EXPECT_TRUE(Start(run, host)) << run.BoxTexts();
      HWND d = Press(run, host, "Load Group", {"Load TransGroup Settings As..."});
      EXPECT_TRUE(d && ConfirmFileDialog(d, job.Path("chain.tgs")));
      EXPECT_TRUE(WaitUntil([&] { return ComboText(host.slotCombo[1]) == "< VST > " + VstName(reverb); },
                            kStepMs));
      EXPECT_EQ(ComboText(host.slotCombo[0]), "< VST > " + VstName(eq));
      EXPECT_EQ(ComboText(host.slotCombo[2]), "< VST > " + VstName(gain));
      r.files["group file programs"] = ProgramsShown(host, 2);
      ProcessAndKeep(run, job, r, "group file");
    }
    {
      SCOPED_TRACE("the program and the bank");
      TJobFolder job;
      PrepareFolder(s, job);
      job.WriteBytes("eq.fxp", r.files["eq.fxp"]);
      job.WriteBytes("reverb.fxb", r.files["reverb.fxb"]);
      job.WriteBytes("gain.fxb", r.files["gain.fxb"]);
      TQuillfoldRun run(job);
      THostWindowControls host;
      EXPECT_TRUE(Start(run, host)) << run.BoxTexts();
      AddAndSet(run, host, 0, eq, false);
      LoadPreset(run, host, job, "eq.fxp");
      AddAndSet(run, host, 1, reverb, false);
      HWND d = Press(run, host, "Load Bank", {"Select a VST Bank"});
      EXPECT_TRUE(d && ConfirmFileDialog(d, job.Path("reverb.fxb")));
      WaitSettled(host.form);
      AddAndSet(run, host, 2, gain, false);
      d = Press(run, host, "Load Bank", {"Select a VST Bank"});
      EXPECT_TRUE(d && ConfirmFileDialog(d, job.Path("gain.fxb")));
      WaitSettled(host.form);
      r.files["loaded programs"] = ProgramsShown(host, 2);
      ProcessAndKeep(run, job, r, "loaded");
    }
    return r;
  }

  // Every file of the helper's steps equals the in-process one; the chain's output is the
  // same from the window, the last group, the group file and the loaded program and bank.
  static void ExpectSame(const TResult& own, const TResult& helped) {
    EXPECT_FALSE(own.helperSeen) << "the in-process steps started a helper";
    EXPECT_TRUE(helped.helperSeen) << "no helper ran";
    ASSERT_EQ(own.files.size(), helped.files.size());
    for (const auto& [name, bytes] : own.files) {
      SCOPED_TRACE(name);
      EXPECT_FALSE(bytes.empty());
      const auto other = helped.files.find(name);
      ASSERT_NE(other, helped.files.end());
      EXPECT_TRUE(other->second == bytes) << "sizes " << bytes.size() << ", " << other->second.size();
    }
    const std::string programs = "001: Copied\n002: Half\ncurrent 001: Copied";
    EXPECT_TRUE(own.files.at("built programs") == Bytes(programs.begin(), programs.end()))
        << std::string(own.files.at("built programs").begin(), own.files.at("built programs").end());
    const Bytes& out = own.files.at("built OUT.WAV");
    EXPECT_GT(out.size(), 44u);
    EXPECT_FALSE(out == MakeWave(Signal(40000, 3))) << "the chain left the input as it was";
    for (const char* step : {"last group", "group file", "loaded"}) {
      SCOPED_TRACE(step);
      EXPECT_TRUE(own.files.at(std::string(step) + " OUT.WAV") == out);
      EXPECT_TRUE(own.files.at(std::string(step) + " OUT.ovu") == own.files.at("built OUT.ovu"));
    }
  }

  HWND main_ = nullptr;
  std::vector<std::string> chosen_;
};

TEST_F(HelperRoundTrip, ChosenHelpersSaveAndRestoreWhatOurProcessDoes) {
  TSetup own{ThisAppFolder(), "", Is64Bit(), false};
  TSetup helped{ThisAppFolder(), ThisAppFolder() + HelperName(Is64Bit()), Is64Bit(), true};
  const TResult a = Steps(own);
  const TResult b = Steps(helped);
  ExpectSame(a, b);
}

// The other machine's DLLs, which this build runs only in a helper, against the other build
// with them in its own process.
TEST_F(HelperRoundTrip, OtherMachineDllsSaveAndRestoreWhatTheOtherBuildDoes) {
  const std::string other = OtherAppFolder();
  if (other.empty()) GTEST_SKIP() << "the other build is not at " << QF_OTHER_BUILD_APP;
  TSetup own{other, "", !Is64Bit(), false};
  TSetup helped{ThisAppFolder(), other + HelperName(!Is64Bit()), !Is64Bit(), false};
  const TResult a = Steps(own);
  const TResult b = Steps(helped);
  ExpectSame(a, b);
}

// A program chunk larger than the helper's shared section, restored from the last group: its
// program file saved through the window, the output and the last group at the close are those
// of the same run in our process.
TEST_F(HelperRoundTrip, AChunkLargerThanTheSharedSectionRoundTripsAsInOurProcess) {
  const std::string chunky = WindowsPath(QF_VST_PLUGIN_CHUNK);
  struct TChunkRun {
    Bytes out, preset, lastGroup, state;
    bool helperSeen = false;
  };
  auto run = [&](const Bytes& state, bool helped) {
    TChunkRun r;
    TSetup s{ThisAppFolder(), helped ? ThisAppFolder() + HelperName(Is64Bit()) : "", Is64Bit(),
             helped};
    if (helped) {
      EXPECT_TRUE(SetHelperChoice(chunky, true));
      chosen_.push_back(chunky);
    }
    TJobFolder job;
    PrepareFolder(s, job);
    job.WriteText("VSTPluginList.ini", VstName(chunky) + "=" + chunky + "\r\n");
    TGroupFile group;
    group.Slots[0] = {"VST", VstName(chunky), false, state};
    job.WriteBytes(kLastGroup, WriteGroupFile(group));
    {
      TQuillfoldRun quillfold(job);
      THostWindowControls host;
      EXPECT_TRUE(Start(quillfold, host)) << quillfold.BoxTexts();
      r.helperSeen = HasProgram(ChildProgramNames(quillfold.ProcessId()), HelperName(Is64Bit()));
      if (!state.empty()) {
        SaveThrough(quillfold, host, "Save Preset", "Save a VST Preset", job, "chunk.fxp");
      }
      TResult ignored;
      ProcessAndKeep(quillfold, job, ignored, "chunk");
      r.out = ignored.files["chunk OUT.WAV"];
      r.lastGroup = ignored.files["chunk last group"];
    }
    r.preset = job.ReadBytes("chunk.fxp").value_or(Bytes{});
    if (auto saved = ReadGroupFile(r.lastGroup)) r.state = saved->Slots[0].State;
    SetHelperChoice(chunky, false);
    return r;
  };
  // The plug-in's own program record, its chunk replaced by a long one.
  const TChunkRun first = run({}, false);
  ASSERT_GE(first.state.size(), 60u);
  ASSERT_TRUE(std::equal(first.state.begin() + 8, first.state.begin() + 12, "FPCh"));
  std::string chunk = "P:";
  for (int i = 0; chunk.size() < 200000; ++i) chunk += char('a' + (i * 7) % 26);
  Bytes state(first.state.begin(), first.state.begin() + 56);
  auto putBigEndian = [&](size_t at, uint32_t v) {
    for (int b = 0; b < 4; ++b) state[at + size_t(b)] = uint8_t(v >> (24 - 8 * b));
  };
  state.resize(60);
  putBigEndian(4, uint32_t(52 + chunk.size()));
  putBigEndian(56, uint32_t(chunk.size()));
  state.insert(state.end(), chunk.begin(), chunk.end());

  const TChunkRun own = run(state, false), helped = run(state, true);
  EXPECT_FALSE(own.helperSeen);
  EXPECT_TRUE(helped.helperSeen) << "no helper ran";
  // A restored program is renamed "(Edited)"; its chunk comes back as it went in.
  ASSERT_EQ(own.state.size(), state.size());
  EXPECT_TRUE(std::equal(state.begin() + 56, state.end(), own.state.begin() + 56));
  EXPECT_GT(own.preset.size(), chunk.size());
  EXPECT_GT(own.out.size(), 44u);
  EXPECT_TRUE(helped.out == own.out);
  EXPECT_TRUE(helped.preset == own.preset);
  EXPECT_TRUE(helped.lastGroup == own.lastGroup);
}

// The other real effects, restored from the last group with settings off the round values: the
// output and the group saved at the close are our process's, in a helper of this machine and
// of the other.
TEST_F(HelperRoundTrip, TheLastGroupOfEveryRealPluginComesBackAsInOurProcess) {
  struct TRealPlugin {
    const char* file;
    bool instrument;
  };
  const TRealPlugin plugins[] = {{"PingPongPan-vst.dll", false},
                                 {"3BandSplitter-vst.dll", false}};
  const std::string other = OtherAppFolder();
  for (const bool of64 : {Is64Bit(), !Is64Bit()}) {
    if (of64 != Is64Bit() && other.empty()) continue;
    const std::string ownApp = of64 == Is64Bit() ? ThisAppFolder() : other;
    for (const TRealPlugin& p : plugins) {
      const std::string dll = ThirdPartyDll(of64, p.file);
      SCOPED_TRACE(dll);
      auto lastGroup = [&](const Bytes& state, const TSetup& s) {
        if (s.chooseHelper) {
          EXPECT_TRUE(SetHelperChoice(dll, true));
          chosen_.push_back(dll);
        }
        TJobFolder job;
        PrepareFolder(s, job);
        job.WriteText(p.instrument ? "VSTiPluginList.ini" : "VSTPluginList.ini",
                      VstName(dll) + "=" + dll + "\r\n");
        TGroupFile group;
        group.Slots[0] = {p.instrument ? "VSTi" : "VST", VstName(dll), false, state};
        job.WriteBytes(kLastGroup, WriteGroupFile(group));
        TResult r;
        {
          TQuillfoldRun run(job);
          THostWindowControls host;
          EXPECT_TRUE(Start(run, host)) << run.BoxTexts();
          ProcessAndKeep(run, job, r, "run");
        }
        SetHelperChoice(dll, false);
        EXPECT_EQ(r.helperSeen, !s.helper.empty());
        return r;
      };
      const TSetup own{ownApp, "", of64, false};
      const TSetup helped{ThisAppFolder(), ownApp + HelperName(of64), of64, of64 == Is64Bit()};
      // Its own program record, every value moved off the round ones.
      const auto first = ReadGroupFile(lastGroup({}, own).files["run last group"]);
      ASSERT_TRUE(first.has_value());
      Bytes state = first->Slots[0].State;
      ASSERT_GE(state.size(), 56u);
      ASSERT_TRUE(std::equal(state.begin() + 8, state.begin() + 12, "FxCk"));
      for (size_t at = 56, k = 0; at + 4 <= state.size(); at += 4, ++k) {
        const float v = 0.1877f + 0.0613f * float(k % 13);
        uint32_t bits;
        std::memcpy(&bits, &v, 4);
        for (int b = 0; b < 4; ++b) state[at + size_t(b)] = uint8_t(bits >> (24 - 8 * b));
      }
      const TResult a = lastGroup(state, own), b = lastGroup(state, helped);
      for (const char* file : {"run OUT.WAV", "run OUT.ovu", "run last group"}) {
        SCOPED_TRACE(file);
        EXPECT_FALSE(a.files.at(file).empty());
        EXPECT_TRUE(a.files.at(file) == b.files.at(file));
      }
    }
  }
}

}  // namespace
}  // namespace qf::e2e
