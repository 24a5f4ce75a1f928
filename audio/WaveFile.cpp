/*
 * Walks the chunks of a RIFF/WAVE file to find its format block and sample data, and writes a
 * matching header for an output file. ParseWaveHeader does the search on a byte source; OpenWave
 * runs it on a file it closes again and copies the result into the object. OpenInput reuses a
 * header already held, or parses one first. CreateOutput needs a valid header and must come before
 * WriteHeader, which stores the parsed Format bytes unchanged.
 */
#include "audio/WaveFile.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace qf {

namespace {

constexpr int64_t kChunkHeaderSize = 8;

// Each byte is widened before its shift, because a plain int would overflow when a top byte of
// 0x80 or more moves up 24 bits.
uint32_t Le32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void PutLe32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v >> 16);
  p[3] = uint8_t(v >> 24);
}

// Loops because one Read may deliver fewer bytes than asked; a Read of 0 before the end fails the
// whole request. A size of 0 succeeds without reading.
bool ReadExactly(TByteSource& source, void* buffer, size_t size) {
  uint8_t* p = static_cast<uint8_t*>(buffer);
  while (size > 0) {
    const size_t n = source.Read(p, size);
    if (n == 0) return false;
    p += n;
    size -= n;
  }
  return true;
}

// Positions are 64-bit, so a stored size near 4 GB cannot wrap End(). A header at 12 with Size 5
// has data at 20 and ends at 26. End() is at least 8 past Position, so the search loops always
// advance.
struct TChunk {
  int64_t Position = 0;  // of the chunk header
  uint32_t Size = 0;     // the size field as stored
  int64_t DataPosition() const { return Position + kChunkHeaderSize; }
  // Where the next chunk starts: contents rounded up to an even size.
  int64_t End() const { return DataPosition() + int64_t(Size) + int64_t(Size & 1u); }
};

// On success the source stands just past the header, which FindRiffWave relies on to read the form
// type next.
bool ReadChunkHeader(TByteSource& source, int64_t position, char id[4], TChunk& chunk) {
  uint8_t raw[8];
  if (!source.Seek(position) || !ReadExactly(source, raw, sizeof raw)) return false;
  std::memcpy(id, raw, 4);
  chunk.Position = position;
  chunk.Size = Le32(raw + 4);
  return true;
}

// Top level: the first "RIFF" chunk of form "WAVE" at or after `from`.
bool FindRiffWave(TByteSource& source, int64_t from, int64_t fileSize, TChunk& riff) {
  for (int64_t pos = from; pos + kChunkHeaderSize <= fileSize;) {
    char id[4];
    if (!ReadChunkHeader(source, pos, id, riff)) return false;
    if (std::memcmp(id, "RIFF", 4) == 0) {
      char form[4];
      if (!ReadExactly(source, form, 4)) return false;
      if (std::memcmp(form, "WAVE", 4) == 0) return true;
    }
    // A RIFF chunk of another form is skipped whole, like any other chunk; its contents are not
    // searched.
    pos = riff.End();
  }
  return false;
}

// Inside a parent: the first chunk `wanted` whose header starts at or after `from` and
// lies within both the parent and the file.
bool FindChunk(TByteSource& source, const char* wanted, int64_t from, int64_t parentEnd,
               int64_t fileSize, TChunk& chunk) {
  const int64_t end = parentEnd < fileSize ? parentEnd : fileSize;
  for (int64_t pos = from; pos + kChunkHeaderSize <= end;) {
    char id[4];
    if (!ReadChunkHeader(source, pos, id, chunk)) return false;
    if (std::memcmp(id, wanted, 4) == 0) return true;
    pos = chunk.End();
  }
  return false;
}

}  // namespace

bool ParseWaveHeader(TByteSource& source, int64_t fileOffset, TWaveHeader& header) {
  header = TWaveHeader{};
  const int64_t fileSize = source.Size();
  if (fileSize < 0) return false;
  header.FileSize = fileSize;
  if (fileSize <= 18 || fileOffset < 0 || fileOffset >= fileSize) return false;

  TChunk riff;
  if (!FindRiffWave(source, fileOffset, fileSize, riff)) return false;
  // Taken from the stored size, so it may lie past the end of the file; FindChunk uses the smaller
  // of the two limits.
  const int64_t riffEnd = riff.DataPosition() + int64_t(riff.Size);
  const int64_t firstSubChunk = riff.DataPosition() + 4;  // past the form type

  TChunk fmt;
  if (!FindChunk(source, "fmt ", firstSubChunk, riffEnd, fileSize, fmt)) return false;
  // The contents must be in the file before anything is allocated for them.
  if (int64_t(fmt.Size) > fileSize - fmt.DataPosition() || fmt.Size > 0x7FFFFFFFu) return false;
  // A short format block is stored at kMinFormatSize; the bytes the file lacks keep the zeros from
  // assign, since only fmt.Size bytes are read.
  const int32_t fmtSize = fmt.Size < uint32_t(kMinFormatSize) ? kMinFormatSize : int32_t(fmt.Size);
  try {
    header.Format.assign(size_t(fmtSize), 0);
  } catch (const std::bad_alloc&) {
    return false;
  }
  if (!source.Seek(fmt.DataPosition()) || !ReadExactly(source, header.Format.data(), fmt.Size)) {
    header.Format.clear();
    return false;
  }
  header.FmtOffset = fmt.DataPosition();
  header.FmtSize = fmtSize;

  // "data" is looked for only after "fmt ".
  TChunk data;
  if (!FindChunk(source, "data", fmt.End(), riffEnd, fileSize, data)) {
    header.Format.clear();
    header.FmtSize = 0;
    header.FmtOffset = 0;
    return false;
  }
  header.DataOffset = data.DataPosition();
  header.DataChunkSize = data.Size;
  const int64_t available = fileSize - header.DataOffset;
  // A truncated file, or a stored size larger than the file, yields only the bytes present: with
  // 1000 stored and 600 left, DataSize is 600 while DataChunkSize stays 1000.
  header.DataSize = int64_t(data.Size) < available ? int64_t(data.Size) : available;
  return true;
}

TWaveInfo::~TWaveInfo() {
  CloseInput();
  CloseOutput();
}

bool TWaveInfo::OpenWave(const std::string& path, int64_t fileOffset) {
  HeaderValid = false;
  FileName = path;
  FileOffset = fileOffset;
  FmtOffset = 0;
  FmtSize = 0;
  Format.clear();
  DataOffset = 0;
  DataSize = 0;
  DataChunkSize = 0;
  FileSize = 0;

  TBinaryFile file;
  if (!file.OpenRead(path)) return false;
  TWaveHeader header;
  const bool ok = ParseWaveHeader(file, fileOffset, header);
  file.Close();
  // Copied before the result is tested, so the size is known even when the file is not a usable
  // wave.
  FileSize = header.FileSize;
  if (!ok) return false;
  FmtOffset = header.FmtOffset;
  FmtSize = header.FmtSize;
  Format = std::move(header.Format);
  DataOffset = header.DataOffset;
  DataSize = header.DataSize;
  DataChunkSize = header.DataChunkSize;
  HeaderValid = true;
  return true;
}

bool TWaveInfo::OpenInput(int64_t fileOffset) {
  CloseInput();
  FileOffset = fileOffset;
  if (!HeaderValid && !OpenWave(FileName, fileOffset)) return false;
  if (!InFile.OpenRead(FileName)) return false;
  InOpen = true;
  return true;
}

bool TWaveInfo::CreateOutput() {
  CloseOutput();
  if (!HeaderValid) return false;
  if (!OutFile.Create(OutFileName)) return false;
  OutOpen = true;
  return true;
}

bool TWaveInfo::WriteHeader(int64_t dataLength) {
  // A length of 0 or less stands for the input's DataSize.
  const int64_t d = dataLength >= 1 ? dataLength : DataSize;
  const int64_t f = int64_t(Format.size());
  // The RIFF size field (d + f + 20) must not wrap around.
  if (!OutOpen || f == 0 || d < 0 || d > int64_t(0xFFFFFFFFu) - f - 20) return false;
  OutDataSize = uint32_t(d);

  uint8_t riffSize[4], fmtSize[4], dataSize[4];
  // The 20 is the form type (4) plus two chunk headers (16). With f = 16 and d = 1000 the field is
  // 1036, and 44 bytes are written.
  PutLe32(riffSize, uint32_t(d + f + 20));
  PutLe32(fmtSize, uint32_t(f));
  PutLe32(dataSize, OutDataSize);
  const struct {
    const void* Bytes;
    size_t Size;
  } rows[] = {{"RIFF", 4}, {riffSize, 4},      {"WAVE", 4}, {"fmt ", 4},
              {fmtSize, 4}, {Format.data(), size_t(f)}, {"data", 4}, {dataSize, 4}};
  for (const auto& row : rows)
    if (OutFile.Write(row.Bytes, row.Size) != row.Size) return false;
  return true;
}

void TWaveInfo::CloseInput() {
  if (!InOpen) return;
  InFile.Close();
  InOpen = false;
}

void TWaveInfo::CloseOutput() {
  if (!OutOpen) return;
  OutFile.Close();
  OutOpen = false;
}

// The extensible form counts as PCM only if its valid bits fill the whole sample: 20 valid bits in
// a 24-bit sample give false.
bool TWaveInfo::IsPcm() const {
  if (FormatTag() == kWaveFormatPcm) return true;
  if (FormatTag() != kWaveFormatExtensible) return false;
  // The extension: extra size 22 or more, valid bits, channel mask, sub-format GUID.
  static const uint8_t kPcmSubFormat[16] = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                            0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
  if (Format.size() < 40 || Format16(16) < 22) return false;
  return Format16(18) == BitsPerSample() &&
         std::equal(kPcmSubFormat, kPcmSubFormat + 16, Format.begin() + 24);
}

// A field past the end of Format reads as 0, so short or empty formats need no check by the
// caller.
uint16_t TWaveInfo::Format16(size_t at) const {
  if (at + 2 > Format.size()) return 0;
  return uint16_t(Format[at] | Format[at + 1] << 8);
}

uint32_t TWaveInfo::Format32(size_t at) const {
  if (at + 4 > Format.size()) return 0;
  return Le32(Format.data() + at);
}

}  // namespace qf
