#include "audio/BinaryFile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

namespace qf {
namespace {

std::string TempFile(const char* stem) {
  std::random_device rd;
  return (std::filesystem::temp_directory_path() /
          (std::string(stem) + std::to_string(rd()) + ".bin"))
      .string();
}

// A short read is the end of the file or an error; only ReadFailed tells them apart, so the
// run never takes lost data for the end of the input.
TEST(BinaryFile, ReadFailedTellsAnErrorFromTheEndOfTheFile) {
  const std::string path = TempFile("qf_binfile_");
  std::ofstream(path, std::ios::binary) << std::string(100, 'x');
  char buffer[256];
  {
    TBinaryFile f;
    ASSERT_TRUE(f.OpenRead(path));
    EXPECT_EQ(f.Read(buffer, sizeof buffer), 100u);
    EXPECT_FALSE(f.ReadFailed());
    EXPECT_EQ(f.Read(buffer, sizeof buffer), 0u);
    EXPECT_FALSE(f.ReadFailed()) << "the end of the file is no error";
  }
  {
    // A handle that cannot read: every read fails.
    TBinaryFile f;
    ASSERT_TRUE(f.Create(path));
    EXPECT_EQ(f.Read(buffer, sizeof buffer), 0u);
    EXPECT_TRUE(f.ReadFailed());
    // Opening anew starts clean.
    ASSERT_TRUE(f.OpenRead(path));
    EXPECT_FALSE(f.ReadFailed());
  }
  std::filesystem::remove(path);
}

// A new file is made exclusively and an existing one is cut to what is written; either way the
// file holds exactly the bytes written.
TEST(BinaryFile, CreateMakesANewFileOrReplacesAnOldOne) {
  const std::string path = TempFile("qf_binfile_");
  auto contents = [&] {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  for (const char* old : {"", "a much longer file that was there before"}) {
    SCOPED_TRACE(*old ? "over an older file" : "no file before");
    if (*old) std::ofstream(path, std::ios::binary) << old;
    TBinaryFile f;
    ASSERT_TRUE(f.Create(path));
    EXPECT_EQ(f.Write("new", 3), 3u);
    EXPECT_TRUE(f.Close());
    EXPECT_EQ(contents(), "new");
    std::filesystem::remove(path);
  }
  TBinaryFile f;
  EXPECT_FALSE(f.Create(path + ".missing/file.bin"));
}

}  // namespace
}  // namespace qf
