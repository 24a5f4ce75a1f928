/*
 * Lets a host and a plug-in from separate builds call each other through plain C records. The
 * plug-in's entry function takes the host's callback and returns an AEffect; the host then sends
 * requests through its dispatcher and audio through its process functions, while the plug-in asks
 * things of the host through the callback. Both directions share one signature, so the opcode
 * decides what index, value, ptr and opt mean and which record ptr points to. Existing binaries
 * fix these numbers and layouts: the assertions catch a shifted field, but not a changed opcode or
 * flag.
 */
#pragma once
// Our declarations of the VST 2 binary interface: the records a plug-in and its host share,
// the dispatcher and host-callback opcodes, and the flag bits. Fixed-width and pointer-sized
// types only; every function pointer is cdecl on win32. The size and offset checks at the end
// pin the layout for both Windows targets (and hold on x86_64 Linux as on win64).

#include <cstddef>
#include <cstdint>

#if defined(_WIN32) && defined(__i386__)
// With cdecl the caller removes the arguments from the stack. If the two sides disagreed on this,
// the stack pointer would be off after a call.
#define QF_VSTCALL __cdecl
#else
#define QF_VSTCALL
#endif

namespace qf::vst {

using VstInt32 = int32_t;
using VstIntPtr = intptr_t;

// Declared early because the function types below take an AEffect pointer and the struct itself
// holds those function types.
struct AEffect;

using audioMasterCallback = VstIntPtr(QF_VSTCALL*)(AEffect* effect, VstInt32 opcode,
                                                    VstInt32 index, VstIntPtr value, void* ptr,
                                                    float opt);
using AEffectDispatcherProc = VstIntPtr(QF_VSTCALL*)(AEffect* effect, VstInt32 opcode,
                                                      VstInt32 index, VstIntPtr value, void* ptr,
                                                      float opt);
using AEffectProcessProc = void(QF_VSTCALL*)(AEffect* effect, float** inputs, float** outputs,
                                             VstInt32 sampleFrames);
using AEffectProcessDoubleProc = void(QF_VSTCALL*)(AEffect* effect, double** inputs,
                                                   double** outputs, VstInt32 sampleFrames);
using AEffectSetParameterProc = void(QF_VSTCALL*)(AEffect* effect, VstInt32 index, float value);
using AEffectGetParameterProc = float(QF_VSTCALL*)(AEffect* effect, VstInt32 index);
// The DLL's export "main".
using VstEntryProc = AEffect*(QF_VSTCALL*)(audioMasterCallback host);

// Four characters as one big-endian 32-bit word: FourCC('V','s','t','P').
constexpr VstInt32 FourCC(char a, char b, char c, char d) {
  // Each char goes through uint8_t first: where char is signed, a byte of 0x80 or more would
  // otherwise sign-extend and set the bits of the characters to its left. The shifts are unsigned,
  // so a large first byte does not shift into a sign bit.
  return static_cast<VstInt32>((static_cast<uint32_t>(static_cast<uint8_t>(a)) << 24) |
                               (static_cast<uint32_t>(static_cast<uint8_t>(b)) << 16) |
                               (static_cast<uint32_t>(static_cast<uint8_t>(c)) << 8) |
                               static_cast<uint32_t>(static_cast<uint8_t>(d)));
}

constexpr VstInt32 kEffectMagic = FourCC('V', 's', 't', 'P');  // 0x56737450

// Field order is the contract. On 64-bit targets the compiler adds four bytes of padding after
// magic and after flags, which puts dispatcher at 8 and resvd1 at 64, against 4 and 40 on win32.
struct AEffect {
  VstInt32 magic;
  AEffectDispatcherProc dispatcher;
  AEffectProcessProc process;  // accumulating; old plug-ins only
  AEffectSetParameterProc setParameter;
  AEffectGetParameterProc getParameter;
  VstInt32 numPrograms;
  VstInt32 numParams;
  VstInt32 numInputs;
  VstInt32 numOutputs;
  VstInt32 flags;
  VstIntPtr resvd1;
  VstIntPtr resvd2;
  VstInt32 initialDelay;
  VstInt32 realQualities;
  VstInt32 offQualities;
  float ioRatio;
  void* object;
  void* user;
  VstInt32 uniqueID;
  VstInt32 version;
  // Overwrites the output buffers, whereas process adds to what they already hold, so a caller of
  // process must clear them first. effFlagsCanReplacing announces this function.
  AEffectProcessProc processReplacing;
  // Callable only when effFlagsCanDoubleReplacing is set.
  AEffectProcessDoubleProc processDoubleReplacing;
  // Pads the record to its full 144 or 192 bytes; a field added before it must take its bytes from
  // here.
  char future[56];
};

// AEffect::flags
enum : VstInt32 {
  // Test these with a bitwise and, since several can be set at once. Bits 6 and 7 have no name
  // here, so the value jumps from 32 to 256 at effFlagsIsSynth.
  effFlagsHasEditor = 1 << 0,
  effFlagsHasClip = 1 << 1,
  effFlagsHasVu = 1 << 2,
  effFlagsCanMono = 1 << 3,
  effFlagsCanReplacing = 1 << 4,
  // The plug-in saves its state as an opaque block through effGetChunk and effSetChunk, not as a
  // plain list of parameter values.
  effFlagsProgramChunks = 1 << 5,
  effFlagsIsSynth = 1 << 8,
  effFlagsNoSoundInStop = 1 << 9,
  effFlagsExtIsAsync = 1 << 10,
  effFlagsExtHasBuffer = 1 << 11,
  effFlagsCanDoubleReplacing = 1 << 12,
};

// Dispatcher opcodes (host to plug-in).
enum : VstInt32 {
  // Values are written out because they cross a binary boundary: inserting or reordering an entry
  // must not shift the others.
  effOpen = 0,
  effClose = 1,
  effSetProgram = 2,
  effGetProgram = 3,
  effSetProgramName = 4,
  effGetProgramName = 5,
  effGetParamLabel = 6,
  effGetParamDisplay = 7,
  effGetParamName = 8,
  effGetVu = 9,
  effSetSampleRate = 10,
  effSetBlockSize = 11,
  // value is 1 to switch processing on and 0 to switch it off; sample rate and block size are set
  // while it is off.
  effMainsChanged = 12,
  // ptr is the address of an ERect pointer, which the plug-in points at a rectangle of its own.
  effEditGetRect = 13,
  effEditOpen = 14,
  effEditClose = 15,
  effEditDraw = 16,
  effEditMouse = 17,
  effEditKey = 18,
  effEditIdle = 19,
  effEditTop = 20,
  effEditSleep = 21,
  effIdentify = 22,
  // The plug-in stores the address of its own memory through ptr and returns the size in bytes;
  // index 0 asks for the whole bank, 1 for the current program. The host copies the data and does
  // not free it.
  effGetChunk = 23,
  effSetChunk = 24,
  // ptr is a VstEvents block, sent before the process call for the audio block its events belong
  // to.
  effProcessEvents = 25,
  effCanBeAutomated = 26,
  effString2Parameter = 27,
  effGetNumProgramCategories = 28,
  effGetProgramNameIndexed = 29,
  effCopyProgram = 30,
  effConnectInput = 31,
  effConnectOutput = 32,
  effGetInputProperties = 33,
  effGetOutputProperties = 34,
  effGetPlugCategory = 35,
  effGetCurrentPosition = 36,
  effGetDestinationBuffer = 37,
  effOfflineNotify = 38,
  effOfflinePrepare = 39,
  effOfflineRun = 40,
  effProcessVarIo = 41,
  effSetSpeakerArrangement = 42,
  effSetBlockSizeAndSampleRate = 43,
  effSetBypass = 44,
  effGetEffectName = 45,
  effGetErrorText = 46,
  effGetVendorString = 47,
  effGetProductString = 48,
  effGetVendorVersion = 49,
  effVendorSpecific = 50,
  effCanDo = 51,
  effGetTailSize = 52,
  effIdle = 53,
  effGetIcon = 54,
  effSetViewPosition = 55,
  effGetParameterProperties = 56,
  effKeysRequired = 57,
  effGetVstVersion = 58,
  effEditKeyDown = 59,
  effEditKeyUp = 60,
  effSetEditKnobMode = 61,
  effGetMidiProgramName = 62,
  effGetCurrentMidiProgram = 63,
  effGetMidiProgramCategory = 64,
  effHasMidiProgramsChanged = 65,
  effGetMidiKeyName = 66,
  effBeginSetProgram = 67,
  effEndSetProgram = 68,
  effGetSpeakerArrangement = 69,
  // Returns the id of the next plug-in inside a shell and writes its name to ptr; 0 ends the list.
  effShellGetNextPlugin = 70,
  effStartProcess = 71,
  effStopProcess = 72,
  effSetTotalSampleToProcess = 73,
  effSetPanLaw = 74,
  effBeginLoadBank = 75,
  effBeginLoadProgram = 76,
  effSetProcessPrecision = 77,
  effGetNumMidiInputChannels = 78,
  effGetNumMidiOutputChannels = 79,
};

// Host-callback opcodes (plug-in to host).
enum : VstInt32 {
  // The numbering skips 5, so these values cannot be left to implicit counting.
  audioMasterAutomate = 0,
  // A plug-in commonly asks this inside its entry function, before its AEffect is returned, so the
  // callback must cope with a null effect.
  audioMasterVersion = 1,
  audioMasterCurrentId = 2,
  audioMasterIdle = 3,
  audioMasterPinConnected = 4,
  audioMasterWantMidi = 6,
  // value is a mask of the VstTimeInfo flags wanted; the result is a VstTimeInfo pointer returned
  // as an integer, which is why the callback's return type is pointer-sized.
  audioMasterGetTime = 7,
  audioMasterProcessEvents = 8,
  audioMasterSetTime = 9,
  audioMasterTempoAt = 10,
  audioMasterGetNumAutomatableParameters = 11,
  audioMasterGetParameterQuantization = 12,
  audioMasterIOChanged = 13,
  audioMasterNeedIdle = 14,
  audioMasterSizeWindow = 15,
  audioMasterGetSampleRate = 16,
  audioMasterGetBlockSize = 17,
  audioMasterGetInputLatency = 18,
  audioMasterGetOutputLatency = 19,
  audioMasterGetPreviousPlug = 20,
  audioMasterGetNextPlug = 21,
  audioMasterWillReplaceOrAccumulate = 22,
  audioMasterGetCurrentProcessLevel = 23,
  audioMasterGetAutomationState = 24,
  audioMasterOfflineStart = 25,
  audioMasterOfflineRead = 26,
  audioMasterOfflineWrite = 27,
  audioMasterOfflineGetCurrentPass = 28,
  audioMasterOfflineGetCurrentMetaPass = 29,
  audioMasterSetOutputSampleRate = 30,
  audioMasterGetSpeakerArrangement = 31,
  audioMasterGetVendorString = 32,
  audioMasterGetProductString = 33,
  audioMasterGetVendorVersion = 34,
  audioMasterVendorSpecific = 35,
  audioMasterSetIcon = 36,
  audioMasterCanDo = 37,
  audioMasterGetLanguage = 38,
  audioMasterOpenWindow = 39,
  audioMasterCloseWindow = 40,
  audioMasterGetDirectory = 41,
  audioMasterUpdateDisplay = 42,
  // Brackets the audioMasterAutomate calls of one user gesture, together with audioMasterEndEdit.
  audioMasterBeginEdit = 43,
  audioMasterEndEdit = 44,
  audioMasterOpenFileSelector = 45,
  audioMasterCloseFileSelector = 46,
  audioMasterEditFile = 47,
  audioMasterGetChunkFile = 48,
};

// Width is right minus left and height is bottom minus top; note that top comes before left.
struct ERect {
  int16_t top;
  int16_t left;
  int16_t bottom;
  int16_t right;
};

// Eight doubles and then six 32-bit integers make 64 + 24 = 88 bytes without padding. Except for
// samplePos and sampleRate, read a position or tempo field only if its bit in flags is set.
struct VstTimeInfo {
  double samplePos;
  double sampleRate;
  double nanoSeconds;
  // Counted in quarter notes: at a steady 120 beats per minute and 48000 Hz, sample 96000 is 2
  // seconds in, so this is 4.0.
  double ppqPos;
  double tempo;
  double barStartPos;
  double cycleStartPos;
  double cycleEndPos;
  VstInt32 timeSigNumerator;
  VstInt32 timeSigDenominator;
  VstInt32 smpteOffset;
  VstInt32 smpteFrameRate;
  VstInt32 samplesToNextClock;
  VstInt32 flags;
};

// VstTimeInfo::flags
enum : VstInt32 {
  // The low bits describe the transport and automation state; those from kVstNanosValid up say
  // which fields hold usable values. 16 and 32 have no name here.
  kVstTransportChanged = 1,
  kVstTransportPlaying = 2,
  kVstTransportCycleActive = 4,
  kVstTransportRecording = 8,
  kVstAutomationWriting = 64,
  kVstAutomationReading = 128,
  kVstNanosValid = 256,
  kVstPpqPosValid = 512,
  kVstTempoValid = 1024,
  kVstBarsValid = 2048,
  kVstCyclePosValid = 4096,
  kVstTimeSigValid = 8192,
  kVstSmpteValid = 16384,
  kVstClockValid = 32768,
};

// The common shape of an event: type tells which record it really is, so check it before casting.
// For a full 32-byte record byteSize is 32 - 8 = 24.
struct VstEvent {
  VstInt32 type;
  VstInt32 byteSize;  // bytes after this field
  // Offset in samples from the start of the audio block, not from the previous event.
  VstInt32 deltaFrames;
  VstInt32 flags;
  char data[16];
};

enum : VstInt32 { kVstMidiType = 1, kVstSysExType = 6 };

// Repeats the first four fields of VstEvent and has the same size, so a pointer to it can travel
// in VstEvents::events.
struct VstMidiEvent {
  VstInt32 type;
  VstInt32 byteSize;
  VstInt32 deltaFrames;
  VstInt32 flags;
  VstInt32 noteLength;
  VstInt32 noteOffset;
  // Raw MIDI bytes, status first. Where char is signed, a status such as 0x90 reads as negative,
  // so convert to uint8_t before comparing.
  char midiData[4];
  char detune;
  char noteOffVelocity;
  char reserved1;
  char reserved2;
};

// A block of events; the host allocates it with room for numEvents pointers.
struct VstEvents {
  VstInt32 numEvents;
  VstIntPtr reserved;
  // The bound of 2 is nominal; numEvents gives the real length. Five events need 16 + 5 * 8 = 56
  // bytes on 64-bit targets and 8 + 5 * 4 = 28 on win32, so sizeof(VstEvents) is too small for
  // more than two.
  VstEvent* events[2];
};

struct VstPinProperties {
  char label[64];
  VstInt32 flags;
  VstInt32 arrangementType;
  char shortLabel[8];
  char future[48];
};

enum : VstInt32 { kVstPinIsActive = 1, kVstPinIsStereo = 2, kVstPinUseSpeaker = 4 };

// effGetParameterProperties' record; only the fields a stepped parameter needs are named.
struct VstParameterProperties {
  float stepFloat;
  float smallStepFloat;
  float largeStepFloat;
  char label[64];
  // Says which of the values above and below are meaningful; the integer range and the integer
  // steps each have their own bit.
  VstInt32 flags;
  VstInt32 minInteger;
  VstInt32 maxInteger;
  VstInt32 stepInteger;
  VstInt32 largeStepInteger;
  char shortLabel[8];
  char future[48];  // display index, category and its label
};

enum : VstInt32 { kVstParameterUsesIntegerMinMax = 2, kVstParameterUsesIntStep = 8 };

// Passed with effBeginLoadBank or effBeginLoadProgram so that the plug-in can judge saved data
// before it receives it.
struct VstPatchChunkInfo {
  VstInt32 version;
  VstInt32 pluginUniqueID;
  VstInt32 pluginVersion;
  VstInt32 numElements;
  char future[48];
};

// audioMasterOpenWindow's record.
struct VstWindow {
  char title[128];
  int16_t xPos;
  int16_t yPos;
  int16_t width;
  int16_t height;
  VstInt32 style;  // 0: sizeable tool window, 1: no border
  // The text and numbers before this end at byte 140, so 64-bit targets add four bytes of padding
  // to align the pointer at 144.
  void* parent;
  void* userHandle;
  void* winHandle;
  char future[104];
};

// Made of char arrays alone, so it has no padding and is 408 bytes on both targets.
struct VstFileType {
  char name[128];
  char macType[8];
  char dosType[8];
  char unixType[8];
  char mimeType1[128];
  char mimeType2[128];
};

// audioMasterOpenFileSelector's and audioMasterCloseFileSelector's record.
struct VstFileSelect {
  // Tells which dialog is wanted, and so whether the answer goes to returnPath or to
  // returnMultiplePaths.
  VstInt32 command;  // kVstFileLoad, kVstFileSave, kVstMultipleFilesLoad, kVstDirectorySelect
  VstInt32 type;
  VstInt32 macCreator;
  VstInt32 nbFileTypes;
  VstFileType* fileTypes;
  char title[1024];
  char* initialPath;
  char* returnPath;        // the plug-in's buffer, or null: the host then lends one
  VstInt32 sizeReturnPath; // in: the buffer's size; out: the chosen name's length
  // Several chosen names come back here, with their number in nbReturnPath. What the host
  // allocated is released by audioMasterCloseFileSelector, so the plug-in must pass the same
  // record again.
  char** returnMultiplePaths;
  VstInt32 nbReturnPath;
  VstIntPtr reserved;
  char future[116];
};

enum : VstInt32 { kVstFileLoad = 0, kVstFileSave = 1, kVstMultipleFilesLoad = 2, kVstDirectorySelect = 3 };

enum : VstInt32 { kVstFileType = 0 };

// ---- layout checks
#if defined(__i386__)
static_assert(sizeof(void*) == 4);
// Size alone would miss two swapped fields of equal width, so offsets are pinned as well, mostly
// where a run of one kind of field gives way to another.
static_assert(sizeof(AEffect) == 144);
static_assert(offsetof(AEffect, dispatcher) == 4);
static_assert(offsetof(AEffect, numPrograms) == 20);
static_assert(offsetof(AEffect, flags) == 36);
static_assert(offsetof(AEffect, resvd1) == 40);
static_assert(offsetof(AEffect, initialDelay) == 48);
static_assert(offsetof(AEffect, ioRatio) == 60);
static_assert(offsetof(AEffect, object) == 64);
static_assert(offsetof(AEffect, uniqueID) == 72);
static_assert(offsetof(AEffect, version) == 76);
static_assert(offsetof(AEffect, processReplacing) == 80);
static_assert(offsetof(AEffect, future) == 88);
static_assert(sizeof(VstEvents) == 16);
static_assert(offsetof(VstEvents, events) == 8);
static_assert(sizeof(VstWindow) == 256);
static_assert(offsetof(VstWindow, parent) == 140);
static_assert(sizeof(VstFileSelect) == 1184);
static_assert(offsetof(VstFileSelect, title) == 20);
static_assert(offsetof(VstFileSelect, returnPath) == 1048);
static_assert(offsetof(VstFileSelect, sizeReturnPath) == 1052);
static_assert(offsetof(VstFileSelect, nbReturnPath) == 1060);
#elif defined(__x86_64__)
static_assert(sizeof(void*) == 8);
static_assert(sizeof(AEffect) == 192);
static_assert(offsetof(AEffect, dispatcher) == 8);
static_assert(offsetof(AEffect, numPrograms) == 40);
static_assert(offsetof(AEffect, flags) == 56);
static_assert(offsetof(AEffect, resvd1) == 64);
static_assert(offsetof(AEffect, initialDelay) == 80);
static_assert(offsetof(AEffect, ioRatio) == 92);
static_assert(offsetof(AEffect, object) == 96);
static_assert(offsetof(AEffect, uniqueID) == 112);
static_assert(offsetof(AEffect, version) == 116);
static_assert(offsetof(AEffect, processReplacing) == 120);
static_assert(offsetof(AEffect, future) == 136);
static_assert(sizeof(VstEvents) == 32);
static_assert(offsetof(VstEvents, events) == 16);
static_assert(sizeof(VstWindow) == 272);
static_assert(offsetof(VstWindow, parent) == 144);
// The fields end at 1096 + 116 = 1212; pointer alignment rounds the record up to 1216.
static_assert(sizeof(VstFileSelect) == 1216);
static_assert(offsetof(VstFileSelect, title) == 24);
static_assert(offsetof(VstFileSelect, returnPath) == 1056);
static_assert(offsetof(VstFileSelect, sizeReturnPath) == 1064);
static_assert(offsetof(VstFileSelect, nbReturnPath) == 1080);
#endif
// These records hold no pointers, so one set of numbers serves both targets and stands outside the
// conditional.
static_assert(sizeof(ERect) == 8);
static_assert(sizeof(VstTimeInfo) == 88);
static_assert(offsetof(VstTimeInfo, timeSigNumerator) == 64);
static_assert(offsetof(VstTimeInfo, flags) == 84);
static_assert(sizeof(VstEvent) == 32);
static_assert(sizeof(VstMidiEvent) == 32);
static_assert(offsetof(VstMidiEvent, midiData) == 24);
static_assert(sizeof(VstPinProperties) == 128);
static_assert(offsetof(VstPinProperties, flags) == 64);
static_assert(offsetof(VstPinProperties, shortLabel) == 72);
static_assert(sizeof(VstParameterProperties) == 152);
static_assert(offsetof(VstParameterProperties, flags) == 76);
static_assert(offsetof(VstParameterProperties, shortLabel) == 96);
static_assert(sizeof(VstPatchChunkInfo) == 64);
static_assert(sizeof(VstFileType) == 408);

}  // namespace qf::vst
