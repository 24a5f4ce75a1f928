// DirectX slots whose filter runs in a helper process, driven as the group drives a slot: the
// same bits, states and presets as in our process, the other machine's filters through its
// helper, and faults and hangs that end the helper, not us.
#include <windows.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/HelperSettings.h"
#include "base/Platform.h"
#include "engine/DxHelperProxy.h"
#include "engine/TransformGraph.h"
#include "wire/HelperSection.h"
#include "vst/DVstHelperProxy.h"
#include "forms/Forms.h"
#include "tests/support/SettingsTag.h"
#include "tests/support/WindowShot.h"
#include "tests/unit/engine/EngineTestUtil.h"

namespace qf::test {
namespace {

using testplugins::CLSID_QfTestCrash;
using testplugins::CLSID_QfTestGain;
using testplugins::CLSID_QfTestHang;
using testplugins::CLSID_QfTestNamedGain;
using testplugins::CLSID_QfTestStereoOnly;
using testplugins::CLSID_QfTestSynth;
using testplugins::CLSID_QfTestTwice;

std::vector<uint8_t> GainState(double gain) {
  std::vector<uint8_t> s = {'Q', 'F', 'G', 'N', 0, 0, 0, 0, 0, 0, 0, 0};
  std::memcpy(s.data() + 4, &gain, 8);
  return s;
}

bool SetChoice(const std::string& clsid, bool on) {
  HKEY k = nullptr;
  if (RegCreateKeyExA(HKEY_CURRENT_USER, test::gSettingsTag.HelpersKey(), 0, nullptr, 0,
                      KEY_WRITE, nullptr, &k, nullptr) != ERROR_SUCCESS)
    return false;
  const DWORD one = 1;
  const LONG rc = on ? RegSetValueExA(k, clsid.c_str(), 0, REG_DWORD,
                                      reinterpret_cast<const BYTE*>(&one), sizeof one)
                     : RegDeleteValueA(k, clsid.c_str());
  RegCloseKey(k);
  return rc == ERROR_SUCCESS || (!on && rc == ERROR_FILE_NOT_FOUND);
}

std::string Backslashed(std::string path) {
  for (char& ch : path)
    if (ch == '/') ch = '\\';
  return path;
}

bool ProcessAlive(DWORD pid) {
  HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, pid);
  if (!h) return false;
  const bool alive = WaitForSingleObject(h, 0) == WAIT_TIMEOUT;
  CloseHandle(h);
  return alive;
}

bool WaitProcessGone(DWORD pid, DWORD ms) {
  for (DWORD waited = 0; waited < ms; waited += 20) {
    if (!ProcessAlive(pid)) return true;
    Sleep(20);
  }
  return !ProcessAlive(pid);
}

// A stereo signal without simple values, chunk after chunk.
std::vector<float> Signal(size_t n, int seed) {
  std::vector<float> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = float(std::sin(0.0123 * double(i) + seed) * 0.71);
  return v;
}

class DxHelper : public ::testing::Test {
 protected:
  void Choose(REFCLSID clsid) {
    ASSERT_TRUE(SetChoice(ClsidString(clsid), true));
    chosen_.push_back(ClsidString(clsid));
  }
  void TearDown() override {
    for (const std::string& c : chosen_) SetChoice(c, false);
  }
  static std::unique_ptr<TTransGraph> Open(REFCLSID clsid, int channels, bool instrument = false) {
    return std::make_unique<TTransGraph>(ClsidString(clsid), "Test", FloatFormat(channels, 44100),
                                         instrument, -1, nullptr);
  }
  // Chunks of a group's block through a started slot, each with the rest of the block as room.
  static std::vector<float> Run(TTransGraph& slot, std::vector<float> block, int32_t chunkBytes) {
    slot.Start(0);
    auto* bytes = reinterpret_cast<uint8_t*>(block.data());
    const int32_t total = int32_t(block.size() * 4);
    for (int32_t at = 0; at < total; at += chunkBytes) {
      int32_t chunk = std::min(chunkBytes, total - at);
      EXPECT_EQ(S_OK, slot.ProcessChunk(bytes + at, bytes + at, chunk, total - at));
    }
    slot.Stop();
    return block;
  }
  std::vector<std::string> chosen_;
};

TEST_F(DxHelper, FiltersGiveTheBitsTheyGiveInOurProcess) {
  // The gain with a state off the round values; the stereo-only filter behind a mono slot's
  // channel toggle; the filter that delivers twice what it gets, cut at the room left.
  struct Case {
    const CLSID* clsid;
    int channels;
    int32_t chunk;
  } cases[] = {{&CLSID_QfTestGain, 2, 32768},
               {&CLSID_QfTestStereoOnly, 1, 16384},
               {&CLSID_QfTestTwice, 2, 8192}};
  const auto state = GainState(0.41373);
  for (const Case& c : cases) {
    SCOPED_TRACE(ClsidString(*c.clsid));
    const auto input = Signal(3 * 8192 + 2 * 1000, c.channels);
    auto here = Open(*c.clsid, c.channels);
    ASSERT_TRUE(here->HasPlugin());
    ASSERT_EQ(here->DxHelper(), nullptr);
    if (*c.clsid == CLSID_QfTestGain) here->SetState(&state);
    const auto expected = Run(*here, input, c.chunk);
    here.reset();

    Choose(*c.clsid);
    auto there = Open(*c.clsid, c.channels);
    ASSERT_TRUE(there->HasPlugin());
    ASSERT_NE(there->DxHelper(), nullptr);
    EXPECT_TRUE(ProcessAlive(there->DxHelper()->HelperProcessId()));
    EXPECT_EQ(there->ClassIdString(), ClsidString(*c.clsid));
    if (*c.clsid == CLSID_QfTestGain) there->SetState(&state);
    const auto got = Run(*there, input, c.chunk);
    EXPECT_TRUE(got == expected);
    if (c.channels == 2) {
      EXPECT_FALSE(got == input);  // in mono the swap of sides does not show
    }
    const DWORD pid = there->DxHelper()->HelperProcessId();
    there.reset();
    EXPECT_TRUE(WaitProcessGone(pid, 3000)) << "the helper outlived its slot";
  }
}

TEST_F(DxHelper, StatesPresetsAndBuiltInPresetsCrossAsBytes) {
  Choose(CLSID_QfTestGain);
  auto slot = Open(CLSID_QfTestGain, 2);
  ASSERT_NE(slot->DxHelper(), nullptr);
  // Its state, as the filter saves it there, is what a slot here reads back.
  const auto state = GainState(0.6180339);
  slot->SetState(&state);
  TStateRecord back;
  slot->GetState(back);
  EXPECT_EQ(back, state);

  // Built-in presets are the filter's, selected there.
  EXPECT_EQ(slot->BuiltInPresetNames(), (std::vector<std::string>{"Unity", "Half", "Double"}));
  EXPECT_EQ(S_OK, slot->SelectBuiltInPreset(1));
  slot->GetState(back);
  EXPECT_EQ(back, GainState(0.5));

  // A registry preset saved from the helper's filter loads into a filter here, and back.
  slot->SetState(&state);
  ASSERT_EQ(S_OK, slot->SavePreset("dx helper test"));
  SetChoice(ClsidString(CLSID_QfTestGain), false);
  auto here = Open(CLSID_QfTestGain, 2);
  ASSERT_EQ(here->DxHelper(), nullptr);
  EXPECT_EQ(S_OK, here->LoadPreset("dx helper test"));
  here->GetState(back);
  EXPECT_EQ(back, state);
  EXPECT_EQ(S_OK, here->DeletePreset("dx helper test"));
}

std::vector<uint8_t> NamedGainState(const std::string& name, double gain) {
  std::vector<uint8_t> s(16 + name.size());
  std::memcpy(s.data(), "QFNG", 4);
  const uint32_t n = uint32_t(name.size());
  std::memcpy(s.data() + 4, &n, 4);
  std::memcpy(s.data() + 8, name.data(), name.size());
  std::memcpy(s.data() + 8 + name.size(), &gain, 8);
  return s;
}

TEST_F(DxHelper, StatesOfAnyLengthAndRefusalsCrossAsTheyDoHere) {
  // What a slot here reads back after each state is what the slot in a helper reads back;
  // the last one is larger than the section's data area and crosses in a section of its own.
  auto big = GainState(0.8125);
  big.insert(big.end(), 100000, 0x5A);
  // At the data area's edge: the last that fits, and one byte more (a cut one fails to load).
  const auto fits = NamedGainState(std::string(helper::kDataBytes - 16, 'f'), 0.625);
  const auto over = NamedGainState(std::string(helper::kDataBytes - 15, 'o'), 0.5625);
  struct Case {
    const CLSID* clsid;
    std::vector<uint8_t> state;
    bool taken;
  } cases[] = {{&CLSID_QfTestNamedGain, NamedGainState(std::string(3000, 'n'), 0.3), true},
               {&CLSID_QfTestNamedGain, NamedGainState("nan", std::nan("")), false},
               {&CLSID_QfTestGain, big, true},
               {&CLSID_QfTestNamedGain, fits, true},
               {&CLSID_QfTestNamedGain, over, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.state.size());
    std::vector<TStateRecord> back(2);
    std::vector<HRESULT> applied(2);
    for (int inHelper = 0; inHelper < 2; ++inHelper) {
      if (inHelper)
        Choose(*c.clsid);
      else
        SetChoice(ClsidString(*c.clsid), false);
      auto slot = Open(*c.clsid, 2);
      ASSERT_EQ(slot->DxHelper() != nullptr, inHelper == 1);
      slot->SetState(&c.state);
      applied[inHelper] = slot->LastApplyResult();
      slot->GetState(back[inHelper]);
    }
    EXPECT_EQ(SUCCEEDED(applied[0]), c.taken);
    EXPECT_EQ(applied[1], applied[0]);
    EXPECT_EQ(back[1], back[0]);
    EXPECT_FALSE(back[1].empty());
  }
}

TEST_F(DxHelper, DxiInstrumentHearsItsEventsInTheHelper) {
  Choose(CLSID_QfTestSynth);
  auto slot = Open(CLSID_QfTestSynth, 2, true);
  ASSERT_NE(slot->DxHelper(), nullptr);
  ASSERT_TRUE(slot->IsInstrument());
  slot->Start(110250);
  std::vector<float> block(2 * 4096, 0.0f);
  int32_t bytes = 32768;
  EXPECT_EQ(S_OK, slot->ProcessChunk(block.data(), block.data(), bytes));
  EXPECT_EQ(block[0], 0.0f);
  slot->AddInstrumentEvent(0x7F3C90);  // note on
  EXPECT_EQ(S_OK, slot->ProcessChunk(block.data(), block.data(), bytes));
  EXPECT_EQ(block[0], 0.25f);
  EXPECT_EQ(slot->SourcePosition(), 110250 + 2 * 4096);
  slot->Stop();
}

// Every kind of message an instrument slot takes, system messages among them, reaches the DXi
// in a helper as the same event records it gets in our process.
TEST_F(DxHelper, DxiInstrumentGetsTheSameEventsInTheHelperAsHere) {
  const int32_t messages[] = {0x7F3C90, 0x003C80, 0x4007B1, 0x0005C2, 0x0040D3, 0x7F00E4,
                              0x0000F0, 0x0000F7, 0x0000F8, 0x0000FF, 0x7F7F7F, 0x01020304};
  char folder[MAX_PATH];
  GetTempPathA(MAX_PATH, folder);
  const std::string log = std::string(folder) + "qf_synth_events_" +
                          std::to_string(GetCurrentProcessId()) + ".bin";
  SetEnvironmentVariableA("QF_TEST_SYNTH_EVENTS", log.c_str());
  std::vector<uint8_t> got[2];
  for (int inHelper = 0; inHelper < 2; ++inHelper) {
    SCOPED_TRACE(inHelper ? "in a helper" : "here");
    DeleteFileA(log.c_str());
    if (inHelper) Choose(CLSID_QfTestSynth);
    auto slot = Open(CLSID_QfTestSynth, 2, true);
    ASSERT_EQ(slot->DxHelper() != nullptr, inHelper == 1);
    ASSERT_TRUE(slot->IsInstrument());
    slot->Start(0);
    std::vector<float> block(2 * 4096, 0.0f);
    for (size_t k = 0; k < std::size(messages); ++k) {
      slot->AddInstrumentEvent(messages[k]);
      if (k % 4 == 3) {  // a few to a block
        int32_t bytes = 32768;
        EXPECT_EQ(S_OK, slot->ProcessChunk(block.data(), block.data(), bytes));
      }
    }
    slot->Stop();
    slot.reset();
    HANDLE f = CreateFileA(log.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(f, INVALID_HANDLE_VALUE) << "the synth heard nothing";
    got[inHelper].resize(GetFileSize(f, nullptr));
    DWORD read = 0;
    ReadFile(f, got[inHelper].data(), DWORD(got[inHelper].size()), &read, nullptr);
    CloseHandle(f);
  }
  SetEnvironmentVariableA("QF_TEST_SYNTH_EVENTS", nullptr);
  DeleteFileA(log.c_str());
  ASSERT_EQ(got[0].size(), 8 * std::size(messages));
  for (size_t k = 0; k < std::size(messages); ++k) {
    int32_t record[2];
    std::memcpy(record, got[0].data() + 8 * k, 8);
    EXPECT_EQ(record[0], 0);
    EXPECT_EQ(record[1], messages[k]);
  }
  EXPECT_EQ(got[1], got[0]);
}

TEST_F(DxHelper, AFaultOrAHangEndsTheHelperAndRaisesForTheRun) {
  struct Case {
    const CLSID* clsid;
    const char* reason;
  } cases[] = {{&CLSID_QfTestCrash, "it faulted"}, {&CLSID_QfTestHang, "did not answer"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    Choose(*c.clsid);
    auto slot = Open(*c.clsid, 2);
    ASSERT_NE(slot->DxHelper(), nullptr);
    const DWORD pid = slot->DxHelper()->HelperProcessId();
    slot->Start(0);
    std::vector<float> block = Signal(2 * 4096, 1);
    int32_t bytes = 32768;
    std::string what;
    const DWORD start = GetTickCount();
    try {
      slot->ProcessChunk(block.data(), block.data(), bytes);
    } catch (const EDxHelperStopped& e) {
      what = e.what();
    }
    EXPECT_LT(GetTickCount() - start, 4000u);
    EXPECT_NE(what.find(c.reason), std::string::npos) << what;
    EXPECT_NE(what.find(ClsidString(*c.clsid)), std::string::npos) << what;
    EXPECT_TRUE(WaitProcessGone(pid, 3000));
    EXPECT_FALSE(slot->DxHelper()->Alive());
    EXPECT_THROW(slot->ProcessChunk(block.data(), block.data(), bytes), EDxHelperStopped);
    // Outside the block, a stopped helper answers as an empty slot and never raises.
    TStateRecord state;
    slot->GetState(state);
    EXPECT_TRUE(state.empty());
    slot->Stop();
  }
}

// A stop names what the helper was doing; a helper of another build is named as one, with
// both layout versions.
TEST_F(DxHelper, AStopNamesItsOperationAndAHelperOfAnotherBuildItsVersion) {
  for (const CLSID* clsid : {&CLSID_QfTestHang, &CLSID_QfTestCrash}) {
    Choose(*clsid);
    auto slot = Open(*clsid, 2);
    ASSERT_NE(slot->DxHelper(), nullptr);
    slot->Start(0);
    std::vector<float> block = Signal(2 * 4096, 1);
    int32_t bytes = 32768;
    std::string what;
    try {
      slot->ProcessChunk(block.data(), block.data(), bytes);
    } catch (const EDxHelperStopped& e) {
      what = e.what();
    }
    const TDxHelperProxy* helper = slot->DxHelper();
    EXPECT_EQ(helper->StopOperation(), "a block");
    EXPECT_EQ(helper->StopText(), helper->StopReason() + " during a block");
    EXPECT_NE(what.find("(" + helper->StopText() + "): "), std::string::npos) << what;
    slot->Stop();
  }

  const std::string other = std::to_string(helper::kLayoutVersion + 7);
  SetEnvironmentVariableA("QF_HELPER_LAYOUT_VERSION", other.c_str());
  std::string error;
  auto refused = TDxHelperProxy::Open(ClsidString(CLSID_QfTestGain), "Test", ProgramMachine(),
                                      FloatFormat(2, 44100), false, error);
  SetEnvironmentVariableA("QF_HELPER_LAYOUT_VERSION", nullptr);
  EXPECT_EQ(refused, nullptr);
  EXPECT_EQ(error, "a helper of another build refused the section (its layout version " + other +
                       ", the program's " + std::to_string(helper::kLayoutVersion) + ")");
}

// A helper that breaks a rule of the section (a test build told to) is ended with what it
// did, and Cancel ends a hung one; either way no later block passes.
TEST_F(DxHelper, AHelperThatBreaksARuleOrIsCancelledFailsEveryLaterBlock) {
  struct Case {
    const CLSID* clsid;
    const char* scribble;
    bool cancel;
    const char* reason;
  } cases[] = {
      {&CLSID_QfTestGain, "dx-bytes", false, "it answered a block larger than the room handed in"},
      {&CLSID_QfTestGain, "dx-state-size", false, "it answered more bytes than the data area holds"},
      {&CLSID_QfTestHang, "", true, "the run was cancelled"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    SetEnvironmentVariableA("QF_HELPER_SCRIBBLE", c.scribble);
    Choose(*c.clsid);
    auto slot = Open(*c.clsid, 2);
    SetEnvironmentVariableA("QF_HELPER_SCRIBBLE", nullptr);
    ASSERT_NE(slot->DxHelper(), nullptr);
    slot->Start(0);
    std::vector<float> block = Signal(2 * 4096, 1);
    int32_t bytes = 16384;
    const DWORD pressed = GetTickCount() + 300;
    if (c.cancel) SetHelperWaitCancel([pressed] { return int32_t(GetTickCount() - pressed) >= 0; });
    if (std::strcmp(c.scribble, "dx-state-size") == 0) {
      TStateRecord state;
      slot->GetState(state);
      EXPECT_TRUE(state.empty());
    } else {
      EXPECT_THROW(slot->ProcessChunk(block.data(), block.data(), bytes, 32768), EDxHelperStopped);
    }
    const DWORD heard = GetTickCount() - pressed;
    SetHelperWaitCancel(nullptr);
    if (c.cancel) {
      EXPECT_LT(heard, 1000u);
    }
    EXPECT_FALSE(slot->DxHelper()->Alive());
    EXPECT_EQ(slot->DxHelper()->StopReason(), c.reason);
    bytes = 16384;
    EXPECT_THROW(slot->ProcessChunk(block.data(), block.data(), bytes, 32768), EDxHelperStopped)
        << "a block passed a stopped helper";
    slot->Stop();
  }
}

// Whether the process holds a handle to a helper section whose class text is classId.
bool HoldsSectionOf(HANDLE process, const std::string& classId) {
  for (uintptr_t value = 4; value < 16384; value += 4) {
    HANDLE dup = nullptr;
    if (!DuplicateHandle(process, HANDLE(value), GetCurrentProcess(), &dup, 0, FALSE,
                         DUPLICATE_SAME_ACCESS))
      continue;
    bool found = false;
    if (const auto* s = static_cast<const helper::THelperSection*>(
            MapViewOfFile(dup, FILE_MAP_READ, 0, 0, sizeof(helper::THelperSection)))) {
      found = s->magic == helper::kSectionMagic &&
              classId == std::string(s->dllPath, strnlen(s->dllPath, helper::kPathBytes));
      UnmapViewOfFile(s);
    }
    CloseHandle(dup);
    if (found) return true;
  }
  return false;
}

TEST_F(DxHelper, ALaterHelperHoldsNoHandleOfAnEarlierOnesSection) {
  Choose(CLSID_QfTestGain);
  Choose(CLSID_QfTestNamedGain);
  auto first = Open(CLSID_QfTestGain, 2);
  auto second = Open(CLSID_QfTestNamedGain, 2);
  ASSERT_NE(first->DxHelper(), nullptr);
  ASSERT_NE(second->DxHelper(), nullptr);
  HANDLE a = OpenProcess(PROCESS_DUP_HANDLE, FALSE, first->DxHelper()->HelperProcessId());
  HANDLE b = OpenProcess(PROCESS_DUP_HANDLE, FALSE, second->DxHelper()->HelperProcessId());
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_TRUE(HoldsSectionOf(a, ClsidString(CLSID_QfTestGain))) << "the probe does not see a section";
  EXPECT_FALSE(HoldsSectionOf(b, ClsidString(CLSID_QfTestGain)))
      << "the second helper inherited the first's";
  CloseHandle(a);
  CloseHandle(b);
}

// ---- property pages

struct TFrameSearch {
  DWORD pid;
  HWND found;
};

BOOL CALLBACK FindFrame(HWND w, LPARAM p) {
  auto* s = reinterpret_cast<TFrameSearch*>(p);
  char name[64] = {};
  GetClassNameA(w, name, sizeof name);
  DWORD pid = 0;
  GetWindowThreadProcessId(w, &pid);
  if (pid != s->pid || std::strcmp(name, "QuillfoldHelperPageFrame") != 0) return TRUE;
  s->found = w;
  return FALSE;
}

HWND HelperFrame(DWORD pid) {
  TFrameSearch s{pid, nullptr};
  EnumWindows(FindFrame, reinterpret_cast<LPARAM>(&s));
  return s.found;
}

BOOL CALLBACK FindEdit(HWND w, LPARAM p) {
  char name[64] = {};
  GetClassNameA(w, name, sizeof name);
  if (_stricmp(name, "Edit") != 0) return TRUE;
  *reinterpret_cast<HWND*>(p) = w;
  return FALSE;
}

double GainIn(const TStateRecord& state) {
  double g = -1;
  if (state.size() >= 12 && std::memcmp(state.data(), "QFGN", 4) == 0) std::memcpy(&g, state.data() + 4, 8);
  return g;
}

void Pump(int ms) {
  for (int waited = 0; waited < ms; waited += 20) {
    Application->ProcessMessages();
    Sleep(20);
  }
}

// Under Wine a child window of another process never shows its drawing, so a filter in a
// helper shows its pages in a frame of the helper's, owned by the plug-in window and laid
// over its sheet area; what the user types there reaches the captured state.
TEST_F(DxHelper, PagesOpenInAFrameOfTheHelperOverTheSheetArea) {
  Choose(CLSID_QfTestGain);
  TForm form;
  TPageControl pages(&form);
  form.SetCaption("Pages test");
  form.SetBounds(40, 40, 400, 200);
  pages.SetBounds(8, 8, 360, 140);
  auto slot = Open(CLSID_QfTestGain, 2);
  ASSERT_NE(slot->DxHelper(), nullptr);
  const DWORD pid = slot->DxHelper()->HelperProcessId();
  slot->PrepareEditor(&pages);
  // The page reports 240 x 60, as in our process.
  EXPECT_EQ(slot->EditorWidth, 240);
  EXPECT_EQ(slot->EditorHeight, 60);
  form.Show();
  slot->ShowEditor();
  Pump(300);
  HWND frame = HelperFrame(pid);
  ASSERT_NE(frame, nullptr);
  EXPECT_TRUE(IsWindowVisible(frame));
  EXPECT_EQ(GetWindow(frame, GW_OWNER), form.Handle());
  char caption[64] = {};
  GetWindowTextA(frame, caption, sizeof caption);
  EXPECT_STREQ(caption, "Test");
  // Its client area starts where the sheet area does.
  const TRect d = pages.DisplayRect();
  POINT sheet = {d.Left, d.Top}, client = {0, 0};
  ClientToScreen(pages.Handle(), &sheet);
  ClientToScreen(frame, &client);
  EXPECT_EQ(client.x, sheet.x);
  EXPECT_EQ(client.y, sheet.y);
  HWND edit = nullptr;
  EnumChildWindows(frame, FindEdit, reinterpret_cast<LPARAM>(&edit));
  ASSERT_NE(edit, nullptr);
  SaveWindowShot(frame, "directx-pages-in-helper");

  // The user types a new gain; nothing presses Apply.
  SendMessageA(edit, EM_SETSEL, 0, -1);
  for (char c : std::string("0.25")) SendMessageA(edit, WM_CHAR, WPARAM(c), 1);
  TStateRecord state;
  slot->GetState(state);
  EXPECT_EQ(GainIn(state), 0.25);
  // It follows the window's moves.
  RECT before, after;
  GetWindowRect(frame, &before);
  form.SetBounds(140, 90, 400, 200);
  Pump(300);
  GetWindowRect(frame, &after);
  EXPECT_EQ(after.left - before.left, 100);
  EXPECT_EQ(after.top - before.top, 50);

  // A preset chosen meanwhile shows on the open page.
  ASSERT_EQ(S_OK, slot->SelectBuiltInPreset(2));
  slot->RefreshPages();
  char text[32] = {};
  SendMessageA(edit, WM_GETTEXT, sizeof text, reinterpret_cast<LPARAM>(text));  // another process's
  EXPECT_STREQ(text, "2");
  slot->HideEditor();
  Pump(100);
  EXPECT_EQ(HelperFrame(pid), nullptr);
  slot->GetState(state);
  EXPECT_EQ(GainIn(state), 2.0);
}

// A fresh instance in place of the played one brings its pages back in its own helper, with
// the settings the user typed.
TEST_F(DxHelper, ARenewedSlotShowsItsPagesInItsNewHelper) {
  Choose(CLSID_QfTestGain);
  TForm form;
  TPageControl pages(&form);
  form.SetBounds(40, 40, 400, 200);
  pages.SetBounds(8, 8, 360, 140);
  auto slot = Open(CLSID_QfTestGain, 2);
  ASSERT_NE(slot->DxHelper(), nullptr);
  const DWORD first = slot->DxHelper()->HelperProcessId();
  slot->PrepareEditor(&pages);
  form.Show();
  slot->ShowEditor();
  Pump(300);
  HWND edit = nullptr;
  EnumChildWindows(HelperFrame(first), FindEdit, reinterpret_cast<LPARAM>(&edit));
  ASSERT_NE(edit, nullptr);
  SendMessageA(edit, EM_SETSEL, 0, -1);
  for (char c : std::string("0.25")) SendMessageA(edit, WM_CHAR, WPARAM(c), 1);
  Run(*slot, Signal(2 * 4096, 1), 4096 * 8);
  ASSERT_TRUE(slot->Renew());
  ASSERT_NE(slot->DxHelper(), nullptr);
  const DWORD second = slot->DxHelper()->HelperProcessId();
  EXPECT_NE(second, first);
  Pump(300);
  HWND frame = HelperFrame(second);
  ASSERT_NE(frame, nullptr);
  EXPECT_TRUE(IsWindowVisible(frame));
  edit = nullptr;
  EnumChildWindows(frame, FindEdit, reinterpret_cast<LPARAM>(&edit));
  ASSERT_NE(edit, nullptr);
  char text[32] = {};
  SendMessageA(edit, WM_GETTEXT, sizeof text, reinterpret_cast<LPARAM>(text));
  EXPECT_STREQ(text, "0.25");
  slot->HideEditor();
  Pump(100);
  EXPECT_EQ(HelperFrame(second), nullptr);
}

// ---- the other machine's filter

constexpr REGSAM kOtherView = sizeof(void*) == 8 ? KEY_WOW64_32KEY : KEY_WOW64_64KEY;

// The COM class as a DLL's own registration writes it, in one registry view.
bool RegisterClassIn(REGSAM view, REFCLSID clsid, const std::string& dll) {
  const std::string key = "CLSID\\" + ClsidString(clsid) + "\\InprocServer32";
  HKEY k = nullptr;
  if (RegCreateKeyExA(HKEY_CLASSES_ROOT, key.c_str(), 0, nullptr, 0, KEY_WRITE | view, nullptr, &k,
                      nullptr) != ERROR_SUCCESS)
    return false;
  bool ok = RegSetValueExA(k, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(dll.c_str()),
                           DWORD(dll.size() + 1)) == ERROR_SUCCESS;
  ok = ok && RegSetValueExA(k, "ThreadingModel", 0, REG_SZ, reinterpret_cast<const BYTE*>("Both"),
                            5) == ERROR_SUCCESS;
  RegCloseKey(k);
  return ok;
}

void UnregisterClassIn(REGSAM view, REFCLSID clsid) {
  const std::string key = "CLSID\\" + ClsidString(clsid);
  RegDeleteKeyExA(HKEY_CLASSES_ROOT, (key + "\\InprocServer32").c_str(), view, 0);
  RegDeleteKeyExA(HKEY_CLASSES_ROOT, key.c_str(), view, 0);
}

TEST_F(DxHelper, AFilterOfTheOtherMachineRunsInItsHelper) {
  const std::string otherDll = Backslashed(QF_OTHER_BUILD_ROOT "/testplugins/dshow/qf_ds_gain.dll");
  const std::string otherHelper = Backslashed(QF_OTHER_BUILD_ROOT "/app/") +
                                  (sizeof(void*) == 8 ? "QuillfoldHelper32.exe" : "QuillfoldHelper64.exe");
  if (!FileExists(otherDll) || !FileExists(otherHelper))
    GTEST_SKIP() << "the other build is not at " << QF_OTHER_BUILD_ROOT;
  const std::string besideUs = ExeFolder() + otherHelper.substr(otherHelper.find_last_of("\\/") + 1);
  ASSERT_TRUE(CopyFileA(otherHelper.c_str(), besideUs.c_str(), FALSE));
  // and the DLL of its DirectX side
  const std::string otherDxSide = otherHelper.substr(0, otherHelper.size() - 4) + "Dx.dll";
  const std::string dxSideBesideUs = besideUs.substr(0, besideUs.size() - 4) + "Dx.dll";
  ASSERT_TRUE(CopyFileA(otherDxSide.c_str(), dxSideBesideUs.c_str(), FALSE));
  // Only the other machine's registration: ours is taken away for the test.
  ASSERT_EQ(S_OK, CallServerExport(QF_DS_GAIN_DLL, "DllUnregisterServer"));
  ASSERT_TRUE(RegisterClassIn(kOtherView, CLSID_QfTestGain, otherDll));
  TPeMachine machine;
  EXPECT_TRUE(DxRegisteredMachine(ClsidString(CLSID_QfTestGain), machine));
  EXPECT_NE(machine, ProgramMachine());
  EXPECT_TRUE(DxRunsInHelper(ClsidString(CLSID_QfTestGain)));

  // Our process cannot load it.
  IUnknown* direct = nullptr;
  EXPECT_TRUE(FAILED(CoCreateInstance(CLSID_QfTestGain, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                                      reinterpret_cast<void**>(&direct))));
  if (direct) direct->Release();
  const auto input = Signal(2 * 8192, 3);
  auto slot = Open(CLSID_QfTestGain, 2);
  ASSERT_TRUE(slot->HasPlugin());
  ASSERT_NE(slot->DxHelper(), nullptr);
  const auto state = GainState(0.73);
  slot->SetState(&state);
  const auto got = Run(*slot, input, 32768);
  for (size_t i = 0; i < input.size(); ++i) ASSERT_EQ(got[i], float(input[i] * 0.73)) << i;
  TStateRecord back;
  slot->GetState(back);
  EXPECT_EQ(back, state);
  slot.reset();

  UnregisterClassIn(kOtherView, CLSID_QfTestGain);
  EXPECT_FALSE(DxRegisteredMachine(ClsidString(CLSID_QfTestGain), machine));
  EXPECT_EQ(S_OK, CallServerExport(QF_DS_GAIN_DLL, "DllRegisterServer"));
  EXPECT_TRUE(DxRegisteredMachine(ClsidString(CLSID_QfTestGain), machine));
  EXPECT_EQ(machine, ProgramMachine());
  DeleteFileA(besideUs.c_str());
  DeleteFileA(dxSideBesideUs.c_str());
}

}  // namespace
}  // namespace qf::test
