#pragma once
// The value of a VST (VSTi) list-file line that stands for one class of a VST 3 module: the
// module's path (a bundle folder or a module file), then "|" and the class id as 32
// hexadecimal digits. No Windows file name holds a "|", so a reader that takes every value as
// the path of a DLL finds no file there and leaves the line out, and no value that such a
// reader wrote reads as a VST 3 class.

#include <string>

#include "vst/Vst3Abi.h"

namespace qf {

std::string Vst3EntryValue(const std::string& modulePath, const vst3::TTuid& classId);

// True when value names a VST 3 class, with its parts; false for every other value, which
// stays the path of a VST 2 DLL as before.
bool ParseVst3EntryValue(const std::string& value, std::string& modulePath, vst3::TTuid& classId);

}  // namespace qf
