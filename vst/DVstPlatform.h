#pragma once
// The platform services of the VST layer that base/ does not offer.

#include <string>

namespace qf {

// HKEY_LOCAL_MACHINE\SOFTWARE\Vst, value "VstPluginsPath", with the environment's values put
// in for an expandable string; false when absent (always on POSIX).
bool ReadVstPluginsPath(std::string& path);

}  // namespace qf
