#pragma once
// The few platform services the portable core needs, each with a Windows and a POSIX body.
// Paths are 8-bit ANSI text, as the job files hold them.

#include <cstdint>
#include <string>

namespace qf {

// Upper-cases in the ANSI code page (CharUpperBuffA on Windows; on POSIX, ASCII plus the
// Windows-1252 letters, so native tests see the same bytes as a Western Windows).
std::string AnsiUpperCase(const std::string& s);
char AnsiUpperChar(char c);

// Folder of the running executable, ending in the path separator.
std::string ExeFolder();

// The platform's path separator ('\\' on Windows, '/' on POSIX).
char PathSeparator();

bool FileExists(const std::string& path);
bool DirectoryExists(const std::string& path);
bool DeleteFileAt(const std::string& path);
// Moves from over to, replacing a file there in one step.
bool ReplaceFileWith(const std::string& from, const std::string& to);
bool SetCurrentFolder(const std::string& path);

// File attributes as Windows numbers them (read-only 0x1, hidden 0x2, archive 0x20, ...).
// On POSIX only read-only is real: it maps to the owner's write bit.
constexpr uint32_t kAttrReadOnly = 0x1;
constexpr uint32_t kAttrHidden = 0x2;
constexpr uint32_t kAttrArchive = 0x20;
constexpr uint32_t kAttrNormal = 0x80;
constexpr uint32_t kInvalidAttributes = 0xFFFFFFFFu;
uint32_t GetFileAttributesAt(const std::string& path);
bool SetFileAttributesAt(const std::string& path, uint32_t attributes);

// A modal message box with an OK button on Windows; a line on stderr on POSIX.
void ShowPlatformMessage(const std::string& text, const std::string& caption);

}  // namespace qf
