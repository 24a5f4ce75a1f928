#pragma once
// The machine a Windows DLL or program was built for, read from its PE header: which helper,
// if any, must host a plug-in. Bytes are read field by field; nothing is laid over them.

#include <cstddef>
#include <cstdint>
#include <string>

namespace qf {

enum class TPeMachine { i386, x86_64 };

struct TPeMachineResult {
  bool ok = false;
  TPeMachine machine = TPeMachine::i386;
  std::string error;  // why not, when !ok
};

// The header at the start of an image file's bytes (at least its first headers).
TPeMachineResult ReadPeMachine(const uint8_t* data, size_t size);
// The same for a file on disk.
TPeMachineResult ReadPeMachineFile(const std::string& path);

// The machine this program itself was built for.
constexpr TPeMachine ProgramMachine() {
#if defined(__x86_64__) || defined(_M_X64)
  return TPeMachine::x86_64;
#else
  return TPeMachine::i386;
#endif
}

}  // namespace qf
