#include "base/HelperSettings.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace qf {

#ifdef _WIN32
bool DxHelperChosen(const std::string& clsidText) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, kPluginHelpersKey, 0, KEY_READ, &key) != ERROR_SUCCESS)
    return false;
  DWORD value = 0, size = sizeof value, type = 0;
  const LONG rc = RegQueryValueExA(key, clsidText.c_str(), nullptr, &type,
                                   reinterpret_cast<BYTE*>(&value), &size);
  RegCloseKey(key);
  return rc == ERROR_SUCCESS && type == REG_DWORD && value != 0;
}
#else
bool DxHelperChosen(const std::string&) { return false; }
#endif

}  // namespace qf
