/*
 * Implements byte streams over memory and over a C file behind one base class. The base builds
 * position, size, exact transfers and copying from the Read, Write and Seek of the derived stream.
 * Read and Write may move fewer bytes than asked; ReadBuffer and WriteBuffer turn that into an
 * exception. The file stream tracks in lastWrite_ whether its last transfer was a write, since a C
 * file needs a seek between writing and reading.
 */
#include "base/Streams.h"

#include <algorithm>
#include <cstring>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace qf {

int64_t TStream::Position() { return Seek(0, TSeekOrigin::soCurrent); }

void TStream::SetPosition(int64_t position) { Seek(position, TSeekOrigin::soBeginning); }

// Measures by seeking to the end and then back, so the position is moved for a moment and
// restored.
int64_t TStream::Size() {
  int64_t here = Seek(0, TSeekOrigin::soCurrent);
  int64_t end = Seek(0, TSeekOrigin::soEnd);
  Seek(here, TSeekOrigin::soBeginning);
  return end;
}

void TStream::SetSize(int64_t) { throw EStreamError("Stream size cannot be set"); }

// A count of zero or less does nothing. After a short read the exception comes with the available
// bytes already consumed, so the position has moved.
void TStream::ReadBuffer(void* buffer, int64_t count) {
  if (count > 0 && Read(buffer, count) != count) throw EReadError("Stream read error");
}

void TStream::WriteBuffer(const void* buffer, int64_t count) {
  if (count > 0 && Write(buffer, count) != count) throw EWriteError("Stream write error");
}

int64_t TStream::CopyFrom(TStream& source, int64_t count) {
  // Zero means the whole source from its start; a positive count copies from wherever the source
  // stands.
  if (count == 0) {
    source.SetPosition(0);
    count = source.Size();
  }
  uint8_t block[65536];
  int64_t left = count;
  while (left > 0) {
    // A count of 150000 goes over as 65536, 65536 and 18928 bytes. If a block fails, the exception
    // leaves the earlier ones written.
    int64_t n = std::min<int64_t>(left, sizeof block);
    source.ReadBuffer(block, n);
    WriteBuffer(block, n);
    left -= n;
  }
  return count;
}

// ---- TMemoryStream

int64_t TMemoryStream::Read(void* buffer, int64_t count) {
  int64_t size = Size();
  // The position may lie past the end, where size - position_ would be negative; this test keeps
  // that from reaching memcpy.
  if (count <= 0 || position_ >= size) return 0;
  int64_t n = std::min(count, size - position_);
  std::memcpy(buffer, data_.data() + position_, static_cast<size_t>(n));
  position_ += n;
  return n;
}

int64_t TMemoryStream::Write(const void* buffer, int64_t count) {
  if (count <= 0) return 0;
  int64_t end = position_ + count;
  // Grows only when the write passes the end. After a seek beyond it the gap is filled with zeros:
  // size 4, position 10 and 2 bytes written give size 12 with bytes 4 to 9 zero.
  if (end > Size()) data_.resize(static_cast<size_t>(end));
  std::memcpy(data_.data() + position_, buffer, static_cast<size_t>(count));
  position_ = end;
  return count;
}

int64_t TMemoryStream::Seek(int64_t offset, TSeekOrigin origin) {
  int64_t base = origin == TSeekOrigin::soBeginning ? 0
                 : origin == TSeekOrigin::soCurrent ? position_
                                                    : Size();
  int64_t target = base + offset;
  // A target before the start is refused and the position stays where it was.
  if (target < 0) return -1;
  // As in the class library, a memory stream may be positioned past its end; reads there give 0.
  position_ = target;
  return position_;
}

void TMemoryStream::SetSize(int64_t size) {
  data_.resize(static_cast<size_t>(std::max<int64_t>(size, 0)));
  // Shrinking pulls the position back to the new end; growing leaves it alone.
  position_ = std::min(position_, Size());
}

void TMemoryStream::Clear() {
  data_.clear();
  position_ = 0;
}

void TMemoryStream::LoadFromFile(const std::string& path) {
  // Opened before Clear, so when the file cannot be opened the exception leaves the old contents
  // in place.
  TFileStream f(path, TFileMode::fmOpenRead);
  Clear();
  int64_t size = f.Size();
  if (size > 0) {
    data_.resize(static_cast<size_t>(size));
    f.ReadBuffer(data_.data(), size);
  }
}

void TMemoryStream::SaveToFile(const std::string& path) {
  TFileStream f(path, TFileMode::fmCreate);
  // Writes all the data whatever the current position, and does not move it. An empty stream still
  // leaves an empty file.
  f.WriteBuffer(data_.data(), Size());
}

// ---- TFileStream

namespace {

int SeekFile(std::FILE* f, int64_t offset, int whence) {
#ifdef _WIN32
  // Plain fseek takes a long, which has 32 bits on Windows and could not reach past 2 GiB.
  return _fseeki64(f, offset, whence);
#else
  return fseeko(f, static_cast<off_t>(offset), whence);
#endif
}

int64_t TellFile(std::FILE* f) {
#ifdef _WIN32
  return _ftelli64(f);
#else
  return static_cast<int64_t>(ftello(f));
#endif
}

int TruncateFile(std::FILE* f, int64_t size) {
#ifdef _WIN32
  return _chsize_s(_fileno(f), size) == 0 ? 0 : -1;
#else
  return ftruncate(fileno(f), static_cast<off_t>(size));
#endif
}

}  // namespace

TFileStream::TFileStream(const std::string& path, TFileMode mode) : path_(path) {
  // fmCreate empties a file that already exists, while fmOpenReadWrite needs one to be there and
  // keeps its contents.
  switch (mode) {
    case TFileMode::fmCreate:
      file_ = std::fopen(path.c_str(), "w+b");
      if (!file_) throw EFCreateError("Cannot create file \"" + path + "\"");
      break;
    case TFileMode::fmOpenRead:
      file_ = std::fopen(path.c_str(), "rb");
      if (!file_) throw EFOpenError("Cannot open file \"" + path + "\"");
      break;
    case TFileMode::fmOpenReadWrite:
      file_ = std::fopen(path.c_str(), "r+b");
      if (!file_) throw EFOpenError("Cannot open file \"" + path + "\"");
      break;
  }
}

TFileStream::~TFileStream() {
  if (file_) std::fclose(file_);
}

int64_t TFileStream::Read(void* buffer, int64_t count) {
  if (count <= 0) return 0;
  if (lastWrite_) {
    // C requires a flush or a positioning call between a write and a following read on the same
    // file. A seek by 0 meets that without moving.
    SeekFile(file_, 0, SEEK_CUR);
    lastWrite_ = false;
  }
  return static_cast<int64_t>(std::fread(buffer, 1, static_cast<size_t>(count), file_));
}

int64_t TFileStream::Write(const void* buffer, int64_t count) {
  if (count <= 0) return 0;
  // The same rule in the other direction: a read must be followed by a seek before the next write.
  // Runs of writes skip it.
  if (!lastWrite_) {
    SeekFile(file_, 0, SEEK_CUR);
    lastWrite_ = true;
  }
  int64_t n = static_cast<int64_t>(std::fwrite(buffer, 1, static_cast<size_t>(count), file_));
  // Flush now, so a full disk shows as a short write here and not silently at close.
  if (std::fflush(file_) != 0) return 0;
  return n;
}

int64_t TFileStream::Seek(int64_t offset, TSeekOrigin origin) {
  int whence = origin == TSeekOrigin::soBeginning ? SEEK_SET
               : origin == TSeekOrigin::soCurrent ? SEEK_CUR
                                                  : SEEK_END;
  if (SeekFile(file_, offset, whence) != 0) return -1;
  // The seek just done already allows either direction next.
  lastWrite_ = false;
  return TellFile(file_);
}

void TFileStream::SetSize(int64_t size) {
  // What is buffered goes out first, or it would land past the new end.
  if (size < 0 || std::fflush(file_) != 0 || TruncateFile(file_, size) != 0)
    throw EStreamError("Stream size cannot be set");
  // Truncating does not move the file position. With position 80 and a new size of 50 it is
  // brought back to 50, or the next write would leave a gap.
  if (TellFile(file_) > size) SeekFile(file_, size, SEEK_SET);
  lastWrite_ = false;
}

}  // namespace qf
