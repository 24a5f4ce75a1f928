#pragma once
// Drawing over GDI: fonts, pens and brushes as plain values, a canvas that selects them into a
// device context when it draws, and 24-bit bitmaps with their own canvas and row access.

#include "forms/Types.h"

#include <cstdint>
#include <memory>
#include <string>

namespace qf {

enum TFontStyle : unsigned { fsBold = 1, fsItalic = 2, fsUnderline = 4, fsStrikeOut = 8 };

// A font description. Height < 0 is the character height in pixels (as Windows' lfHeight);
// Size is in points at the screen's pixels per inch. Handle() makes the HFONT on demand;
// copies share it until either changes.
class TFont {
 public:
  TFont();

  const std::string& Name() const { return name_; }
  void SetName(const std::string& name);
  int Height() const { return height_; }
  void SetHeight(int height);
  int Size() const;
  void SetSize(int points);
  unsigned Style() const { return style_; }
  void SetStyle(unsigned style);
  TColor Color() const { return color_; }
  void SetColor(TColor color) { color_ = color; }
  BYTE Charset() const { return charset_; }
  void SetCharset(BYTE charset);

  HFONT Handle() const;

  bool SameFace(const TFont& other) const;

 private:
  std::string name_;
  int height_;
  unsigned style_ = 0;
  TColor color_ = clWindowText;
  BYTE charset_ = DEFAULT_CHARSET;
  mutable std::shared_ptr<void> handle_;  // HFONT, deleted with the last copy
};

enum class TPenStyle { Solid, Dash, Dot, Clear };
enum class TPenMode { Copy, Xor, Not };
enum class TBrushStyle { Solid, Clear };

struct TPen {
  TColor Color = clBlack;
  int Width = 1;
  TPenStyle Style = TPenStyle::Solid;
  TPenMode Mode = TPenMode::Copy;
  bool operator==(const TPen&) const = default;
};

struct TBrush {
  TColor Color = clWhite;
  TBrushStyle Style = TBrushStyle::Solid;
  bool operator==(const TBrush&) const = default;
};

class TBitmap;

// Draws on a device context it does not own. Set Pen, Brush and Font as values; each drawing
// call selects what it needs. The objects it made are deselected and deleted with the canvas.
class TCanvas {
 public:
  TCanvas() = default;
  explicit TCanvas(HDC dc) { SetHandle(dc); }
  ~TCanvas();
  TCanvas(const TCanvas&) = delete;
  TCanvas& operator=(const TCanvas&) = delete;

  HDC Handle() const { return dc_; }
  void SetHandle(HDC dc);  // releases the selections on the previous DC

  TPen Pen;
  TBrush Brush;
  TFont Font;

  void MoveTo(int x, int y);
  void LineTo(int x, int y);
  TPoint PenPos() const;
  void FillRect(const TRect& r);  // with Brush, right and bottom exclusive
  void FrameRect(const TRect& r);
  void Rectangle(const TRect& r);  // outline with Pen, inside with Brush
  void TextOut(int x, int y, const std::string& text);  // transparent unless Brush is solid
  int TextWidth(const std::string& text);
  int TextHeight(const std::string& text);
  void Draw(int x, int y, TBitmap& bitmap);
  TColor Pixel(int x, int y) const;
  void SetPixel(int x, int y, TColor color);

 private:
  void RequirePen();
  void RequireBrush();
  void RequireFont();
  void Release();

  HDC dc_ = nullptr;
  HPEN pen_ = nullptr;
  HBRUSH brush_ = nullptr;
  TPen madePen_;
  TBrush madeBrush_;
  TFont madeFont_;
  bool fontSelected_ = false;
  HGDIOBJ oldPen_ = nullptr, oldBrush_ = nullptr, oldFont_ = nullptr;
};

// A top-down 24-bit DIB section (bytes blue, green, red; rows padded to 4 bytes).
class TBitmap {
 public:
  TBitmap() = default;
  TBitmap(int width, int height) { SetSize(width, height); }
  ~TBitmap();
  TBitmap(const TBitmap&) = delete;
  TBitmap& operator=(const TBitmap&) = delete;

  void SetSize(int width, int height);  // contents become black
  int Width() const { return width_; }
  int Height() const { return height_; }
  int RowBytes() const { return (width_ * 3 + 3) & ~3; }
  HBITMAP Handle() const { return bitmap_; }

  TCanvas& Canvas() { return canvas_; }
  // Row y's bytes, after pending GDI drawing has reached them.
  uint8_t* ScanLine(int y);

 private:
  void Free();

  int width_ = 0, height_ = 0;
  HBITMAP bitmap_ = nullptr;
  HGDIOBJ oldBitmap_ = nullptr;
  HDC dc_ = nullptr;
  uint8_t* bits_ = nullptr;
  TCanvas canvas_;
};

// Colour planes and bits per pixel of the screen.
int ScreenColourBits();

}  // namespace qf
