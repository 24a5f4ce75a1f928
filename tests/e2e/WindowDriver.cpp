/*
 * Finds the windows of a running program by class, caption and screen position, then reads and
 * operates them through window messages. FindHostControls gives the handles that the combo, panel
 * and preset helpers work on. Queries are sent and wait for their answer, while commands that may
 * start long work or open a dialog are posted, so the caller stays free to poll for the result.
 * Waiting is done by polling against a deadline, and running out of time shows as false, null or
 * an empty list; WaitSettled alone returns without saying so.
 */
#include "tests/e2e/WindowDriver.h"

#include <commctrl.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace qf::e2e {

namespace {

constexpr DWORD kPollMs = 10;

// Keeps the controls of exactly this class in reading order, top first and then left. Callers tell
// controls apart by their index in this order, so a change of layout changes which control they
// get.
std::vector<TControlInfo> ByTop(std::vector<TControlInfo> controls, const std::string& cls) {
  controls.erase(std::remove_if(controls.begin(), controls.end(),
                                [&](const TControlInfo& c) { return c.className != cls; }),
                 controls.end());
  std::stable_sort(controls.begin(), controls.end(), [](const TControlInfo& a, const TControlInfo& b) {
    return a.bounds.top != b.bounds.top ? a.bounds.top < b.bounds.top : a.bounds.left < b.bounds.left;
  });
  return controls;
}

LONG Style(HWND h) { return GetWindowLongA(h, GWL_STYLE); }

BOOL CALLBACK CollectTrackBar(HWND h, LPARAM list) {
  if (WindowClass(h) == TRACKBAR_CLASSA) reinterpret_cast<std::vector<HWND>*>(list)->push_back(h);
  return TRUE;
}

// Wine hands another process's item text over in UTF-16 whatever the caller asked for, so it
// is read wide and converted.
std::string ItemText(HWND combo, int index) {
  wchar_t wide[1024] = {};
  if (SendMessageW(combo, CB_GETLBTEXT, WPARAM(index), reinterpret_cast<LPARAM>(wide)) == CB_ERR)
    return std::string();
  char text[2048] = {};
  WideCharToMultiByte(CP_ACP, 0, wide, -1, text, sizeof text, nullptr, nullptr);
  return text;
}

}  // namespace

// Returns true only when the control panel and its four radios and four checks were found.
// pageControl, presetPanel and knobPanel may still be null then, and after a false return out may
// be partly filled.
bool FindHostControls(TQuillfoldRun& run, THostWindowControls& out, DWORD timeoutMs) {
  out = {};
  out.form = run.WaitWindow(kHostCaption, timeoutMs);
  if (!out.form) return false;
  // The form's panels: the control panel (the rows), the page control and the preset panel.
  std::vector<TControlInfo> panels = ByTop(ChildControls(out.form), "QfPanel");
  for (const TControlInfo& p : panels) {
    // Five combos mark the control panel: the track combo and one for each of the four slots.
    if (ByTop(ChildControls(p.hwnd), "ComboBox").size() >= 5) out.panel = p.hwnd;
    else if (FindChild(p.hwnd, "Load Bank")) out.presetPanel = p.hwnd;
  }
  auto pages = ChildControls(out.form);
  for (const TControlInfo& c : pages)
    if (c.className == "SysTabControl32") out.pageControl = c.hwnd;
  if (!out.panel) return false;
  auto controls = ChildControls(out.panel);
  auto combos = ByTop(controls, "ComboBox");
  // The topmost combo is the track's; the next four belong to slots 0 to 3 from top to bottom.
  out.trackCombo = combos[0].hwnd;
  for (int k = 0; k < 4; ++k) out.slotCombo[k] = combos[size_t(k + 1)].hwnd;
  std::vector<HWND> radios, checks;
  for (const TControlInfo& b : ByTop(controls, "Button")) {
    // Button types are numbers in the low bits, not separate flags, so the masked value is
    // compared whole. BS_AUTOCHECKBOX is 3, for instance, which shares bits with other types.
    const LONG type = Style(b.hwnd) & BS_TYPEMASK;
    if (type == BS_RADIOBUTTON || type == BS_AUTORADIOBUTTON) radios.push_back(b.hwnd);
    if (type == BS_CHECKBOX || type == BS_AUTOCHECKBOX) checks.push_back(b.hwnd);
  }
  if (radios.size() != 4 || checks.size() != 4) return false;
  for (int k = 0; k < 4; ++k) {
    out.editRadio[k] = radios[size_t(k)];
    out.bypassCheck[k] = checks[size_t(k)];
  }
  auto knobPanels = ByTop(controls, "QfPanel");
  if (!knobPanels.empty()) out.knobPanel = knobPanels[0].hwnd;
  return true;
}

std::vector<std::string> ComboItems(HWND combo) {
  std::vector<std::string> items;
  const LRESULT n = SendMessageA(combo, CB_GETCOUNT, 0, 0);
  for (LRESULT i = 0; i < n; ++i) items.push_back(ItemText(combo, int(i)));
  return items;
}

int ComboIndex(HWND combo) { return int(SendMessageA(combo, CB_GETCURSEL, 0, 0)); }

std::string ComboText(HWND combo) {
  const int i = ComboIndex(combo);
  return i < 0 ? std::string() : ItemText(combo, i);
}

void ChooseComboItem(HWND combo, int index) {
  // Queued behind whatever the program has still to do, as a click is: a selection sent
  // would be taken while the program waits on a helper in an earlier change, which then sets
  // the combo back to the slot's plug-in before this notification is read.
  PostMessageA(combo, CB_SETCURSEL, WPARAM(index), 0);
  // CB_SETCURSEL does not notify the parent, so the notification a user's choice would cause is
  // posted by hand. It must come second, so that the parent finds the new selection when it reads
  // it.
  PostMessageA(GetParent(combo), WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(combo), CBN_SELCHANGE),
               reinterpret_cast<LPARAM>(combo));
}

// Takes the first item whose text matches exactly; without one, nothing is posted.
bool ChooseComboItem(HWND combo, const std::string& text) {
  const auto items = ComboItems(combo);
  auto it = std::find(items.begin(), items.end(), text);
  if (it == items.end()) return false;
  ChooseComboItem(combo, int(it - items.begin()));
  return true;
}

bool IsChecked(HWND button) { return SendMessageA(button, BM_GETCHECK, 0, 0) == BST_CHECKED; }

std::vector<HWND> TrackBars(HWND window) {
  std::vector<HWND> all;
  EnumChildWindows(window, CollectTrackBar, reinterpret_cast<LPARAM>(&all));
  std::stable_sort(all.begin(), all.end(), [](HWND a, HWND b) {
    RECT ra, rb;
    GetWindowRect(a, &ra);
    GetWindowRect(b, &rb);
    return ra.top != rb.top ? ra.top < rb.top : ra.left < rb.left;
  });
  return all;
}

// Waits for a panel whose first bar is not in before, which is how a new panel is told from the
// one shown earlier. With an empty before, the first bars to show will do. If pageControl or
// presetPanel is null, it waits out the whole time and returns none.
std::vector<HWND> ShownPanelBars(const THostWindowControls& host, const std::vector<HWND>& before,
                                 DWORD timeoutMs) {
  std::vector<HWND> bars;
  const bool shown = WaitUntil([&] {
    if (!IsWindowVisible(host.pageControl) || !IsWindowVisible(host.presetPanel)) return false;
    bars = TrackBars(host.pageControl);
    return !bars.empty() && std::find(before.begin(), before.end(), bars[0]) == before.end();
  }, timeoutMs);
  if (!shown) bars.clear();
  return bars;
}

// TBM_SETPOS moves the thumb without telling the parent, so the scroll messages of a finished drag
// follow. The position is sent first, so it is in place when the parent handles them. The message
// carries it in 16 bits.
void MoveTrackBar(HWND bar, int position) {
  SendMessageA(bar, TBM_SETPOS, TRUE, position);
  PostMessageA(GetParent(bar), WM_HSCROLL, MAKEWPARAM(TB_THUMBPOSITION, position),
               reinterpret_cast<LPARAM>(bar));
  PostMessageA(GetParent(bar), WM_HSCROLL, MAKEWPARAM(TB_ENDTRACK, 0), reinterpret_cast<LPARAM>(bar));
}

void Click(HWND button) { PostMessageA(button, BM_CLICK, 0, 0); }

// Subtracting the start from the tick count stays right when the counter wraps. The wait ends
// early once the program has stopped.
HWND WaitTopWindow(TQuillfoldRun& run, const std::string& caption, DWORD timeoutMs) {
  for (DWORD start = GetTickCount(); GetTickCount() - start < timeoutMs; Sleep(kPollMs)) {
    for (HWND h : run.TopWindows())
      if (IsWindowVisible(h) && WindowText(h) == caption) return h;
    if (!run.Running()) return nullptr;
  }
  return nullptr;
}

// True means the dialog closed or was hidden in time, not that the program accepted the file.
bool ConfirmFileDialog(HWND dialog, const std::string& path, DWORD timeoutMs) {
  // The explorer-style dialogs keep the file name in a combo (cmb13) with an edit inside, or
  // in a plain edit (edt1).
  HWND name = GetDlgItem(dialog, 0x47c);
  if (name) {
    if (HWND edit = FindWindowExA(name, nullptr, "Edit", nullptr)) name = edit;
  } else {
    name = GetDlgItem(dialog, 0x480);
  }
  if (!name) return false;
  // The dialog fills its name field while it starts up; type only once it has settled.
  Sleep(300);
  SendMessageA(name, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(path.c_str()));
  HWND ok = GetDlgItem(dialog, IDOK);
  // Posted, because handling OK may open a message box, and a sent message would hold the caller
  // until that was answered.
  PostMessageA(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), reinterpret_cast<LPARAM>(ok));
  for (DWORD start = GetTickCount(); GetTickCount() - start < timeoutMs; Sleep(kPollMs))
    if (!IsWindow(dialog) || !IsWindowVisible(dialog)) return true;
  return false;
}

bool AddVstThroughDialog(TQuillfoldRun& run, HWND combo, const std::string& path,
                         DWORD timeoutMs) {
  const auto items = ComboItems(combo);
  if (items.empty()) return false;
  // The command that opens the file dialog is taken to be the last item of the combo.
  ChooseComboItem(combo, int(items.size()) - 1);
  HWND dialog = WaitTopWindow(run, "Select a VST plugin", timeoutMs);
  return dialog && ConfirmFileDialog(dialog, path);
}

bool WaitUntil(const std::function<bool()>& condition, DWORD timeoutMs) {
  for (DWORD start = GetTickCount(); GetTickCount() - start < timeoutMs; Sleep(kPollMs))
    if (condition()) return true;
  // One last look after the deadline, so even a timeout of 0 tests the condition once.
  return condition();
}

SIZE ClientSize(HWND window) {
  RECT r{};
  GetClientRect(window, &r);
  return {r.right, r.bottom};
}

// Settled means 20 polls in a row with the same client size, at least about 200 ms; one change
// starts the count again. The WM_NULL waits up to 2 seconds for the window's thread to answer, so
// a busy program slows the count.
void WaitSettled(HWND window, DWORD timeoutMs) {
  SIZE last = ClientSize(window);
  int stable = 0;
  for (DWORD start = GetTickCount(); GetTickCount() - start < timeoutMs && stable < 20; Sleep(kPollMs)) {
    DWORD_PTR ignored;
    SendMessageTimeoutA(window, WM_NULL, 0, 0, SMTO_NORMAL, 2000, &ignored);
    SIZE now = ClientSize(window);
    stable = (now.cx == last.cx && now.cy == last.cy) ? stable + 1 : 0;
    last = now;
  }
}

// Does nothing unless QF_E2E_SHOTS names a folder. The pixels come from the screen, so whatever
// covers the window is in the picture too.
void SaveScreenshot(HWND window, const std::string& name) {
  const char* folder = std::getenv("QF_E2E_SHOTS");
  if (!folder || !*folder) return;
  RECT r{};
  GetWindowRect(window, &r);
  const int w = r.right - r.left, h = r.bottom - r.top;
  if (w <= 0 || h <= 0) return;
  HDC screen = GetDC(nullptr);
  HDC memory = CreateCompatibleDC(screen);
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(info.bmiHeader);
  info.bmiHeader.biWidth = w;
  // A positive height makes the rows run bottom up, the order a BMP file stores them in, so the
  // bits are written out unchanged.
  info.bmiHeader.biHeight = h;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 24;
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(memory, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  HGDIOBJ old = SelectObject(memory, bitmap);
  BitBlt(memory, 0, 0, w, h, screen, r.left, r.top, SRCCOPY);
  // GDI may batch drawing, so it is flushed before the bits are read directly.
  GdiFlush();
  // Rows are padded to a multiple of 4 bytes: a width of 5 needs 15 bytes and takes 16.
  const DWORD rowBytes = DWORD((w * 3 + 3) & ~3);
  BITMAPFILEHEADER file{};
  file.bfType = 0x4D42;
  file.bfOffBits = sizeof(file) + sizeof(info.bmiHeader);
  file.bfSize = file.bfOffBits + rowBytes * DWORD(h);
  const std::string bmp = std::string(folder) + "\\" + name + ".bmp";
  std::ofstream out(bmp, std::ios::binary);
  out.write(reinterpret_cast<const char*>(&file), sizeof(file));
  out.write(reinterpret_cast<const char*>(&info.bmiHeader), sizeof(info.bmiHeader));
  out.write(static_cast<const char*>(bits), std::streamsize(rowBytes) * h);
  // The bitmap must be out of the device context before it is deleted, and its bits go with it, so
  // the file is written first.
  SelectObject(memory, old);
  DeleteObject(bitmap);
  DeleteDC(memory);
  ReleaseDC(nullptr, screen);
}

// WM_GETTEXT is sent because GetWindowText does not fetch a control's text from another process.
// Text beyond 255 characters is cut.
std::string TextOf(HWND window) {
  char text[256] = {};
  SendMessageA(window, WM_GETTEXT, sizeof text, reinterpret_cast<LPARAM>(text));
  return text;
}

namespace {

struct TFindByClass {
  const char* name;
  std::vector<HWND> found;
};

BOOL CALLBACK CollectByClass(HWND w, LPARAM p) {
  auto* f = reinterpret_cast<TFindByClass*>(p);
  char name[64] = {};
  GetClassNameA(w, name, sizeof name);
  if (std::string(name) == f->name && IsWindowVisible(w)) f->found.push_back(w);
  return TRUE;
}

}  // namespace

// Covers every depth but only visible windows, in enumeration order rather than by screen position
// as TrackBars gives them.
std::vector<HWND> Descendants(HWND parent, const char* className) {
  TFindByClass find{className, {}};
  EnumChildWindows(parent, CollectByClass, reinterpret_cast<LPARAM>(&find));
  return find.found;
}

HWND WaitDescendant(HWND parent, const char* className, DWORD timeoutMs) {
  HWND found = nullptr;
  WaitUntil(
      [&] {
        auto all = Descendants(parent, className);
        // Set anew on each poll, so it is null if the time runs out.
        found = all.empty() ? nullptr : all.front();
        return found != nullptr;
      },
      timeoutMs);
  return found;
}

}  // namespace qf::e2e
