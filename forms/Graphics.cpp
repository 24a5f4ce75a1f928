/*
 * Wraps GDI colours, fonts, drawing and off-screen bitmaps. TFont makes its HFONT on first use and
 * drops it when a property changes. TCanvas draws on a DC given through SetHandle, and its Require
 * methods select a matching pen, brush or font just before drawing. It remembers the objects the
 * DC came with, so Release can put them back. TBitmap owns a memory DC and a pixel section, and
 * lends that DC to its own canvas.
 */
#include "forms/Graphics.h"

#include <cstring>

namespace qf {

TColor ColorToRGB(TColor color) {
  // The high bit marks a system colour whose index is the low byte: 0x8000000F asks for index 15.
  if (color & 0x80000000u) return GetSysColor(int(color & 0xFF));
  if (color == clDefault) return GetSysColor(COLOR_BTNFACE);
  return color & 0xFFFFFF;
}

static int PixelsPerInch() {
  HDC dc = GetDC(nullptr);
  int ppi = GetDeviceCaps(dc, LOGPIXELSY);
  ReleaseDC(nullptr, dc);
  // Falls back to 96 so that the size conversions never divide by zero.
  return ppi > 0 ? ppi : 96;
}

int ScreenColourBits() {
  HDC dc = GetDC(nullptr);
  int bits = GetDeviceCaps(dc, PLANES) * GetDeviceCaps(dc, BITSPIXEL);
  ReleaseDC(nullptr, dc);
  return bits;
}

// ---- TFont

TFont::TFont() : name_("MS Sans Serif"), height_(-11) {}

void TFont::SetName(const std::string& name) {
  // Dropping the handle makes the next Handle() call build a new font; an unchanged name keeps the
  // cached one.
  if (name != name_) handle_.reset();
  name_ = name;
}

void TFont::SetHeight(int height) {
  if (height != height_) handle_.reset();
  height_ = height;
}

int TFont::Size() const { return -MulDiv(height_, 72, PixelsPerInch()); }

// The height is negative, which GDI takes as character height without internal leading. At 96
// pixels per inch, 8 points gives -11, and Size() turns -11 back into 8.
void TFont::SetSize(int points) { SetHeight(-MulDiv(points, PixelsPerInch(), 72)); }

void TFont::SetStyle(unsigned style) {
  if (style != style_) handle_.reset();
  style_ = style;
}

void TFont::SetCharset(BYTE charset) {
  if (charset != charset_) handle_.reset();
  charset_ = charset;
}

// Leaves colour out, since it belongs to the DC and needs no new HFONT.
bool TFont::SameFace(const TFont& o) const {
  return name_ == o.name_ && height_ == o.height_ && style_ == o.style_ && charset_ == o.charset_;
}

HFONT TFont::Handle() const {
  if (!handle_) {
    LOGFONTA lf{};
    lf.lfHeight = height_;
    lf.lfWeight = (style_ & fsBold) ? FW_BOLD : FW_NORMAL;
    lf.lfItalic = (style_ & fsItalic) ? 1 : 0;
    lf.lfUnderline = (style_ & fsUnderline) ? 1 : 0;
    lf.lfStrikeOut = (style_ & fsStrikeOut) ? 1 : 0;
    lf.lfCharSet = charset_;
    lf.lfOutPrecision = OUT_DEFAULT_PRECIS;
    lf.lfClipPrecision = CLIP_DEFAULT_PRECIS;
    lf.lfQuality = DEFAULT_QUALITY;
    lf.lfPitchAndFamily = DEFAULT_PITCH;
    strncpy(lf.lfFaceName, name_.c_str(), LF_FACESIZE - 1);
    HFONT font = CreateFontIndirectA(&lf);
    // The HFONT is deleted when its last holder lets go, so a setter on one TFont cannot delete a
    // font that a copy still uses.
    handle_ = std::shared_ptr<void>(font, [](void* f) {
      if (f) DeleteObject(static_cast<HFONT>(f));
    });
  }
  return static_cast<HFONT>(handle_.get());
}

// ---- TCanvas

TCanvas::~TCanvas() { Release(); }

// The DC's original objects go back first, because GDI objects must not be deleted while selected.
// Clearing the cached state makes the next drawing call select everything again.
void TCanvas::Release() {
  if (dc_) {
    if (oldPen_) SelectObject(dc_, oldPen_);
    if (oldBrush_) SelectObject(dc_, oldBrush_);
    if (oldFont_) SelectObject(dc_, oldFont_);
  }
  if (pen_) DeleteObject(pen_);
  if (brush_) DeleteObject(brush_);
  pen_ = nullptr;
  brush_ = nullptr;
  oldPen_ = oldBrush_ = oldFont_ = nullptr;
  fontSelected_ = false;
}

void TCanvas::SetHandle(HDC dc) {
  // Must run while dc_ is still the old DC, which therefore has to be valid until this call.
  Release();
  dc_ = dc;
}

void TCanvas::RequirePen() {
  if (pen_ && madePen_ == Pen) return;
  int style = PS_SOLID;
  if (Pen.Style == TPenStyle::Dash) style = PS_DASH;
  if (Pen.Style == TPenStyle::Dot) style = PS_DOT;
  if (Pen.Style == TPenStyle::Clear) style = PS_NULL;
  HPEN pen = CreatePen(style, Pen.Width, ColorToRGB(Pen.Color));
  HGDIOBJ old = SelectObject(dc_, pen);
  // Only the first replaced pen is the DC's own; later ones are pens made here.
  if (!oldPen_) oldPen_ = old;
  // The previous pen can go now that the new one has taken its place in the DC.
  if (pen_) DeleteObject(pen_);
  pen_ = pen;
  madePen_ = Pen;
  int rop = R2_COPYPEN;
  if (Pen.Mode == TPenMode::Xor) rop = R2_XORPEN;
  if (Pen.Mode == TPenMode::Not) rop = R2_NOT;
  SetROP2(dc_, rop);
}

void TCanvas::RequireBrush() {
  if (brush_ && madeBrush_ == Brush) return;
  HBRUSH brush = Brush.Style == TBrushStyle::Clear
                     ? static_cast<HBRUSH>(GetStockObject(NULL_BRUSH))
                     : CreateSolidBrush(ColorToRGB(Brush.Color));
  HGDIOBJ old = SelectObject(dc_, brush);
  if (!oldBrush_) oldBrush_ = old;
  if (brush_) DeleteObject(brush_);
  // Stock objects may be "deleted" harmlessly; keep it simple and uniform.
  brush_ = brush;
  madeBrush_ = Brush;
}

void TCanvas::RequireFont() {
  if (fontSelected_ && madeFont_.SameFace(Font)) {
    // The colour may have changed even though the face has not.
    SetTextColor(dc_, ColorToRGB(Font.Color()));
    return;
  }
  madeFont_ = Font;  // shares the HFONT, which keeps it alive while selected
  HGDIOBJ old = SelectObject(dc_, madeFont_.Handle());
  if (!oldFont_) oldFont_ = old;
  fontSelected_ = true;
  SetTextColor(dc_, ColorToRGB(Font.Color()));
}

void TCanvas::MoveTo(int x, int y) { MoveToEx(dc_, x, y, nullptr); }

void TCanvas::LineTo(int x, int y) {
  RequirePen();
  ::LineTo(dc_, x, y);
}

TPoint TCanvas::PenPos() const {
  POINT p{};
  GetCurrentPositionEx(dc_, &p);
  return {p.x, p.y};
}

void TCanvas::FillRect(const TRect& r) {
  RECT rc{r.Left, r.Top, r.Right, r.Bottom};
  if (Brush.Style == TBrushStyle::Clear) return;
  // Uses a temporary brush passed straight to GDI, so the cached one and the DC's selection stay
  // untouched.
  HBRUSH brush = CreateSolidBrush(ColorToRGB(Brush.Color));
  ::FillRect(dc_, &rc, brush);
  DeleteObject(brush);
}

void TCanvas::FrameRect(const TRect& r) {
  RECT rc{r.Left, r.Top, r.Right, r.Bottom};
  HBRUSH brush = CreateSolidBrush(ColorToRGB(Brush.Color));
  ::FrameRect(dc_, &rc, brush);
  DeleteObject(brush);
}

void TCanvas::Rectangle(const TRect& r) {
  RequirePen();
  RequireBrush();
  ::Rectangle(dc_, r.Left, r.Top, r.Right, r.Bottom);
}

void TCanvas::TextOut(int x, int y, const std::string& text) {
  RequireFont();
  // A clear brush leaves the background showing between the letters; otherwise the text cells are
  // filled with the brush colour.
  if (Brush.Style == TBrushStyle::Clear) {
    SetBkMode(dc_, TRANSPARENT);
  } else {
    SetBkMode(dc_, OPAQUE);
    SetBkColor(dc_, ColorToRGB(Brush.Color));
  }
  ::TextOutA(dc_, x, y, text.data(), int(text.size()));
}

int TCanvas::TextWidth(const std::string& text) {
  // The extent is measured with the font selected in the DC, so Font must be selected first.
  RequireFont();
  SIZE s{};
  GetTextExtentPoint32A(dc_, text.data(), int(text.size()), &s);
  return s.cx;
}

int TCanvas::TextHeight(const std::string& text) {
  RequireFont();
  SIZE s{};
  GetTextExtentPoint32A(dc_, text.data(), int(text.size()), &s);
  return s.cy;
}

void TCanvas::Draw(int x, int y, TBitmap& bitmap) {
  BitBlt(dc_, x, y, bitmap.Width(), bitmap.Height(), bitmap.Canvas().Handle(), 0, 0, SRCCOPY);
}

TColor TCanvas::Pixel(int x, int y) const { return GetPixel(dc_, x, y); }

void TCanvas::SetPixel(int x, int y, TColor color) { ::SetPixel(dc_, x, y, ColorToRGB(color)); }

// ---- TBitmap

TBitmap::~TBitmap() { Free(); }

void TBitmap::Free() {
  // The canvas lets go of the DC first, while it still exists. Then the original bitmap is
  // selected back, so that ours is free to be deleted.
  canvas_.SetHandle(nullptr);
  if (dc_) {
    SelectObject(dc_, oldBitmap_);
    DeleteDC(dc_);
  }
  if (bitmap_) DeleteObject(bitmap_);
  dc_ = nullptr;
  bitmap_ = nullptr;
  bits_ = nullptr;
  width_ = height_ = 0;
}

void TBitmap::SetSize(int width, int height) {
  // The old pixels are always dropped, even when the size is the same. A zero or negative size
  // leaves the bitmap empty.
  Free();
  if (width <= 0 || height <= 0) return;
  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof(bi.bmiHeader);
  bi.bmiHeader.biWidth = width;
  bi.bmiHeader.biHeight = -height;  // top-down: row 0 first
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 24;
  bi.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  bitmap_ = CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (!bitmap_) return;
  bits_ = static_cast<uint8_t*>(bits);
  width_ = width;
  height_ = height;
  std::memset(bits_, 0, size_t(RowBytes()) * height_);
  dc_ = CreateCompatibleDC(nullptr);
  oldBitmap_ = SelectObject(dc_, bitmap_);
  canvas_.SetHandle(dc_);
}

uint8_t* TBitmap::ScanLine(int y) {
  if (!bits_ || y < 0 || y >= height_) return nullptr;
  // GDI may batch drawing calls; flushing finishes them before the caller touches the pixels
  // directly.
  GdiFlush();
  return bits_ + size_t(y) * RowBytes();
}

}  // namespace qf
