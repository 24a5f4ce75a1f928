/*
 * Turns a group's settings into one flat little-endian byte record and back. Encoding computes the
 * exact size first, fills a zeroed buffer at fixed offsets, then appends the counted slot states
 * and the four mixing values. Decoding walks the same layout, checks bounds before it reads, and
 * hands over a result only when the whole record was accepted. Four slots are used, though the
 * layout has count words for eight.
 */
#include "engine/GroupSettingsRecord.h"

#include <algorithm>
#include <cstring>

namespace qf {

namespace {

constexpr size_t kMixingBytes = 4 * sizeof(double);
// Header, strings, bypass flags, the eight count words and the mixing values.
constexpr size_t kFixedSize = kGsStatesOffset + kGroupSettingsStoredSlots * 4 + kMixingBytes;

// Shifts write the low byte first whatever the machine's byte order: 960 becomes C0 03 00 00.
void PutInt32(std::vector<uint8_t>& out, size_t at, int32_t value) {
  const auto v = static_cast<uint32_t>(value);
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

void PutDouble(std::vector<uint8_t>& out, size_t at, double value) {
  uint64_t v;
  std::memcpy(&v, &value, sizeof v);
  for (int i = 0; i < 8; ++i) out[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// A length byte, then the text cut to kShortStringChars. The rest of the field is not written and
// stays zero only because the buffer starts zeroed.
void PutShortString(std::vector<uint8_t>& out, size_t at, const std::string& s) {
  const size_t n = std::min(s.size(), kShortStringChars);
  out[at] = static_cast<uint8_t>(n);
  std::memcpy(out.data() + at + 1, s.data(), n);
}

int32_t GetInt32(const uint8_t* p) {
  return static_cast<int32_t>(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 |
                              uint32_t(p[3]) << 24);
}

double GetDouble(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v |= uint64_t(p[i]) << (8 * i);
  double d;
  std::memcpy(&d, &v, sizeof d);
  return d;
}

// The field always holds 80 characters; a length byte above that cannot be ours.
std::string GetShortString(const uint8_t* p) {
  const size_t n = std::min<size_t>(p[0], kShortStringChars);
  return std::string(reinterpret_cast<const char*>(p + 1), n);
}

}  // namespace

// Must match what EncodeGroupSettings writes, as the buffer is not grown later. One 10-byte state
// and three empty ones add 10 + 12 = 22 bytes to kFixedSize.
size_t GroupSettingsSize(const TGroupSettings& settings) {
  size_t size = kFixedSize;
  // Each of slots 0 to 3 without a state adds 4 bytes of zero padding at the end.
  for (const auto& slot : settings.Slots) size += slot.State.empty() ? 4 : slot.State.size();
  return size;
}

std::vector<uint8_t> EncodeGroupSettings(const TGroupSettings& settings) {
  const size_t size = GroupSettingsSize(settings);
  std::vector<uint8_t> out(size, 0);
  PutInt32(out, 0, static_cast<int32_t>(size));
  PutInt32(out, 4, kGroupSettingsVersion);
  PutInt32(out, 8, settings.GroupIndex);
  // Written as zero and not read back by DecodeGroupSettings.
  PutInt32(out, 12, 0);
  for (int i = 0; i < kGroupSettingsSlots; ++i) {
    const auto& slot = settings.Slots[i];
    PutShortString(out, kGsKindsOffset + kGsShortStringField * i, slot.Kind);
    PutShortString(out, kGsNamesOffset + kGsShortStringField * i, slot.DisplayName);
    out[kGsBypassOffset + i] = slot.Bypass ? 1 : 0;
  }
  size_t at = kGsStatesOffset;
  for (const auto& slot : settings.Slots) {
    PutInt32(out, at, static_cast<int32_t>(slot.State.size()));
    if (!slot.State.empty()) std::memcpy(out.data() + at + 4, slot.State.data(), slot.State.size());
    at += 4 + slot.State.size();
  }
  // Steps over 16 bytes that are already zero, which read back as four empty states.
  at += 4 * (kGroupSettingsStoredSlots - kGroupSettingsSlots);  // slots 4 to 7: count 0
  PutDouble(out, at, settings.Trim);
  PutDouble(out, at + 8, settings.Pan);
  PutDouble(out, at + 16, settings.Aux1Level);
  PutDouble(out, at + 24, settings.Aux2Level);
  return out;
}

TGroupSettingsResult DecodeGroupSettings(const uint8_t* data, size_t size,
                                         TGroupSettings& out) {
  if (data == nullptr || size < 4) return TGroupSettingsResult::TooShort;
  const int32_t total = GetInt32(data);
  // Also turns away a negative total, which would become a huge size in the cast below.
  if (total < static_cast<int32_t>(kGroupSettingsMinSize)) return TGroupSettingsResult::TooShort;
  // The stated length and the buffer both limit reading: bytes past the stated total are ignored,
  // and a cut buffer is read only as far as it goes.
  const size_t end = std::min(static_cast<size_t>(total), size);
  if (end < kGroupSettingsMinSize) return TGroupSettingsResult::TooShort;
  TGroupSettings s;
  s.Version = GetInt32(data + 4);
  // Only newer versions are refused; older ones are read with this same layout.
  if (s.Version > kGroupSettingsVersion) return TGroupSettingsResult::BadVersion;
  s.GroupIndex = GetInt32(data + 8);
  for (int i = 0; i < kGroupSettingsSlots; ++i) {
    auto& slot = s.Slots[i];
    slot.Kind = GetShortString(data + kGsKindsOffset + kGsShortStringField * i);
    slot.DisplayName = GetShortString(data + kGsNamesOffset + kGsShortStringField * i);
    slot.Bypass = data[kGsBypassOffset + i] != 0;
  }
  size_t at = kGsStatesOffset;
  for (int i = 0; i < kGroupSettingsStoredSlots; ++i) {
    // at never passes end, because each step is checked first; otherwise this unsigned difference
    // would wrap to a large number.
    if (end - at < 4) return TGroupSettingsResult::StatePastEnd;
    const int32_t n = GetInt32(data + at);
    at += 4;
    // A zero or negative count means no state and takes up just its own four bytes.
    if (n <= 0) continue;
    if (end - at < static_cast<size_t>(n)) return TGroupSettingsResult::StatePastEnd;
    // States of slots 4 to 7 are checked and stepped over but not kept.
    if (i < kGroupSettingsSlots) s.Slots[i].State.assign(data + at, data + at + n);
    at += static_cast<size_t>(n);
  }
  // A record that ends before the mixing values is still accepted, and LoadSettings then keeps the
  // group's own. With four empty states 48 bytes remain here: 32 of mixing and 16 of padding,
  // which is ignored.
  s.HasMixing = end - at >= kMixingBytes;
  if (s.HasMixing) {
    s.Trim = GetDouble(data + at);
    s.Pan = GetDouble(data + at + 8);
    s.Aux1Level = GetDouble(data + at + 16);
    s.Aux2Level = GetDouble(data + at + 24);
  }
  // Assigned only at the end, so a refused record leaves the caller's settings unchanged.
  out = std::move(s);
  return TGroupSettingsResult::Ok;
}

// Any text but the two tags comes back as PluginName, and LoadSettings then takes it as the slot's
// plug-in name.
TGroupSlotKind ClassifyGroupSlotKind(const std::string& kind) {
  // Byte for byte: "vst" is a plug-in name, not a VST kind.
  if (kind == kGsKindVst) return TGroupSlotKind::Vst;
  if (kind == kGsKindVsti) return TGroupSlotKind::Vsti;
  return TGroupSlotKind::PluginName;
}

}  // namespace qf
