// A hostile helper: at each step of a plug-in's life (open, blocks, chunk get and set, texts,
// pin properties, the editor's rectangle, parameters, callbacks, DirectX blocks and states, a
// VST 3 module's class list)
// the fuzzer writes what it likes into the section, and the host reads the answer as the
// proxies do, through the same checks, into buffers of exactly the sizes the host lays out.
// Any read or write past them is a sanitizer report.

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "wire/HelperAnswer.h"
#include "wire/HelperSection.h"

using namespace qf::helper;

namespace {

constexpr uint32_t kHelperPid = 4242;
constexpr int32_t kMaxLaid = 128;  // the host refuses to open more (a slot lays out this many)
constexpr int32_t kFrames = 64;    // the block's frames; the section carries kMaxFrames
constexpr size_t kChunkRoom = 32768;

struct THost {
  bool open = false;
  bool stopped = false;
  std::string reason;
  int32_t laidInputs = 0, laidOutputs = 0;
  std::vector<std::unique_ptr<float[]>> ins, outs;  // each channel its own allocation
  std::vector<uint8_t> chunk;
  uint32_t lastSerial = 0;

  bool Broke(const std::string& what) {
    if (what.empty()) return false;
    stopped = true;
    reason = what;
    return true;
  }
};

// The helper's turn: bytes of the fuzzer over a part of the section.
void Scribble(FuzzedDataProvider& in, void* at, size_t size) {
  const std::vector<uint8_t> bytes = in.ConsumeBytes<uint8_t>(size);
  if (!bytes.empty()) std::memcpy(at, bytes.data(), bytes.size());
}

void Answer(FuzzedDataProvider& in, THelperSection& s) {
  Scribble(in, &s.message, sizeof s.message);
  if (in.ConsumeBool()) Scribble(in, &s.effect, sizeof s.effect);
  if (in.ConsumeBool()) s.paramCount = in.ConsumeIntegral<int32_t>();
  const size_t dataBytes = in.ConsumeIntegralInRange<size_t>(0, 512);
  Scribble(in, s.data + in.ConsumeIntegralInRange<size_t>(0, kDataBytes - dataBytes), dataBytes);
}

void Open(THost& host, THelperSection& s) {
  const int32_t inputs = std::max(0, s.effect.numInputs), outputs = std::max(0, s.effect.numOutputs);
  if (inputs > kMaxLaid || outputs > kMaxLaid) return;
  host.open = true;
  host.laidInputs = inputs;
  host.laidOutputs = outputs;
  host.ins.clear();
  host.outs.clear();
  for (int32_t k = 0; k < inputs; ++k) host.ins.emplace_back(new float[kFrames]());
  for (int32_t j = 0; j < outputs; ++j) host.outs.emplace_back(new float[kFrames]());
}

void Block(THost& host, THelperSection& s, FuzzedDataProvider& in) {
  const int32_t inputs = s.effect.numInputs, outputs = s.effect.numOutputs;
  if (host.Broke(CheckChannels(inputs, outputs, host.laidInputs, host.laidOutputs))) return;
  for (int32_t k = 0; k < inputs; ++k)
    std::memcpy(s.audio[k], host.ins[size_t(k)].get(), kFrames * sizeof(float));
  Answer(in, s);  // the count the host copies back is the one it sent
  for (int32_t j = 0; j < outputs; ++j)
    std::memcpy(host.outs[size_t(j)].get(), s.audio[inputs + j], kFrames * sizeof(float));
}

// A temporary section of the fuzzer's size and name.
void GetChunk(THost& host, THelperSection& s, FuzzedDataProvider& in) {
  const TMessage& a = s.message;
  if (!a.hasPointer) return;
  size_t size = 0;
  if (host.Broke(CheckBytesSize(a, 0, size))) return;
  if (a.inSection) {
    if (host.Broke(CheckLentName(a, "QuillfoldHelperChunk", kHelperPid, host.lastSerial))) return;
    const size_t viewSize = in.ConsumeIntegralInRange<size_t>(1, 3 * kDataBytes);
    std::unique_ptr<uint8_t[]> view(new uint8_t[viewSize]());
    if (host.Broke(CheckBytesSize(a, viewSize, size))) return;
    host.chunk.assign(view.get(), view.get() + size);
  } else {
    host.chunk.assign(s.data, s.data + size);
  }
  if (host.Broke(CheckChunkAnswer(a, a.result, host.chunk.size()))) return;
  // The caller reads as many bytes as the plug-in's answer says.
  std::unique_ptr<uint8_t[]> copy(new uint8_t[size_t(a.result) + 1]);
  if (a.result > 0) std::memcpy(copy.get(), host.chunk.data(), size_t(a.result));
}

void Text(const THelperSection& s) {
  std::unique_ptr<char[]> text(new char[kTextBytes]);
  CopyTextAnswer(s, s.message, text.get());
  volatile size_t n = std::strlen(text.get());
  (void)n;
}

void Pin(const THelperSection& s) {
  std::unique_ptr<uint8_t[]> pin(new uint8_t[128]);
  CopyPinAnswer(s, pin.get());
  volatile size_t label = std::strlen(reinterpret_cast<const char*>(pin.get()));
  volatile size_t shortLabel = std::strlen(reinterpret_cast<const char*>(pin.get() + 72));
  (void)label;
  (void)shortLabel;
}

// A parameter-properties record: its label (at 12, 64 bytes) and short label (at 96, 8 bytes)
// end inside their fields, whatever the helper wrote.
void ParamProps(const THelperSection& s) {
  std::unique_ptr<uint8_t[]> props(new uint8_t[152]);
  CopyParamPropsAnswer(s, props.get());
  if (!std::memchr(props.get() + 12, 0, 64) || !std::memchr(props.get() + 96, 0, 8))
    __builtin_trap();
}

void Parameters(const THelperSection& s, FuzzedDataProvider& in) {
  const int32_t n = MirroredParamCount(s);
  std::vector<float> values(s.params, s.params + n);
  const int32_t index = in.ConsumeIntegral<int32_t>();
  volatile float v = index >= 0 && index < n ? s.params[index] : 0.0f;
  (void)v;
}

void DxBlock(THost& host, THelperSection& s, FuzzedDataProvider& in) {
  const int32_t room = in.ConsumeIntegralInRange<int32_t>(0, int32_t(kChunkRoom));
  std::unique_ptr<uint8_t[]> output(new uint8_t[size_t(room) + 1]);
  auto* audio = reinterpret_cast<uint8_t*>(&s.audio[0][0]);
  std::memcpy(output.get(), audio, size_t(room));
  if (host.Broke(CheckDxProcess(s.message, room))) return;
  // The next slot takes the answered count from the output buffer.
  std::unique_ptr<uint8_t[]> next(new uint8_t[size_t(room) + 1]);
  std::memcpy(next.get(), output.get(), size_t(s.message.frames));
}

void DxState(THost& host, THelperSection& s, FuzzedDataProvider& in) {
  size_t size = 0;
  if (host.Broke(CheckBytesSize(s.message, 0, size))) return;
  if (!s.message.inSection) {
    std::vector<uint8_t> state(s.data, s.data + size);
    return;
  }
  if (host.Broke(CheckLentName(s.message, "QuillfoldDxState", kHelperPid, host.lastSerial))) return;
  const size_t viewSize = in.ConsumeIntegralInRange<size_t>(1, 3 * kDataBytes);
  std::unique_ptr<uint8_t[]> view(new uint8_t[viewSize]());
  if (host.Broke(CheckBytesSize(s.message, viewSize, size))) return;
  std::vector<uint8_t> state(view.get(), view.get() + size);
}

// A VST 3 module's classes, taken only within the answer's own bytes.
void Classes(THost& host, const THelperSection& s) {
  std::vector<TListedClass> classes;
  if (host.Broke(ReadListedClasses(s, s.message, classes))) return;
  size_t taken = 0;
  for (const TListedClass& c : classes)
    taken += 20 + c.name.size() + c.subCategories.size() + c.vendor.size() + c.version.size() + 4;
  if (taken != size_t(s.message.dataSize)) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static THelperSection* section = new THelperSection();
  THelperSection& s = *section;
  std::memset(&s, 0, offsetof(THelperSection, audio));
  FuzzedDataProvider in(data, size);
  THost host;
  // The open's answer: the mirror the slot lays its channels out by.
  Answer(in, s);
  Open(host, s);
  if (!host.open) return 0;
  for (int step = 0; step < 64 && in.remaining_bytes() > 0 && !host.stopped; ++step) {
    const int what = in.ConsumeIntegralInRange<int>(0, 10);
    if (what != 1) Answer(in, s);  // a block answers after the host has laid its inputs out
    switch (what) {
      case 0: break;  // a callback: the mirror taken, the request answered with a number
      case 1: Block(host, s, in); break;
      case 2: GetChunk(host, s, in); break;
      case 3: break;  // a chunk set: the answer is a number only
      case 4: Text(s); break;
      case 5: Pin(s); break;
      case 6: Parameters(s, in); break;
      case 7: DxBlock(host, s, in); break;
      case 8: DxState(host, s, in); break;
      case 9: Classes(host, s); break;
      case 10: ParamProps(s); break;
    }
  }
  return 0;
}
