#pragma once
// Byte streams as the class library offers them: an abstract TStream, a growable memory
// stream and a file stream. Read and Write move as many bytes as they can and say how many;
// ReadBuffer and WriteBuffer insist on all of them and raise EReadError/EWriteError.

#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

namespace qf {

class EStreamError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
class EReadError : public EStreamError {
 public:
  using EStreamError::EStreamError;
};
class EWriteError : public EStreamError {
 public:
  using EStreamError::EStreamError;
};
class EFOpenError : public EStreamError {
 public:
  using EStreamError::EStreamError;
};
class EFCreateError : public EStreamError {
 public:
  using EStreamError::EStreamError;
};

enum class TSeekOrigin { soBeginning, soCurrent, soEnd };

class TStream {
 public:
  virtual ~TStream() = default;
  // Bytes actually moved (0 at the end of the stream or on failure); count < 0 moves nothing.
  virtual int64_t Read(void* buffer, int64_t count) = 0;
  virtual int64_t Write(const void* buffer, int64_t count) = 0;
  // The new position from the start, or -1 when the position cannot be reached.
  virtual int64_t Seek(int64_t offset, TSeekOrigin origin) = 0;

  int64_t Position();
  void SetPosition(int64_t position);
  virtual int64_t Size();
  // Grows or cuts the stream to size bytes; raises EStreamError where that cannot be done.
  virtual void SetSize(int64_t size);

  void ReadBuffer(void* buffer, int64_t count);        // raises EReadError "Stream read error"
  void WriteBuffer(const void* buffer, int64_t count); // raises EWriteError "Stream write error"
  // Copies count bytes from source (all of it from its start when count is 0); answers the count.
  int64_t CopyFrom(TStream& source, int64_t count);
};

class TMemoryStream : public TStream {
 public:
  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int64_t Size() override { return static_cast<int64_t>(data_.size()); }

  void SetSize(int64_t size) override;
  void Clear();
  const uint8_t* Memory() const { return data_.data(); }
  uint8_t* Memory() { return data_.data(); }
  const std::vector<uint8_t>& Bytes() const { return data_; }
  void LoadFromFile(const std::string& path);  // raises EFOpenError
  void SaveToFile(const std::string& path);    // raises EFCreateError, EWriteError

 private:
  std::vector<uint8_t> data_;
  int64_t position_ = 0;
};

// File modes: create (or truncate) for writing, open for reading, open for reading and writing.
enum class TFileMode { fmCreate, fmOpenRead, fmOpenReadWrite };

class TFileStream : public TStream {
 public:
  // Raises EFCreateError "Cannot create file \"<path>\"" or EFOpenError "Cannot open file \"<path>\"".
  TFileStream(const std::string& path, TFileMode mode);
  ~TFileStream() override;
  TFileStream(const TFileStream&) = delete;
  TFileStream& operator=(const TFileStream&) = delete;

  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  void SetSize(int64_t size) override;
  const std::string& FileName() const { return path_; }

 private:
  std::FILE* file_ = nullptr;
  std::string path_;
  bool lastWrite_ = false;  // C streams need a seek between a write and a read
};

}  // namespace qf
