#pragma once
// What the e2e tests of the real VST 3 bundles share: where a bundle and its VST 2 build lie,
// where each format's wrapper lands for one 0..1 value, and the VST 2 build's program record
// of a list of values.

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "tests/e2e/Harness.h"
#include "tests/e2e/HelperSupport.h"
#include "vst/VstAbi.h"

namespace qf::e2e {

inline std::string Bundle(const std::string& name) {
  return WindowsPath(std::string(QF_THIRD_PARTY_ROOT) + "/vst3/" + name + ".vst3");
}
inline std::string Vst2Dll(const std::string& name) {
  return ThirdPartyDll(Is64Bit(), name + "-vst.dll");
}

inline void PutBE32(Bytes& out, uint32_t v) {
  for (int b = 0; b < 4; ++b) out.push_back(uint8_t(v >> (24 - 8 * b)));
}
inline void PutName(Bytes& out, const std::string& name) {
  Bytes field(28, 0);
  std::memcpy(field.data(), name.data(), std::min<size_t>(name.size(), 26));
  out.insert(out.end(), field.begin(), field.end());
}

// Where each wrapper lands for v: the VST 2 one maps the range in single precision, the VST 3
// one in double precision and then rounds.
inline float Vst2Plain(float v, float lo, float hi) {
  volatile float span = hi - lo;
  volatile float scaled = v * span;
  volatile float plain = scaled + lo;
  return plain;
}
inline float Vst3Plain(float v, float lo, float hi) {
  return static_cast<float>(double(v) * (double(hi) - double(lo)) + double(lo));
}

// The VST 2 build's program record ("FxCk") of these values, its id and version asked of the
// DLL; empty when the DLL does not load or has another number of parameters.
inline Bytes Vst2ProgramRecord(const std::string& dllPath, const std::vector<float>& values) {
  Bytes record;
  HMODULE dll = LoadLibraryA(dllPath.c_str());
  auto entry = dll ? reinterpret_cast<vst::VstEntryProc>(
                         reinterpret_cast<void*>(GetProcAddress(dll, "VSTPluginMain")))
                   : nullptr;
  vst::AEffect* effect = entry ? entry([](vst::AEffect*, vst::VstInt32 opcode, vst::VstInt32,
                                          vst::VstIntPtr, void*, float) -> vst::VstIntPtr {
    return opcode == vst::audioMasterVersion ? 2400 : 0;
  })
                               : nullptr;
  if (effect && effect->numParams == int32_t(values.size())) {
    record.assign({'C', 'c', 'n', 'K'});
    PutBE32(record, uint32_t(48 + 4 * values.size()));
    for (char c : std::string("FxCk")) record.push_back(uint8_t(c));
    PutBE32(record, 1);
    PutBE32(record, uint32_t(effect->uniqueID));
    PutBE32(record, uint32_t(effect->version));
    PutBE32(record, uint32_t(values.size()));
    PutName(record, "Default");
    for (float v : values) {
      uint32_t bits;
      std::memcpy(&bits, &v, 4);
      PutBE32(record, bits);
    }
  }
  if (effect) effect->dispatcher(effect, vst::effClose, 0, 0, nullptr, 0.0f);
  if (dll) FreeLibrary(dll);
  return record;
}

}  // namespace qf::e2e
