#pragma once
// VST 3 preset files (".vstpreset"): the class they belong to, the component's and the
// controller's state, and whatever other chunks ("Info", "Prog", ...) a file carries. Decoded
// as outside input: every offset and size is checked against the file's length before a byte
// of it is taken. Failures raise EVstError with the texts of the VST 2 preset loader.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "vst/DVstHost.h"
#include "vst/Vst3Abi.h"

namespace qf {

struct TVst3PresetChunk {
  std::string id;  // four characters
  std::vector<uint8_t> data;
  bool operator==(const TVst3PresetChunk&) const = default;
};

struct TVst3Preset {
  vst3::TTuid classId{};
  std::vector<uint8_t> component;   // "Comp": for the component's and the controller's
                                    // setComponentState
  std::vector<uint8_t> controller;  // "Cont": for the controller's setState; empty: none
  std::vector<TVst3PresetChunk> others;  // chunks of other ids, in the file's order
};

// The class text of the file's header: the four words as 32 upper-case hexadecimal digits.
std::string Vst3ClassText(const vst3::TTuid& cid);
// Back from such text (either case); false unless it is exactly 32 hexadecimal digits.
bool ParseVst3ClassText(const std::string& text, vst3::TTuid& cid);

// The file's bytes: header, "Comp", "Cont" when there is controller state, the other chunks,
// the chunk list.
std::vector<uint8_t> EncodeVst3Preset(const TVst3Preset& preset);
// Reads a whole file's bytes for the class cid. Raises "preset file is corrupted!" for bytes
// that are not a whole preset with a "Comp" chunk, "preset file not for this plugin!" for a
// preset of another class.
TVst3Preset DecodeVst3Preset(const uint8_t* data, size_t size, const vst3::TTuid& cid);

// Writes the file whole or not at all (beside it first, then moved over it).
void SaveVst3PresetFile(const std::string& path, const TVst3Preset& preset);
// Raises "preset file does not exist" before the decoder's texts.
TVst3Preset LoadVst3PresetFile(const std::string& path, const vst3::TTuid& cid);

}  // namespace qf
