#pragma once
// A plug-in's editor as the screen shows it, and the real mouse (SendInput) on it: for tests
// that compare an editor in a helper with the same editor in our process. Windows only.

#include <windows.h>
#include <tlhelp32.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "tests/e2e/HelperProcesses.h"
#include "tests/e2e/WindowDriver.h"

namespace qf::e2e {

inline constexpr char kTestEditorText[] = "Quillfold test editor";

struct TEditorSearch {
  DWORD pid;
  HWND found;
};

inline BOOL CALLBACK FindTestEditorIn(HWND top, LPARAM arg) {
  auto* f = reinterpret_cast<TEditorSearch*>(arg);
  DWORD owner = 0;
  GetWindowThreadProcessId(top, &owner);
  if (owner != f->pid || !IsWindowVisible(top)) return TRUE;
  for (HWND w : Descendants(top, "Static"))
    if (TextOf(w) == kTestEditorText) f->found = w;
  return f->found ? FALSE : TRUE;
}

// The test editor's window among the visible top-level windows of a process (the helper's
// overlay), or below a window of ours (the in-process editor in the sheet).
inline HWND TestEditorOfProcess(DWORD pid) {
  TEditorSearch find{pid, nullptr};
  EnumWindows(FindTestEditorIn, reinterpret_cast<LPARAM>(&find));
  return find.found;
}

inline HWND TestEditorBelow(HWND window) {
  for (HWND w : Descendants(window, "Static"))
    if (TextOf(w) == kTestEditorText) return w;
  return nullptr;
}

inline RECT ScreenRectOf(HWND w) {
  RECT r{};
  GetWindowRect(w, &r);
  return r;
}

inline POINT CentreOf(const RECT& r) { return {(r.left + r.right) / 2, (r.top + r.bottom) / 2}; }

// What the screen shows in the rectangle, one BGR value per pixel.
inline std::vector<uint32_t> ScreenPixels(const RECT& r) {
  const int w = r.right - r.left, h = r.bottom - r.top;
  std::vector<uint32_t> px;
  if (w <= 0 || h <= 0) return px;
  HDC screen = GetDC(nullptr);
  HDC mem = CreateCompatibleDC(screen);
  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof bi.bmiHeader;
  bi.bmiHeader.biWidth = w;
  bi.bmiHeader.biHeight = -h;
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  void* bits = nullptr;
  HBITMAP bmp = CreateDIBSection(screen, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  HGDIOBJ old = SelectObject(mem, bmp);
  BitBlt(mem, 0, 0, w, h, screen, r.left, r.top, SRCCOPY);
  GdiFlush();
  px.assign(static_cast<uint32_t*>(bits), static_cast<uint32_t*>(bits) + size_t(w) * h);
  for (uint32_t& p : px) p &= 0xFFFFFFu;
  SelectObject(mem, old);
  DeleteObject(bmp);
  DeleteDC(mem);
  ReleaseDC(nullptr, screen);
  return px;
}

inline size_t DistinctPixels(const std::vector<uint32_t>& px) {
  return std::set<uint32_t>(px.begin(), px.end()).size();
}

inline void MouseInput(POINT p, DWORD flags) {
  const int sx = GetSystemMetrics(SM_CXSCREEN) - 1, sy = GetSystemMetrics(SM_CYSCREEN) - 1;
  INPUT in{};
  in.type = INPUT_MOUSE;
  in.mi.dx = p.x * 65535 / sx;
  in.mi.dy = p.y * 65535 / sy;
  in.mi.dwFlags = flags | MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE;
  SendInput(1, &in, sizeof in);
}

inline void ClickScreenAt(POINT p) {
  MouseInput(p, 0);
  MouseInput(p, MOUSEEVENTF_LEFTDOWN);
  MouseInput(p, MOUSEEVENTF_LEFTUP);
}

// The left button held from one point to another in steps, as a hand drags a caption.
inline void DragScreen(POINT from, POINT to) {
  MouseInput(from, 0);
  Sleep(50);
  MouseInput(from, MOUSEEVENTF_LEFTDOWN);
  Sleep(100);
  for (int i = 1; i <= 8; ++i) {
    MouseInput({from.x + (to.x - from.x) * i / 8, from.y + (to.y - from.y) * i / 8}, 0);
    Sleep(40);
  }
  MouseInput(to, MOUSEEVENTF_LEFTUP);
}

inline void PressKeyOnce(WORD key) {
  INPUT in[2]{};
  in[0].type = in[1].type = INPUT_KEYBOARD;
  in[0].ki.wVk = in[1].ki.wVk = key;
  in[1].ki.dwFlags = KEYEVENTF_KEYUP;
  SendInput(2, in, sizeof(INPUT));
}

// Which window has the keyboard focus on the thread of this one (of any process).
inline HWND FocusOnThreadOf(HWND window) {
  GUITHREADINFO info{};
  info.cbSize = sizeof info;
  if (!GetGUIThreadInfo(GetWindowThreadProcessId(window, nullptr), &info)) return nullptr;
  return info.hwndFocus;
}

}  // namespace qf::e2e
