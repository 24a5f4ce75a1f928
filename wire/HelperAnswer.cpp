/*
 * Holds what a helper answered against limits the host knows, before a value sizes a copy or moves
 * an offset. The checks return an empty string to go on, or the text of what broke. The record
 * copies refuse nothing: they take a fixed length and force a zero at the end of each text.
 * PackListedClasses and ReadListedClasses are two ends of one byte layout, so a change in one
 * needs the same change in the other.
 */
#include "wire/HelperAnswer.h"

#include <algorithm>
#include <cstring>

namespace qf::helper {

int32_t MirroredParamCount(const THelperSection& section) {
  // A count of -5 gives 0 and one above the maximum gives the maximum, so a loop over the result
  // needs no test of its own.
  return std::clamp<int32_t>(section.paramCount, 0, int32_t(kMaxMirroredParams));
}

std::string CheckChannels(int32_t inputs, int32_t outputs, int32_t laidInputs,
                          int32_t laidOutputs) {
  // Negative counts go first, because -1 would pass every upper bound below.
  if (inputs < 0 || outputs < 0) return "it reported a negative channel count";
  if (inputs > laidInputs) return "it reported more inputs than at its open";
  if (outputs > laidOutputs) return "it reported more outputs than at its open";
  // Each is at most kMaxChannels here, so the sum cannot overflow.
  if (inputs > int32_t(kMaxChannels) || outputs > int32_t(kMaxChannels) ||
      inputs + outputs > int32_t(kMaxChannels))
    return "it has more channels than a helper carries";
  return "";
}

std::string CheckBytesSize(const TMessage& answer, size_t viewSize, size_t& size) {
  size = 0;
  // Tested before the cast, which would turn -1 into a huge size and blame the wrong limit.
  if (answer.dataSize < 0) return "it answered a negative size";
  const size_t n = size_t(answer.dataSize);
  if (!answer.inSection) {
    if (n > kDataBytes) return "it answered more bytes than the data area holds";
  } else {
    if (n > kMaxLentBytes) return "it answered a temporary section too large to take";
    if (viewSize && n > viewSize) return "it answered more bytes than its temporary section holds";
  }
  size = n;
  return "";
}

// Accepts the form of name that TLentBytes::Put builds. With prefix "p", process 42 and last
// serial 6, "Local\p.42.7" passes and lastSerial becomes 7; the same name again is refused. A
// refusal leaves lastSerial as it was.
std::string CheckLentName(const TMessage& answer, const char* prefix, uint32_t peerPid,
                          uint32_t& lastSerial) {
  const std::string name(answer.chunkName, strnlen(answer.chunkName, kChunkNameBytes));
  const std::string expected =
      std::string("Local\\") + prefix + "." + std::to_string(peerPid) + ".";
  // One to nine characters must follow the last dot: 999999999 fits in 32 bits, so the sum below
  // cannot wrap.
  if (name.size() <= expected.size() || name.compare(0, expected.size(), expected) != 0 ||
      name.size() - expected.size() > 9)
    return "it named a temporary section it was not asked to make";
  uint32_t serial = 0;
  for (size_t i = expected.size(); i < name.size(); ++i) {
    if (name[i] < '0' || name[i] > '9') return "it named a temporary section it was not asked to make";
    serial = serial * 10 + uint32_t(name[i] - '0');
  }
  if (serial <= lastSerial) return "it named a temporary section it had already lent";
  lastSerial = serial;
  return "";
}

std::string CheckChunkAnswer(const TMessage& answer, int64_t result, size_t crossed) {
  if (!answer.hasPointer) return "";
  // The sign is tested first, since a negative result would turn into a large unsigned one.
  if (result < 0 || uint64_t(result) > crossed) return "it answered a chunk larger than it sent";
  return "";
}

void CopyTextAnswer(const THelperSection& section, const TMessage& answer, char* to) {
  // At least 1, so n - 1 is a valid index: a size of 0 or less gives an empty text.
  const size_t n = size_t(std::clamp<int32_t>(answer.dataSize, 1, int32_t(kTextBytes)));
  std::memcpy(to, section.data, n);
  to[n - 1] = 0;
}

void CopyPinAnswer(const THelperSection& section, void* to) {
  // Each end is the offset of a text's last byte: 72 + 7 is byte 79, the last of eight that start
  // at 72.
  constexpr size_t kPinBytes = 128, kLabelEnd = 63, kShortLabelEnd = 72 + 7;
  auto* pin = static_cast<uint8_t*>(to);
  std::memcpy(pin, section.data, kPinBytes);
  pin[kLabelEnd] = 0;
  pin[kShortLabelEnd] = 0;
}

void CopyParamPropsAnswer(const THelperSection& section, void* to) {
  constexpr size_t kPropsBytes = 152, kLabelEnd = 12 + 63, kShortLabelEnd = 96 + 7,
                   kCategoryLabelEnd = 112 + 23;
  auto* props = static_cast<uint8_t*>(to);
  std::memcpy(props, section.data, kPropsBytes);
  props[kLabelEnd] = 0;
  props[kShortLabelEnd] = 0;
  props[kCategoryLabelEnd] = 0;
}

std::string CheckDxProcess(const TMessage& answer, int32_t room) {
  if (answer.frames < 0 || answer.frames > room)
    return "it answered a block larger than the room handed in";
  return "";
}

namespace {
constexpr size_t kClassHead = 16 + 4;
}  // namespace

bool PackListedClasses(const std::vector<TListedClass>& classes, uint8_t* data, size_t room,
                       int32_t& size) {
  size = 0;
  if (classes.size() > size_t(kMaxListedClasses)) return false;
  size_t at = 0;
  for (const TListedClass& c : classes) {
    // Each write is tested before at moves, so at stays within room and this subtraction cannot
    // wrap.
    if (room - at < kClassHead) return false;
    std::memcpy(data + at, c.cid, 16);
    // Lowest byte first, whatever the machine's order: 0x01020304 goes out as 04 03 02 01.
    for (int b = 0; b < 4; ++b) data[at + 16 + size_t(b)] = uint8_t(c.flags >> (8 * b));
    at += kClassHead;
    for (const std::string* text : {&c.name, &c.subCategories, &c.vendor, &c.version}) {
      // One byte is kept for the zero, because the reader refuses a text with no zero within
      // kTextBytes.
      const size_t n = std::min(text->size(), size_t(kTextBytes) - 1);
      if (room - at < n + 1) return false;
      std::memcpy(data + at, text->data(), n);
      data[at + n] = 0;
      at += n + 1;
    }
  }
  size = int32_t(at);
  return true;
}

std::string ReadListedClasses(const THelperSection& section, const TMessage& answer,
                              std::vector<TListedClass>& classes) {
  classes.clear();
  if (answer.result < 0 || answer.result > kMaxListedClasses)
    return "it answered a class count out of bounds";
  if (answer.inSection || answer.dataSize < 0 || uint32_t(answer.dataSize) > kDataBytes)
    return "it answered more bytes than the data area holds";
  const uint8_t* data = section.data;
  const size_t end = size_t(answer.dataSize);
  size_t at = 0;
  // Filled apart and moved out after the last check, so a refusal midway leaves the caller's list
  // empty, not half read.
  std::vector<TListedClass> read;
  for (int64_t i = 0; i < answer.result; ++i) {
    if (end - at < kClassHead) return "it answered fewer classes than it counted";
    TListedClass c;
    std::memcpy(c.cid, data + at, 16);
    for (int b = 0; b < 4; ++b) c.flags |= uint32_t(data[at + 16 + size_t(b)]) << (8 * b);
    at += kClassHead;
    for (std::string* text : {&c.name, &c.subCategories, &c.vendor, &c.version}) {
      const size_t n = strnlen(reinterpret_cast<const char*>(data + at),
                               std::min(end - at, size_t(kTextBytes)));
      // Either limit reached means no zero was found. With no bytes left, n and end - at are both
      // 0, which is refused here too.
      if (n == end - at || n == kTextBytes) return "it answered a class text without its end";
      text->assign(reinterpret_cast<const char*>(data + at), n);
      at += n + 1;
    }
    read.push_back(std::move(c));
  }
  if (at != end) return "it answered bytes beyond its classes";
  classes = std::move(read);
  return "";
}

}  // namespace qf::helper
