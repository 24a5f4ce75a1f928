#pragma once
// COM helpers shared by the Windows test programs and benchmarks.

#include <windows.h>

#include <cstdio>
#include <string>

namespace qf::test {

// A class ID in registry form with braces, as slots and group files name DirectX plug-ins.
inline std::string ClsidString(REFCLSID clsid) {
  char s[40];
  std::snprintf(s, sizeof s, "{%08lX-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                static_cast<unsigned long>(clsid.Data1), clsid.Data2, clsid.Data3,
                clsid.Data4[0], clsid.Data4[1], clsid.Data4[2], clsid.Data4[3], clsid.Data4[4],
                clsid.Data4[5], clsid.Data4[6], clsid.Data4[7]);
  return s;
}

// Calls a server DLL's parameterless export, such as "DllRegisterServer".
inline HRESULT CallServerExport(const char* dll, const char* name) {
  HMODULE module = LoadLibraryA(dll);
  if (!module) return HRESULT_FROM_WIN32(GetLastError());
  auto fn = reinterpret_cast<HRESULT(STDAPICALLTYPE*)()>(
      reinterpret_cast<void*>(GetProcAddress(module, name)));
  const HRESULT hr = fn ? fn() : E_NOINTERFACE;
  FreeLibrary(module);
  return hr;
}

}  // namespace qf::test
