#pragma once
// Each test program keeps the plug-in settings it makes (helper choices, hang and crash
// records) under keys of its own, tagged with its process ID: test programs run at once, and
// the helper one of them chooses for a plug-in must not reach another's run of it. The
// programs a test starts inherit the tag; the keys go when the test program ends. Test builds
// only (the product reads the tag only there).

#include <windows.h>

#include <string>

namespace qf::test {

class TSettingsTag {
 public:
  TSettingsTag()
      : tag_("-test" + std::to_string(GetCurrentProcessId())),
        helpers_(std::string("Software\\Quillfold\\Plug-in Helpers") + tag_),
        hangs_(std::string("Software\\Quillfold\\Plug-in Hangs") + tag_),
        crashes_(std::string("Software\\Quillfold\\Plug-in Crashes") + tag_) {
    SetEnvironmentVariableA("QF_SETTINGS_TAG", tag_.c_str());
  }
  ~TSettingsTag() {
    for (const std::string* key : {&helpers_, &hangs_, &crashes_})
      RegDeleteKeyA(HKEY_CURRENT_USER, key->c_str());
  }
  TSettingsTag(const TSettingsTag&) = delete;
  TSettingsTag& operator=(const TSettingsTag&) = delete;

  const char* HelpersKey() const { return helpers_.c_str(); }
  const char* HangsKey() const { return hangs_.c_str(); }
  const char* CrashesKey() const { return crashes_.c_str(); }

 private:
  std::string tag_, helpers_, hangs_, crashes_;
};

// One per test program, made before any test runs.
inline TSettingsTag gSettingsTag;

}  // namespace qf::test
