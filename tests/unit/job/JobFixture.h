/*
 * Gives each test its own folder and a clean start, since the job model and the message sink are
 * globals that outlive a test. SetUp takes over the sink and the globals, and TearDown gives back
 * the sink and the current folder before it deletes the files. Tests reach the folder through
 * File, Write, Read and Load.
 */
#pragma once
// A job folder in the temp folder, a fresh job model and a record of every message.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "base/Platform.h"
#include "job/Input.h"
#include "job/JobFileHelpers.h"

struct Message {
  std::string text, caption;
  bool operator==(const Message&) const = default;
};

inline std::vector<Message>& Messages() {
  static std::vector<Message> messages;
  return messages;
}

inline void RecordMessage(const std::string& text, const std::string& caption) {
  Messages().push_back({text, caption});
}

// GoogleTest finds this by argument-dependent lookup and prints failed comparisons with control
// characters escaped.
inline void PrintTo(const Message& m, std::ostream* os) {
  *os << "{" << testing::PrintToString(m.text) << ", " << testing::PrintToString(m.caption)
      << "}";
}

class JobTest : public testing::Test {
 protected:
  void SetUp() override {
    std::random_device rd;
    dir_ = std::filesystem::temp_directory_path() /
           ("qf_job_" + std::to_string(rd()) + "_" + std::to_string(rd()));
    std::filesystem::create_directories(dir_);
    oldCwd_ = std::filesystem::current_path();
    oldSink_ = qf::SetMessageSink(RecordMessage);
    Messages().clear();
    // InitJob keeps stored names, so without this the names of one test would show up in the next.
    for (auto* pages : {&qf::InputNames, &qf::OutputNames})
      for (auto& page : *pages) page.reset();
    qf::Preview24Bit = false;
    ASSERT_TRUE(qf::InitJob());
    qf::JobDir = qf::IncludeTrailingSeparator(dir_.string());
  }

  void TearDown() override {
    qf::SetMessageSink(oldSink_);
    // Windows cannot remove the current folder.
    std::filesystem::current_path(oldCwd_);
    // With an error code, the clean-up reports no failure by exception.
    std::error_code ec;
    // Windows refuses to delete read-only files, and some tests make them.
    for (auto& e : std::filesystem::recursive_directory_iterator(dir_, ec))
      qf::SetFileAttributesAt(e.path().string(), qf::kAttrNormal);
    std::filesystem::remove_all(dir_, ec);
  }

  std::string File(const std::string& name) const { return (dir_ / name).string(); }

  void Write(const std::string& name, const std::string& bytes) const {
    // The temporary stream closes at the end of the statement, so the bytes are on file before the
    // code under test opens it.
    std::ofstream(File(name), std::ios::binary) << bytes;
  }

  std::string Read(const std::string& name) const {
    // Binary mode keeps CRLF as it is. A missing file reads as an empty string.
    std::ifstream in(File(name), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  // Writes INPUT.TXT and loads the job from the folder.
  bool Load(const std::string& input) {
    Write("INPUT.TXT", input);
    return qf::LoadJob(dir_.string());
  }

  std::filesystem::path dir_;

 private:
  std::filesystem::path oldCwd_;
  qf::TMessageSink oldSink_ = nullptr;
};
