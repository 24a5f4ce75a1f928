#pragma once
// What the e2e tests of plug-ins in helper processes share: the user's helper choice in the
// registry, the helper programs of both builds, the third-party DLLs of either machine and the
// processes a run started.

#include <windows.h>
#include <tlhelp32.h>

#include <string>
#include <vector>

#include "tests/e2e/Harness.h"
#include "tests/support/SettingsTag.h"

namespace qf::e2e {

inline const char* const kHelperChoiceKey = test::gSettingsTag.HelpersKey();

inline bool SetHelperChoice(const std::string& dll, bool on) {
  HKEY k = nullptr;
  if (RegCreateKeyExA(HKEY_CURRENT_USER, kHelperChoiceKey, 0, nullptr, 0, KEY_WRITE, nullptr, &k,
                      nullptr) != ERROR_SUCCESS)
    return false;
  const DWORD one = 1;
  const LONG rc = on ? RegSetValueExA(k, dll.c_str(), 0, REG_DWORD,
                                      reinterpret_cast<const BYTE*>(&one), sizeof one)
                     : RegDeleteValueA(k, dll.c_str());
  RegCloseKey(k);
  return rc == ERROR_SUCCESS || (!on && rc == ERROR_FILE_NOT_FOUND);
}

inline bool Is64Bit() { return sizeof(void*) == 8; }
inline std::string HelperName(bool of64) {
  return of64 ? "QuillfoldHelper64.exe" : "QuillfoldHelper32.exe";
}
inline std::string ArchName(bool of64) { return of64 ? "win64" : "win32"; }

inline std::string FolderOf(const std::string& path) {
  return path.substr(0, path.find_last_of("\\/") + 1);
}

// The folder of this build's program, and of the other build's (empty when it is not built).
inline std::string ThisAppFolder() { return FolderOf(QuillfoldExePath()); }
inline std::string OtherAppFolder() {
  const std::string folder = WindowsPath(QF_OTHER_BUILD_APP) + "\\";
  for (const std::string& file : {std::string("Quillfold.exe"), HelperName(!Is64Bit())})
    if (GetFileAttributesA((folder + file).c_str()) == INVALID_FILE_ATTRIBUTES) return "";
  return folder;
}

inline std::string ThirdPartyDll(bool of64, const std::string& file) {
  return WindowsPath(std::string(QF_THIRD_PARTY_ROOT) + "/" + ArchName(of64) + "/" + file);
}

// Lower-cased names of the processes whose parent is this one.
inline std::vector<std::string> ChildProgramNames(DWORD parent) {
  std::vector<std::string> names;
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snap == INVALID_HANDLE_VALUE) return names;
  PROCESSENTRY32 e{};
  e.dwSize = sizeof e;
  for (BOOL more = Process32First(snap, &e); more; more = Process32Next(snap, &e))
    if (e.th32ParentProcessID == parent) names.push_back(AnsiUpper(e.szExeFile));
  CloseHandle(snap);
  return names;
}

inline bool HasProgram(const std::vector<std::string>& names, const std::string& name) {
  for (const std::string& n : names)
    if (n == AnsiUpper(name)) return true;
  return false;
}

}  // namespace qf::e2e
