#pragma once
// A fresh folder under the system's temp folder, removed with everything in it.

#include <filesystem>
#include <random>
#include <string>

#include "base/Platform.h"

class TempFolder {
 public:
  TempFolder() {
    std::random_device rd;
    path_ = std::filesystem::temp_directory_path() /
            ("qf_base_" + std::to_string(rd()) + "_" + std::to_string(rd()));
    std::filesystem::create_directories(path_);
  }
  ~TempFolder() {
    std::error_code ec;
    // Read-only files left by a test would stop removal on Windows.
    for (auto& e : std::filesystem::recursive_directory_iterator(path_, ec))
      qf::SetFileAttributesAt(e.path().string(), qf::kAttrNormal);
    std::filesystem::remove_all(path_, ec);
  }
  std::string File(const std::string& name) const { return (path_ / name).string(); }
  std::string Dir() const { return path_.string(); }

 private:
  std::filesystem::path path_;
};
