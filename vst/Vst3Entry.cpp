/*
 * Joins a module path and a class id into one list-file value, and takes such a value apart again
 * at its last mark.
 */
#include "vst/Vst3Entry.h"

#include "vst/DVst3Preset.h"

namespace qf {

namespace {
constexpr char kClassMark = '|';
constexpr size_t kClassText = 32;
}  // namespace

std::string Vst3EntryValue(const std::string& modulePath, const vst3::TTuid& classId) {
  return modulePath + kClassMark + Vst3ClassText(classId);
}

bool ParseVst3EntryValue(const std::string& value, std::string& modulePath, vst3::TTuid& classId) {
  const size_t mark = value.rfind(kClassMark);
  if (mark == std::string::npos || mark == 0 || value.size() - mark - 1 != kClassText) return false;
  // Parsing into a local leaves both outputs untouched when the digits are bad.
  vst3::TTuid cid{};
  if (!ParseVst3ClassText(value.substr(mark + 1), cid)) return false;
  modulePath = value.substr(0, mark);
  classId = cid;
  return true;
}

}  // namespace qf
