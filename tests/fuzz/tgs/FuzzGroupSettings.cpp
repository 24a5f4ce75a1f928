// Any bytes: decoding never reads past the record, and what it accepts survives a round trip.
#include "engine/GroupSettingsRecord.h"

#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A private copy, so the sanitizer catches a read past the bytes read.
  uint8_t* copy = static_cast<uint8_t*>(std::malloc(size ? size : 1));
  if (size) std::memcpy(copy, data, size);
  qf::TGroupSettings first;
  // A refused record leaves what the caller had.
  first.GroupIndex = -12345;
  first.Slots[0].DisplayName = "kept";
  if (qf::DecodeGroupSettings(copy, size, first) != qf::TGroupSettingsResult::Ok) {
    if (first.GroupIndex != -12345 || first.Slots[0].DisplayName != "kept") std::abort();
  } else {
    const auto again = qf::EncodeGroupSettings(first);
    qf::TGroupSettings second;
    if (qf::DecodeGroupSettings(again.data(), again.size(), second) != qf::TGroupSettingsResult::Ok)
      std::abort();
    for (int i = 0; i < qf::kGroupSettingsSlots; ++i) {
      if (first.Slots[i].Kind != second.Slots[i].Kind ||
          first.Slots[i].DisplayName != second.Slots[i].DisplayName ||
          first.Slots[i].Bypass != second.Slots[i].Bypass ||
          first.Slots[i].State != second.Slots[i].State)
        std::abort();
    }
    if (!second.HasMixing || second.GroupIndex != first.GroupIndex) std::abort();
    // The mixing values survive bit for bit, NaNs included.
    if (first.HasMixing) {
      const double a[] = {first.Trim, first.Pan, first.Aux1Level, first.Aux2Level};
      const double b[] = {second.Trim, second.Pan, second.Aux1Level, second.Aux2Level};
      if (std::memcmp(a, b, sizeof a) != 0) std::abort();
    }
  }
  std::free(copy);
  return 0;
}
