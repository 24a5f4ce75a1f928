#pragma once
// The filter mapper's "FilterData" record of a registered DirectShow filter, read from its
// bytes: whether it has an input and an output pin that take audio. Needed where the mapper
// itself cannot be asked, as for filters registered in the other machine's registry view.
// Every offset is checked against the record's size; nothing is laid over the bytes.

#include <cstddef>
#include <cstdint>

namespace qf {

// An input pin and an output pin each list a media type whose major type is audio (or any)
// and whose subtype is WAVE (or any). False for a record that breaks the layout anywhere.
bool FilterDataTakesAudio(const uint8_t* data, size_t size);

}  // namespace qf
