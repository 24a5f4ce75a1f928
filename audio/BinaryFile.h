#pragma once
// Byte sources for parsers, and the untyped file of bytes the WAV object reads and writes.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace qf {

// What a header parser needs from its input: read, seek and tell, positions in bytes.
class TByteSource {
 public:
  virtual ~TByteSource() = default;
  // Reads up to `size` bytes; returns how many were read (0 at the end or on an error).
  virtual size_t Read(void* buffer, size_t size) = 0;
  // Moves to an absolute position; false when it is negative or cannot be reached.
  virtual bool Seek(int64_t position) = 0;
  // Current position, -1 when unknown.
  virtual int64_t Tell() = 0;
  // Total size in bytes, -1 when unknown.
  virtual int64_t Size() = 0;
};

// A byte source over a caller-owned buffer.
class TMemorySource : public TByteSource {
 public:
  TMemorySource(const void* data, size_t size) : Data(static_cast<const uint8_t*>(data)), Length(size) {}
  size_t Read(void* buffer, size_t size) override;
  bool Seek(int64_t position) override;
  int64_t Tell() override { return int64_t(Position); }
  int64_t Size() override { return int64_t(Length); }

 private:
  const uint8_t* Data;
  size_t Length;
  size_t Position = 0;
};

// An untyped file of bytes (record size 1): positions and counts are in bytes. Errors are
// results, never exceptions. Paths are 8-bit ANSI text.
class TBinaryFile : public TByteSource {
 public:
  TBinaryFile() = default;
  ~TBinaryFile() override { Close(); }
  TBinaryFile(const TBinaryFile&) = delete;
  TBinaryFile& operator=(const TBinaryFile&) = delete;

  bool OpenRead(const std::string& path);  // read only, at position 0
  bool Create(const std::string& path);    // write, truncating an existing file
  bool IsOpen() const { return Handle != nullptr; }
  // False when the file was not open or a buffered write failed on closing.
  bool Close();

  size_t Read(void* buffer, size_t size) override;
  // True once a read stopped on an error rather than at the end of the file; a short read
  // alone cannot tell the two apart.
  bool ReadFailed() const { return ReadError; }
  // Returns how many bytes were written; fewer than `size` means an error.
  size_t Write(const void* buffer, size_t size);
  bool Seek(int64_t position) override;
  int64_t Tell() override;
  int64_t Size() override;
  bool Flush();

 private:
  std::FILE* Handle = nullptr;
  bool ReadError = false;
  // Test builds: the write of this number (from 1) fails, writing nothing; 0 never.
  int64_t FailingWrite = 0;
  int64_t Writes = 0;
};

}  // namespace qf
