/*
 * Checks reading, writing and positioning on TMemoryStream and TFileStream. Reads and writes start
 * at the current position and move it; on the memory stream a short Read returns the count it got,
 * while ReadBuffer throws if it cannot fill the request.
 */
#include "base/Streams.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace qf {
namespace {

TEST(Streams, MemoryStreamReadsWhatRemainsAndGrowsOnWrite) {
  TMemoryStream m;
  m.WriteBuffer("abcdef", 6);
  EXPECT_EQ(m.Size(), 6);
  m.SetPosition(4);
  char buf[8] = {};
  EXPECT_EQ(m.Read(buf, 8), 2);
  EXPECT_EQ(std::string(buf, 2), "ef");
  EXPECT_EQ(m.Read(buf, 8), 0);
  EXPECT_THROW(m.ReadBuffer(buf, 1), EReadError);
  EXPECT_EQ(m.Seek(-1, TSeekOrigin::soBeginning), -1);
  m.SetPosition(8);  // past the end: the gap is filled with zeros by the next write
  m.WriteBuffer("z", 1);
  // The old size was 6, so bytes 6 and 7 are the gap and "z" is byte 8.
  EXPECT_EQ(m.Size(), 9);
  EXPECT_EQ(m.Bytes()[6], 0);
}

TEST(Streams, FileStreamRoundTripAndOpenErrors) {
  std::string path = testing::TempDir() + "qf_streams_test.bin";
  {
    // The inner block closes this stream before the same path is loaded and removed.
    TFileStream f(path, TFileMode::fmCreate);
    f.WriteBuffer("0123456789", 10);
    f.SetPosition(2);
    char c = 0;
    f.ReadBuffer(&c, 1);
    EXPECT_EQ(c, '2');
    EXPECT_EQ(f.Size(), 10);
  }
  TMemoryStream m;
  m.LoadFromFile(path);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(m.Memory()), 10), "0123456789");
  // The deleted file then serves as the missing one below.
  std::remove(path.c_str());
  try {
    TFileStream missing(path, TFileMode::fmOpenRead);
    FAIL() << "opened a missing file";
  } catch (const EFOpenError& e) {
    EXPECT_EQ(std::string(e.what()), "Cannot open file \"" + path + "\"");
  }
}

}  // namespace
}  // namespace qf
