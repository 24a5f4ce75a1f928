/*
 * String, path and attribute helpers for reading the job and cleaning up its outputs, plus a
 * message route that a replaceable sink can take over from the platform's message display.
 */
#include "job/JobFileHelpers.h"

#include "base/Platform.h"

namespace qf {

std::string TextBefore(char c, const std::string& s) {
  size_t at = s.find(c);
  return at == std::string::npos ? s : s.substr(0, at);
}

// Without c the whole string comes back, not an empty one, so SplitInputLine tests for the
// character first.
std::string TextAfter(char c, const std::string& s) {
  size_t at = s.find(c);
  return at == std::string::npos ? s : s.substr(at + 1);
}

void ClearFileAttributes(const std::string& path) {
  if (!FileExists(path)) return;
  uint32_t a = GetFileAttributesAt(path);
  if (a == kInvalidAttributes) return;
  uint32_t kept = a & ~(kAttrReadOnly | kAttrHidden | kAttrArchive);
  // The normal attribute is used only when no other bit is left.
  SetFileAttributesAt(path, kept == 0 ? kAttrNormal : kept);
}

std::string IncludeTrailingSeparator(const std::string& path) {
  if (!path.empty() && (path.back() == '\\' || path.back() == '/')) return path;
  return path + PathSeparator();
}

std::string ChangeFileExt(const std::string& path, const std::string& ext) {
  // Stopping at separators too keeps a dot in a folder name from counting: "a.b/c" with ".ovu"
  // gives "a.b/c.ovu".
  size_t at = path.find_last_of(".\\/:");
  if (at == std::string::npos || path[at] != '.') return path + ext;
  return path.substr(0, at) + ext;
}

namespace {
TMessageSink messageSink = nullptr;
}  // namespace

// Returns the previous sink so a caller can put it back; null restores the platform display.
TMessageSink SetMessageSink(TMessageSink sink) {
  TMessageSink old = messageSink;
  messageSink = sink;
  return old;
}

void ShowJobMessage(const std::string& text, const std::string& caption) {
  if (messageSink)
    messageSink(text, caption);
  else
    ShowPlatformMessage(text, caption);
}

}  // namespace qf
