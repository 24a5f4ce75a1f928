#pragma once
// The one shared section between the host and a helper process that runs one plug-in. Both
// targets compile this header to the same bytes: fixed-width fields, explicit padding, no
// pointers; offsets are checked below for every build. Handles and pointers never cross,
// offsets, sizes and section names do.
//
// kLayoutVersion changes with every change of what crosses: a field, an operation, or what
// one means. Each notes the version that brought it (none: version 1). The first 64 bytes
// (THelperSection up to toHelper) keep their offsets in every version, so that a helper of
// another build can still say which it is.

#include <cstddef>
#include <cstdint>

namespace qf::helper {

constexpr uint32_t kSectionMagic = 0x53484651u;  // "QFHS"
constexpr uint32_t kLayoutVersion = 5;

constexpr uint32_t kMaxChannels = 64;       // inputs and outputs together
constexpr uint32_t kMaxFrames = 4096;       // one slot chunk; longer calls go in pieces
constexpr uint32_t kMaxMirroredParams = 1024;
constexpr uint32_t kDataBytes = 64 * 1024;  // dispatcher arguments; bigger chunks: own section
constexpr uint32_t kPathBytes = 1024;
constexpr uint32_t kTextBytes = 256;        // a text handed back: at most 255 characters
constexpr uint32_t kChunkNameBytes = 64;

// One direction's doorbell: a count bumped for every message, and whether the receiver has
// gone to sleep on its event (then the sender sets the event). A cache line of its own.
struct TDoorbell {
  int32_t count;
  int32_t sleeping;
  int32_t reserved[14];
};

// Calls nest both ways (the plug-in calls its host from inside the host's call), so the two
// sides take turns: every message is answered by the other side's next one.
enum : int32_t {
  kMsgCall = 1,    // a request; the receiver answers with kMsgReturn
  kMsgReturn = 2,  // the answer to the innermost open call
};

enum : int32_t {
  kOpStart = 1,            // load the DLL named in dllPath, call its entry point
  kOpDispatch = 2,         // the plug-in's dispatcher
  kOpProcess = 3,          // process (accumulating) on the audio area
  kOpProcessReplacing = 4, // processReplacing on the audio area
  kOpSetParameter = 5,
  kOpGetParameter = 6,
  kOpQuit = 7,             // free the plug-in and end
  kOpHostCallback = 8,     // helper to host: the plug-in's request to its host
  // A DirectX filter (or DXi) in its private graph. Open: class-ID text in dllPath, a
  // TDxOpenArgs in data. Process: the chunk's bytes from the start of the audio area, the
  // byte count in frames, the output room in index; the answer's result is the HRESULT,
  // frames the byte count and value the source position. State: bytes in data or a
  // temporary section, as chunks travel.
  kOpDxOpen = 9,           // v2, as all kOpDx up to kOpDxClose
  kOpDxStart = 10,         // value: the sample position; answer result: running
  kOpDxStop = 11,
  kOpDxProcess = 12,
  kOpDxGetState = 13,
  kOpDxSetState = 14,      // answer result: the plug-in's Load HRESULT
  kOpDxPresetNames = 15,   // answer: index names, each zero-terminated, in data
  kOpDxSelectPreset = 16,  // index; answer result: HRESULT
  kOpDxEvent = 17,         // index: a MIDI message for an instrument
  kOpDxClose = 18,         // frees the graph and the filter; then kOpQuit
  kOpDxShowPages = 19,     // v3; value: the owner window; a TDxPagesArgs in data; answer result 1
  kOpDxHidePages = 20,     // v3; the pages' edits applied, the frame closed
  kOpDxPagesSize = 21,     // v3; answer: index and frames, the largest page's width and height
  kOpDxRefreshPages = 22,  // v3; the open pages show the filter's settings again
  // v5: the audio classes of the VST 3 module in dllPath, opened and let go again: result the
  // count and the classes in data (TListedClass), or -1 and why in data as a text.
  kOpVst3Classes = 23,
};
// v3: a lent section is named <prefix>.<lender's process id>.<serial>, the serial only grows,
// and the host ends a helper whose answer breaks that or the sizes of data and params.

// Where the helper lays its frame of property pages: over the host's sheet area (screen
// pixels), owned by the host's window, with the plug-in's name as its caption. v3.
struct TDxPagesArgs {
  int32_t left, top, right, bottom;
  char title[kTextBytes];
};

// What a DirectX slot is opened with: the slot format and whether it may be an instrument. v2.
struct TDxOpenArgs {
  uint16_t formatTag;
  uint16_t channels;
  uint32_t samplesPerSec;
  uint32_t avgBytesPerSec;
  uint16_t blockAlign;
  uint16_t bitsPerSample;
  int32_t instrumentAllowed;
};

// The answer to kOpDxOpen: result 1 when the filter opened, then these in data. v2.
struct TDxOpened {
  int32_t isInstrument;
  int32_t hasStaticPresets;
  char classId[40];  // registry form, as the filter reports its class
};

struct TMessage {
  int32_t kind;
  int32_t op;
  int32_t opcode;
  int32_t index;
  int64_t value;
  float opt;
  int32_t frames;       // process: frames; audio area: inputs first, then outputs
  int32_t inputs;
  int32_t outputs;
  int64_t result;
  float floatResult;
  int32_t refused;      // answer: the opcode's pointer argument cannot cross
  int32_t dataSize;     // bytes of the argument or answer
  int32_t inSection;    // 1: the bytes lie in the temporary section chunkName
  int32_t hasPointer;   // answer: the plug-in gave a pointer (a rectangle, a chunk)
  int32_t reserved;
  char chunkName[kChunkNameBytes];
};

// The AEffect fields the host reads, as the plug-in has them after the last call.
struct TEffectMirror {
  int32_t magic;
  int32_t numPrograms;
  int32_t numParams;
  int32_t numInputs;
  int32_t numOutputs;
  int32_t flags;
  int32_t initialDelay;
  int32_t realQualities;
  int32_t offQualities;
  float ioRatio;
  int32_t uniqueID;
  int32_t version;
  int32_t hasProcess;
  int32_t hasProcessReplacing;
  int32_t hasSetParameter;
  int32_t hasGetParameter;
};

constexpr uint32_t kTimeInfoBytes = 88;  // a VstTimeInfo; asserted where it is copied
constexpr uint32_t kMidiEventBytes = 32; // a VstMidiEvent in data; asserted where it is packed

// What the host pushes with every call, so the helper answers these requests itself.
struct TPushed {
  uint8_t timeInfo[kTimeInfoBytes];  // the VstTimeInfo record, as the host holds it
  float sampleRate;          // the process-wide values
  int32_t blockSize;
  float tempo;
  int32_t vstVersion;
  uint32_t canDoBits;        // bit n: the host answers 1 to the n-th can-do text
  int32_t replaceOrAccumulate;
  int32_t processLevel;
  int32_t automationState;
  int32_t language;          // audioMasterGetLanguage's answer
  int32_t vendorVersion;
  int32_t inputLatency;
  int32_t outputLatency;
  char vendor[64];
  char product[64];
  char directory[kPathBytes];
};

// Written by the helper when it caught a fault of its own, just before it ends.
struct TFaultReport {
  uint32_t code;
  int32_t op;          // what the helper was doing
  uint64_t address;
};

enum : int32_t {
  kHelperStarting = 0,
  kHelperReady = 1,
  kHelperFaulted = 2,
  kHelperEnded = 3,
  kHelperRefused = 4,  // v4: the section is of another layout; helperVersion says its own
};

struct THelperSection {
  // These stay where they are in every version.
  uint32_t magic;
  uint32_t version;        // the host's layout version
  uint32_t size;
  int32_t state;
  uint32_t helperVersion;  // v4: the helper's layout version, written as it maps the section
  int32_t headerReserved[11];
  // From here on, each version's own layout.
  TDoorbell toHelper;      // v4: on a cache line of its own
  TDoorbell toHost;
  TEffectMirror effect;
  TFaultReport fault;
  TPushed pushed;
  TMessage message;
  char dllPath[kPathBytes];
  int32_t paramCount;  // mirrored values in params (0: none valid)
  int32_t editorLost;  // v3: the editor's thread hung and was ended: no editor from now on
  int32_t reserved[14];
  float params[kMaxMirroredParams];
  uint8_t data[kDataBytes];
  float audio[kMaxChannels][kMaxFrames];
};

// ---- layout checks: the same numbers for both targets
static_assert(sizeof(TDoorbell) == 64);
static_assert(sizeof(TMessage) == 136);
static_assert(offsetof(TMessage, value) == 16);
static_assert(offsetof(TMessage, result) == 40);
static_assert(offsetof(TMessage, chunkName) == 72);
static_assert(sizeof(TEffectMirror) == 64);
static_assert(sizeof(TPushed) == 1288);
static_assert(offsetof(TPushed, vendor) == 136);
static_assert(offsetof(TPushed, directory) == 264);
static_assert(sizeof(TFaultReport) == 16);
static_assert(offsetof(THelperSection, version) == 4);
static_assert(offsetof(THelperSection, state) == 12);
static_assert(offsetof(THelperSection, helperVersion) == 16);
static_assert(sizeof(TDxOpenArgs) == 20);
static_assert(offsetof(TDxOpenArgs, blockAlign) == 12);
static_assert(offsetof(TDxOpenArgs, instrumentAllowed) == 16);
static_assert(sizeof(TDxOpened) == 48);
static_assert(sizeof(TDxPagesArgs) == 16 + kTextBytes);
static_assert(offsetof(TDxPagesArgs, title) == 16);
static_assert(offsetof(TDxOpened, classId) == 8);
static_assert(offsetof(THelperSection, toHelper) == 64);
static_assert(offsetof(THelperSection, toHost) == 128);
static_assert(offsetof(THelperSection, effect) == 192);
static_assert(offsetof(THelperSection, fault) == 256);
static_assert(offsetof(THelperSection, pushed) == 272);
static_assert(offsetof(THelperSection, message) == 1560);
static_assert(offsetof(THelperSection, dllPath) == 1696);
static_assert(offsetof(THelperSection, paramCount) == 2720);
static_assert(offsetof(THelperSection, params) == 2784);
static_assert(offsetof(THelperSection, data) == 6880);
static_assert(offsetof(THelperSection, audio) == 72416);
static_assert(sizeof(THelperSection) == 72416 + 4 * kMaxChannels * kMaxFrames);
static_assert(offsetof(THelperSection, audio) % 8 == 0);

// The helper program for a machine, as shipped beside Quillfold.exe.
constexpr const char* kHelper32Name = "QuillfoldHelper32.exe";
constexpr const char* kHelper64Name = "QuillfoldHelper64.exe";

}  // namespace qf::helper
