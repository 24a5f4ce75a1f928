#include "catalogue/PluginRegistration.h"

#include "base/Fpu.h"
#include "base/Guard.h"
#include "base/StringList.h"

#include <windows.h>

namespace qf {

namespace {

// The floating-point state a DLL's start-up code may change.
struct TFpuState {
  unsigned short controlWord;
  unsigned int mxcsr;
};

TFpuState SaveFpuState() {
  TFpuState s;
  __asm__ __volatile__("fnstcw %0" : "=m"(s.controlWord));
  __asm__ __volatile__("stmxcsr %0" : "=m"(s.mxcsr));
  return s;
}

void RestoreFpuState(const TFpuState& s) {
  __asm__ __volatile__("fnclex");
  __asm__ __volatile__("fldcw %0" : : "m"(s.controlWord));
  __asm__ __volatile__("ldmxcsr %0" : : "m"(s.mxcsr));
}

bool CallSelfRegistration(const std::string& fileName, const char* entryName) {
  UINT previousMode = SetErrorMode(SEM_NOOPENFILEERRORBOX);
  TFpuState fpu = SaveFpuState();
  HMODULE module = LoadLibraryA(fileName.c_str());
  RestoreFpuState(fpu);
  SetErrorMode(previousMode);
  if (!module) return false;

  bool ok = false;
  using TEntry = HRESULT(STDAPICALLTYPE*)();
  auto entry = reinterpret_cast<TEntry>(reinterpret_cast<void*>(GetProcAddress(module, entryName)));
  if (entry) {
    // A server that faults while registering counts as a failure, not as the end of the run.
    HRESULT hr = E_FAIL;
    ResetFpu();
    const bool returned = GuardedCall([&] { hr = entry(); });
    ResetFpu();
    ok = returned && SUCCEEDED(hr);
  }
  // Unloading runs the DLL's own code too; the state of before stays.
  fpu = SaveFpuState();
  FreeLibrary(module);
  RestoreFpuState(fpu);
  return ok;
}

// Installers often store server paths as "%ProgramFiles%\...".
std::string ExpandEnvironment(const std::string& text) {
  std::string out(text.size() + 1, '\0');
  for (;;) {
    DWORD n = ExpandEnvironmentStringsA(text.c_str(), &out[0], static_cast<DWORD>(out.size()));
    if (n == 0) return text;
    if (n <= out.size()) {
      out.resize(n - 1);
      return out;
    }
    out.assign(n, '\0');
  }
}

// The default value of an HKEY_CLASSES_ROOT key, expanded when stored as REG_EXPAND_SZ; empty
// when the key or the value is missing.
std::string ReadDefaultValue(const std::string& keyPath) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_CLASSES_ROOT, keyPath.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
    return std::string();
  std::string value;
  DWORD type = 0;
  DWORD size = 0;
  if (RegQueryValueExA(key, nullptr, nullptr, &type, nullptr, &size) == ERROR_SUCCESS &&
      (type == REG_SZ || type == REG_EXPAND_SZ) && size > 0) {
    std::string buffer(size, '\0');
    if (RegQueryValueExA(key, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(&buffer[0]), &size) ==
        ERROR_SUCCESS) {
      buffer.resize(size);
      // The stored text may or may not end in its terminator.
      while (!buffer.empty() && buffer.back() == '\0') buffer.pop_back();
      value = type == REG_EXPAND_SZ ? ExpandEnvironment(buffer) : buffer;
    }
  }
  RegCloseKey(key);
  return value;
}

}  // namespace

bool RegisterPluginDll(const std::string& fileName) {
  return CallSelfRegistration(fileName, "DllRegisterServer");
}

bool UnregisterPluginDll(const std::string& fileName) {
  return CallSelfRegistration(fileName, "DllUnregisterServer");
}

bool FindPluginServerDll(const std::string& clsid, std::string& dllPath) {
  dllPath.clear();
  const std::string key = "CLSID\\" + clsid;
  std::string name = ReadDefaultValue(key);
  // Case ignored: Wine registers the wrapper's class as "ACM wrapper", and un-registering its
  // server would take every system filter with it.
  if (name.empty() || CompareText(name, "ACM Wrapper") == 0) return false;
  dllPath = ReadDefaultValue(key + "\\Inprocserver32");
  return !dllPath.empty();
}

}  // namespace qf
