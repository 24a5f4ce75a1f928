#include "audio/BinaryFile.h"

#include <fcntl.h>

#include <cctype>
#include <cstdlib>
#include <cstring>

#ifdef _WIN32
#include <io.h>
#include <sys/stat.h>
#else
#include <unistd.h>
#endif

namespace qf {

namespace {

bool SeekTo(std::FILE* f, int64_t position, int whence) {
#ifdef _WIN32
  return _fseeki64(f, position, whence) == 0;
#else
  return fseeko(f, off_t(position), whence) == 0;
#endif
}

int64_t TellOf(std::FILE* f) {
#ifdef _WIN32
  return _ftelli64(f);
#else
  return int64_t(ftello(f));
#endif
}

// A file that does not exist yet, made for writing; null when that fails for any reason
// (the file exists, say).
std::FILE* CreateNew(const std::string& path) {
#ifdef _WIN32
  const int fd = _open(path.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
  if (fd < 0) return nullptr;
  std::FILE* f = _fdopen(fd, "wb");
  if (f == nullptr) _close(fd);
#else
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return nullptr;
  std::FILE* f = fdopen(fd, "wb");
  if (f == nullptr) close(fd);
#endif
  return f;
}

#ifdef QF_TEST_SEAMS
// QF_FAIL_WRITE=<file name>:<n> makes the n-th write to each created file of that name (any
// folder, any case) fail, so a test can break one write in the middle of a file while the
// later ones succeed. Not built into a release.
int64_t FailingWriteFor(const std::string& path) {
  const char* spec = std::getenv("QF_FAIL_WRITE");
  if (spec == nullptr) return 0;
  const std::string s = spec;
  const size_t colon = s.rfind(':');
  if (colon == std::string::npos) return 0;
  const size_t slash = path.find_last_of("/\\");
  const std::string name = path.substr(slash == std::string::npos ? 0 : slash + 1);
  const std::string want = s.substr(0, colon);
  if (name.size() != want.size()) return 0;
  for (size_t i = 0; i < name.size(); ++i) {
    if (std::toupper(static_cast<unsigned char>(name[i])) !=
        std::toupper(static_cast<unsigned char>(want[i])))
      return 0;
  }
  return std::atoll(s.c_str() + colon + 1);
}
#endif

}  // namespace

size_t TMemorySource::Read(void* buffer, size_t size) {
  if (Position >= Length) return 0;
  const size_t n = size < Length - Position ? size : Length - Position;
  std::memcpy(buffer, Data + Position, n);
  Position += n;
  return n;
}

bool TMemorySource::Seek(int64_t position) {
  if (position < 0) return false;
  // Like a file, a position past the end is allowed; reads there return nothing.
  Position = uint64_t(position) > SIZE_MAX ? SIZE_MAX : size_t(position);
  return true;
}

bool TBinaryFile::OpenRead(const std::string& path) {
  Close();
  ReadError = false;
  Handle = std::fopen(path.c_str(), "rb");
  return Handle != nullptr;
}

bool TBinaryFile::Create(const std::string& path) {
  Close();
  ReadError = false;
  // A file is truncated only when it is there already. Under Wine a truncated file is written
  // out to the disk in full when it is closed (ext4 does so after a truncation), which costs
  // the run a third of a second for an hour of audio.
  Handle = CreateNew(path);
  if (Handle == nullptr) Handle = std::fopen(path.c_str(), "wb");
  if (Handle == nullptr) return false;
  Writes = 0;
#ifdef QF_TEST_SEAMS
  FailingWrite = FailingWriteFor(path);
#endif
  // Unbuffered, so a failed write shows in its own result and not only when closing.
  std::setvbuf(Handle, nullptr, _IONBF, 0);
  return true;
}

bool TBinaryFile::Close() {
  if (Handle == nullptr) return false;
  const bool ok = std::fclose(Handle) == 0;
  Handle = nullptr;
  return ok;
}

size_t TBinaryFile::Read(void* buffer, size_t size) {
  if (Handle == nullptr || size == 0) return 0;
  const size_t got = std::fread(buffer, 1, size, Handle);
  // Wine's C runtime leaves the error flag clear on some failed reads; only the end of the
  // file sets the end flag, so a short read without it is an error.
  if (got < size && (std::ferror(Handle) || !std::feof(Handle))) ReadError = true;
  return got;
}

size_t TBinaryFile::Write(const void* buffer, size_t size) {
  if (Handle == nullptr || size == 0) return 0;
  if (++Writes == FailingWrite) return 0;
  return std::fwrite(buffer, 1, size, Handle);
}

bool TBinaryFile::Seek(int64_t position) {
  if (Handle == nullptr || position < 0) return false;
  return SeekTo(Handle, position, SEEK_SET);
}

int64_t TBinaryFile::Tell() {
  if (Handle == nullptr) return -1;
  return TellOf(Handle);
}

int64_t TBinaryFile::Size() {
  if (Handle == nullptr) return -1;
  const int64_t here = TellOf(Handle);
  if (here < 0 || !SeekTo(Handle, 0, SEEK_END)) return -1;
  const int64_t size = TellOf(Handle);
  if (!SeekTo(Handle, here, SEEK_SET)) return -1;
  return size;
}

bool TBinaryFile::Flush() { return Handle != nullptr && std::fflush(Handle) == 0; }

}  // namespace qf
