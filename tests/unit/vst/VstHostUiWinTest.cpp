// The Windows bodies of what the host shows: real windows, boxes and the common dialog,
// dismissed from a timer inside their own modal loops.
#ifdef _WIN32

#include <windows.h>

#include <cstring>
#include <string>

#include "base/Platform.h"
#include "tests/unit/vst/VstTestSupport.h"

namespace qf {
namespace {

// Goes into the enumeration by address with the title to look for and comes back with the match;
// window stays null when no title fits.
struct TFound {
  const char* title;
  HWND window;
};

// Returning FALSE ends the enumeration, so the first exact match wins. Titles are compared as cut
// to the 255 characters the buffer can hold.
BOOL CALLBACK FindByTitle(HWND w, LPARAM p) {
  auto* f = reinterpret_cast<TFound*>(p);
  char text[256] = {};
  GetWindowTextA(w, text, sizeof text);
  if (std::strcmp(text, f->title) == 0) {
    f->window = w;
    return FALSE;
  }
  return TRUE;
}

// Looks only at windows of the calling thread, so a window with the same title in another program
// cannot be picked. That suits the timer callbacks, which run on the thread whose message loop
// dispatches them.
HWND FindOwnWindow(const char* title) {
  TFound f{title, nullptr};
  EnumThreadWindows(GetCurrentThreadId(), FindByTitle, reinterpret_cast<LPARAM>(&f));
  return f.window;
}

std::string gBoxText;
// Both timer callbacks count their misses here, so a test sets it to 0 before starting its timer.
int gTicks = 0;

// Reads the message box's text and presses OK.
void CALLBACK DismissWarning(HWND, UINT, UINT_PTR id, DWORD) {
  HWND box = FindOwnWindow("Warning");
  // Misses 1 to 99 leave the timer running; the 100th falls through and ends it. At 50 ms a tick
  // that is about five seconds of waiting.
  if (!box && ++gTicks < 100) return;
  KillTimer(nullptr, id);
  if (!box) return;
  char text[256] = {};
  GetDlgItemTextA(box, 0xFFFF, text, sizeof text);
  gBoxText = text;
  // Posted, not sent: the callback returns first and the box's own modal loop then handles the
  // button.
  PostMessageA(box, WM_COMMAND, IDOK, 0);
}

bool gDialogSeen = false;

// Unlike DismissWarning, this asks for the close even after the last miss; gDialogSeen then stays
// false and fails the test.
void CALLBACK CloseSelector(HWND, UINT, UINT_PTR id, DWORD) {
  gDialogSeen = FindOwnWindow("Pick a preset") != nullptr;
  if (!gDialogSeen && ++gTicks < 100) return;
  KillTimer(nullptr, id);
  DefaultVstHostUi().CloseFileSelector("Pick a preset");
}

TEST(VstHostUiWin, ToolWindowTakesTheRequestedShape) {
  IVstHostUi& ui = DefaultVstHostUi();
  TVstWindowRequest r;
  r.title = "Plug-in panel";
  r.x = 10;
  r.y = 20;
  r.width = 300;
  r.height = 200;
  HWND sizeable = static_cast<HWND>(ui.OpenWindow(r));
  ASSERT_TRUE(IsWindow(sizeable));
  char title[64] = {};
  GetWindowTextA(sizeable, title, sizeof title);
  EXPECT_STREQ(title, "Plug-in panel");
  EXPECT_TRUE(GetWindowLongA(sizeable, GWL_EXSTYLE) & WS_EX_TOOLWINDOW);
  EXPECT_TRUE(GetWindowLongA(sizeable, GWL_STYLE) & WS_THICKFRAME);
  RECT rect;
  GetWindowRect(sizeable, &rect);
  EXPECT_EQ(rect.right - rect.left, 300);
  // The rest of the request is unchanged, so the missing caption and sizing frame can only come
  // from the style.
  r.style = 1;
  HWND plain = static_cast<HWND>(ui.OpenWindow(r));
  ASSERT_TRUE(IsWindow(plain));
  EXPECT_FALSE(GetWindowLongA(plain, GWL_STYLE) & (WS_CAPTION | WS_THICKFRAME));
  ui.CloseWindow(sizeable);
  ui.CloseWindow(plain);
  EXPECT_FALSE(IsWindow(sizeable));
  EXPECT_FALSE(IsWindow(plain));
}

TEST(VstHostUiWin, CheckWarningIsAMessageBox) {
  TVstHost host;  // the platform's own user interface
  gBoxText.clear();
  gTicks = 0;
  // Must be set before HostCallback, which does not return while the box is open. The box's modal
  // loop dispatches the timer.
  SetTimer(nullptr, 0, 50, DismissWarning);
  EXPECT_EQ(TVstHost::HostCallback(nullptr, 49, 0, 0, nullptr, 0), 0);
  EXPECT_EQ(gBoxText, "Check: 49 - 0 - 0 - 0");
}

TEST(VstHostUiWin, FileSelectorRunsTheCommonDialogAndClosesByTitle) {
  TVstFileRequest r;
  r.title = "Pick a preset";
  r.filter = "Programs (*.fxp)|*.fxp|";
  r.initialPath = "C:\\";
  std::string chosen = "unchanged";
  gTicks = 0;
  SetTimer(nullptr, 0, 50, CloseSelector);
  EXPECT_FALSE(DefaultVstHostUi().SelectFile(r, chosen));
  EXPECT_TRUE(gDialogSeen);
  EXPECT_EQ(chosen, "unchanged");
}

TEST(VstHostUiWin, PlugInFolderComesFromTheRegistry) {
  HKEY key;
  bool existed = RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Vst", 0, KEY_READ, &key) == ERROR_SUCCESS;
  if (existed) RegCloseKey(key);
  {
    TVstHost host;
    std::string exe = ExeFolder();
    if (!existed) {
      // Without the key the folder is the program's own, but PlugInDir gives it without the
      // closing backslash that ExeFolder has.
      EXPECT_EQ(host.PlugInDir() + "\\", exe);
    }
  }
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Vst", 0, nullptr, 0, KEY_ALL_ACCESS,
                            nullptr, &key, nullptr),
            ERROR_SUCCESS);
  // Value and type are both kept, so that the end of the test can put back exactly what was there.
  char old[512] = {};
  DWORD oldSize = sizeof old, type = 0;
  bool hadValue = RegQueryValueExA(key, "VstPluginsPath", nullptr, &type,
                                   reinterpret_cast<BYTE*>(old), &oldSize) == ERROR_SUCCESS;
  // An expandable value names the folder through the environment.
  SetEnvironmentVariableA("QF_TEST_VST_ROOT", "C:\\Quillfold Root");
  struct {
    DWORD type;
    std::string value, folder;
  } cases[] = {
      {REG_SZ, "C:\\Quillfold Test Plugins", "C:\\Quillfold Test Plugins"},
      {REG_EXPAND_SZ, "%QF_TEST_VST_ROOT%\\Vstplugins", "C:\\Quillfold Root\\Vstplugins"},
  };
  for (const auto& c : cases) {
    RegSetValueExA(key, "VstPluginsPath", 0, c.type, reinterpret_cast<const BYTE*>(c.value.c_str()),
                   static_cast<DWORD>(c.value.size() + 1));
    // Built after the value is written, so each case starts from a host that has not seen the
    // previous folder.
    TVstHost host;
    EXPECT_EQ(host.PlugInDir(), c.folder) << c.value;
  }
  SetEnvironmentVariableA("QF_TEST_VST_ROOT", nullptr);
  if (hadValue)
    RegSetValueExA(key, "VstPluginsPath", 0, type, reinterpret_cast<BYTE*>(old), oldSize);
  else
    RegDeleteValueA(key, "VstPluginsPath");
  RegCloseKey(key);
  // The key is removed only if this test created it.
  if (!existed) RegDeleteKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Vst");
}

}  // namespace
}  // namespace qf

#endif
