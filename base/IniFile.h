#pragma once
// A small ini file: "[section]" headers and key=value lines, names compared without
// letter case (CompareText). The file is read once, at construction; writes go to disk
// at once, each line ended by CR LF.

#include <cstdint>
#include <string>

#include "base/StringList.h"

namespace qf {

class TIniFile {
 public:
  explicit TIniFile(const std::string& fileName);

  const std::string& FileName() const { return fileName_; }

  // The value of the first such key in the first such section, blanks around it trimmed
  // and one pair of enclosing quotes removed; def when there is no such key.
  std::string ReadString(const std::string& section, const std::string& key,
                         const std::string& def) const;
  // StrToIntDef of the value.
  int32_t ReadInteger(const std::string& section, const std::string& key, int32_t def) const;
  // "0" is false, any other number true; anything else gives def.
  bool ReadBool(const std::string& section, const std::string& key, bool def) const;

  bool SectionExists(const std::string& section) const;
  bool ValueExists(const std::string& section, const std::string& key) const;
  // Keys of a section, in file order.
  void ReadSection(const std::string& section, TStringList& keys) const;
  void ReadSections(TStringList& sections) const;

  // Replaces the key's line or adds it at the end of its section (the section at the end
  // of the file when new) and saves; false when the file cannot be written.
  bool WriteString(const std::string& section, const std::string& key, const std::string& value);
  bool WriteInteger(const std::string& section, const std::string& key, int32_t value);

 private:
  // Line range [begin, end) of the section's body, or false.
  bool SectionLines(const std::string& section, int& begin, int& end) const;
  int KeyLine(const std::string& section, const std::string& key) const;

  std::string fileName_;
  TStringList lines_;
};

}  // namespace qf
