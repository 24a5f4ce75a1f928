// An input that is a symbolic link to a file on another volume (tests/e2e/linked-volume makes
// the link beside a plain input and mounts the target's tmpfs): an output that names the
// target by its own path is that input, for the run and for the clean-up of a failed job.

#include <gtest/gtest.h>

#include "tests/e2e/JobRun.h"

namespace qf::e2e {
namespace {

class LinkedVolume : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = WindowsPath(QF_LINKED_VOLUME_DIR) + "\\";
    ASSERT_NE(GetFileAttributesA(Volume().c_str()), INVALID_FILE_ATTRIBUTES)
        << "no linked volume at " << dir_ << " (tests/e2e/linked-volume mounts one as root)";
    plain_ = MakeWave(TestSignal(3000, 16, 1));
    target_ = MakeWave(TestSignal(3000, 16, 2));
    ASSERT_TRUE(Write(Plain(), plain_));
    ASSERT_TRUE(Write(Target(), target_));
    ASSERT_TRUE(Read(Link()) == target_) << "LINK.WAV does not reach TARGET.WAV";
  }

  std::string Plain() const { return dir_ + "PLAIN.WAV"; }
  std::string Link() const { return dir_ + "LINK.WAV"; }
  std::string Volume() const { return dir_ + "VOLUME"; }
  std::string Target() const { return Volume() + "\\TARGET.WAV"; }
  std::string Other() const { return dir_ + "VOLUME2\\OTHER.WAV"; }

  static bool Write(const std::string& path, const Bytes& bytes) {
    HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    DWORD done = 0;
    const bool ok = WriteFile(h, bytes.data(), DWORD(bytes.size()), &done, nullptr) &&
                    done == bytes.size();
    CloseHandle(h);
    return ok;
  }
  static std::optional<Bytes> Read(const std::string& path) {
    HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return std::nullopt;
    Bytes bytes(GetFileSize(h, nullptr));
    DWORD done = 0;
    const bool ok = bytes.empty() || ReadFile(h, bytes.data(), DWORD(bytes.size()), &done, nullptr);
    CloseHandle(h);
    if (!ok || done != bytes.size()) return std::nullopt;
    return bytes;
  }

  std::string dir_;
  Bytes plain_, target_;
};

// Input 1 is a plain file in the link's folder, so that folder's volume is known before the
// link is looked at; output 2 names the link's target. Process refuses it before anything is
// written, and Cancel's clean-up does not delete it.
TEST_F(LinkedVolume, OutputNamingTheTargetOfALinkedInputIsThatInput) {
  const std::string refused =
      "The output file is also an input of this job; writing it would destroy that input.";
  for (const char* button : {"Process", "Cancel"}) {
    SCOPED_TRACE(button);
    SetUp();
    TJobFolder job;
    job.WriteText("INPUT.TXT",
                  Lines({"NUMBEROFINPUTFILES=2", "INPUT=1=" + Plain(),
                         "OUTPUT=1=" + job.Path("OUT1.WAV"), "INPUT=2=" + Link(),
                         "OUTPUT=2=" + Target()}));
    TJobResult r = RunJobPressing(job, button);
    if (std::string(button) == "Process") {
      ASSERT_EQ(r.boxes.size(), 1u) << Texts(r.boxes).size();
      EXPECT_EQ(r.boxes[0].text.substr(0, refused.size()), refused);
      EXPECT_NE(r.boxes[0].text.find("TARGET.WAV"), std::string::npos) << r.boxes[0].text;
    } else {
      EXPECT_TRUE(r.boxes.empty()) << Texts(r.boxes).front();
    }
    EXPECT_EQ(r.output.value_or("<none>"), kFailure);
    EXPECT_TRUE(Read(Target()) == target_) << "the linked input was overwritten or deleted";
    EXPECT_TRUE(Read(Plain()) == plain_);
    EXPECT_FALSE(job.Exists("OUT1.WAV"));
    EXPECT_FALSE(job.Exists("OUT1.ovu"));
    EXPECT_EQ(GetFileAttributesA((Volume() + "\\TARGET.ovu").c_str()), INVALID_FILE_ATTRIBUTES);
  }
}

// The file system's index of a file, without its volume.
std::optional<uint64_t> FileIndex(const std::string& path) {
  HANDLE h = CreateFileA(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                         nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::nullopt;
  BY_HANDLE_FILE_INFORMATION info;
  const bool ok = GetFileInformationByHandle(h, &info) != FALSE;
  CloseHandle(h);
  if (!ok) return std::nullopt;
  return (uint64_t(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
}

// Wine gives every tmpfs the volume serial 0, and the first file made on a fresh one has the
// same index on each: TARGET.WAV and an earlier job's OTHER.WAV on the second volume. They are
// two files, so the output is written over the earlier one, and a failed job deletes it.
TEST_F(LinkedVolume, FilesWithOneIndexOnTwoVolumesAreTwoFiles) {
  const TExpectedOutput expected = ExpectedOutput(TestSignal(3000, 16, 2), TWaveSpec{}, 0, 0);
  for (const char* button : {"Process", "Cancel"}) {
    SCOPED_TRACE(button);
    SetUp();
    ASSERT_TRUE(Write(Other(), {1, 2, 3}));
    ASSERT_TRUE(FileIndex(Other()).has_value());
    ASSERT_EQ(FileIndex(Other()), FileIndex(Target()))
        << "the fixture needs the first files of two fresh tmpfs mounts to share an index";
    TJobFolder job;
    job.WriteText("INPUT.TXT", Lines({"INPUT=1=" + Target(), "OUTPUT=1=" + Other()}));
    TJobResult r = RunJobPressing(job, button);
    EXPECT_TRUE(r.boxes.empty()) << Texts(r.boxes).front();
    EXPECT_TRUE(Read(Target()) == target_) << "the input changed";
    if (std::string(button) == "Process") {
      EXPECT_EQ(r.output.value_or("<none>"), kSuccess);
      EXPECT_TRUE(Read(Other()) == expected.wave);
      EXPECT_TRUE(Read(dir_ + "VOLUME2\\OTHER.ovu") == expected.ovu);
    } else {
      EXPECT_EQ(r.output.value_or("<none>"), kFailure);
      EXPECT_FALSE(Read(Other()).has_value()) << "a failed job's output was spared";
    }
  }
}

}  // namespace
}  // namespace qf::e2e
