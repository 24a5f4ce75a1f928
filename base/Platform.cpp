/*
 * Wraps the system calls for letter case, paths, files, attributes and messages, so that callers
 * see one behaviour on both systems. The Windows bodies mostly pass straight to the ANSI API,
 * while the POSIX ones rebuild Windows results from file modes and a fixed letter table. Failures
 * come back as false, an empty string or kInvalidAttributes. The only state kept is the upper-case
 * table, built at its first use.
 */
#include "base/Platform.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <array>
#include <cstdio>

namespace qf {

namespace {

#ifndef _WIN32
// Windows-1252 lower-case letters and their capitals, as CharUpperBuffA gives them on a
// Western Windows.
unsigned char UpperCp1252(unsigned char c) {
  if (c >= 'a' && c <= 'z') return static_cast<unsigned char>(c - 0x20);
  // Capitals lie 0x20 lower in this range: 0xE9 gives 0xC9. 0xF7 is the division sign, not a
  // letter, and would turn into the multiplication sign 0xD7.
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return static_cast<unsigned char>(c - 0x20);
  // These letters do not follow the 0x20 rule; 0xFF less 0x20, for instance, would be 0xDF, the
  // sharp s.
  switch (c) {
    case 0x9A: return 0x8A;
    case 0x9C: return 0x8C;
    case 0x9E: return 0x8E;
    case 0xFF: return 0x9F;
    default: return c;
  }
}
#endif

// One table, built once, so single characters and whole strings agree.
const std::array<unsigned char, 256>& UpperTable() {
  // A local static is initialised exactly once, even when several threads arrive together.
  static const std::array<unsigned char, 256> table = [] {
    std::array<unsigned char, 256> t{};
#ifdef _WIN32
    char all[256];
    for (int i = 0; i < 256; ++i) all[i] = static_cast<char>(i);
    CharUpperBuffA(all, 256);
    for (int i = 0; i < 256; ++i) t[i] = static_cast<unsigned char>(all[i]);
    t[0] = 0;
#else
    for (int i = 0; i < 256; ++i) t[i] = UpperCp1252(static_cast<unsigned char>(i));
#endif
    return t;
  }();
  return table;
}

}  // namespace

char AnsiUpperChar(char c) {
  // The cast to unsigned char matters: where char is signed, 0xE9 would be a negative index.
  return static_cast<char>(UpperTable()[static_cast<unsigned char>(c)]);
}

std::string AnsiUpperCase(const std::string& s) {
  std::string out(s);
#ifdef _WIN32
  // Done in pieces: the length is a DWORD and the text may hold NUL bytes.
  size_t done = 0;
  while (done < out.size()) {
    size_t piece = out.size() - done;
    // Caps each piece at 1 GiB, which fits a DWORD; 2.5 GiB of text takes pieces of 1, 1 and 0.5
    // GiB.
    if (piece > 0x40000000u) piece = 0x40000000u;
    CharUpperBuffA(&out[done], static_cast<DWORD>(piece));
    done += piece;
  }
#else
  const auto& table = UpperTable();
  for (char& c : out) c = static_cast<char>(table[static_cast<unsigned char>(c)]);
#endif
  return out;
}

char PathSeparator() {
#ifdef _WIN32
  return '\\';
#else
  return '/';
#endif
}

std::string ExeFolder() {
  std::string path;
#ifdef _WIN32
  std::string buffer(MAX_PATH, '\0');
  for (;;) {
    DWORD n = GetModuleFileNameA(nullptr, &buffer[0], static_cast<DWORD>(buffer.size()));
    if (n == 0) return std::string();
    // A result as long as the buffer means the path was cut off, so the buffer doubles and the
    // call is repeated. Sizes run 260, 520 and so on to 33280, where the check below gives up.
    if (n < buffer.size()) {
      path.assign(buffer.data(), n);
      break;
    }
    if (buffer.size() >= 32768) return std::string();
    buffer.resize(buffer.size() * 2);
  }
  size_t cut = path.find_last_of("\\/");
#else
  std::string buffer(PATH_MAX, '\0');
  ssize_t n = readlink("/proc/self/exe", &buffer[0], buffer.size());
  // readlink adds no NUL and cuts a long path without an error, so a full buffer is refused as
  // possibly incomplete.
  if (n <= 0 || static_cast<size_t>(n) >= buffer.size()) return std::string();
  path.assign(buffer.data(), static_cast<size_t>(n));
  size_t cut = path.find_last_of('/');
#endif
  if (cut == std::string::npos) return std::string();
  // Keeps the separator: "/opt/app/run" gives "/opt/app/".
  return path.substr(0, cut + 1);
}

bool FileExists(const std::string& path) {
#ifdef _WIN32
  DWORD a = GetFileAttributesA(path.c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) == 0;
#else
  struct stat st;
  return stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
#endif
}

bool DirectoryExists(const std::string& path) {
#ifdef _WIN32
  DWORD a = GetFileAttributesA(path.c_str());
  // The invalid value has all bits set, the directory bit among them, so without the first test a
  // missing path would pass for a folder.
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) != 0;
#else
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
#endif
}

bool DeleteFileAt(const std::string& path) {
#ifdef _WIN32
  return DeleteFileA(path.c_str()) != 0;
#else
  // Windows refuses to delete a read-only file; keep that here so both behave alike.
  struct stat st;
  if (stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return false;
  // unlink itself goes by the rights on the folder, not on the file, so the write bit has to be
  // tested here.
  if ((st.st_mode & S_IWUSR) == 0) return false;
  return unlink(path.c_str()) == 0;
#endif
}

bool ReplaceFileWith(const std::string& from, const std::string& to) {
#ifdef _WIN32
  // Without the flag that allows copying, a move to another volume fails, much as rename does
  // between file systems. Write-through makes the call wait until the move is on disk.
  return MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
#else
  return std::rename(from.c_str(), to.c_str()) == 0;
#endif
}

bool SetCurrentFolder(const std::string& path) {
#ifdef _WIN32
  return SetCurrentDirectoryA(path.c_str()) != 0;
#else
  return chdir(path.c_str()) == 0;
#endif
}

uint32_t GetFileAttributesAt(const std::string& path) {
#ifdef _WIN32
  return GetFileAttributesA(path.c_str());
#else
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return kInvalidAttributes;
  uint32_t a = 0;
  // 0x10 is the Windows directory attribute.
  if (S_ISDIR(st.st_mode)) a |= 0x10;
  if ((st.st_mode & S_IWUSR) == 0) a |= kAttrReadOnly;
  // "Normal" is valid only alone, so it appears just when no other bit is set: mode 0644 gives
  // 0x80, 0444 gives 0x1.
  return a == 0 ? kAttrNormal : a;
#endif
}

bool SetFileAttributesAt(const std::string& path, uint32_t attributes) {
#ifdef _WIN32
  return SetFileAttributesA(path.c_str(), attributes) != 0;
#else
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return false;
  // Keeps the permission bits and drops the file type, which st_mode also carries.
  mode_t mode = st.st_mode & 07777;
  // Read-only takes the write bit from everyone, but lifting it returns only the owner's: 0664
  // becomes 0444, then 0644. Other attributes have no effect here.
  if (attributes & kAttrReadOnly)
    mode &= ~static_cast<mode_t>(S_IWUSR | S_IWGRP | S_IWOTH);
  else
    mode |= S_IWUSR;
  return chmod(path.c_str(), mode) == 0;
#endif
}

void ShowPlatformMessage(const std::string& text, const std::string& caption) {
#ifdef _WIN32
  MessageBoxA(nullptr, text.c_str(), caption.c_str(), MB_OK);
#else
  std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
#endif
}

}  // namespace qf
