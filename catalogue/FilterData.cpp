/*
 * Walks a filter's registry record from front to back and answers whether at least one input pin
 * and one output pin take audio. TReader does the bounds-checked little-endian reads, while the
 * walk keeps one running offset through the header and then each pin with its media types and
 * mediums. A field that would lie past the end makes the answer false at once.
 */
#include "catalogue/FilterData.h"

#include <cstring>

namespace qf {

namespace {

// MEDIATYPE_Audio and MEDIASUBTYPE_WAVE as they lie in memory.
constexpr uint8_t kAudio[16] = {0x61, 0x75, 0x64, 0x73, 0x00, 0x00, 0x10, 0x00,
                                0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
constexpr uint8_t kWave[16] = {0x8B, 0xEB, 0x36, 0xE4, 0x4F, 0x52, 0xCE, 0x11,
                               0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70};
constexpr uint8_t kAny[16] = {};
constexpr uint32_t kOutputPin = 0x8;  // REG_PINFLAG_B_OUTPUT
constexpr size_t kHeaderBytes = 16;
constexpr size_t kPinBytes = 24;
constexpr size_t kTypeBytes = 16;
// Bounds the pin, type and medium counts alike, so a damaged count cannot cause a huge loop.
constexpr uint32_t kMostPins = 1024;

class TReader {
 public:
  TReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool U32(size_t at, uint32_t& v) const {
    // at is compared with size_ first, because size_ - at would wrap round for a larger at.
    if (at > size_ || size_ - at < 4) return false;
    v = uint32_t(data_[at]) | uint32_t(data_[at + 1]) << 8 | uint32_t(data_[at + 2]) << 16 |
        uint32_t(data_[at + 3]) << 24;
    return true;
  }
  // The GUID at an offset is one of the two given.
  bool GuidIs(uint32_t at, const uint8_t* a, const uint8_t* b) const {
    if (at > size_ || size_ - at < 16) return false;
    return std::memcmp(data_ + at, a, 16) == 0 || std::memcmp(data_ + at, b, 16) == 0;
  }

 private:
  const uint8_t* data_;
  size_t size_;
};

}  // namespace

bool FilterDataTakesAudio(const uint8_t* data, size_t size) {
  if (!data) return false;
  const TReader r(data, size);
  uint32_t version, pins;
  if (!r.U32(0, version) || version != 2 || !r.U32(8, pins) || pins > kMostPins) return false;
  bool audioIn = false, audioOut = false;
  size_t at = kHeaderBytes;
  for (uint32_t p = 0; p < pins; ++p) {
    uint32_t flags, types, mediums, category;
    if (!r.U32(at + 4, flags) || !r.U32(at + 12, types) || !r.U32(at + 16, mediums) ||
        !r.U32(at + 20, category))
      return false;
    at += kPinBytes;
    if (category) at += 4;  // the offset of the pin's category
    if (types > kMostPins || mediums > kMostPins) return false;
    bool audio = false;
    for (uint32_t t = 0; t < types; ++t) {
      uint32_t major, minor;
      if (!r.U32(at + 8, major) || !r.U32(at + 12, minor)) return false;
      // major and minor are offsets from the record's start, not from the pin.
      audio |= r.GuidIs(major, kAudio, kAny) && r.GuidIs(minor, kWave, kAny);
      at += kTypeBytes;
    }
    // Mediums are stepped over unread. A pin with one type and no category or medium takes 24 + 16
    // = 40 bytes, so a first pin of that kind puts the next at 56.
    at += size_t(mediums) * 4;
    if (at > size) return false;
    (flags & kOutputPin ? audioOut : audioIn) |= audio;
  }
  return audioIn && audioOut;
}

}  // namespace qf
