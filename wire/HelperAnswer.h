#pragma once
// What the host reads from a helper's section after an answer, each value bounded by what the
// host itself laid out before it is used: a helper is foreign code, and the section is as
// much its as ours. Every check answers "" when the answer keeps within bounds, else what the
// helper did, which becomes the stop reason of its slot. Portable: no Windows header, so the
// same checks are fuzzed natively with a fuzzer playing the helper.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "wire/HelperSection.h"

namespace qf::helper {

// The largest chunk or state that crosses in a temporary section.
constexpr size_t kMaxLentBytes = size_t(256) << 20;
// Calls back to the host inside one call of the host's, before the helper is taken as flooding.
constexpr uint32_t kMaxNestedCalls = 100000;

// The parameter values mirrored in the section that may be read.
int32_t MirroredParamCount(const THelperSection& section);

// The plug-in's channel counts against the pointer arrays the slot built at its open.
std::string CheckChannels(int32_t inputs, int32_t outputs, int32_t laidInputs,
                          int32_t laidOutputs);

// The size of the bytes an answer carries: in the data area, or in a temporary section whose
// view has viewSize bytes (0 when it is not mapped yet: the size alone is checked).
std::string CheckBytesSize(const TMessage& answer, size_t viewSize, size_t& size);

// A temporary section is taken only from the process that answers, under the name it was
// asked to use, with a serial above the last one taken from it.
std::string CheckLentName(const TMessage& answer, const char* prefix, uint32_t peerPid,
                          uint32_t& lastSerial);

// effGetChunk: the size the plug-in answered is the size of the bytes that crossed.
std::string CheckChunkAnswer(const TMessage& answer, int64_t result, size_t crossed);

// A text answer copied into the caller's buffer of kTextBytes, always terminated.
void CopyTextAnswer(const THelperSection& section, const TMessage& answer, char* to);

// A 128-byte pin-properties record, its texts terminated where the record ends them.
void CopyPinAnswer(const THelperSection& section, void* to);

// A 152-byte parameter-properties record, its texts terminated where the record ends them.
void CopyParamPropsAnswer(const THelperSection& section, void* to);

// A DirectX block's answered byte count against the room handed in.
std::string CheckDxProcess(const TMessage& answer, int32_t room);

// One audio class of a VST 3 module as a helper lists it (kOpVst3Classes): in the data area,
// each as its 16-byte id, its flags (little-endian) and its name, sub-categories, vendor and
// version, each zero-terminated and at most kTextBytes with its end.
struct TListedClass {
  uint8_t cid[16] = {};
  uint32_t flags = 0;
  std::string name, subCategories, vendor, version;
};

// The most classes one answer carries; a module with more is refused as broken.
constexpr int32_t kMaxListedClasses = 512;

// The helper's side: the classes packed into room bytes; false when they do not fit (the
// answer then says so as a fault). size: the bytes used. Texts longer than a field are cut.
bool PackListedClasses(const std::vector<TListedClass>& classes, uint8_t* data, size_t room,
                       int32_t& size);

// The host's side: count (the answer's result) and the answer's dataSize against the data
// area, every text ended inside its field and the area, no byte left over.
std::string ReadListedClasses(const THelperSection& section, const TMessage& answer,
                              std::vector<TListedClass>& classes);

}  // namespace qf::helper
