/*
 * Supplies the platform's body for what the host shows: messages, windows opened on a plug-in's
 * behalf and file dialogs. On Windows these are message boxes, windows of one shared class and the
 * common file dialogs; elsewhere text goes to stderr and windows and file choices are refused. A
 * file dialog holds its caller until it ends, so closing one from code works by finding it by
 * title on the same thread and posting it a cancel.
 */
#include "vst/DVstHostUi.h"

#include <cstdio>

#ifdef _WIN32
#include <windows.h>
#include <commdlg.h>
#endif

namespace qf {

namespace {

#ifdef _WIN32

const char kToolWindowClass[] = "QuillfoldVstToolWindow";

LRESULT CALLBACK ToolWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  return DefWindowProcA(window, message, wParam, lParam);
}

struct TFindDialog {
  const std::string* title;
  HWND found;
};

// Returning FALSE ends the enumeration, so the first window whose title matches exactly wins.
BOOL CALLBACK FindDialogProc(HWND window, LPARAM param) {
  auto* find = reinterpret_cast<TFindDialog*>(param);
  char title[1100] = {};
  GetWindowTextA(window, title, sizeof title);
  if (*find->title == title) {
    find->found = window;
    return FALSE;
  }
  return TRUE;
}

class TWin32VstHostUi : public IVstHostUi {
 public:
  void ShowReport(const std::string& text) override {
    MessageBoxA(GetActiveWindow(), text.c_str(), "Information", MB_OK | MB_ICONINFORMATION);
  }
  void ShowCheck(const std::string& text) override {
    MessageBoxA(GetActiveWindow(), text.c_str(), "Warning", MB_OK | MB_ICONWARNING);
  }
  void* OpenWindow(const TVstWindowRequest& r) override {
    HINSTANCE instance = GetModuleHandleA(nullptr);
    static bool registered = false;
    // A class name can be registered only once per module; after a failure the flag stays false
    // and the next call tries again.
    if (!registered) {
      WNDCLASSA wc = {};
      wc.lpfnWndProc = ToolWindowProc;
      wc.hInstance = instance;
      wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
      wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
      wc.lpszClassName = kToolWindowClass;
      registered = RegisterClassA(&wc) != 0;
    }
    DWORD style = r.style == 1 ? WS_POPUP : (WS_CAPTION | WS_THICKFRAME | WS_SYSMENU);
    HWND parent = static_cast<HWND>(r.parent);
    // WS_CHILD and WS_POPUP exclude each other; as a child, the window takes x and y relative to
    // the parent's client area.
    if (parent) style = (style & ~WS_POPUP) | WS_CHILD;
    HWND w = CreateWindowExA(r.style == 1 ? 0 : WS_EX_TOOLWINDOW, kToolWindowClass, r.title.c_str(),
                             style | WS_VISIBLE, r.x, r.y, r.width, r.height, parent, nullptr,
                             instance, nullptr);
    return w;
  }
  void CloseWindow(void* window) override {
    // DefWindowProcA destroys a window on WM_CLOSE, so the user may have closed it already and
    // left the handle stale.
    if (window && IsWindow(static_cast<HWND>(window))) DestroyWindow(static_cast<HWND>(window));
  }
  bool SelectFile(const TVstFileRequest& r, std::string& chosen) override {
    std::string filter = r.filter;
    for (char& c : filter)
      if (c == '|') c = 0;
    // The dialog needs a double null at the end: this one plus the one c_str() adds. "Wave|*.wav"
    // becomes Wave, null, *.wav, null, null. An empty filter has size 1 here and is passed as
    // null.
    filter.push_back(0);
    char file[MAX_PATH * 4] = {};
    OPENFILENAMEA ofn = {};
    ofn.lStructSize = sizeof ofn;
    ofn.hwndOwner = GetActiveWindow();
    ofn.lpstrFilter = filter.size() > 1 ? filter.c_str() : nullptr;
    ofn.lpstrFile = file;
    ofn.nMaxFile = sizeof file;
    ofn.lpstrTitle = r.title.empty() ? nullptr : r.title.c_str();
    ofn.lpstrInitialDir = r.initialPath.empty() ? nullptr : r.initialPath.c_str();
    ofn.Flags = OFN_EXPLORER | OFN_HIDEREADONLY | OFN_NOCHANGEDIR;
    BOOL ok;
    if (r.command == 1) {
      ofn.Flags |= OFN_OVERWRITEPROMPT;
      ok = GetSaveFileNameA(&ofn);
    } else {
      ofn.Flags |= OFN_FILEMUSTEXIST;
      ok = GetOpenFileNameA(&ofn);
    }
    // On cancel or error, chosen keeps its old value.
    if (!ok) return false;
    chosen = file;
    return true;
  }
  void CloseFileSelector(const std::string& title) override {
    TFindDialog find{&title, nullptr};
    EnumThreadWindows(GetCurrentThreadId(), FindDialogProc, reinterpret_cast<LPARAM>(&find));
    // Posted, not sent, so this returns before the dialog has closed; SelectFile then returns
    // false.
    if (find.found) PostMessageA(find.found, WM_COMMAND, IDCANCEL, 0);
  }
};

#else

class TStderrVstHostUi : public IVstHostUi {
 public:
  void ShowReport(const std::string& text) override { std::fprintf(stderr, "%s\n", text.c_str()); }
  void ShowCheck(const std::string& text) override { std::fprintf(stderr, "%s\n", text.c_str()); }
  void* OpenWindow(const TVstWindowRequest&) override { return nullptr; }
  void CloseWindow(void*) override {}
  bool SelectFile(const TVstFileRequest&, std::string&) override { return false; }
  void CloseFileSelector(const std::string&) override {}
};

#endif

}  // namespace

// The object is built on the first call and shared by all callers, who must not delete it.
IVstHostUi& DefaultVstHostUi() {
#ifdef _WIN32
  static TWin32VstHostUi ui;
#else
  static TStderrVstHostUi ui;
#endif
  return ui;
}

}  // namespace qf
