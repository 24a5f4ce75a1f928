/*
 * Reads and edits an ini file as a plain list of text lines, with no parsed copy beside it. Each
 * lookup scans the lines again: SectionLines finds the body of a section, KeyLine a key within it,
 * and the typed readers convert the text found there. Because WriteString changes or adds only the
 * lines it needs, comments, blanks and order survive a save. When a section or key occurs twice,
 * lookups and writes use the first.
 */
#include "base/IniFile.h"

#include "base/TextUtils.h"

namespace qf {

namespace {

// Expects a line already trimmed. Text after the first "]" is ignored, so "[ Main ] x" gives
// "Main"; name is written only on success.
bool IsSectionHeader(const std::string& trimmed, std::string& name) {
  if (trimmed.size() < 2 || trimmed.front() != '[') return false;
  size_t close = trimmed.find(']');
  if (close == std::string::npos) return false;
  name = Trim(trimmed.substr(1, close - 1));
  return true;
}

// Key of a key=value line; false for comments, blanks and lines without "=".
bool KeyOf(const std::string& line, std::string& key) {
  std::string t = TrimLeft(line);
  if (t.empty() || t[0] == ';' || t[0] == '[') return false;
  size_t eq = t.find('=');
  if (eq == std::string::npos) return false;
  key = Trim(t.substr(0, eq));
  return true;
}

}  // namespace

TIniFile::TIniFile(const std::string& fileName) : fileName_(fileName) {
  lines_.LoadFromFile(fileName);
}

bool TIniFile::SectionLines(const std::string& section, int& begin, int& end) const {
  std::string name;
  for (int i = 0; i < lines_.Count(); ++i) {
    if (IsSectionHeader(Trim(lines_[i]), name) && CompareText(name, section) == 0) {
      begin = i + 1;
      // For an empty section end stays equal to begin. The inner loop overwrites name, which is no
      // longer needed once the section has matched.
      end = begin;
      while (end < lines_.Count() && !IsSectionHeader(Trim(lines_[end]), name)) ++end;
      return true;
    }
  }
  return false;
}

int TIniFile::KeyLine(const std::string& section, const std::string& key) const {
  int begin = 0, end = 0;
  if (!SectionLines(section, begin, end)) return -1;
  std::string k;
  for (int i = begin; i < end; ++i)
    if (KeyOf(lines_[i], k) && CompareText(k, key) == 0) return i;
  return -1;
}

std::string TIniFile::ReadString(const std::string& section, const std::string& key,
                                 const std::string& def) const {
  int i = KeyLine(section, key);
  if (i < 0) return def;
  const std::string& line = lines_[i];
  // KeyLine returns only lines that hold "=", so find cannot fail here. The cut is at the first
  // one, so a value may contain more: path = "a=b" gives a=b once the quotes are off.
  std::string value = Trim(line.substr(line.find('=') + 1));
  // The length test keeps a lone quote character from being taken for a pair.
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
      value.back() == value.front())
    value = value.substr(1, value.size() - 2);
  return value;
}

int32_t TIniFile::ReadInteger(const std::string& section, const std::string& key,
                              int32_t def) const {
  return StrToIntDef(ReadString(section, key, std::string()), def);
}

bool TIniFile::ReadBool(const std::string& section, const std::string& key, bool def) const {
  // Stands for "no number found", so a stored -2147483648 also gives def.
  const int32_t unset = INT32_MIN;
  int32_t v = StrToIntDef(ReadString(section, key, std::string()), unset);
  if (v == unset) return def;
  return v != 0;
}

bool TIniFile::SectionExists(const std::string& section) const {
  int begin = 0, end = 0;
  return SectionLines(section, begin, end);
}

bool TIniFile::ValueExists(const std::string& section, const std::string& key) const {
  return KeyLine(section, key) >= 0;
}

void TIniFile::ReadSection(const std::string& section, TStringList& keys) const {
  // Cleared before the search, so an unknown section leaves an empty list and not the caller's old
  // entries.
  keys.Clear();
  int begin = 0, end = 0;
  if (!SectionLines(section, begin, end)) return;
  std::string k;
  for (int i = begin; i < end; ++i)
    if (KeyOf(lines_[i], k)) keys.Add(k);
}

void TIniFile::ReadSections(TStringList& sections) const {
  sections.Clear();
  std::string name;
  for (int i = 0; i < lines_.Count(); ++i)
    if (IsSectionHeader(Trim(lines_[i]), name)) sections.Add(name);
}

bool TIniFile::WriteString(const std::string& section, const std::string& key,
                           const std::string& value) {
  // The value is written without quotes. ReadString trims, so blanks at its ends are lost on
  // reading unless the caller adds quotes. An existing line is replaced whole, including the
  // spelling of its key.
  std::string line = key + "=" + value;
  int i = KeyLine(section, key);
  int begin = 0, end = 0;
  if (i >= 0) {
    lines_.Put(i, line);
  } else if (SectionLines(section, begin, end)) {
    // After the section's last non-blank line, so blank separators stay between sections.
    int at = end;
    while (at > begin && Trim(lines_[at - 1]).empty()) --at;
    // Example: with [a] at 0, x=1 at 1, a blank at 2 and [b] at 3, the body is 1 to 3 and the new
    // line goes in at 2, before the blank.
    lines_.Insert(at, line);
  } else {
    lines_.Add("[" + section + "]");
    lines_.Add(line);
  }
  // The whole file is rewritten on each call; if that fails, the change still stays in lines_.
  return lines_.SaveToFile(fileName_);
}

bool TIniFile::WriteInteger(const std::string& section, const std::string& key, int32_t value) {
  return WriteString(section, key, IntToStr(value));
}

}  // namespace qf
