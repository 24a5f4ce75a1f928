#include "job/JobFileSet.h"

#include <windows.h>

#include <cstdio>
#include <map>

#include "job/Input.h"

namespace qf {

namespace {

// FileIdInformation: the volume serial and the index of the open file itself. Asking for the
// volume costs most of a millisecond under Wine, but it must be asked of every file: a link's
// target may lie on another volume than the link's folder.
bool QueryFileId(HANDLE h, TJobFileSet::TFileId& id) {
  using TQueryInformationFile = LONG(WINAPI*)(HANDLE, void* status, void* info, ULONG size,
                                              int infoClass);
  static const auto query = reinterpret_cast<TQueryInformationFile>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleA("ntdll.dll"), "NtQueryInformationFile")));
  constexpr int kFileIdInformation = 59;
  if (!query) return false;
  ULONG_PTR status[2] = {};  // IO_STATUS_BLOCK
  struct {
    uint64_t volumeSerial;
    uint64_t low, high;  // FILE_ID_128
  } info = {};
  if (query(h, status, &info, sizeof info, kFileIdInformation) != 0) return false;
  id = {info.volumeSerial, info.high, info.low};
  return true;
}

// A volume told by the folder it is mounted at, for volumes without a serial: under Wine every
// tmpfs answers 0, and files on two of them share their indexes. The mark keeps it apart from
// any real serial.
bool VolumeByMountPoint(HANDLE h, uint64_t& volume) {
  char name[MAX_PATH];
  const DWORD n = GetFinalPathNameByHandleA(h, name, MAX_PATH, FILE_NAME_NORMALIZED);
  if (n == 0 || n >= MAX_PATH) return false;
  std::string path(name, n);
  if (path.rfind("\\\\?\\UNC\\", 0) == 0) {
    path.replace(0, 8, "\\\\");
  } else if (path.rfind("\\\\?\\", 0) == 0) {
    path.erase(0, 4);
  }
  char root[MAX_PATH];
  if (!GetVolumePathNameA(path.c_str(), root, MAX_PATH)) return false;
  uint64_t hash = 14695981039346656037ull;  // FNV-1a
  for (const char* c = CharUpperA(root); *c; ++c) hash = (hash ^ uint8_t(*c)) * 1099511628211ull;
  volume = hash | (uint64_t(1) << 63);
  return true;
}

bool IdentifyOpenFile(HANDLE h, TJobFileSet::TFileId& id) {
  if (!QueryFileId(h, id)) {
    // Systems without FileIdInformation: the same from the older call.
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(h, &info)) return false;
    id = {info.dwVolumeSerialNumber, 0,
          (uint64_t(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
  }
  if (std::get<0>(id) == 0) VolumeByMountPoint(h, std::get<0>(id));
  return true;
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

bool FileIdentity(const std::string& path, TJobFileSet::TFileId& id) {
  HANDLE h = CreateFileA(path.c_str(), FILE_READ_ATTRIBUTES,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  const bool ok = IdentifyOpenFile(h, id);
  CloseHandle(h);
  return ok;
}

std::string NormalisedPath(const std::string& path) {
  return Normalised(BackslashedFullPath(path), true);
}

TJobFileSet::TKey TJobFileSet::KeyOf(const std::string& path) {
  TKey key;
  if (path.empty()) return key;
  const std::string full = BackslashedFullPath(path);
  const std::string upper = Upper(full);
  key.exists = FileIdentity(path, key.id);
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

std::string JobFolderLockName(const std::string& folder) {
  std::string name;
  TJobFileSet::TFileId id;
  std::string open = folder;
  if (open.size() > 3 && (open.back() == '\\' || open.back() == '/')) open.pop_back();
  if (FileIdentity(open, id)) {
    for (uint64_t part : {std::get<0>(id), std::get<1>(id), std::get<2>(id)}) {
      char text[20];
      std::snprintf(text, sizeof text, ".%016llX", static_cast<unsigned long long>(part));
      name += text;
    }
  } else {
    // Not to be opened: its full name must do. A backslash would name a namespace.
    name = '.' + NormalisedPath(folder);
    for (char& c : name) {
      if (c == '\\') c = '/';
    }
  }
  // Instances of other sessions on the same folder count too.
  return "Global\\Quillfold.JobFolder" + name;
}

TJobFolderClaim ClaimJobFolder(const std::string& folder) {
  // A lock that is refused (access denied to an existing one included) is no lock: another
  // one of our own would let a second instance in beside the first.
  HANDLE mutex = CreateMutexA(nullptr, FALSE, JobFolderLockName(folder).c_str());
  if (!mutex) return TJobFolderClaim::Failed;
  // Abandoned: the instance that held it died; the job is this one's now.
  const DWORD wait = WaitForSingleObject(mutex, 0);
  // Held, handle and all, until the process ends.
  if (wait == WAIT_OBJECT_0 || wait == WAIT_ABANDONED) return TJobFolderClaim::Claimed;
  CloseHandle(mutex);
  return wait == WAIT_TIMEOUT ? TJobFolderClaim::Busy : TJobFolderClaim::Failed;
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
