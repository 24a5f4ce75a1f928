#include "job/JobFileSet.h"

#include <windows.h>

#include "job/Input.h"

namespace qf {

namespace {

bool IdentifyFile(const std::string& path, std::tuple<uint32_t, uint32_t, uint32_t>& id) {
  HANDLE h = CreateFileA(path.c_str(), FILE_READ_ATTRIBUTES,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info;
  const bool ok = GetFileInformationByHandle(h, &info) != FALSE;
  CloseHandle(h);
  if (ok) id = {info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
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

}  // namespace

std::string NormalisedPath(const std::string& path) {
  std::string full = FullPath(path);
  for (char& c : full) {
    if (c == '/') c = '\\';
  }
  std::string longForm = LongPath(full);
  if (longForm.empty()) {
    // A file still to be made: its folder may exist under another name form.
    const size_t slash = full.find_last_of('\\');
    if (slash != std::string::npos && slash > 0) {
      std::string folder = LongPath(full.substr(0, slash));
      if (!folder.empty()) longForm = folder + full.substr(slash);
    }
  }
  std::string out = longForm.empty() ? full : longForm;
  if (!out.empty()) CharUpperBuffA(&out[0], DWORD(out.size()));
  return out;
}

TJobFileSet::TKey TJobFileSet::KeyOf(const std::string& path) {
  TKey key;
  if (path.empty()) return key;
  key.exists = IdentifyFile(path, key.id);
  key.path = NormalisedPath(path);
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
