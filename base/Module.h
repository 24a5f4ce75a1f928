#pragma once
// Loading a code module (a DLL on Windows, a shared object on POSIX) and finding its exports.
// (windows.h defines a FreeModule macro, hence FreeModuleHandle.)

#include <string>

namespace qf {

using TModuleHandle = void*;

// nullptr when the module cannot be loaded.
TModuleHandle LoadModule(const std::string& path);

// nullptr when the module has no such export.
void* GetModuleSymbol(TModuleHandle module, const char* name);

// False when the platform refuses; a null handle does nothing and answers true.
bool FreeModuleHandle(TModuleHandle module);

}  // namespace qf
