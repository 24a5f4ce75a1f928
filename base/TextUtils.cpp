/*
 * Cuts blanks from texts and turns integers into text and back, with a default instead of an
 * exception for bad input. StrToIntDef trims first, then reads sign, prefix and digits from left
 * to right and falls back to def at the first thing it cannot accept.
 */
#include "base/TextUtils.h"

namespace qf {

namespace {
bool IsBlank(char c) { return static_cast<unsigned char>(c) <= ' '; }
}  // namespace

std::string TrimLeft(const std::string& s) {
  size_t b = 0;
  while (b < s.size() && IsBlank(s[b])) ++b;
  return s.substr(b);
}

std::string TrimRight(const std::string& s) {
  size_t e = s.size();
  while (e > 0 && IsBlank(s[e - 1])) --e;
  return s.substr(0, e);
}

std::string Trim(const std::string& s) {
  size_t b = 0;
  size_t e = s.size();
  while (b < e && IsBlank(s[b])) ++b;
  while (e > b && IsBlank(s[e - 1])) --e;
  return s.substr(b, e - b);
}

std::string IntToStr(int64_t value) { return std::to_string(value); }

int32_t StrToIntDef(const std::string& text, int32_t def) {
  std::string s = Trim(text);
  size_t i = 0;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  int base = 10;
  if (i < s.size() && s[i] == '$') {
    base = 16;
    ++i;
  } else if (i + 1 < s.size() && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
    base = 16;
    i += 2;
  }
  if (i >= s.size()) return def;
  int64_t value = 0;
  for (; i < s.size(); ++i) {
    char c = s[i];
    int digit;
    if (c >= '0' && c <= '9') digit = c - '0';
    else if (base == 16 && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    else if (base == 16 && c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    else return def;
    value = value * base + digit;
    // Checked after each digit, so value is at most 2^32 before the next multiplication and a long
    // run of digits cannot overflow 64 bits.
    if (value > 0x100000000LL) return def;
  }
  // Negated before the range check, so "-2147483648" passes. "$FFFFFFFF" comes back as -1, while
  // "-$FFFFFFFF" is out of range and gives def.
  if (negative) value = -value;
  // Hexadecimal may spell the 32-bit pattern of a negative number.
  if (base == 16 && !negative && value > INT32_MAX && value <= UINT32_MAX)
    return static_cast<int32_t>(static_cast<uint32_t>(value));
  if (value < INT32_MIN || value > INT32_MAX) return def;
  return static_cast<int32_t>(value);
}

}  // namespace qf
