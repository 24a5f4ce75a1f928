#include "base/PeMachine.h"

#include <cstdio>
#include <vector>

namespace qf {

namespace {

constexpr uint16_t kMachineI386 = 0x014C;
constexpr uint16_t kMachineAmd64 = 0x8664;
// Where the DOS header keeps the offset of the "PE\0\0" signature.
constexpr size_t kNewHeaderField = 0x3C;
// Enough for any real image's headers; a signature further out is taken as missing.
constexpr size_t kHeaderBytes = 65536;

uint16_t Le16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
uint32_t Le32(const uint8_t* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

TPeMachineResult Fail(const std::string& why) {
  TPeMachineResult r;
  r.error = why;
  return r;
}

}  // namespace

TPeMachineResult ReadPeMachine(const uint8_t* data, size_t size) {
  if (!data || size < kNewHeaderField + 4 || data[0] != 'M' || data[1] != 'Z')
    return Fail("not a Windows program or DLL (no MZ header)");
  const uint32_t pe = Le32(data + kNewHeaderField);
  // Signature (4) and the COFF header's machine field (2) must lie within the bytes.
  if (pe > size || size - pe < 6) return Fail("the PE header lies outside the file");
  if (data[pe] != 'P' || data[pe + 1] != 'E' || data[pe + 2] != 0 || data[pe + 3] != 0)
    return Fail("not a Windows program or DLL (no PE signature)");
  const uint16_t machine = Le16(data + pe + 4);
  TPeMachineResult r;
  if (machine == kMachineI386) {
    r.ok = true;
    r.machine = TPeMachine::i386;
  } else if (machine == kMachineAmd64) {
    r.ok = true;
    r.machine = TPeMachine::x86_64;
  } else {
    char text[80];
    std::snprintf(text, sizeof text, "built for an unsupported machine (0x%04X)", machine);
    r.error = text;
  }
  return r;
}

TPeMachineResult ReadPeMachineFile(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return Fail("cannot be read");
  std::vector<uint8_t> bytes(kHeaderBytes);
  const size_t got = std::fread(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
  return ReadPeMachine(bytes.data(), got);
}

}  // namespace qf
