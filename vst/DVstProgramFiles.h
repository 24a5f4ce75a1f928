#pragma once
// Program (".fxp") and bank (".fxb") files as outside input: checked whole before any of it
// reaches a plug-in, so a file of another plug-in, a truncated one or one of the other kind
// changes nothing. The stream loaders stay lenient for the records the program writes itself.

#include <cstddef>
#include <cstdint>
#include <string>

namespace qf {

// "" when the bytes are a whole program (bank) record for the plug-in of uniqueId, else the
// loader's fixed text: "preset file not for this plugin!" or "preset file is corrupted!"
// ("bank file ..." for a bank). A chunk record needs only its header: the chunk is whatever
// follows it, whatever its size field says.
std::string ProgramRecordFault(const uint8_t* data, size_t size, int32_t uniqueId);
std::string BankRecordFault(const uint8_t* data, size_t size, int32_t uniqueId);

}  // namespace qf
