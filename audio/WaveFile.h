#pragma once
// TWaveInfo: finds the "fmt " and "data" chunks of a RIFF WAVE file (also one starting at an
// offset inside a larger file), keeps the format block, opens the input and creates the
// output with a header whose format block is a copy of the input's. Callers read and write
// the sample data themselves through InFile and OutFile at the positions given here.
//
// Failures are boolean results; the object shows no messages. The texts callers show:
// 15094 OpenWave, 15095 format tag, 15096 channels, 15097 bits, 15098 OpenInput,
// 15099 CreateOutput, 15100 WriteHeader (see the constants below).

#include <cstdint>
#include <string>
#include <vector>

#include "audio/BinaryFile.h"

namespace qf {

// String IDs of the messages for WAV failures (caption string 28 "Error").
constexpr int kStrErrorReadingInputWave = 15094;  // "Error reading Input WAVE file."
constexpr int kStrWaveMustBePcm = 15095;          // "Input WAVE file must be WAVE_FORMAT_PCM."
constexpr int kStrWaveMustBeMono = 15096;         // "Input WAVE file must be Mono."
constexpr int kStrWaveMustBe16Or24Bit = 15097;    // "Input WAVE file must be 16 or 24 bit."
constexpr int kStrCouldNotOpenInputWav = 15098;   // "Could not open Input WAV file."
constexpr int kStrCouldNotOpenOutputWav = 15099;  // "Could not open Output WAV file."
constexpr int kStrCouldNotWriteWavHeader = 15100; // "Could not write WAV Header."

constexpr uint16_t kWaveFormatPcm = 1;
constexpr uint16_t kWaveFormatExtensible = 0xFFFE;
// The smallest format block kept: WAVEFORMATEX with its extra-size field.
constexpr int32_t kMinFormatSize = 18;

// What the header parser finds. Positions are absolute byte positions in the file.
struct TWaveHeader {
  int64_t FileSize = 0;
  int64_t FmtOffset = 0;
  int32_t FmtSize = 0;          // the "fmt " chunk's size, at least 18
  std::vector<uint8_t> Format;  // FmtSize bytes; zero beyond the chunk's own size
  int64_t DataOffset = 0;
  // The "data" chunk's size limited to the bytes the file holds after DataOffset, so a
  // placeholder size (0xFFFFFFFF, 0x7FFFFFFF) or a truncated file means "to the end".
  int64_t DataSize = 0;
  uint32_t DataChunkSize = 0;   // the size field as stored
};

// Parses the header of a RIFF WAVE file read through `source`, starting the search for the
// "RIFF" chunk at `fileOffset`. False when the file is 18 bytes or smaller, no "RIFF" chunk
// of form "WAVE" follows the offset, or it holds no "fmt " chunk followed by a "data" chunk.
// Chunk contents are skipped rounded up to an even size; sub-chunks must start inside the
// RIFF chunk's stated size.
bool ParseWaveHeader(TByteSource& source, int64_t fileOffset, TWaveHeader& header);

class TWaveInfo {
 public:
  TWaveInfo() = default;
  virtual ~TWaveInfo();
  TWaveInfo(const TWaveInfo&) = delete;
  TWaveInfo& operator=(const TWaveInfo&) = delete;

  // Parses the header of `path`; leaves no file open.
  bool OpenWave(const std::string& path, int64_t fileOffset);
  // Opens InFile on FileName at position 0, parsing the header first when it is not valid.
  bool OpenInput(int64_t fileOffset);
  // Creates (truncates) OutFileName; needs a valid header.
  bool CreateOutput();
  // Writes the 28 + FmtSize byte header at OutFile's position; a length below 1 announces
  // DataSize. Afterwards OutFile stands where the sample data begins.
  bool WriteHeader(int64_t dataLength);
  void CloseInput();
  void CloseOutput();

  // Fields of the format block (little-endian; 0 when there is no block).
  uint16_t FormatTag() const { return Format16(0); }
  uint16_t Channels() const { return Format16(2); }
  uint32_t SampleRate() const { return Format32(4); }
  uint32_t AvgBytesPerSec() const { return Format32(8); }
  uint16_t BlockAlign() const { return Format16(12); }
  uint16_t BitsPerSample() const { return Format16(14); }
  // Integer PCM: the PCM tag, or the extensible tag with the PCM sub-format and every bit
  // of the container valid. The caller still checks channels and width.
  bool IsPcm() const;

  std::string FileName;
  TBinaryFile InFile;
  bool InOpen = false;
  bool HeaderValid = false;
  int64_t FileSize = 0;
  int64_t DataOffset = 0;
  int64_t DataSize = 0;         // limited to the file (see TWaveHeader)
  uint32_t DataChunkSize = 0;   // the "data" size field as stored
  int64_t FileOffset = 0;
  int64_t FmtOffset = 0;
  int32_t FmtSize = 0;
  std::vector<uint8_t> Format;  // empty when absent
  std::string OutFileName;
  uint32_t OutDataSize = 0;
  TBinaryFile OutFile;
  bool OutOpen = false;

 private:
  uint16_t Format16(size_t at) const;
  uint32_t Format32(size_t at) const;
};

}  // namespace qf
