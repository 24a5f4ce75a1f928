#pragma once
// The group settings record: everything a transform group needs to be rebuilt. A ".tgs"
// file is one record written byte for byte. Portable: no platform header, testable on a
// byte buffer.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qf {

constexpr int32_t kGroupSettingsVersion = 1;
// Smallest record a group applies; the callers refuse files of 1351 bytes or less.
constexpr size_t kGroupSettingsMinSize = 1352;
constexpr int kGroupSettingsSlots = 4;        // slots that carry data
constexpr int kGroupSettingsStoredSlots = 8;  // slots the layout reserves
constexpr size_t kShortStringChars = 80;

// Fixed offsets of the layout.
constexpr size_t kGsKindsOffset = 16;
constexpr size_t kGsNamesOffset = 664;
constexpr size_t kGsBypassOffset = 1312;
constexpr size_t kGsStatesOffset = 1320;
constexpr size_t kGsShortStringField = 81;

// The kinds a VST slot is stored as; anything else is a DirectX class-ID string or empty.
inline constexpr const char* kGsKindVst = "VST";
inline constexpr const char* kGsKindVsti = "VSTi";

struct TGroupSlotSettings {
  std::string Kind;          // "VST", "VSTi", a class-ID string, or empty
  std::string DisplayName;
  bool Bypass = false;
  std::vector<uint8_t> State;  // the N bytes of the plug-in state; empty when there is none
};

struct TGroupSettings {
  int32_t Version = kGroupSettingsVersion;
  int32_t GroupIndex = 0;
  std::array<TGroupSlotSettings, kGroupSettingsSlots> Slots;
  // Decoding clears this when the record ends before the mixing values.
  bool HasMixing = true;
  double Trim = 0.0;
  double Pan = 0.0;
  double Aux1Level = 0.0;
  double Aux2Level = 0.0;
};

// Size of the record EncodeGroupSettings writes for these settings.
size_t GroupSettingsSize(const TGroupSettings& settings);

// Builds the record. Names longer than 80 characters are cut to 80.
std::vector<uint8_t> EncodeGroupSettings(const TGroupSettings& settings);

enum class TGroupSettingsResult {
  Ok,
  TooShort,      // fewer than 1352 bytes between the start and the record's end
  BadVersion,    // version above 1
  StatePastEnd,  // a state size points past the record's end
};

// Reads a record from outside input. The record ends at the smaller of its total-size word
// and `size`; nothing past that end is read. Anything but Ok leaves `out` untouched.
TGroupSettingsResult DecodeGroupSettings(const uint8_t* data, size_t size,
                                         TGroupSettings& out);

enum class TGroupSlotKind {
  PluginName,  // a DirectX class-ID string, or empty
  Vst,
  Vsti,
};
TGroupSlotKind ClassifyGroupSlotKind(const std::string& kind);

}  // namespace qf
