#pragma once
// Registration of DirectX plug-in DLLs: they enter (or leave) the filter registry by running
// their own COM self-registration.

#include <string>

namespace qf {

// Loads the DLL, calls its "DllRegisterServer" and unloads it. False when the file does not
// load, lacks the export or the call fails.
bool RegisterPluginDll(const std::string& fileName);
// The same with "DllUnregisterServer".
bool UnregisterPluginDll(const std::string& fileName);

// The in-process server DLL of a filter's CLSID ("{...}"), from HKEY_CLASSES_ROOT\CLSID.
// Not found for the system's "ACM Wrapper", which is never to be un-registered.
bool FindPluginServerDll(const std::string& clsid, std::string& dllPath);

}  // namespace qf
