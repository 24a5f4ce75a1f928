/*
 * Stores per-plug-in flags in the registry as DWORD values named after the plug-in, under keys of
 * the current user. Helper choices and trouble records share FlagSet and SetFlag and differ only
 * in the key they pass. DxRunsInHelper joins a saved choice with the registry view that holds the
 * filter's server. Two process-wide switches, both false at start, gate crash recording and the
 * use of DirectX helpers. On POSIX the same functions keep nothing and answer false or an empty
 * list.
 */
#include "base/HelperSettings.h"

#include <atomic>

#ifdef _WIN32
#include <windows.h>
#endif

namespace qf {

namespace {

std::atomic<bool> crashRecording{false};
// Only ever goes from false to true, so once set DxRunsInHelper answers false for the rest of the
// process.
std::atomic<bool> dxHelpersOff{false};

}  // namespace

void SetCrashRecording(bool on) { crashRecording.store(on); }

void SetDxHelpersOff() { dxHelpersOff.store(true); }

void NoteCrashedPlugin(const std::string& name) {
  // An empty name is dropped because the registry takes it for the key's default value. The result
  // of the write is ignored, so a failed record passes silently.
  if (crashRecording.load() && !name.empty()) RecordPluginTrouble(TPluginTrouble::Crash, name);
}

#ifdef _WIN32

namespace {

// Test builds let each test program keep these settings under keys of its own (the tag is
// added to the name): test programs run at once and must not see each other's choices.
std::string KeyName(const char* key) {
#ifdef QF_TEST_SEAMS
  char tag[64];
  // On success n is the length without the NUL; when the buffer is too small it is the size
  // needed, NUL included. A tag of 63 characters therefore fits, while one of 64 gives n = 65 and
  // the plain key is used, as it is when the variable is unset.
  const DWORD n = GetEnvironmentVariableA("QF_SETTINGS_TAG", tag, sizeof tag);
  if (n > 0 && n < sizeof tag) return std::string(key) + tag;
#endif
  return key;
}

// Each failure reads as "not set": no key, no value, a value of another type, or one too long for
// a DWORD.
bool FlagSet(const char* keyName, const std::string& name) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, KeyName(keyName).c_str(), 0, KEY_READ, &key) !=
      ERROR_SUCCESS)
    return false;
  DWORD value = 0, size = sizeof value, type = 0;
  const LONG rc = RegQueryValueExA(key, name.c_str(), nullptr, &type,
                                   reinterpret_cast<BYTE*>(&value), &size);
  RegCloseKey(key);
  return rc == ERROR_SUCCESS && type == REG_DWORD && value != 0;
}

// A cleared flag leaves no value behind.
bool SetFlag(const char* keyName, const std::string& name, bool on) {
  HKEY key = nullptr;
  // Opens the key or creates it when absent, so even clearing a flag can leave an empty key
  // behind.
  if (RegCreateKeyExA(HKEY_CURRENT_USER, KeyName(keyName).c_str(), 0, nullptr, 0, KEY_WRITE,
                      nullptr, &key, nullptr) != ERROR_SUCCESS)
    return false;
  LONG rc;
  if (on) {
    const DWORD one = 1;
    rc = RegSetValueExA(key, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one),
                        sizeof one);
  } else {
    rc = RegDeleteValueA(key, name.c_str());
    // Clearing a flag that was not set counts as success, so callers may clear without asking
    // first.
    if (rc == ERROR_FILE_NOT_FOUND) rc = ERROR_SUCCESS;
  }
  RegCloseKey(key);
  return rc == ERROR_SUCCESS;
}

const char* TroubleKey(TPluginTrouble trouble) {
  return trouble == TPluginTrouble::Hang ? kHungPluginsKey : kCrashedPluginsKey;
}

// Tests only that the class's server key opens in the given view; the DLL it names is not looked
// at. The view flag is needed because a process otherwise sees the registry view of its own
// bitness.
bool ServerRegistered(const std::string& clsid, REGSAM view) {
  const std::string path = "CLSID\\" + clsid + "\\InprocServer32";
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ | view, &key) != ERROR_SUCCESS)
    return false;
  RegCloseKey(key);
  return true;
}

}  // namespace

bool VstHelperChosen(const std::string& dllPath) { return FlagSet(kHelperSettingsKey, dllPath); }

bool SetVstHelperChosen(const std::string& dllPath, bool chosen) {
  return SetFlag(kHelperSettingsKey, dllPath, chosen);
}

bool DxHelperChosen(const std::string& clsid) { return FlagSet(kHelperSettingsKey, clsid); }

bool SetDxHelperChosen(const std::string& clsid, bool chosen) {
  return SetFlag(kHelperSettingsKey, clsid, chosen);
}

// On false, machine is left untouched, and DxRunsInHelper relies on that. Example: in a 64-bit
// program, a filter registered only in the 32-bit view fails the first test, passes the second and
// gives i386.
bool DxRegisteredMachine(const std::string& clsid, TPeMachine& machine) {
  const TPeMachine own = ProgramMachine();
  const TPeMachine other = own == TPeMachine::i386 ? TPeMachine::x86_64 : TPeMachine::i386;
  const REGSAM ownView = own == TPeMachine::i386 ? KEY_WOW64_32KEY : KEY_WOW64_64KEY;
  const REGSAM otherView = own == TPeMachine::i386 ? KEY_WOW64_64KEY : KEY_WOW64_32KEY;
  // Registered for both: ours runs here.
  if (ServerRegistered(clsid, ownView)) {
    machine = own;
    return true;
  }
  if (ServerRegistered(clsid, otherView)) {
    machine = other;
    return true;
  }
  return false;
}

bool DxRunsInHelper(const std::string& clsid, TPeMachine* machine) {
  // This return comes before *machine is written, so the caller's value stays as it was.
  if (dxHelpersOff.load()) return false;
  // Preset to our own machine: an unregistered filter then never counts as foreign, and the user's
  // choice alone decides.
  TPeMachine m = ProgramMachine();
  const bool registered = DxRegisteredMachine(clsid, m);
  if (machine) *machine = m;
  return (registered && m != ProgramMachine()) || DxHelperChosen(clsid);
}

bool RecordPluginTrouble(TPluginTrouble trouble, const std::string& name) {
  return SetFlag(TroubleKey(trouble), name, true);
}

std::vector<std::string> TakePluginTroubles(TPluginTrouble trouble,
                                            const std::function<bool(const std::string&)>& mine) {
  std::vector<std::string> names;
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, KeyName(TroubleKey(trouble)).c_str(), 0,
                    KEY_READ | KEY_WRITE, &key) != ERROR_SUCCESS)
    return names;
  // All names are gathered before the first deletion, since deleting a value during the
  // enumeration shifts the indexes and would skip entries.
  std::vector<std::string> all;
  for (DWORD i = 0;; ++i) {
    char name[2048];
    // Must be set again on each round: the call takes the buffer size here and overwrites it with
    // the length of the name.
    DWORD size = sizeof name;
    if (RegEnumValueA(key, i, name, &size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
      break;
    all.emplace_back(name, size);
  }
  // A name is returned only when its value was really deleted; one that mine refuses, or that
  // cannot be deleted, stays recorded.
  for (const std::string& name : all)
    if (mine(name) && RegDeleteValueA(key, name.c_str()) == ERROR_SUCCESS) names.push_back(name);
  RegCloseKey(key);
  return names;
}

#else  // POSIX: every plug-in runs in our process and nothing is remembered

bool VstHelperChosen(const std::string&) { return false; }
bool SetVstHelperChosen(const std::string&, bool) { return false; }
bool DxHelperChosen(const std::string&) { return false; }
bool SetDxHelperChosen(const std::string&, bool) { return false; }
bool DxRegisteredMachine(const std::string&, TPeMachine&) { return false; }
bool DxRunsInHelper(const std::string&, TPeMachine* machine) {
  // The machine is filled in even here, so a caller that passes a pointer gets a usable value.
  if (machine) *machine = ProgramMachine();
  return false;
}
bool RecordPluginTrouble(TPluginTrouble, const std::string&) { return false; }
std::vector<std::string> TakePluginTroubles(TPluginTrouble,
                                            const std::function<bool(const std::string&)>&) {
  return {};
}

#endif

}  // namespace qf
