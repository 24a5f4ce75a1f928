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

}  // namespace
}  // namespace qf
