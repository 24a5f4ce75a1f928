#pragma once
// Helpers shared by the catalogue tests: a scratch folder and whole-file access.

#include "base/Platform.h"

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <string>

namespace qf::test {

// A fresh folder under the system's temp folder, removed with everything in it.
class TScratchFolder {
 public:
  TScratchFolder() {
    static std::atomic<int> serial{0};
    auto base = std::filesystem::temp_directory_path();
    for (;;) {
      path_ = base / ("qf_catalogue_" + std::to_string(Pid()) + "_" + std::to_string(serial++));
      if (std::filesystem::create_directory(path_)) break;
    }
    folder_ = path_.string() + PathSeparator();
  }
  ~TScratchFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  // The folder, ending in the separator.
  const std::string& Folder() const { return folder_; }
  std::string Path(const std::string& name) const { return folder_ + name; }

 private:
  static long Pid();
  std::filesystem::path path_;
  std::string folder_;
};

inline std::string ReadAll(const std::string& path) {
  std::string data;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return data;
  char buffer[65536];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) data.append(buffer, n);
  std::fclose(f);
  return data;
}

inline void WriteAll(const std::string& path, const std::string& data) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return;
  std::fwrite(data.data(), 1, data.size(), f);
  std::fclose(f);
}

}  // namespace qf::test

#ifdef _WIN32
#include <process.h>
inline long qf::test::TScratchFolder::Pid() { return _getpid(); }
#else
#include <unistd.h>
inline long qf::test::TScratchFolder::Pid() { return static_cast<long>(getpid()); }
#endif
