#pragma once
// Plain types shared by the forms library: colours, rectangles, the raw message record and the
// small enums of forms and controls.

#include <windows.h>

#include <cstdint>
#include <functional>

namespace qf {

// 0x00BBGGRR, or 0x80000000 | a GetSysColor index for the system colours.
using TColor = uint32_t;

constexpr TColor clBlack = 0x000000;
constexpr TColor clWhite = 0xFFFFFF;
constexpr TColor clGray = 0x808080;
constexpr TColor clSilver = 0xC0C0C0;
constexpr TColor clLime = 0x00FF00;
constexpr TColor clRed = 0x0000FF;
constexpr TColor clNavy = 0x800000;
constexpr TColor clBtnFace = 0x80000000u | COLOR_BTNFACE;
constexpr TColor clBtnShadow = 0x80000000u | COLOR_BTNSHADOW;
constexpr TColor clBtnHighlight = 0x80000000u | COLOR_BTNHIGHLIGHT;
constexpr TColor clWindow = 0x80000000u | COLOR_WINDOW;
constexpr TColor clWindowText = 0x80000000u | COLOR_WINDOWTEXT;
// No colour of its own: the control draws as Windows draws it.
constexpr TColor clDefault = 0x20000000u;

// Resolves a system colour to its RGB value; RGB values pass through.
TColor ColorToRGB(TColor color);

struct TRect {
  int Left = 0, Top = 0, Right = 0, Bottom = 0;
  int Width() const { return Right - Left; }
  int Height() const { return Bottom - Top; }
};

struct TPoint {
  int X = 0, Y = 0;
};

// A window message as a form's or control's WndProc sees it. Set Result when handling it.
struct TMessage {
  UINT Msg;
  WPARAM WParam;
  LPARAM LParam;
  LRESULT Result;
};

using TNotifyEvent = std::function<void()>;

enum class TAlignment { Left, Right, Center };
enum class TScrollBarKind { Horizontal, Vertical };
enum class TAlign { None, Client };

// Results of a modal form or message box (the IDOK... numbers of Windows).
enum TModalResult : int {
  mrNone = 0,
  mrOk = IDOK,
  mrCancel = IDCANCEL,
  mrAbort = IDABORT,
  mrRetry = IDRETRY,
  mrIgnore = IDIGNORE,
  mrYes = IDYES,
  mrNo = IDNO,
};

}  // namespace qf
