/*
 * Fetches one machine-wide registry string and expands its environment variables when its type
 * asks for that. The caller's path is written only on success.
 */
#include "vst/DVstPlatform.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace qf {

bool ReadVstPluginsPath(std::string& path) {
#ifdef _WIN32
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Vst", 0, KEY_READ, &key) != ERROR_SUCCESS)
    return false;
  char buffer[1024];
  // One byte is held back because a registry string may be stored without its zero: 1023 bytes of
  // data are closed at buffer[1023].
  DWORD size = sizeof buffer - 1, type = 0;
  LONG rc = RegQueryValueExA(key, "VstPluginsPath", nullptr, &type,
                             reinterpret_cast<BYTE*>(buffer), &size);
  RegCloseKey(key);
  if (rc != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) return false;
  buffer[size < sizeof buffer ? size : sizeof buffer - 1] = 0;
  if (type == REG_EXPAND_SZ) {
    // "%ProgramFiles%\Vstplugins" and the like: the folder plug-ins are told is the real one.
    char expanded[MAX_PATH * 4];
    DWORD n = ExpandEnvironmentStringsA(buffer, expanded, sizeof expanded);
    // The count includes the zero; one above the buffer size means the text did not fit.
    if (n == 0 || n > sizeof expanded) return false;
    path = expanded;
    return true;
  }
  path = buffer;
  return true;
#else
  (void)path;
  return false;
#endif
}

}  // namespace qf
