#pragma once
// The two background painters that windows draw behind their controls in a full-window paint
// box: a background that darkens row by row (progress window, preset and exclusion-list
// dialogs) and a dithered vertical fade between two colours (plug-in window, Options dialog).

#include "forms/Graphics.h"

#include <cstdint>

namespace qf {

class TPaintBox;

// 2 to the power of colour planes times bits per pixel; overflow when the product is negative
// or above 30 (the darkening background passes 30000, the fade 0xFFFFFF).
int64_t ColourCountFor(int planesTimesBits, int64_t overflow);
int64_t ScreenColourCount(int64_t overflow);

// Rows from the button face colour, one step (0x010101) darker every height/36 rows, the
// first row already one step darker. Not drawn on screens of 256 colours or fewer; a box lower
// than 36 pixels is painted in the face colour without darkening.
void PaintDarkeningBackground(TPaintBox* box);
// The rows alone, on any canvas (PaintDarkeningBackground's drawing).
void DrawDarkeningRows(TCanvas& canvas, int width, int height, TColor face);

// From a at the top to b at percent of the height and back to a at the bottom, channels
// handled separately, with about 29 percent of the channel values swapped with the row two
// away. A plain fill with b below 65536 colours or when a equals b.
void FadeBackground(TPaintBox* box, TColor a, TColor b, int percent);
// The drawing alone, into a 24-bit bitmap of the paint box's size.
void DrawFade(TBitmap& bitmap, TColor a, TColor b, int percent, uint32_t seed);

}  // namespace qf
