#pragma once
// ".tgs" group files made and read by hand, each field at its offset in the layout, so a
// test of the program never leans on the program's own encoder or decoder.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qf::e2e {

struct TGroupSlot {
  std::string Kind;  // "VST", "VSTi", a class-ID string or empty
  std::string DisplayName;
  bool Bypass = false;
  std::vector<uint8_t> State;  // empty: no state
};

struct TGroupFile {
  int32_t GroupIndex = 0;
  std::array<TGroupSlot, 4> Slots;
  double Trim = 0.0;
  double Pan = 0.0;
  double Aux1Level = 0.0;
  double Aux2Level = 0.0;
};

std::vector<uint8_t> WriteGroupFile(const TGroupFile& group);

// The file's fields, or nothing when it breaks the layout anywhere: a size word other than
// the file's size or the sum its states give, a version other than 1, a non-zero byte where
// the layout has zeros (unused slots, string tails, padding).
std::optional<TGroupFile> ReadGroupFile(const std::vector<uint8_t>& bytes);

// Parameter k of an ".fxp" program record of parameters (FxCk), or nothing.
std::optional<float> FxpParameter(const std::vector<uint8_t>& fxp, size_t k);

}  // namespace qf::e2e
