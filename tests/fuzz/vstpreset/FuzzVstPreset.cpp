// Reads fuzzed bytes as a ".vstpreset" of the class its header names (so the decoder gets past
// the class check) and of a fixed class. Aborts if a file is both taken and of another class,
// if what was taken holds more bytes than the file, or if writing what was taken and reading
// it again gives other chunks.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "vst/DVst3Preset.h"

namespace {

bool Same(const qf::TVst3Preset& a, const qf::TVst3Preset& b) {
  return std::memcmp(a.classId.bytes, b.classId.bytes, 16) == 0 && a.component == b.component &&
         a.controller == b.controller && a.others == b.others;
}

void Check(const uint8_t* data, size_t size, const qf::vst3::TTuid& cid, bool named) {
  qf::TVst3Preset p;
  try {
    p = qf::DecodeVst3Preset(data, size, cid);
  } catch (const qf::EVstError&) {
    return;
  }
  if (!named) {
    qf::vst3::TTuid inFile{};
    if (!qf::ParseVst3ClassText(std::string(reinterpret_cast<const char*>(data + 8), 32), inFile) ||
        std::memcmp(inFile.bytes, cid.bytes, 16) != 0)
      std::abort();
  }
  size_t held = p.component.size() + p.controller.size();
  for (const qf::TVst3PresetChunk& c : p.others) {
    if (c.id.size() != 4) std::abort();
    held += c.data.size();
  }
  if (held > size) std::abort();
  const std::vector<uint8_t> again = qf::EncodeVst3Preset(p);
  if (!Same(qf::DecodeVst3Preset(again.data(), again.size(), cid), p)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qf::vst3::TTuid named{};
  if (size >= 40 &&
      qf::ParseVst3ClassText(std::string(reinterpret_cast<const char*>(data + 8), 32), named))
    Check(data, size, named, true);
  Check(data, size, qf::vst3::MakeTuid(0x01234567, 0x89ABCDEF, 0x02468ACE, 0x13579BDF), false);
  return 0;
}
