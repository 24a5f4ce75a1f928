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
  struct TKey {
    bool exists = false;
    std::tuple<uint32_t, uint32_t, uint32_t> id;  // volume serial, file index
    std::string path;                             // normalised; empty for an empty path
  };
  static TKey KeyOf(const std::string& path);

  void Add(const TKey& key);
  void Add(const std::string& path) { Add(KeyOf(path)); }
  bool Holds(const TKey& key) const;
  bool Holds(const std::string& path) const { return Holds(KeyOf(path)); }

 private:
  std::set<std::tuple<uint32_t, uint32_t, uint32_t>> ids_;
  std::set<std::string> paths_;
};

// The full path in upper case, its folders in their long form where they exist.
std::string NormalisedPath(const std::string& path);

// Every input the job file names, anywhere in it.
TJobFileSet JobInputFiles();
// INPUT.TXT, OUTPUT.TXT and the program itself.
TJobFileSet JobControlFiles();

}  // namespace qf
