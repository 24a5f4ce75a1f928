// The preset-name dialog and the list dialog in real windows, operated from outside as a user
// would: keys to the focused control, items chosen in the list, message boxes read and
// answered. The DirectX presets go through the gain test filter and the prefix's registry.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/StringList.h"
#include "catalogue/PlugScanner.h"
#include "engine/DS_SimpleDest.h"
#include "engine/DS_SimpleSource.h"
#include "engine/TransformGraph.h"
#include "engine/TransformGroup.h"
#include "forms/Forms.h"
#include "testplugins/dshow/TestPluginIds.h"
#include "tests/support/ComTestSupport.h"
#include "tests/support/WindowShot.h"
#include "ui/LoadDeletePreset.h"
#include "ui/SavePreset.h"

namespace qf::test {
namespace {

using testplugins::CLSID_QfTestGain;

// Runs once around the whole test program, not per test. A test that un-registers the gain filter
// must therefore register it again itself, or later tests would not find it.
class TEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    // COM comes first because the registrations below depend on it. SUCCEEDED is used since
    // S_FALSE, meaning COM was already initialised on this thread, is fine too.
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    ASSERT_EQ(S_OK, RegisterSimpleSourceClass());
    ASSERT_EQ(S_OK, RegisterSimpleDestClass());
    ASSERT_EQ(S_OK, CallServerExport(QF_DS_GAIN_DLL, "DllRegisterServer"));
  }
  void TearDown() override {
    // The registrations are undone while COM is still up, so CoUninitialize has to stay last.
    CallServerExport(QF_DS_GAIN_DLL, "DllUnregisterServer");
    RevokeSimpleSourceClass();
    RevokeSimpleDestClass();
    CoUninitialize();
  }
};
// The initialiser runs before main, early enough for the test run to pick the environment up.
// GoogleTest owns the object and deletes it.
const auto* const gEnvironment = ::testing::AddGlobalTestEnvironment(new TEnvironment);

// Returns at most 511 characters, and an empty string for a window without text.
std::string TextOf(HWND w) {
  char s[512] = {};
  GetWindowTextA(w, s, sizeof s);
  return s;
}

std::string ClassOf(HWND w) {
  char s[64] = {};
  GetClassNameA(w, s, sizeof s);
  return s;
}

// ---- a script of steps, each run once a window of its caption is shown and enabled

struct TStep {
  // Compared as a whole, so a step for "Load Preset" does not fire on "Load Preset Error".
  std::string caption;
  // Runs in the timer callback, inside the modal loop of the dialog under test, and gets the
  // window that was found.
  std::function<void(HWND)> act;
};
// Global because a timer callback receives no pointer of the caller's.
std::deque<TStep> gSteps;

struct TFind {
  const std::string* caption;
  HWND found;
};

// The enabled check passes over a dialog that is disabled behind its own message box. Returning
// FALSE ends the enumeration at the first match.
BOOL CALLBACK MatchShown(HWND w, LPARAM p) {
  auto* f = reinterpret_cast<TFind*>(p);
  if (IsWindowVisible(w) && IsWindowEnabled(w) && TextOf(w) == *f->caption) {
    f->found = w;
    return FALSE;
  }
  return TRUE;
}

// Runs at most one step per tick. While the front step's window is not there, the step stays
// queued and the next tick looks again, so steps run strictly in order.
void CALLBACK Drive(HWND, UINT, UINT_PTR, DWORD) {
  if (gSteps.empty()) return;
  TFind f{&gSteps.front().caption, nullptr};
  EnumThreadWindows(GetCurrentThreadId(), MatchShown, reinterpret_cast<LPARAM>(&f));
  if (!f.found) return;
  // Copied and removed before it runs: if the action lets messages through, a nested tick then
  // sees the following step instead of repeating this one.
  TStep step = gSteps.front();
  gSteps.pop_front();
  step.act(f.found);
}

// Must be created before the dialog is opened, since the modal call blocks until a step closes the
// dialog. Only one script can be active at a time because the queue is shared.
class TScript {
 public:
  explicit TScript(std::vector<TStep> steps) {
    gSteps.assign(steps.begin(), steps.end());
    // A timer without a window is delivered by whichever message loop this thread is running, here
    // the dialog's. Windows picks the id, which is kept for KillTimer.
    timer_ = SetTimer(nullptr, 0, 30, Drive);
  }
  ~TScript() {
    KillTimer(nullptr, timer_);
    // The message is only evaluated when the check fails, so front() is not called on an empty
    // queue.
    EXPECT_TRUE(gSteps.empty()) << "a step never found its window: " << gSteps.front().caption;
    // Keeps leftover steps from running in the next test's script.
    gSteps.clear();
  }

 private:
  UINT_PTR timer_;
};

struct TChild {
  const char* className;
  HWND found;
};
BOOL CALLBACK MatchChild(HWND w, LPARAM p) {
  auto* f = reinterpret_cast<TChild*>(p);
  if (ClassOf(w) != f->className) return TRUE;
  f->found = w;
  return FALSE;
}
// Returns the first match among the descendants, or null if there is none. Where a dialog has
// several controls of one class, only the first is reachable this way.
HWND Child(HWND parent, const char* className) {
  TChild f{className, nullptr};
  EnumChildWindows(parent, MatchChild, reinterpret_cast<LPARAM>(&f));
  return f.found;
}

// A key as the user presses it: to the focused control.
void Press(WPARAM key) {
  // GetFocus sees only this thread's focus, which works because the steps run on the dialog's own
  // thread. The keys are posted, not sent, so they pass through the modal loop, where Enter and
  // Esc get their dialog meaning.
  HWND focus = GetFocus();
  PostMessageA(focus, WM_KEYDOWN, key, 1);
  // The two top bits say that the key was down before and is now being released.
  PostMessageA(focus, WM_KEYUP, key, 0xC0000001);
}

void TypeInto(HWND edit, const std::string& text) {
  // Selecting everything first makes the first typed character replace the suggested text.
  SendMessageA(edit, EM_SETSEL, 0, -1);
  // Sent rather than posted, so the text is complete before a key posted afterwards is handled.
  // The unsigned cast keeps characters above 127 from turning into negative codes.
  for (char c : text) SendMessageA(edit, WM_CHAR, WPARAM(static_cast<unsigned char>(c)), 1);
}

// Chooses item i as a click would, with the notification to the parent.
void ChooseItem(HWND list, int i) {
  // LB_SETCURSEL does not notify the parent, so the selection-change message is sent by hand.
  // Without it the dialog would not hear of the choice.
  SendMessageA(list, LB_SETCURSEL, WPARAM(i), 0);
  SendMessageA(GetParent(list), WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(list), LBN_SELCHANGE),
               LPARAM(list));
}

std::vector<std::string> Items(HWND list) {
  std::vector<std::string> items;
  const int n = int(SendMessageA(list, LB_GETCOUNT, 0, 0));
  for (int i = 0; i < n; ++i) {
    char s[512] = {};
    SendMessageA(list, LB_GETTEXT, WPARAM(i), LPARAM(s));
    items.push_back(s);
  }
  return items;
}

// What the list dialog showed when it came up.
struct TSeen {
  std::string button;
  std::vector<std::string> items;
  // Differs from -1, which the list box reports for no selection, so a step that did not run can
  // be told from an empty selection.
  int selected = -2;
  bool listFocused = false;
};

// Must be called before the step changes anything, since it records the selection and focus of
// that moment.
TSeen Look(HWND dlg) {
  TSeen s;
  HWND list = Child(dlg, "ListBox");
  s.items = Items(list);
  s.selected = int(SendMessageA(list, LB_GETCURSEL, 0, 0));
  s.listFocused = GetFocus() == list;
  for (HWND b = FindWindowExA(dlg, nullptr, "Button", nullptr); b;
       b = FindWindowExA(dlg, b, "Button", nullptr))
    if ((GetWindowLongA(b, GWL_STYLE) & 0xF) == BS_DEFPUSHBUTTON) s.button = TextOf(b);
  return s;
}

// A message box: its text kept, then answered.
std::function<void(HWND)> Answer(std::string* text, int button) {
  // The pointer is copied into the step, so the string must outlive the script. Null means the
  // text is of no interest.
  return [text, button](HWND box) {
    if (text) *text = TextOf(GetDlgItem(box, 0xFFFF));
    // Posting the button's id closes the box as a click on that button would, after this step has
    // returned.
    PostMessageA(box, WM_COMMAND, WPARAM(button), 0);
  };
}

// ---- the preset-name dialog

TEST(SavePresetDialog, EnterTakesTheTypedNameAndEscCancels) {
  const struct {
    const char* name;
    WPARAM key;
    bool ok;
  } cases[] = {{"Enter", VK_RETURN, true}, {"Esc", VK_ESCAPE, false}};
  for (const auto& c : cases) {
    std::string suggested, label;
    TScript script({{"Rename VST Preset", [&](HWND dlg) {
                       HWND edit = Child(dlg, "Edit");
                       suggested = TextOf(edit);
                       label = TextOf(Child(dlg, "Static"));
                       EXPECT_EQ(GetFocus(), edit);
                       TypeInto(edit, "Loud");
                       Sleep(100);
                       SaveWindowShot(dlg, "save-preset-dialog");
                       Press(c.key);
                     }}});
    std::string name = "unchanged";
    // Blocks until the script's key closes the dialog. On Esc the name passed in keeps its old
    // value, and the suggestion shown does not come from it.
    EXPECT_EQ(AskPresetName(nullptr, "Rename VST Preset", name), c.ok) << c.name;
    EXPECT_EQ(name, c.ok ? "Loud" : "unchanged") << c.name;
    EXPECT_EQ(suggested, "Untitled Preset");
    EXPECT_EQ(label, "New Preset Name");
  }
}

TEST(SavePresetDialog, ItsButtonsAreSavePresetAndCancel) {
  TSavePresetDlg dlg(nullptr);
  EXPECT_EQ(dlg.Caption(), "Save Preset");
  EXPECT_EQ(dlg.OKBtn.Caption(), "Save Preset");
  EXPECT_EQ(dlg.CancelBtn.Caption(), "Cancel");
  // The dialog and its button share the caption "Save Preset", but the search enumerates only
  // top-level windows, so the step gets the dialog. The click is posted so that it is handled
  // after the step returns.
  TScript script({{"Save Preset", [&](HWND) { PostMessageA(dlg.CancelBtn.Handle(), BM_CLICK, 0, 0); }}});
  EXPECT_EQ(dlg.ShowModal(), mrCancel);
}

// ---- the list dialog over plain lists: modes 4, 5 and 6

TEST(PresetListDialog, SelectAndRemoveModesShowTheirTextsAndAnswerEnterEscAndDoubleClick) {
  // The list opens on index 2, the value passed as current program, so Enter alone answers 2. Esc
  // answers -1 in either kind of list.
  const std::vector<std::string> programs = {"001: Init", "002: Warm", "003: Bright"};
  TStringList vst, vsti;
  // Each line is a name, "=" and a path; the dialog shows only the name.
  vst.Add("Echo=C:\\vst\\echo.dll");
  vsti.Add("Synth=C:\\vst\\synth.dll");
  enum class TDo { Enter, Esc, DoubleClickSecond, ChooseLastEnter };
  const struct {
    TPresetListMode mode;
    const char* caption;
    const char* button;
    TDo action;
    int expected;
  } cases[] = {
      {TPresetListMode::Replace, "Select Preset To Replace", "Select", TDo::Enter, 2},
      {TPresetListMode::Replace, "Select Preset To Replace", "Select", TDo::Esc, -1},
      {TPresetListMode::Rename, "Select Preset To Rename", "Select", TDo::DoubleClickSecond, 1},
      {TPresetListMode::Rename, "Select Preset To Rename", "Select", TDo::ChooseLastEnter, 2},
      {TPresetListMode::Remove, "Select Plugin To Remove From List", "Remove", TDo::ChooseLastEnter, 1},
      {TPresetListMode::Remove, "Select Plugin To Remove From List", "Remove", TDo::Esc, -1},
  };
  for (const auto& c : cases) {
    const bool remove = c.mode == TPresetListMode::Remove;
    TSeen seen;
    TScript script({{c.caption, [&](HWND dlg) {
                       seen = Look(dlg);
                       HWND list = Child(dlg, "ListBox");
                       switch (c.action) {
                         case TDo::Enter: Press(VK_RETURN); break;
                         case TDo::Esc: Press(VK_ESCAPE); break;
                         case TDo::DoubleClickSecond:
                           // A real double click selects the item first, so the choice is made
                           // before the double-click notification is posted.
                           ChooseItem(list, 1);
                           PostMessageA(dlg, WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(list), LBN_DBLCLK),
                                        LPARAM(list));
                           break;
                         case TDo::ChooseLastEnter:
                           ChooseItem(list, int(SendMessageA(list, LB_GETCOUNT, 0, 0)) - 1);
                           Press(VK_RETURN);
                           break;
                       }
                     }}});
    TLoadDeletePresetForm form(nullptr);
    // The remove list shows the VST effects followed by the synths and answers with an index into
    // both together: "Synth" is item 0 of its own list but answers 1 here, after the one effect.
    const int chosen = remove ? form.RunRemoveVstPlugin(vst, vsti)
                              : form.RunSelectVstProgram(c.mode, programs, 2);
    EXPECT_EQ(chosen, c.expected) << c.caption;
    EXPECT_EQ(seen.button, c.button) << c.caption;
    EXPECT_TRUE(seen.listFocused) << c.caption;
    EXPECT_EQ(seen.selected, remove ? 0 : 2) << c.caption;
    EXPECT_EQ(seen.items, remove ? (std::vector<std::string>{"Echo", "Synth"}) : programs);
  }
}

TEST(PresetListDialog, AnEmptyListAnswersMinusOne) {
  // Enter accepts, but with nothing to select the answer is -1, the same as for a cancel.
  TScript script({{"Select Preset To Rename", [](HWND) { Press(VK_RETURN); }}});
  TLoadDeletePresetForm form(nullptr);
  EXPECT_EQ(form.RunSelectVstProgram(TPresetListMode::Rename, {}, 0), -1);
}

// ---- DirectX presets: modes 1 and 2

std::string KeyOf(REFCLSID clsid) { return "software\\DirectShow\\Presets\\" + ClsidString(clsid); }

// The filter's state is 12 bytes: a four-letter tag and then the gain as a double. It is copied
// with memcpy because offset 4 is not aligned for a double.
std::vector<uint8_t> GainState(double gain) {
  std::vector<uint8_t> s = {'Q', 'F', 'G', 'N'};
  s.resize(12);
  std::memcpy(s.data() + 4, &gain, 8);
  return s;
}

// Writes the preset where the dialogs look for it, under the current user's key for this filter. A
// preset of the same name is overwritten.
void PutPreset(const std::string& name, const std::vector<uint8_t>& bytes) {
  HKEY key = nullptr;
  ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_CURRENT_USER, KeyOf(CLSID_QfTestGain).c_str(), 0,
                                           nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr));
  RegSetValueExA(key, name.c_str(), 0, REG_BINARY, bytes.data(), DWORD(bytes.size()));
  RegCloseKey(key);
}

// A live gain filter in a slot, with the registry key of its presets emptied before and after each
// test, so that the lists hold only what the test put there.
class DirectXPresetDialogs : public ::testing::Test {
 protected:
  void SetUp() override {
    // The result is ignored because the key need not exist.
    RegDeleteKeyA(HKEY_CURRENT_USER, KeyOf(CLSID_QfTestGain).c_str());
    slot = std::make_unique<TTransGraph>(ClsidString(CLSID_QfTestGain), "QF Test Gain",
                                         Format(), false, -1, nullptr);
    ASSERT_TRUE(slot->HasPlugin());
  }
  void TearDown() override {
    // The slot lets go of the filter before its presets are removed.
    slot.reset();
    RegDeleteKeyA(HKEY_CURRENT_USER, KeyOf(CLSID_QfTestGain).c_str());
  }
  static WAVEFORMATEX Format() {
    WAVEFORMATEX wf = {};
    wf.wFormatTag = WAVE_FORMAT_IEEE_FLOAT;
    wf.nChannels = 2;
    wf.nSamplesPerSec = 44100;
    wf.wBitsPerSample = 32;
    // Two channels of 4 bytes make 8 bytes per frame, and 44100 frames make 352800 bytes per
    // second.
    wf.nBlockAlign = 8;
    wf.nAvgBytesPerSec = 8 * 44100;
    return wf;
  }
  // Asks the filter itself, so a test sees what really arrived there and not what the dialog
  // reported. It returns -1 if the interface is not available, and releases the reference that
  // QueryInterface added.
  double Gain() {
    testplugins::IQfTestGain* g = nullptr;
    double gain = -1;
    if (SUCCEEDED(slot->Plugin()->QueryInterface(testplugins::IID_IQfTestGain,
                                                 reinterpret_cast<void**>(&g)))) {
      g->GetGain(&gain);
      g->Release();
    }
    return gain;
  }
  // Runs the load dialog and chooses the item of that text with Enter.
  bool LoadChoosing(const std::string& item, TSeen* seen = nullptr, std::string* message = nullptr) {
    // Captures by copy, so the step keeps its own item text; seen and message remain pointers to
    // the caller's variables.
    std::vector<TStep> steps = {{"Load Preset", [=](HWND dlg) {
                                   if (seen) *seen = Look(dlg);
                                   HWND list = Child(dlg, "ListBox");
                                   // Searching from -1 covers the list from its first item. If the
                                   // text is not found, the result -1 clears the selection and
                                   // Enter has nothing to load.
                                   ChooseItem(list, int(SendMessageA(list, LB_FINDSTRINGEXACT, WPARAM(-1),
                                                                     LPARAM(item.c_str()))));
                                   Sleep(100);
                                   SaveWindowShot(dlg, "load-preset-dialog");
                                   Press(VK_RETURN);
                                 }}};
    // Added only when the caller expects a refusal, because an unused step would fail the script.
    if (message) steps.push_back({"Load Preset Error", Answer(message, IDOK)});
    TScript script(steps);
    TLoadDeletePresetForm form(nullptr);
    return form.RunLoadPreset(slot.get());
  }
  std::unique_ptr<TTransGraph> slot;
};

TEST_F(DirectXPresetDialogs, LoadListsRegistryThenBuiltInPresetsAndLoadsTheChosenOne) {
  PutPreset("Loud", GainState(2.0));
  TSeen seen;
  EXPECT_TRUE(LoadChoosing("Half", &seen));
  // The registry preset comes first, followed by the three the filter brings along.
  EXPECT_EQ(seen.items, (std::vector<std::string>{"Loud", "Unity", "Half", "Double"}));
  EXPECT_EQ(seen.button, "Load Preset");
  EXPECT_EQ(seen.selected, 0);
  EXPECT_EQ(Gain(), 0.5);
  // Loading a built-in preset does not store it in the registry.
  EXPECT_EQ(slot->RegistryPresetNames(), std::vector<std::string>{"Loud"});

  EXPECT_TRUE(LoadChoosing("Loud"));
  EXPECT_EQ(Gain(), 2.0);
}

TEST_F(DirectXPresetDialogs, ARefusedPresetSaysSoAndChangesNothing) {
  // The tag is right but only two of the eight gain bytes follow, so the filter refuses the state.
  PutPreset("Broken", std::vector<uint8_t>{'Q', 'F', 'G', 'N', 1, 2});
  std::string message;
  EXPECT_FALSE(LoadChoosing("Broken", nullptr, &message));
  EXPECT_EQ(message, "The Preset \"Broken\" does not fit this plugin (or is corrupted), so nothing was loaded.");
  // 1.0 is the gain the filter started with.
  EXPECT_EQ(Gain(), 1.0);
}

TEST_F(DirectXPresetDialogs, DeleteListsOnlyRegistryPresetsAndDeletesTheChosenOne) {
  // Without registry presets the list is empty and nothing is deleted.
  TSeen seen;
  {
    TScript script({{"Delete Preset", [&](HWND dlg) {
                       seen = Look(dlg);
                       Press(VK_RETURN);
                     }}});
    TLoadDeletePresetForm form(nullptr);
    EXPECT_FALSE(form.RunDeletePreset(slot.get()));
  }
  // The filter's built-in presets are not offered here, as they are not in the registry.
  EXPECT_TRUE(seen.items.empty());
  EXPECT_EQ(seen.button, "Delete Preset");

  PutPreset("Loud", GainState(2.0));
  PutPreset("Soft", GainState(0.5));
  {
    TScript script({{"Delete Preset", [&](HWND dlg) {
                       seen = Look(dlg);
                       // Chooses the second entry, whichever preset that is.
                       ChooseItem(Child(dlg, "ListBox"), 1);
                       Press(VK_RETURN);
                     }}});
    TLoadDeletePresetForm form(nullptr);
    EXPECT_TRUE(form.RunDeletePreset(slot.get()));
  }
  EXPECT_EQ(seen.items.size(), 2u);
  // The test does not rely on the order of the two names: it takes the remaining one from what the
  // list showed.
  const std::string kept = seen.items[0];
  EXPECT_EQ(slot->RegistryPresetNames(), std::vector<std::string>{kept});
  {
    TScript script({{"Delete Preset", [](HWND) { Press(VK_ESCAPE); }}});
    TLoadDeletePresetForm form(nullptr);
    EXPECT_FALSE(form.RunDeletePreset(slot.get()));
  }
  EXPECT_EQ(slot->RegistryPresetNames(), std::vector<std::string>{kept});
}

// ---- un-register: mode 3, on a scanner that lists the gain filter

class TListedScanner : public IPlugScanner {
 public:
  // Builds a line of the form name, "=", class id. A name may hold "=" itself, which a later test
  // uses.
  explicit TListedScanner(const std::string& name = "QF Test Gain")
      : line_(name + "=" + ClsidString(CLSID_QfTestGain)) {}
  void SetShowProgress(bool) override {}
  // Un-registering has to offer excluded filters as well, so a scan that honours the exclusion
  // list fails the test.
  void Scan(bool useExclusionList) override { EXPECT_FALSE(useExclusionList); }
  int CandidateCount() const override { return 1; }
  int DirectXCount() const override { return 1; }
  const std::string& DirectXLine(int) const override { return line_; }
  int DXiCount() const override { return 0; }
  // Has to return a reference to something, although the count of 0 leaves no valid index.
  const std::string& DXiLine(int) const override { return line_; }

 private:
  std::string line_;
};

// Looks for the entry COM uses to find the filter's DLL. A failure to open it counts as not
// registered.
bool GainServerRegistered() {
  std::string key = "CLSID\\" + ClsidString(CLSID_QfTestGain) + "\\InprocServer32";
  HKEY k = nullptr;
  if (RegOpenKeyExA(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return false;
  RegCloseKey(k);
  return true;
}

TEST(UnregisterDialog, AsksFirstAndUnregistersTheChosenFilter) {
  // Ignores the three options and hands over a scanner that has already scanned.
  const TPlugScannerFactory factory = [](bool, bool, bool) {
    auto s = std::make_unique<TListedScanner>();
    s->Scan(false);
    return std::unique_ptr<IPlugScanner>(std::move(s));
  };
  const struct {
    int answer;
    bool unregistered;
  } cases[] = {{IDCANCEL, false}, {IDOK, true}};
  for (const auto& c : cases) {
    std::string question, success;
    TSeen seen;
    std::vector<TStep> steps = {{"Un-Register DX Plugin", [&](HWND dlg) {
                                   seen = Look(dlg);
                                   Press(VK_RETURN);
                                 }},
                                {"Confirm", Answer(&question, c.answer)}};
    // The box only follows a confirmed removal; after Cancel this step would find no window and
    // fail the script.
    if (c.unregistered) steps.push_back({"Success", Answer(&success, IDOK)});
    {
      // The inner block ends the script before the checks, so a step left over is reported first.
      TScript script(steps);
      TLoadDeletePresetForm form(nullptr);
      EXPECT_EQ(form.RunUnregister(factory), c.unregistered);
    }
    EXPECT_EQ(seen.items, std::vector<std::string>{"QF Test Gain"});
    EXPECT_EQ(seen.button, "Un-Register");
    EXPECT_EQ(question, "Are you sure you want to Un-Register \"QF Test Gain\"?");
    EXPECT_EQ(GainServerRegistered(), !c.unregistered);
    if (c.unregistered) {
      EXPECT_EQ(success, "Plugin was successfully Un-Registered.");
    }
  }
  // Puts back what the OK case removed, since the environment registers the filter just once.
  ASSERT_EQ(S_OK, CallServerExport(QF_DS_GAIN_DLL, "DllRegisterServer"));
}

TEST(UnregisterDialog, ANameHoldingEqualsIsListedWholeAndItsFilterUnregistered) {
  const TPlugScannerFactory factory = [](bool, bool, bool) {
    // The full line is "Gain=2 dB=" and the class id, so only a split at the last "=" gives both
    // the whole name and a usable id.
    return std::unique_ptr<IPlugScanner>(std::make_unique<TListedScanner>("Gain=2 dB"));
  };
  std::string question, success;
  TSeen seen;
  {
    TScript script({{"Un-Register DX Plugin", [&](HWND dlg) {
                       seen = Look(dlg);
                       Press(VK_RETURN);
                     }},
                    {"Confirm", Answer(&question, IDOK)},
                    {"Success", Answer(&success, IDOK)}});
    TLoadDeletePresetForm form(nullptr);
    EXPECT_TRUE(form.RunUnregister(factory));
  }
  EXPECT_EQ(seen.items, std::vector<std::string>{"Gain=2 dB"});
  EXPECT_EQ(question, "Are you sure you want to Un-Register \"Gain=2 dB\"?");
  // Shows that the id was taken from the right part of the line, not merely that the name was
  // displayed properly.
  EXPECT_FALSE(GainServerRegistered());
  ASSERT_EQ(S_OK, CallServerExport(QF_DS_GAIN_DLL, "DllRegisterServer"));
}

}  // namespace
}  // namespace qf::test
