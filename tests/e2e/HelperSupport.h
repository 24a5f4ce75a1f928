#pragma once
// What the e2e tests of plug-ins in helper processes share, beside HelperProcesses.h: the helper
// programs of both builds, the third-party DLLs of either machine and the
// processes a run started.

#include <windows.h>
#include <tlhelp32.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "tests/e2e/Harness.h"
#include "tests/e2e/HelperProcesses.h"

namespace qf::e2e {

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

// A Windows path as Wine's Unix side sees it, or "" outside Wine.
inline std::string UnixPath(const std::string& windowsPath) {
  using TToUnix = char*(CDECL*)(LPCWSTR);
  const auto toUnix = reinterpret_cast<TToUnix>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleA("kernel32.dll"), "wine_get_unix_file_name")));
  if (!toUnix) return "";
  std::wstring wide(windowsPath.size() + 1, L'\0');
  wide.resize(size_t(MultiByteToWideChar(CP_ACP, 0, windowsPath.c_str(), -1, wide.data(),
                                         int(wide.size()))));
  char* unix = toUnix(wide.c_str());
  if (!unix) return "";
  std::string out = unix;
  HeapFree(GetProcessHeap(), 0, unix);
  return out;
}

// Sends a Unix signal ("STOP", "CONT", "KILL") to the Linux processes of the helper programs
// started from this job folder, found by their command line, which names the folder (unique to
// the job), and by the Wine prefix in their environment; no other process is touched. Returns how many were signalled, or -1 when the
// signal could not be sent. Wine starts a Linux program that a Windows one names.
inline int SignalJobHelpers(const TJobFolder& job, const std::string& helper,
                            const std::string& signal) {
  std::string folder = job.Dir().substr(0, job.Dir().size() - 1);
  folder = folder.substr(folder.find_last_of('\\') + 1) + "\\" + helper;
  std::transform(folder.begin(), folder.end(), folder.begin(),
                 [](unsigned char c) { return char(std::tolower(c)); });
  const std::string done = job.Path("signalled-" + signal + ".txt");
  DeleteFileA(done.c_str());
  // The mark is read from a file, never put on a command line, so the search meets only the
  // helpers.
  job.WriteText("helper-mark.txt", folder + "\n");
  job.WriteText("signal-helpers.sh",
                "PATH=/usr/bin:/bin\n"
                "n=0\n"
                "for f in $(grep -a -l -i -F -f \"$1\" /proc/[0-9]*/cmdline 2>/dev/null); do\n"
                "  p=${f#/proc/}; p=${p%/cmdline}\n"
                "  [ -z \"$3\" ] || tr '\\000' '\\n' < /proc/$p/environ 2>/dev/null |\n"
                "    grep -q -x -F \"WINEPREFIX=$3\" || continue\n"
                "  kill -" + signal + " \"$p\" && n=$((n+1))\n"
                "done\n"
                "echo $n > \"$2.part\" && mv \"$2.part\" \"$2\"\n");
  // Only processes of this test's own prefix, where it is known.
  char prefix[MAX_PATH] = {};
  GetEnvironmentVariableA("WINEPREFIX", prefix, sizeof prefix);
  std::string command = "Z:\\bin\\sh \"" + UnixPath(job.Path("signal-helpers.sh")) + "\" \"" +
                        UnixPath(job.Path("helper-mark.txt")) + "\" \"" + UnixPath(done) +
                        "\" \"" + prefix + "\"";
  STARTUPINFOA si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si,
                      &pi))
    return -1;
  if (pi.hThread) CloseHandle(pi.hThread);
  if (pi.hProcess) CloseHandle(pi.hProcess);
  // A Linux program has no Windows process to wait on: its answer is the file it writes.
  for (int waited = 0; waited < 10000; waited += 10) {
    if (auto text = job.ReadText("signalled-" + signal + ".txt")) return std::atoi(text->c_str());
    Sleep(10);
  }
  return -1;
}

}  // namespace qf::e2e
