#include "job/JobFileSet.h"

#include <windows.h>

#include <map>

#include "job/Input.h"

namespace qf {

namespace {

// The folder part of a full path: files under one folder name are on one volume.
std::string FolderOf(const std::string& full) {
  const size_t slash = full.find_last_of('\\');
  return slash == std::string::npos ? std::string() : full.substr(0, slash);
}

// The volume's serial number for a file under this folder. Under Wine asking for it costs a
// millisecond or two each time, and a job of many files has them in a few folders.
bool VolumeSerial(HANDLE h, const std::string& folder, uint32_t& serial) {
  static std::map<std::string, uint32_t> known;
  const auto it = known.find(folder);
  if (it != known.end()) {
    serial = it->second;
    return true;
  }
  DWORD value = 0;
  if (!GetVolumeInformationByHandleW(h, nullptr, 0, &value, nullptr, nullptr, nullptr, 0))
    return false;
  serial = value;
  if (!folder.empty()) known.emplace(folder, value);
  return true;
}

// The file system's index of an open file, without the volume query that
// GetFileInformationByHandle makes.
bool FileIndex(HANDLE h, uint64_t& index) {
  using TQueryInformationFile = LONG(WINAPI*)(HANDLE, void* status, void* info, ULONG size,
                                              int infoClass);
  static const auto query = reinterpret_cast<TQueryInformationFile>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleA("ntdll.dll"), "NtQueryInformationFile")));
  constexpr int kFileInternalInformation = 6;
  if (!query) return false;
  ULONG_PTR status[2] = {};  // IO_STATUS_BLOCK
  LARGE_INTEGER value = {};
  if (query(h, status, &value, sizeof value, kFileInternalInformation) != 0) return false;
  index = uint64_t(value.QuadPart);
  return true;
}

// folder: the file's folder, in one spelling for every file in it.
bool IdentifyFile(const std::string& path, const std::string& folder,
                  std::tuple<uint32_t, uint32_t, uint32_t>& id) {
  HANDLE h = CreateFileA(path.c_str(), FILE_READ_ATTRIBUTES,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  uint64_t index = 0;
  uint32_t serial = 0;
  bool ok = FileIndex(h, index) && VolumeSerial(h, folder, serial);
  if (ok) {
    id = {serial, uint32_t(index >> 32), uint32_t(index)};
  } else {
    BY_HANDLE_FILE_INFORMATION info;
    ok = GetFileInformationByHandle(h, &info) != FALSE;
    if (ok) id = {info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
  }
  CloseHandle(h);
  return ok;
}

std::string FullPath(const std::string& path) {
  char buffer[MAX_PATH];
  DWORD n = GetFullPathNameA(path.c_str(), MAX_PATH, buffer, nullptr);
  if (n > 0 && n < MAX_PATH) return std::string(buffer, n);
  if (n >= MAX_PATH) {
    std::string big(n, '\0');
    DWORD m = GetFullPathNameA(path.c_str(), n, &big[0], nullptr);
    if (m > 0 && m < n) return big.substr(0, m);
  }
  return path;
}

std::string LongPath(const std::string& path) {
  DWORD n = GetLongPathNameA(path.c_str(), nullptr, 0);
  if (n == 0) return std::string();
  std::string out(n, '\0');
  DWORD m = GetLongPathNameA(path.c_str(), &out[0], n);
  if (m == 0 || m >= n) return std::string();
  out.resize(m);
  return out;
}

// The long form of a folder of files still to be made. Under Wine each long form costs
// milliseconds (every folder on the way is searched), and a job's outputs share a few folders.
std::string LongFolder(const std::string& folder) {
  static std::map<std::string, std::string> known;
  const auto it = known.find(folder);
  if (it != known.end()) return it->second;
  std::string longForm = LongPath(folder);
  if (!longForm.empty()) known.emplace(folder, longForm);
  return longForm;
}

std::string BackslashedFullPath(const std::string& path) {
  std::string full = FullPath(path);
  for (char& c : full) {
    if (c == '/') c = '\\';
  }
  return full;
}

std::string Upper(std::string s) {
  if (!s.empty()) CharUpperBuffA(&s[0], DWORD(s.size()));
  return s;
}

// full: from BackslashedFullPath. fileMayExist false: the file could not be opened, so only
// its folder is looked up.
std::string Normalised(const std::string& full, bool fileMayExist) {
  std::string longForm = fileMayExist ? LongPath(full) : std::string();
  if (longForm.empty()) {
    // A file still to be made: its folder may exist under another name form.
    const size_t slash = full.find_last_of('\\');
    if (slash != std::string::npos && slash > 0) {
      std::string folder = LongFolder(full.substr(0, slash));
      if (!folder.empty()) longForm = folder + full.substr(slash);
    }
  }
  return Upper(longForm.empty() ? full : longForm);
}

}  // namespace

std::string NormalisedPath(const std::string& path) {
  return Normalised(BackslashedFullPath(path), true);
}

TJobFileSet::TKey TJobFileSet::KeyOf(const std::string& path) {
  TKey key;
  if (path.empty()) return key;
  const std::string full = BackslashedFullPath(path);
  const std::string upper = Upper(full);
  key.exists = IdentifyFile(path, FolderOf(upper), key.id);
  // The identity tells an existing file: its path is matched only against names of files
  // still to be made, which it cannot be, so it needs no long form. Under Wine a long form
  // costs milliseconds, every folder on the way being searched.
  key.path = key.exists ? upper : Normalised(full, false);
  return key;
}

void TJobFileSet::Add(const TKey& key) {
  if (key.path.empty()) return;
  if (key.exists) ids_.insert(key.id);
  paths_.insert(key.path);
}

bool TJobFileSet::Holds(const TKey& key) const {
  if (key.path.empty()) return false;
  return (key.exists && ids_.count(key.id)) || paths_.count(key.path) != 0;
}

TJobFileSet JobInputFiles() {
  TJobFileSet inputs;
  // The model holds the same names as the file, mostly: look each up once.
  std::set<std::string> seen;
  auto add = [&](const std::string& name) {
    if (!name.empty() && seen.insert(name).second) inputs.Add(name);
  };
  for (const std::string& name : NamedInputs) add(name);
  // Names stored in the model by other means than a read of INPUT.TXT.
  for (int32_t n = 1; n <= LastFileNumber(); ++n) add(GetInputName(n));
  return inputs;
}

TJobFileSet JobControlFiles() {
  TJobFileSet files;
  files.Add(JobDir + "INPUT.TXT");
  files.Add(JobDir + "OUTPUT.TXT");
  char exe[MAX_PATH];
  DWORD n = GetModuleFileNameA(nullptr, exe, MAX_PATH);
  if (n > 0 && n < MAX_PATH) files.Add(std::string(exe, n));
  return files;
}

}  // namespace qf
