#pragma once
// The user's choice of a helper process per plug-in, kept under HKEY_CURRENT_USER beside the
// program's other settings (value named after the plug-in, DWORD 1). No choice off Windows.

#include <string>

namespace qf {

inline constexpr char kPluginHelpersKey[] = "Software\\Quillfold\\Plug-in Helpers";

// A DirectX filter, named by its class ID in registry form.
bool DxHelperChosen(const std::string& clsidText);

}  // namespace qf
