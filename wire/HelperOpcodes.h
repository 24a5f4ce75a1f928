#pragma once
// How each dispatcher opcode's pointer argument crosses to a helper. Pointers never cross:
// texts, records and chunks are copied, and an opcode whose pointer we do not know is refused.

#include <cstdint>

#include "wire/HelperSection.h"

namespace qf::helper {

// The dispatcher opcodes whose pointers cross, as the VST ABI numbers them (vst/ sits above
// the wire; DVstHelperProxy.cpp checks these against its names).
namespace vstop {
constexpr int32_t effSetProgramName = 4;
constexpr int32_t effGetProgramName = 5;
constexpr int32_t effGetParamLabel = 6;
constexpr int32_t effGetParamDisplay = 7;
constexpr int32_t effGetParamName = 8;
constexpr int32_t effEditGetRect = 13;
constexpr int32_t effEditOpen = 14;
constexpr int32_t effGetChunk = 23;
constexpr int32_t effSetChunk = 24;
constexpr int32_t effProcessEvents = 25;
constexpr int32_t effString2Parameter = 27;
constexpr int32_t effGetProgramNameIndexed = 29;
constexpr int32_t effGetInputProperties = 33;
constexpr int32_t effGetOutputProperties = 34;
constexpr int32_t effGetEffectName = 45;
constexpr int32_t effGetErrorText = 46;
constexpr int32_t effGetVendorString = 47;
constexpr int32_t effGetProductString = 48;
constexpr int32_t effCanDo = 51;
constexpr int32_t effGetParameterProperties = 56;
constexpr int32_t effShellGetNextPlugin = 70;
constexpr int32_t effBeginLoadBank = 75;
constexpr int32_t effBeginLoadProgram = 76;
}  // namespace vstop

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
  PropsOut,   // v5; a 152-byte VstParameterProperties record filled by the plug-in
  PatchIn,    // a 64-byte VstPatchChunkInfo record
  Refused,    // a pointer of a kind we do not carry
};

inline TArgKind ArgKindOf(int32_t opcode, bool hasPointer) {
  using namespace vstop;
  switch (opcode) {
    case effSetProgramName: case effString2Parameter: case effCanDo:
      return TArgKind::TextIn;
    case effGetProgramName: case effGetParamLabel: case effGetParamDisplay: case effGetParamName:
    case effGetProgramNameIndexed: case effGetEffectName: case effGetErrorText:
    case effGetVendorString: case effGetProductString: case effShellGetNextPlugin:
      return TArgKind::TextOut;
    case effEditGetRect: return TArgKind::RectOut;
    case effEditOpen: return TArgKind::Window;
    case effGetChunk: return TArgKind::ChunkOut;
    case effSetChunk: return TArgKind::ChunkIn;
    case effProcessEvents: return TArgKind::EventsIn;
    case effGetInputProperties: case effGetOutputProperties: return TArgKind::PinOut;
    case effGetParameterProperties: return TArgKind::PropsOut;
    case effBeginLoadBank: case effBeginLoadProgram: return TArgKind::PatchIn;
    default: return hasPointer ? TArgKind::Refused : TArgKind::Plain;
  }
}

// An operation as a stop's reason names it ("process", "open"); a dispatcher call is named by
// its opcode on the VST side.
inline const char* OpName(int32_t op) {
  switch (op) {
    case kOpStart: return "the plug-in's start";
    case kOpProcess: return "process";
    case kOpProcessReplacing: return "processReplacing";
    case kOpSetParameter: return "setParameter";
    case kOpGetParameter: return "getParameter";
    case kOpDxOpen: return "its open";
    case kOpDxStart: return "start";
    case kOpDxStop: return "stop";
    case kOpDxProcess: return "a block";
    case kOpDxGetState: return "reading its state";
    case kOpDxSetState: return "loading a state";
    case kOpDxPresetNames: return "reading its presets";
    case kOpDxSelectPreset: return "choosing a preset";
    case kOpDxEvent: return "a MIDI event";
    case kOpDxClose: return "its close";
    case kOpDxShowPages: return "opening its pages";
    case kOpDxHidePages: return "closing its pages";
    case kOpDxPagesSize: return "measuring its pages";
    case kOpDxRefreshPages: return "refreshing its pages";
    case kOpVst3Classes: return "listing its classes";
    default: return "a call";
  }
}

}  // namespace qf::helper
