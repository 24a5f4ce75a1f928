/*
 * Builds small RIFF/WAVE images byte by byte and checks what ParseWaveHeader and TWaveInfo make of
 * them. The helpers nest: Fmt and Samples make payloads, Chunk frames them, Cat joins the chunks
 * and Wave puts the outer header in front. The WaveHeader tests parse such an image straight from
 * memory through Parse, while the WaveInfo tests write it to a TempDir and go through real files,
 * in the order open, create output, write header, close. Expected offsets are spelled out as sums
 * of header, chunk and padding sizes, so a change to a helper's layout shifts the numbers in the
 * tests.
 */
#include "audio/WaveFile.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

using namespace qf;
using Bytes = std::vector<uint8_t>;

namespace {

// Writes the low byte first whatever the host's byte order, as RIFF needs: 0x1234 becomes 34 12.
// The cast drops the higher bits.
void Put16(Bytes& b, uint16_t v) {
  b.push_back(uint8_t(v));
  b.push_back(uint8_t(v >> 8));
}
// Four bytes, lowest first: 44100 is 0xAC44 and comes out as 44 AC 00 00.
void Put32(Bytes& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}
// Copies exactly four characters and no terminator, so a shorter name must be filled with blanks,
// as in "fmt ".
void PutId(Bytes& b, const char* id) {
  for (int i = 0; i < 4; ++i) b.push_back(uint8_t(id[i]));
}

// A chunk: identifier, size field (the payload's size unless given), payload, pad byte.
Bytes Chunk(const char* id, const Bytes& payload, std::optional<uint32_t> size = {},
            bool pad = true) {
  Bytes b;
  PutId(b, id);
  // An explicit size changes this field alone. The payload keeps its real length, which is how the
  // tests make sizes that lie.
  Put32(b, size ? *size : uint32_t(payload.size()));
  b.insert(b.end(), payload.begin(), payload.end());
  // The pad byte keeps the next chunk on an even position and is not counted in the size field: 5
  // payload bytes give size 5 but take 14 bytes with the header.
  if (pad && payload.size() % 2 != 0) b.push_back(0);
  return b;
}

// Builds the 16 basic format bytes: tag at 0, channels at 2, sample rate at 4, byte rate at 8,
// block alignment at 12, bits at 14. The tests index into the block by these positions.
Bytes Fmt(uint16_t tag = 1, uint16_t channels = 1, uint16_t bits = 16,
          std::optional<uint16_t> blockAlign = {}) {
  Bytes b;
  // Being optional, an explicit alignment of 0 differs from none given. When derived, 1 channel of
  // 24 bits gives 3, and the byte rate below becomes 132300.
  const uint16_t align = blockAlign ? *blockAlign : uint16_t(channels * bits / 8);
  Put16(b, tag);
  Put16(b, channels);
  Put32(b, 44100);
  Put32(b, 44100u * align);
  Put16(b, align);
  Put16(b, bits);
  return b;
}

// A repeatable pattern 1, 8, 15 and so on, modulo 256. Neighbouring bytes differ and it repeats
// only after 256 bytes, so a short read from a slightly wrong position shows up in a comparison.
Bytes Samples(size_t n) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = uint8_t(i * 7 + 1);
  return b;
}

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// "RIFF", size (4 plus the body unless given), "WAVE", body.
Bytes Wave(const Bytes& body, std::optional<uint32_t> riffSize = {}, const char* form = "WAVE") {
  Bytes b;
  PutId(b, "RIFF");
  // The 4 stands for the form type, which the RIFF size includes; the identifier and the size
  // field itself are not counted.
  Put32(b, riffSize ? *riffSize : uint32_t(4 + body.size()));
  PutId(b, form);
  b.insert(b.end(), body.begin(), body.end());
  return b;
}

// The layout is 12 bytes of RIFF header, 24 of "fmt " chunk and 8 of data chunk header, so samples
// start at 44.
Bytes StandardWave(size_t dataBytes = 100) {
  return Wave(Cat({Chunk("fmt ", Fmt()), Chunk("data", Samples(dataBytes))}));
}

// Runs the parser over the bytes in memory, with no file involved. Tests pass the same header
// object to several calls, so each successful parse has to replace the earlier values.
bool Parse(const Bytes& file, TWaveHeader& header, int64_t offset = 0) {
  TMemorySource source(file.data(), file.size());
  return ParseWaveHeader(source, offset, header);
}

class TempDir {
 public:
  TempDir() {
    // The object's address and a random number go into the name to keep directories of different
    // tests apart.
    Path = std::filesystem::temp_directory_path() /
           ("qf_wave_" + std::to_string(reinterpret_cast<uintptr_t>(this)) + "_" +
            std::to_string(std::rand()));
    std::filesystem::create_directories(Path);
  }
  ~TempDir() {
    // With an error code remove_all reports a failure there instead of throwing, which matters in
    // a destructor.
    std::error_code ec;
    std::filesystem::remove_all(Path, ec);
  }
  std::string Write(const std::string& name, const Bytes& bytes) const {
    const std::string p = File(name);
    // The stream is a temporary that closes at the end of this statement, so the bytes are flushed
    // before the path is returned. Opening this way also replaces an existing file of that name.
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                             std::streamsize(bytes.size()));
    return p;
  }
  std::string File(const std::string& name) const { return (Path / name).string(); }
  static Bytes Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // Stream buffer iterators skip no whitespace, so binary content arrives unchanged. A file that
    // cannot be opened gives an empty result.
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

 private:
  std::filesystem::path Path;
};

}  // namespace

TEST(WaveHeader, FindsFormatAndDataOfAPlainFile) {
  TWaveHeader h;
  ASSERT_TRUE(Parse(StandardWave(100), h));
  EXPECT_EQ(h.FileSize, 144);
  EXPECT_EQ(h.FmtOffset, 20);
  EXPECT_EQ(h.FmtSize, 18);  // a 16-byte chunk is kept as 18 bytes with extra size 0
  ASSERT_EQ(h.Format.size(), 18u);
  EXPECT_EQ(Bytes(h.Format.begin(), h.Format.begin() + 16), Fmt());
  EXPECT_EQ(h.Format[16], 0);
  EXPECT_EQ(h.Format[17], 0);
  EXPECT_EQ(h.DataOffset, 44);
  EXPECT_EQ(h.DataSize, 100);
  EXPECT_EQ(h.DataChunkSize, 100u);
}

TEST(WaveHeader, SkipsOtherChunksRoundedToEvenSizes) {
  TWaveHeader h;
  // Odd "LIST" with its pad byte and a "fact" chunk between "fmt " and "data".
  ASSERT_TRUE(Parse(Wave(Cat({Chunk("fmt ", Fmt()), Chunk("LIST", Samples(5)),
                              Chunk("fact", Samples(4)), Chunk("data", Samples(10))})),
                    h));
  // RIFF header 12, "fmt " 24, "LIST" 8 + 5 + 1 pad, "fact" 8 + 4, then the data chunk's own
  // header: 70.
  EXPECT_EQ(h.DataOffset, 12 + 24 + 14 + 12 + 8);
  EXPECT_EQ(h.DataSize, 10);

  // An odd "fmt " chunk: 19 bytes kept, the pad byte skipped.
  Bytes fmt19 = Fmt();
  fmt19.insert(fmt19.end(), {1, 0, 0x55});
  ASSERT_TRUE(Parse(Wave(Cat({Chunk("fmt ", fmt19), Chunk("data", Samples(4))})), h));
  EXPECT_EQ(h.FmtSize, 19);
  EXPECT_EQ(h.Format[18], 0x55);
  EXPECT_EQ(h.DataOffset, 12 + 8 + 20 + 8);
}

TEST(WaveHeader, FindsTheWaveFormAfterOtherTopLevelChunksAndAtAnOffset) {
  TWaveHeader h;
  // This first RIFF chunk takes 12 + 14 = 26 bytes and has another form type, so the parser must
  // step over it whole and find the samples at 26 + 44 = 70.
  const Bytes avi = Wave(Chunk("junk", Samples(6)), {}, "AVI ");
  ASSERT_TRUE(Parse(Cat({avi, StandardWave(8)}), h));
  EXPECT_EQ(h.DataOffset, int64_t(avi.size()) + 44);

  // The odd length also shows that chunks are padded relative to each other, not to even positions
  // in the file.
  const Bytes prefix = Samples(101);  // not a chunk: only reachable with the offset
  const Bytes file = Cat({prefix, StandardWave(20)});
  ASSERT_TRUE(Parse(file, h, 101));
  EXPECT_EQ(h.FmtOffset, 101 + 20);
  EXPECT_EQ(h.DataOffset, 101 + 44);  // absolute, offset included
  EXPECT_EQ(h.DataSize, 20);
}

TEST(WaveHeader, SizesBeyondTheFileMeanUpToItsEnd) {
  // The data chunk always holds 64 real bytes. Only the size fields vary, and an empty RIFF field
  // means the correct value.
  const struct {
    const char* name;
    uint32_t dataField;
    std::optional<uint32_t> riffField;
  } cases[] = {
      {"data size beyond the file", 5000, {}},
      {"0xFFFFFFFF placeholders", 0xFFFFFFFFu, 0xFFFFFFFFu},
      {"0x7FFFFFFF placeholders", 0x7FFFFFFFu, 0x7FFFFFFFu},
      {"RIFF size 0xFFFFFFFF only", 64, 0xFFFFFFFFu},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TWaveHeader h;
    ASSERT_TRUE(
        Parse(Wave(Cat({Chunk("fmt ", Fmt()), Chunk("data", Samples(64), c.dataField)}), c.riffField),
              h));
    // The size field is kept as read, while DataSize is cut to the bytes that are really there.
    EXPECT_EQ(h.DataChunkSize, c.dataField);
    EXPECT_EQ(h.DataSize, 64);
  }
}

// Format problems are the callers' checks (15095..15097): the header itself is read.
TEST(WaveHeader, KeepsOddFormatBlocksForTheCallersToJudge) {
  TWaveHeader h;
  ASSERT_TRUE(Parse(Wave(Cat({Chunk("fmt ", {}), Chunk("data", Samples(4))})), h));
  EXPECT_EQ(h.FmtSize, 18);
  EXPECT_EQ(h.Format, Bytes(18, 0));
  // The data position follows from the size in the file, here 0, and not from the 18 bytes kept in
  // memory.
  EXPECT_EQ(h.DataOffset, 12 + 8 + 8);

  Bytes fmt14 = Fmt();
  // The missing bytes up to 18 are filled with zeros, so the bits field at 14 reads as 0.
  fmt14.resize(14);  // no bits-per-sample field
  ASSERT_TRUE(Parse(Wave(Cat({Chunk("fmt ", fmt14), Chunk("data", Samples(4))})), h));
  EXPECT_EQ(h.FmtSize, 18);
  EXPECT_EQ(h.Format[14], 0);

  Bytes big = Fmt();
  big.resize(100000, 0xAB);
  ASSERT_TRUE(Parse(Wave(Cat({Chunk("fmt ", big), Chunk("data", Samples(4))})), h));
  EXPECT_EQ(h.FmtSize, 100000);
  EXPECT_EQ(h.Format, big);
  EXPECT_EQ(h.DataOffset, 12 + 8 + 100000 + 8);

  ASSERT_TRUE(Parse(Wave(Cat({Chunk("fmt ", Fmt(1, 0, 16)), Chunk("data", Samples(4))})), h));
  EXPECT_EQ(h.Format[2], 0);  // zero channels
  ASSERT_TRUE(Parse(Wave(Cat({Chunk("fmt ", Fmt(1, 1, 16, 0)), Chunk("data", Samples(4))})), h));
  EXPECT_EQ(h.Format[12], 0);  // zero block alignment
}

TEST(WaveHeader, RejectsWhatHoldsNoUsableHeader) {
  const Bytes fmt = Chunk("fmt ", Fmt());
  const Bytes data = Chunk("data", Samples(16));
  const Bytes standard = StandardWave(16);
  Bytes lateData = Wave(Cat({Chunk("data", Samples(16)), fmt}));
  // Each case must fail for one reason. Unlike the data size, an oversized "fmt " or "LIST" is not
  // cut to the file's end. Without its pad byte the odd "LIST" ends at 49, but the search goes on
  // at 50 and misses the "data" identifier. A RIFF size of 4 + 24 covers the form type and "fmt "
  // only, which leaves the data chunk outside.
  const struct {
    const char* name;
    Bytes file;
    int64_t offset;
  } cases[] = {
      {"18 bytes", Bytes(standard.begin(), standard.begin() + 18), 0},
      {"empty", {}, 0},
      {"form type not WAVE", Wave(Cat({fmt, data}), {}, "AVI "), 0},
      {"not RIFF", Cat({Chunk("RIFX", Cat({fmt, data}))}), 0},
      {"no fmt chunk", Wave(Cat({Chunk("LIST", Samples(8)), data})), 0},
      {"no data chunk", Wave(Cat({fmt, Chunk("LIST", Samples(8))})), 0},
      {"data before fmt", lateData, 0},
      {"fmt larger than the file", Wave(Cat({Chunk("fmt ", Fmt(), 100000)})), 0},
      {"fmt size 0xFFFFFFFF", Wave(Cat({Chunk("fmt ", Fmt(), 0xFFFFFFFFu), data})), 0},
      {"fmt size 0x7FFFFFFF", Wave(Cat({Chunk("fmt ", Fmt(), 0x7FFFFFFFu), data})), 0},
      {"file ends inside fmt", Bytes(standard.begin(), standard.begin() + 30), 0},
      {"chunk size beyond the file", Wave(Cat({Chunk("LIST", Samples(8), 0x10000), fmt, data})), 0},
      {"odd chunk without its pad byte", Wave(Cat({fmt, Chunk("LIST", Samples(5), {}, false), data})), 0},
      {"RIFF size smaller than its chunks", Wave(Cat({fmt, data}), 4 + 24), 0},
      {"RIFF size 0", Wave(Cat({fmt, data}), 0), 0},
      {"offset past the RIFF chunk", standard, 1},
      {"offset beyond the file", standard, 1000},
      {"negative offset", standard, -12},
  };
  for (const auto& c : cases) {
    TWaveHeader h;
    EXPECT_FALSE(Parse(c.file, h, c.offset)) << c.name;
    // A failed parse must leave no format bytes behind.
    EXPECT_TRUE(h.Format.empty()) << c.name;
  }
}

TEST(WaveHeader, DataAfterTheFormatIsFoundEvenWhenAnEarlierOneCameFirst) {
  TWaveHeader h;
  ASSERT_TRUE(Parse(Wave(Cat({Chunk("data", Samples(6)), Chunk("fmt ", Fmt()),
                              Chunk("data", Samples(10))})),
                    h));
  // The first data chunk is passed over as 8 + 6 bytes because no format has been seen yet; the
  // second one, at 50, is taken.
  EXPECT_EQ(h.DataOffset, 12 + 14 + 24 + 8);
  EXPECT_EQ(h.DataSize, 10);
}

// --- TWaveInfo on real files ------------------------------------------------------------

TEST(WaveInfo, ReadsAnInputAndWritesItsOutputHeader) {
  TempDir dir;
  const Bytes samples = Samples(200);
  const std::string in =
      dir.Write("in.wav", Wave(Cat({Chunk("fmt ", Fmt()), Chunk("LIST", Samples(9)),
                                    Chunk("data", samples)})));
  TWaveInfo w;
  ASSERT_TRUE(w.OpenWave(in, 0));
  EXPECT_TRUE(w.HeaderValid);
  // Reading the header does not leave the input open; that takes the separate OpenInput call.
  EXPECT_FALSE(w.InOpen);
  EXPECT_EQ(w.FormatTag(), kWaveFormatPcm);
  EXPECT_EQ(w.Channels(), 1);
  EXPECT_EQ(w.SampleRate(), 44100u);
  EXPECT_EQ(w.BitsPerSample(), 16);
  EXPECT_EQ(w.BlockAlign(), 2);
  EXPECT_EQ(w.DataSize, 200);

  ASSERT_TRUE(w.OpenInput(0));
  EXPECT_TRUE(w.InOpen);
  // DataOffset is a position in the file, so sample byte 10 lies at DataOffset + 10.
  ASSERT_TRUE(w.InFile.Seek(w.DataOffset + 10));
  uint8_t got[20];
  ASSERT_EQ(w.InFile.Read(got, 20), 20u);
  EXPECT_EQ(std::memcmp(got, samples.data() + 10, 20), 0);

  w.OutFileName = dir.File("out.wav");
  dir.Write("out.wav", Samples(5000));  // an existing file is truncated
  ASSERT_TRUE(w.CreateOutput());
  ASSERT_TRUE(w.WriteHeader(0));  // 0 announces the input's data size
  EXPECT_EQ(w.OutDataSize, 200u);
  // The header is 12 + 8 + 18 + 8 = 46 bytes, and the write position is left right behind it for
  // the samples.
  EXPECT_EQ(w.OutFile.Tell(), 46);
  // Only half of the announced 200 bytes are written. The comparison below shows that closing does
  // not correct the sizes in the header.
  ASSERT_EQ(w.OutFile.Write(samples.data(), 100), 100u);
  w.CloseInput();
  w.CloseOutput();
  EXPECT_FALSE(w.InOpen);
  EXPECT_FALSE(w.OutOpen);

  Bytes expected;
  PutId(expected, "RIFF");
  // The RIFF size is the data plus the 18 format bytes plus 20: form type 4 and two chunk headers
  // of 8. The input's "LIST" chunk is not carried over.
  Put32(expected, 200 + 18 + 20);
  PutId(expected, "WAVE");
  PutId(expected, "fmt ");
  Put32(expected, 18);
  const Bytes fmt = Fmt();
  expected.insert(expected.end(), fmt.begin(), fmt.end());
  Put16(expected, 0);
  PutId(expected, "data");
  Put32(expected, 200);
  expected.insert(expected.end(), samples.begin(), samples.begin() + 100);
  EXPECT_EQ(TempDir::Read(w.OutFileName), expected);
}

TEST(WaveInfo, OutputKeepsTheWholeFormatBlockAndTheGivenLength) {
  TempDir dir;
  Bytes fmt = Fmt(1, 1, 24);
  fmt.insert(fmt.end(), {2, 0, 0x11, 0x22});  // extra size 2 and its bytes
  const std::string in = dir.Write("in.wav", Cat({Samples(64), Wave(Cat({Chunk("fmt ", fmt),
                                                                         Chunk("data", Samples(30))}))}));
  TWaveInfo w;
  w.FileName = in;
  ASSERT_TRUE(w.OpenInput(64));  // parses first, as the header is not valid yet
  EXPECT_EQ(w.FileOffset, 64);
  EXPECT_EQ(w.DataOffset, 64 + 12 + 8 + 20 + 8);
  EXPECT_EQ(w.BitsPerSample(), 24);
  w.OutFileName = dir.File("out.wav");
  ASSERT_TRUE(w.CreateOutput());
  ASSERT_TRUE(w.WriteHeader(12));
  w.CloseOutput();
  const Bytes out = TempDir::Read(w.OutFileName);
  // No samples were written, so the file is the header alone: 28 fixed bytes and the 20-byte
  // format block.
  ASSERT_EQ(out.size(), 28u + 20u);
  EXPECT_EQ(Bytes(out.begin() + 20, out.begin() + 40), fmt);
  // The low byte of the RIFF size, 52; the data size field follows at 12 + 8 + 20 + 4 = 44.
  EXPECT_EQ(out[4], 12 + 20 + 20);
  EXPECT_EQ(out[44], 12);
}

TEST(WaveInfo, ReportsEachFailureAsFalse) {
  TempDir dir;
  TWaveInfo w;
  EXPECT_FALSE(w.OpenWave(dir.File("missing.wav"), 0));
  EXPECT_FALSE(w.HeaderValid);
  EXPECT_FALSE(w.OpenInput(0));
  EXPECT_FALSE(w.InOpen);
  w.OutFileName = dir.File("out.wav");
  EXPECT_FALSE(w.CreateOutput());  // no valid header
  // The refusal has to come before the file is created.
  EXPECT_FALSE(std::filesystem::exists(w.OutFileName));
  EXPECT_FALSE(w.WriteHeader(10));

  const std::string good = dir.Write("good.wav", StandardWave(10));
  // A valid header is needed here so that the next failure can only come from the missing folder.
  ASSERT_TRUE(w.OpenWave(good, 0));
  w.OutFileName = dir.File("no such folder/out.wav");
  EXPECT_FALSE(w.CreateOutput());
  EXPECT_FALSE(w.OutOpen);
  w.OutFileName = dir.File("out.wav");
  ASSERT_TRUE(w.CreateOutput());
  // With 18 format bytes the RIFF size would be 0xFFFFFFFF + 38, which does not fit in 32 bits and
  // would wrap to 37.
  EXPECT_FALSE(w.WriteHeader(0xFFFFFFFFll));  // the RIFF size would wrap around
  w.CloseOutput();

  // A later failure replaces the earlier header.
  const std::string bad = dir.Write("bad.wav", Samples(18));
  EXPECT_FALSE(w.OpenWave(bad, 0));
  EXPECT_FALSE(w.HeaderValid);
  EXPECT_TRUE(w.Format.empty());
  // The file size is still recorded when the header is rejected, and the format getter returns 0
  // for an empty block.
  EXPECT_EQ(w.FileSize, 18);
  EXPECT_EQ(w.FormatTag(), 0);
}

namespace {

// A WAVE_FORMAT_EXTENSIBLE block of 40 bytes: the basic fields, extra size, valid bits,
// channel mask and the sub-format GUID (PCM unless `sub` says otherwise).
Bytes Extensible(uint16_t bits, uint16_t validBits, uint8_t sub = 0x01, uint16_t extra = 22) {
  Bytes b = Fmt(kWaveFormatExtensible, 1, bits);
  Put16(b, extra);
  Put16(b, validBits);
  Put32(b, 4);  // front centre
  const uint8_t guid[16] = {sub, 0, 0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71};
  // 16 basic bytes, 2 for the extra size, 2 for the valid bits, 4 for the mask and 16 for the GUID
  // make 40.
  b.insert(b.end(), guid, guid + 16);
  return b;
}

}  // namespace

TEST(WaveInfo, ExtensibleIsPcmOnlyWithThePcmSubFormatAndEveryBitValid) {
  struct TCase {
    const char* what;
    Bytes fmt;
    bool pcm;
  };
  Bytes cut = Extensible(24, 24);
  // Drops the last two GUID bytes while the extra size field still says 22, so the block's real
  // length has to be checked as well.
  cut.resize(38);
  const TCase cases[] = {
      {"plain PCM", Fmt(1, 1, 24), true},
      {"16 of 16", Extensible(16, 16), true},
      {"24 of 24", Extensible(24, 24), true},
      {"20 of 24", Extensible(24, 20), false},
      {"float sub-format", Extensible(32, 32, 0x03), false},
      {"extra size below 22", Extensible(24, 24, 0x01, 20), false},
      {"block cut short", cut, false},
      {"bare extensible tag", Fmt(kWaveFormatExtensible, 1, 24), false},
      {"float tag", Fmt(3, 1, 32), false},
  };
  TempDir dir;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    TWaveInfo w;
    // Every case must open successfully, PCM or not: IsPcm alone tells them apart. The same file
    // name is overwritten on each pass.
    ASSERT_TRUE(w.OpenWave(dir.Write("in.wav", Wave(Cat({Chunk("fmt ", c.fmt),
                                                        Chunk("data", Samples(30))}))), 0));
    EXPECT_EQ(w.IsPcm(), c.pcm);
  }
}
