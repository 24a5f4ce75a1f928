#pragma once
// Small text helpers in the class library's manner. Texts are 8-bit; a blank is any
// character up to and including ' ' (control characters too).

#include <cstdint>
#include <string>

namespace qf {

std::string Trim(const std::string& s);
std::string TrimLeft(const std::string& s);
std::string TrimRight(const std::string& s);

std::string IntToStr(int64_t value);

// Decimal with an optional sign, or hexadecimal after "$" or "0x"; blanks around it are
// allowed. Anything else, or a value outside 32 bits, gives def.
int32_t StrToIntDef(const std::string& s, int32_t def);

}  // namespace qf
