#pragma once
// Where the user wants each plug-in to run (in our process or in a helper process of its own),
// and the plug-ins that hung or crashed in our process, kept for the offer of a helper at the
// next start. All of it lives under HKEY_CURRENT_USER beside the program's other settings; on
// POSIX nothing is kept.
//
// A VST plug-in is named by its DLL path, a DirectX filter by its class ID in registry form
// ("{...}"); both kinds share one key, since a path never starts with a brace.

#include <functional>
#include <string>
#include <vector>

#include "base/PeMachine.h"

namespace qf {

inline constexpr char kHelperSettingsKey[] = "Software\\Quillfold\\Plug-in Helpers";
inline constexpr char kHungPluginsKey[] = "Software\\Quillfold\\Plug-in Hangs";
inline constexpr char kCrashedPluginsKey[] = "Software\\Quillfold\\Plug-in Crashes";

// The user's choice of a helper for a VST DLL.
bool VstHelperChosen(const std::string& dllPath);
bool SetVstHelperChosen(const std::string& dllPath, bool chosen);
// The same for a DirectX filter or DXi by its class ID.
bool DxHelperChosen(const std::string& clsid);
bool SetDxHelperChosen(const std::string& clsid, bool chosen);

// The machine a DirectX filter is registered for: the registry view (32- or 64-bit) that
// holds its in-process server. False when neither view has it.
bool DxRegisteredMachine(const std::string& clsid, TPeMachine& machine);
// Whether a DirectX filter runs in a helper: always when it is registered for the other
// machine only, else when the user chose so.
bool DxRunsInHelper(const std::string& clsid, TPeMachine* machine = nullptr);
// Called once by a helper program: its own slots open in its process.
void SetDxHelpersOff();

enum class TPluginTrouble { Hang, Crash };

// Remembers a plug-in that hung or crashed in our process.
bool RecordPluginTrouble(TPluginTrouble trouble, const std::string& name);
// The plug-ins recorded so that mine accepts, each removed from the record as it is read.
std::vector<std::string> TakePluginTroubles(TPluginTrouble trouble,
                                            const std::function<bool(const std::string&)>& mine);

inline bool RecordHungPlugin(const std::string& name) {
  return RecordPluginTrouble(TPluginTrouble::Hang, name);
}
inline std::vector<std::string> TakeHungPlugins(
    const std::function<bool(const std::string&)>& mine) {
  return TakePluginTroubles(TPluginTrouble::Hang, mine);
}

// A fault that a guard caught in a plug-in's call. Recorded only once the program has turned
// the record on: a test that faults a plug-in on purpose leaves no trace behind.
void SetCrashRecording(bool on);
void NoteCrashedPlugin(const std::string& name);

}  // namespace qf
