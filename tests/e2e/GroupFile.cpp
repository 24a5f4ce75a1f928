/*
 * Converts between a group structure and the bytes of its file, and picks single floats out of
 * program records. Writing sizes a zeroed buffer first, fills the fixed fields by offset, then
 * moves a running offset through the variable-length states to the four closing doubles. Reading
 * walks the same layout in the same order and gives up at the first mismatch, so a caller gets a
 * whole group or nothing. Group numbers are little-endian, program record floats big-endian.
 */
#include "tests/e2e/GroupFile.h"

#include <cstring>

namespace qf::e2e {

namespace {

// The layout's offsets, written out here rather than taken from the program.
constexpr size_t kKinds = 16;
// Each table has eight entries: 16 + 8 * 81 = 664, 664 + 8 * 81 = 1312, and eight bypass bytes end
// at 1320.
constexpr size_t kNames = 664;
constexpr size_t kBypass = 1312;
constexpr size_t kStates = 1320;
constexpr size_t kField = 81;

void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
}

void PutDouble(std::vector<uint8_t>& b, size_t at, double d) {
  uint64_t v;
  std::memcpy(&v, &d, 8);
  for (int i = 0; i < 8; ++i) b[at + i] = uint8_t(v >> (8 * i));
}

// Text past 80 bytes is cut. The rest of the field is left alone, so the buffer must already be
// zeroed there.
void PutString(std::vector<uint8_t>& b, size_t at, const std::string& s) {
  const size_t n = s.size() < 80 ? s.size() : 80;
  b[at] = uint8_t(n);
  std::memcpy(b.data() + at + 1, s.data(), n);
}

uint32_t Get32(const std::vector<uint8_t>& b, size_t at) {
  return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 |
         uint32_t(b[at + 3]) << 24;
}

double GetDouble(const std::vector<uint8_t>& b, size_t at) {
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v |= uint64_t(b[at + i]) << (8 * i);
  double d;
  std::memcpy(&d, &v, 8);
  return d;
}

bool Zeros(const std::vector<uint8_t>& b, size_t from, size_t to) {
  for (size_t i = from; i < to; ++i)
    if (b[i] != 0) return false;
  return true;
}

// A short-string field: its text, or nothing when the length or the zero tail is wrong.
std::optional<std::string> GetString(const std::vector<uint8_t>& b, size_t at) {
  const size_t n = b[at];
  if (n > 80 || !Zeros(b, at + 1 + n, at + kField)) return std::nullopt;
  return std::string(reinterpret_cast<const char*>(b.data() + at + 1), n);
}

}  // namespace

std::vector<uint8_t> WriteGroupFile(const TGroupFile& g) {
  // 1384 is 1320 plus eight 4-byte counts and four doubles. An empty state still adds 4 bytes,
  // which stay zero at the file's end.
  size_t size = 1384;
  for (const auto& s : g.Slots) size += s.State.empty() ? 4 : s.State.size();
  std::vector<uint8_t> b(size, 0);
  Put32(b, 0, uint32_t(size));
  Put32(b, 4, 1);
  Put32(b, 8, uint32_t(g.GroupIndex));
  for (size_t i = 0; i < 4; ++i) {
    PutString(b, kKinds + kField * i, g.Slots[i].Kind);
    PutString(b, kNames + kField * i, g.Slots[i].DisplayName);
    b[kBypass + i] = g.Slots[i].Bypass ? 1 : 0;
  }
  size_t at = kStates;
  for (const auto& s : g.Slots) {
    Put32(b, at, uint32_t(s.State.size()));
    std::memcpy(b.data() + at + 4, s.State.data(), s.State.size());
    at += 4 + s.State.size();
  }
  at += 16;  // slots 4 to 7: count 0
  PutDouble(b, at, g.Trim);
  PutDouble(b, at + 8, g.Pan);
  PutDouble(b, at + 16, g.Aux1Level);
  PutDouble(b, at + 24, g.Aux2Level);
  return b;
}

std::optional<TGroupFile> ReadGroupFile(const std::vector<uint8_t>& b) {
  // The size test comes first because it keeps the fixed-offset reads below, all under 1320,
  // inside the buffer.
  if (b.size() < 1400 || Get32(b, 0) != b.size() || Get32(b, 4) != 1 || Get32(b, 12) != 0)
    return std::nullopt;
  TGroupFile g;
  g.GroupIndex = int32_t(Get32(b, 8));
  for (size_t i = 0; i < 8; ++i) {
    auto kind = GetString(b, kKinds + kField * i);
    auto name = GetString(b, kNames + kField * i);
    if (!kind || !name) return std::nullopt;
    const uint8_t bypass = b[kBypass + i];
    if (i >= 4) {
      if (!kind->empty() || !name->empty() || bypass != 0) return std::nullopt;
      continue;
    }
    if (bypass > 1) return std::nullopt;
    g.Slots[i] = {*kind, *name, bypass == 1, {}};
  }
  size_t at = kStates;
  size_t padding = 0;
  for (size_t i = 0; i < 8; ++i) {
    if (at + 4 > b.size()) return std::nullopt;
    const uint32_t n = Get32(b, at);
    at += 4;
    if (i >= 4 && n != 0) return std::nullopt;
    if (n == 0 && i < 4) padding += 4;
    // The check above keeps `at` within the buffer, so this subtraction cannot wrap and an
    // oversized count is refused before the copy.
    if (n > b.size() - at) return std::nullopt;
    if (i < 4) g.Slots[i].State.assign(b.begin() + at, b.begin() + at + n);
    at += n;
  }
  // One 10-byte state and three empty ones: `at` is 1362, and 1362 + 32 + 12 = 1406, the size the
  // writer gives.
  if (at + 32 + padding != b.size() || !Zeros(b, at + 32, b.size())) return std::nullopt;
  g.Trim = GetDouble(b, at);
  g.Pan = GetDouble(b, at + 8);
  g.Aux1Level = GetDouble(b, at + 16);
  g.Aux2Level = GetDouble(b, at + 24);
  return g;
}

// Parameter 0 needs at least 60 bytes; bytes 3E 80 00 00 at offset 56 give 0.25.
std::optional<float> FxpParameter(const std::vector<uint8_t>& fxp, size_t k) {
  if (fxp.size() < 56 + 4 * (k + 1) || std::memcmp(fxp.data() + 8, "FxCk", 4) != 0)
    return std::nullopt;
  const uint8_t* p = fxp.data() + 56 + 4 * k;
  const uint32_t bits = uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
  float v;
  std::memcpy(&v, &bits, 4);
  return v;
}

}  // namespace qf::e2e
