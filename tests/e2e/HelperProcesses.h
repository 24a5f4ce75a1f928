#pragma once
// The user's choice of a helper for a plug-in, the helper processes a run of the program
// started, and what a test does to them: end one, or stop every thread of it so that it lives
// but answers nothing. Windows only.

#include <windows.h>
#include <tlhelp32.h>

#include <string>
#include <vector>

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

inline std::string ThisHelperName() {
  return sizeof(void*) == 8 ? "QuillfoldHelper64.exe" : "QuillfoldHelper32.exe";
}
inline std::string OtherHelperName() {
  return sizeof(void*) == 8 ? "QuillfoldHelper32.exe" : "QuillfoldHelper64.exe";
}

// Process ids of the helpers of this build (or the program named) whose parent is this one,
// oldest first.
inline std::vector<DWORD> HelperPids(DWORD parent, const std::string& program = ThisHelperName()) {
  std::vector<DWORD> ids;
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snap == INVALID_HANDLE_VALUE) return ids;
  PROCESSENTRY32 e{};
  e.dwSize = sizeof e;
  for (BOOL more = Process32First(snap, &e); more; more = Process32Next(snap, &e))
    if (e.th32ParentProcessID == parent && _stricmp(e.szExeFile, program.c_str()) == 0)
      ids.push_back(e.th32ProcessID);
  CloseHandle(snap);
  return ids;
}

// The last helper the snapshot lists, or 0.
inline DWORD HelperPidOf(DWORD parent, const std::string& program = ThisHelperName()) {
  const std::vector<DWORD> ids = HelperPids(parent, program);
  return ids.empty() ? 0 : ids.back();
}

inline bool KillProcess(DWORD pid) {
  HANDLE h = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid);
  if (!h) return false;
  const bool ok = TerminateProcess(h, 9) && WaitForSingleObject(h, 5000) == WAIT_OBJECT_0;
  CloseHandle(h);
  return ok;
}

// Every thread of the process suspended: alive to a poll, but it answers nothing.
inline bool FreezeProcess(DWORD pid) {
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snap == INVALID_HANDLE_VALUE) return false;
  THREADENTRY32 e{};
  e.dwSize = sizeof e;
  int frozen = 0;
  for (BOOL more = Thread32First(snap, &e); more; more = Thread32Next(snap, &e)) {
    if (e.th32OwnerProcessID != pid) continue;
    if (HANDLE t = OpenThread(THREAD_SUSPEND_RESUME, FALSE, e.th32ThreadID)) {
      if (SuspendThread(t) != DWORD(-1)) ++frozen;
      CloseHandle(t);
    }
  }
  CloseHandle(snap);
  return frozen > 0;
}

inline bool StartsWith(const std::string& s, const std::string& head) {
  return s.compare(0, head.size(), head) == 0;
}

}  // namespace qf::e2e
