/*
 * Copies a window's pixels from the screen into a 32-bit bitmap, repacks them as filtered RGB
 * rows, wraps those in a zlib stream and writes the PNG chunks to a file. The stream is built by
 * hand from uncompressed blocks, so no compression library is needed. SaveWindowShot drives it
 * all, and the shot helpers append big-endian numbers and checksummed chunks to a growing byte
 * vector.
 */
#pragma once
// Saves what a window shows on the screen as a PNG, when QF_SCREENSHOT_DIR names a folder:
// the tests that lay out windows leave pictures to look at. Windows only; header only.

#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace qf::test {

namespace shot {

// Returns the running CRC without the final inversion, so a result can be passed back as c to
// continue; Chunk inverts it at the end.
inline uint32_t Crc(const uint8_t* p, size_t n, uint32_t c = 0xFFFFFFFFu) {
  for (size_t i = 0; i < n; ++i) {
    c ^= p[i];
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
  }
  return c;
}

inline void Be32(std::vector<uint8_t>& out, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) out.push_back(uint8_t(v >> s));
}

// The length counts the data alone, while the CRC covers the type and the data.
inline void Chunk(std::vector<uint8_t>& out, const char* type, const std::vector<uint8_t>& data) {
  Be32(out, uint32_t(data.size()));
  std::vector<uint8_t> body(type, type + 4);
  body.insert(body.end(), data.begin(), data.end());
  out.insert(out.end(), body.begin(), body.end());
  Be32(out, Crc(body.data(), body.size()) ^ 0xFFFFFFFFu);
}

}  // namespace shot

// An RGB picture of the window's screen area (stored zlib blocks: large, but plain).
inline bool SaveWindowShot(HWND window, const std::string& name) {
  const char* dir = std::getenv("QF_SCREENSHOT_DIR");
  if (!dir || !*dir || !window) return false;
  // Paints at once, children included, because the copy below reads the screen and would otherwise
  // pick up stale content.
  RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
  RECT r;
  GetWindowRect(window, &r);
  const int w = r.right - r.left, h = r.bottom - r.top;
  if (w <= 0 || h <= 0) return false;
  HDC screen = GetDC(nullptr);
  HDC mem = CreateCompatibleDC(screen);
  BITMAPINFO bi = {};
  bi.bmiHeader.biSize = sizeof(bi.bmiHeader);
  bi.bmiHeader.biWidth = w;
  // A negative height puts the top row first in memory, the order PNG needs.
  bi.bmiHeader.biHeight = -h;
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  void* bits = nullptr;
  HBITMAP bmp = CreateDIBSection(screen, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  HGDIOBJ old = SelectObject(mem, bmp);
  BitBlt(mem, 0, 0, w, h, screen, r.left, r.top, SRCCOPY);
  // GDI may batch the copy, so it must finish before the bits are read directly.
  GdiFlush();
  std::vector<uint8_t> raw;
  raw.reserve(size_t(h) * (size_t(w) * 3 + 1));
  const auto* px = static_cast<const uint8_t*>(bits);
  for (int y = 0; y < h; ++y) {
    // Each PNG row starts with its filter type; 0 means unfiltered.
    raw.push_back(0);
    for (int x = 0; x < w; ++x) {
      const uint8_t* p = px + (size_t(y) * w + x) * 4;
      // The bitmap holds blue, green, red and an unused byte; PNG wants red first.
      raw.push_back(p[2]);
      raw.push_back(p[1]);
      raw.push_back(p[0]);
    }
  }
  SelectObject(mem, old);
  DeleteObject(bmp);
  DeleteDC(mem);
  ReleaseDC(nullptr, screen);

  std::vector<uint8_t> z = {0x78, 0x01};
  uint32_t a = 1, b = 0;
  for (uint8_t v : raw) {
    a = (a + v) % 65521;
    b = (b + a) % 65521;
  }
  // A stored block's length has 16 bits, hence the 65535 step. A 100 by 300 window gives 300 * 301
  // = 90300 bytes: one block of 65535, then a final one of 24765 flagged 1.
  for (size_t at = 0; at < raw.size() || at == 0; at += 65535) {
    const size_t n = std::min<size_t>(65535, raw.size() - at);
    z.push_back(at + n >= raw.size() ? 1 : 0);
    z.push_back(uint8_t(n));
    z.push_back(uint8_t(n >> 8));
    z.push_back(uint8_t(~n));
    z.push_back(uint8_t(~n >> 8));
    z.insert(z.end(), raw.begin() + long(at), raw.begin() + long(at + n));
    if (raw.empty()) break;
  }
  // The Adler-32 of the uncompressed bytes goes in big-endian, unlike the block lengths.
  shot::Be32(z, (b << 16) | a);
  std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  std::vector<uint8_t> ihdr;
  shot::Be32(ihdr, uint32_t(w));
  shot::Be32(ihdr, uint32_t(h));
  ihdr.insert(ihdr.end(), {8, 2, 0, 0, 0});
  shot::Chunk(png, "IHDR", ihdr);
  shot::Chunk(png, "IDAT", z);
  shot::Chunk(png, "IEND", {});
  const std::string path = std::string(dir) + "\\" + name + ".png";
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool ok = std::fwrite(png.data(), 1, png.size(), f) == png.size();
  // Closing comes first, so the file is closed even after a short write, and a failed flush counts
  // as failure.
  return std::fclose(f) == 0 && ok;
}

}  // namespace qf::test
