#pragma once
// Helpers of the job files: text cutting, file attributes, paths and the one way
// messages reach the user.

#include <string>

namespace qf {

// Text of s before the first c: empty when c starts s, all of s when s holds no c.
std::string TextBefore(char c, const std::string& s);
// Text of s after the first c: empty when c ends s, all of s when s holds no c.
std::string TextAfter(char c, const std::string& s);

// When the file exists, clears its read-only, hidden and archive attributes and keeps the
// others.
void ClearFileAttributes(const std::string& path);

// path with the platform separator appended unless it already ends in one ("\\" or "/").
std::string IncludeTrailingSeparator(const std::string& path);
// path with its extension (from the last "." after the last "\\", "/" or ":") replaced by
// ext, or ext appended when it has none.
std::string ChangeFileExt(const std::string& path, const std::string& ext);

// Every message of the job files goes through one sink. The default shows a modal box
// with an OK button (stderr on POSIX); tests install one that records.
using TMessageSink = void (*)(const std::string& text, const std::string& caption);
// Installs sink (nullptr restores the default) and returns the one it replaces.
TMessageSink SetMessageSink(TMessageSink sink);
void ShowJobMessage(const std::string& text, const std::string& caption);

}  // namespace qf
