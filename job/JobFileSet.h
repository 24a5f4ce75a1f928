#pragma once
// Which files of a job are the same file: the run refuses an output that would overwrite
// another file of the job, and the clean-up of a failed job never deletes one of the job's
// own files.

#include <cstdint>
#include <set>
#include <string>
#include <tuple>

namespace qf {

// A set of files, matched by the file system's identity (volume and file index: links,
// short and relative names of one file) and, for files that do not exist yet, by the full
// normalised path, case-insensitively as Windows compares names.
class TJobFileSet {
 public:
  // What a path is matched by, looked up once.
  // The volume serial and the file's index on it, both the file's own (a link's target's).
  using TFileId = std::tuple<uint64_t, uint64_t, uint64_t>;
  struct TKey {
    bool exists = false;
    TFileId id;
    std::string path;  // normalised; empty for an empty path
  };
  static TKey KeyOf(const std::string& path);

  void Add(const TKey& key);
  void Add(const std::string& path) { Add(KeyOf(path)); }
  bool Holds(const TKey& key) const;
  bool Holds(const std::string& path) const { return Holds(KeyOf(path)); }

 private:
  std::set<TFileId> ids_;
  std::set<std::string> paths_;
};

// The full path in upper case, its folders in their long form where they exist.
std::string NormalisedPath(const std::string& path);

// The identity of an existing file or folder (links followed); false when it cannot be opened.
bool FileIdentity(const std::string& path, TJobFileSet::TFileId& id);

// One running instance per job folder. The claim is a named mutex keyed on the folder's
// identity, so every path to the folder meets the same one; it is the system's and ends with
// the process, so a crashed instance leaves nothing that blocks the next start, and it is no
// file of the job.
enum class TJobFolderClaim { Claimed, Busy, Failed };
TJobFolderClaim ClaimJobFolder(const std::string& folder);
// The name of the folder's lock: the same for every path to the folder.
std::string JobFolderLockName(const std::string& folder);

// Every input the job file names, anywhere in it.
TJobFileSet JobInputFiles();
// INPUT.TXT, OUTPUT.TXT and the program itself.
TJobFileSet JobControlFiles();

}  // namespace qf
