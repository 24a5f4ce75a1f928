#include "base/Module.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace qf {

#ifdef _WIN32

TModuleHandle LoadModule(const std::string& path) {
  // No "cannot find DLL" box from the system for a missing dependency.
  UINT old = SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  HMODULE h = LoadLibraryA(path.c_str());
  SetErrorMode(old);
  return reinterpret_cast<TModuleHandle>(h);
}

void* GetModuleSymbol(TModuleHandle module, const char* name) {
  if (!module) return nullptr;
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(module), name));
}

bool FreeModuleHandle(TModuleHandle module) {
  if (!module) return true;
  return FreeLibrary(static_cast<HMODULE>(module)) != 0;
}

#else

TModuleHandle LoadModule(const std::string& path) {
  // A path without a slash would make dlopen search the library path instead.
  std::string p = path.find('/') == std::string::npos ? "./" + path : path;
  return dlopen(p.c_str(), RTLD_NOW | RTLD_LOCAL);
}

void* GetModuleSymbol(TModuleHandle module, const char* name) {
  if (!module) return nullptr;
  return dlsym(module, name);
}

bool FreeModuleHandle(TModuleHandle module) {
  if (!module) return true;
  return dlclose(module) == 0;
}

#endif

}  // namespace qf
