#pragma once
// How each dispatcher opcode's pointer argument crosses to a helper. Pointers never cross:
// texts, records and chunks are copied, and an opcode whose pointer we do not know is refused.

#include <cstdint>

namespace qf::helper {

enum class TArgKind {
  Plain,      // no pointer
  TextIn,     // a zero-terminated text
  TextOut,    // a buffer the plug-in fills with a text (at most 255 characters taken)
  RectOut,    // the plug-in points a pointer at its editor rectangle
  Window,     // a window handle, carried as a number
  ChunkOut,   // the plug-in points a pointer at its chunk; the answer is the size
  ChunkIn,    // value bytes at the pointer
  EventsIn,   // a VstEvents block (MIDI events)
  PinOut,     // a 128-byte VstPinProperties record filled by the plug-in
  PatchIn,    // a 64-byte VstPatchChunkInfo record
  Refused,    // a pointer of a kind we do not carry
};

inline TArgKind ArgKindOf(int32_t opcode, bool hasPointer) {
  switch (opcode) {
    case 4: case 27: case 51:  // effSetProgramName, effString2Parameter, effCanDo
      return TArgKind::TextIn;
    case 5: case 6: case 7: case 8: case 29: case 45: case 46: case 47: case 48: case 70:
      return TArgKind::TextOut;
    case 13: return TArgKind::RectOut;
    case 14: return TArgKind::Window;
    case 23: return TArgKind::ChunkOut;
    case 24: return TArgKind::ChunkIn;
    case 25: return TArgKind::EventsIn;
    case 33: case 34: return TArgKind::PinOut;
    case 75: case 76: return TArgKind::PatchIn;
    default: return hasPointer ? TArgKind::Refused : TArgKind::Plain;
  }
}

}  // namespace qf::helper
