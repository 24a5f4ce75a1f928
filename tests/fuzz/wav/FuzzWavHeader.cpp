// The WAV header parser on arbitrary bytes: it must never read outside them, allocate more
// than they hold, or report positions that lie beyond them.
#include <cstddef>
#include <cstdint>

#include "audio/WaveFile.h"

namespace {

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

void ParseAt(const uint8_t* data, size_t size, int64_t offset) {
  qf::TMemorySource source(data, size);
  qf::TWaveHeader h;
  if (!qf::ParseWaveHeader(source, offset, h)) {
    Check(h.Format.empty());
    return;
  }
  const int64_t n = int64_t(size);
  Check(h.FileSize == n && n > 18);
  Check(h.FmtSize >= qf::kMinFormatSize && size_t(h.FmtSize) == h.Format.size());
  Check(h.FmtOffset >= offset + 20 && h.FmtOffset <= n);
  Check(h.DataOffset > h.FmtOffset && h.DataOffset <= n);
  Check(h.DataSize >= 0 && h.DataSize <= int64_t(h.DataChunkSize) && h.DataOffset + h.DataSize <= n);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ParseAt(data, size, 0);
  // A second search from an offset taken from the input, as jobs may give one.
  if (size > 0) ParseAt(data, size, data[size - 1] % 64);
  return 0;
}
