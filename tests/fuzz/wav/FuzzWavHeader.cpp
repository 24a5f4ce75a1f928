// The WAV header parser on arbitrary bytes: it must never read outside them, allocate more
// than they hold, or report positions that lie beyond them.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "audio/WaveFile.h"

namespace {

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

uint32_t Le32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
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

  // The positions are those of real chunks, "data" after "fmt ", and the format block is the
  // chunk's bytes, zero-filled to at least 18.
  Check(std::memcmp(data + h.FmtOffset - 8, "fmt ", 4) == 0);
  const uint32_t fmtChunk = Le32(data + h.FmtOffset - 4);
  const uint32_t minFmt = uint32_t(qf::kMinFormatSize);
  Check(uint32_t(h.FmtSize) == (fmtChunk < minFmt ? minFmt : fmtChunk));
  Check(h.FmtOffset + int64_t(fmtChunk) <= n);
  Check(std::memcmp(h.Format.data(), data + h.FmtOffset, fmtChunk) == 0);
  for (size_t i = fmtChunk; i < h.Format.size(); ++i) Check(h.Format[i] == 0);
  Check(std::memcmp(data + h.DataOffset - 8, "data", 4) == 0);
  Check(Le32(data + h.DataOffset - 4) == h.DataChunkSize);
  Check(h.DataOffset - 8 >= h.FmtOffset + int64_t(fmtChunk) + int64_t(fmtChunk & 1u));
  const int64_t held = n - h.DataOffset;
  Check(h.DataSize == (int64_t(h.DataChunkSize) < held ? int64_t(h.DataChunkSize) : held));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ParseAt(data, size, 0);
  // A second search from an offset taken from the input, as jobs may give one.
  if (size > 0) ParseAt(data, size, data[size - 1] % 64);
  return 0;
}
