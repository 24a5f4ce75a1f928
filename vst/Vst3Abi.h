/*
 * Lets a host load a VST 3 module, obtain objects from its factory and exchange audio, events,
 * parameters and state with them through bare virtual tables. Control starts at the exported
 * GetFactoryProc, whose factory creates objects by class and interface identifier; queryInterface
 * then leads from one interface of an object to another. An audio block travels as one ProcessData
 * through IAudioProcessor::process. Interfaces such as IComponentHandler, IBStream and IPlugFrame
 * run the other way: the host implements them and the plug-in calls back. Declaration order and
 * field widths are the contract, so inserting, reordering or resizing a member breaks calls into
 * modules already built.
 */
#pragma once
// Our declarations of the VST 3 binary interface as a host on Windows uses it: the module's
// entry points, the interfaces (abstract classes whose virtual methods sit in the interface's
// order, so that the table matches the COM-style one the module built), their identifiers and
// the plain structures they pass. Methods are stdcall on win32, as COM's are; structures are
// packed to 8 bytes on win32 and 16 on win64. The checks at the end pin the layout for both
// Windows targets (and hold on x86_64 Linux as on win64).

#include <cstddef>
#include <cstdint>

#if defined(_WIN32) && defined(__i386__)
// Under stdcall the called method removes its arguments from the stack. A method declared without
// this macro would leave the stack unbalanced on win32. On 64-bit targets there is a single
// convention, so the macro is empty there.
#define QF_V3CALL __stdcall
#else
#define QF_V3CALL
#endif

namespace qf::vst3 {

using tresult = int32_t;
using TBool = uint8_t;
using ParamID = uint32_t;
using ParamValue = double;
using SpeakerArrangement = uint64_t;
using TChar = char16_t;  // UTF-16, as the 128-character fields hold
using String128 = TChar[128];
using TUID = uint8_t[16];

// ---- results (COM's HRESULTs on Windows)
constexpr tresult kResultOk = 0;
// Shares the value 0 with kResultOk, so a yes/no answer must be compared with kResultTrue; used
// directly as a condition, a yes would read as false.
constexpr tresult kResultTrue = 0;
// Positive, unlike the error codes below: a test for negative results lets this "no" through as a
// success.
constexpr tresult kResultFalse = 1;
// The literal does not fit a signed 32-bit integer, hence the u suffix and the cast: 0x80004002
// becomes -2147467262. The error codes that follow are negative in the same way.
constexpr tresult kNoInterface = static_cast<tresult>(0x80004002u);
constexpr tresult kInvalidArgument = static_cast<tresult>(0x80070057u);
constexpr tresult kNotImplemented = static_cast<tresult>(0x80004001u);
constexpr tresult kInternalError = static_cast<tresult>(0x80004005u);
constexpr tresult kNotInitialized = static_cast<tresult>(0x8000FFFFu);
constexpr tresult kOutOfMemory = static_cast<tresult>(0x8007000Eu);

// An interface or class identifier, in the byte order of Windows: word a little-endian, the
// two halves of b each little-endian, c and d big-endian (so it reads as a COM GUID).
struct TTuid {
  // Bytes have alignment 1, so the struct is exactly as long as a TUID and its array can be passed
  // where an interface takes one. The struct around it is what lets MakeTuid return an identifier
  // by value, which a bare array cannot do.
  uint8_t bytes[16];
};

// Takes the identifier as four words in reading order. For kIidPluginBase, a = 0x22888DDB gives DB
// 8D 88 22, b = 0x156E45AE gives 6E 15 AE 45, and c = 0x8358B348 stays in order as 83 58 B3 48, as
// does d.
constexpr TTuid MakeTuid(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
  return TTuid{{static_cast<uint8_t>(a), static_cast<uint8_t>(a >> 8),
                static_cast<uint8_t>(a >> 16), static_cast<uint8_t>(a >> 24),
                static_cast<uint8_t>(b >> 16), static_cast<uint8_t>(b >> 24),
                static_cast<uint8_t>(b), static_cast<uint8_t>(b >> 8),
                static_cast<uint8_t>(c >> 24), static_cast<uint8_t>(c >> 16),
                static_cast<uint8_t>(c >> 8), static_cast<uint8_t>(c),
                static_cast<uint8_t>(d >> 24), static_cast<uint8_t>(d >> 16),
                static_cast<uint8_t>(d >> 8), static_cast<uint8_t>(d)}};
}

// Takes a pointer because a TUID parameter arrives as one; x must have 16 readable bytes, which
// the compiler cannot check. Comparing contents is necessary: a module holds its own copy of an
// identifier, so addresses say nothing.
inline bool SameTuid(const uint8_t* x, const TTuid& y) {
  for (int i = 0; i < 16; ++i)
    if (x[i] != y.bytes[i]) return false;
  return true;
}

// The four words back from the bytes (for names, the .vstpreset class text).
constexpr uint32_t TuidWord(const uint8_t* t, int word) {
  // Inverse of MakeTuid for words 0 to 3; a number outside that range falls into the default and
  // returns the fourth word.
  switch (word) {
    case 0:
      // A byte promotes to a signed int, so shifting one of 0x80 or more by 24 would reach the
      // sign bit; the cast keeps that shift unsigned. The lower bytes cannot get that far and need
      // no cast.
      return t[0] | (t[1] << 8) | (t[2] << 16) | (static_cast<uint32_t>(t[3]) << 24);
    // Undoes the swapped halves: bytes 4 to 7 holding 6E 15 AE 45 give 0x15 << 24, 0x6E << 16,
    // 0x45 << 8 and 0xAE, which is 0x156E45AE again.
    case 1:
      return (static_cast<uint32_t>(t[5]) << 24) | (t[4] << 16) | (t[7] << 8) | t[6];
    default: {
      const uint8_t* p = t + (word == 2 ? 8 : 12);
      return (static_cast<uint32_t>(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
    }
  }
}

// The same sixteen bytes as COM's IUnknown. The identifiers in this block must match the standard
// digit for digit: a wrong one compiles and shows up only as queryInterface answering that the
// interface is absent.
constexpr TTuid kIidFUnknown = MakeTuid(0x00000000, 0x00000000, 0xC0000000, 0x00000046);
constexpr TTuid kIidPluginBase = MakeTuid(0x22888DDB, 0x156E45AE, 0x8358B348, 0x08190625);
constexpr TTuid kIidPluginFactory = MakeTuid(0x7A4D811C, 0x52114A1F, 0xAED9D2EE, 0x0B43BF9F);
constexpr TTuid kIidPluginFactory2 = MakeTuid(0x0007B650, 0xF24B4C0B, 0xA464EDB9, 0xF00B2ABB);
constexpr TTuid kIidPluginFactory3 = MakeTuid(0x4555A2AB, 0xC1234E57, 0x9B122910, 0x36878931);
constexpr TTuid kIidComponent = MakeTuid(0xE831FF31, 0xF2D54301, 0x928EBBEE, 0x25697802);
constexpr TTuid kIidParamValueQueue = MakeTuid(0x01263A18, 0xED074F6F, 0x98C9D356, 0x4686F9BA);
constexpr TTuid kIidParameterChanges = MakeTuid(0xA4779663, 0x0BB64A56, 0xB44384A8, 0x466FEB9D);
constexpr TTuid kIidProcessContextRequirements =
    MakeTuid(0x2A654303, 0xEF764E3D, 0x95B5FE83, 0x730EF6D0);
constexpr TTuid kIidAudioProcessor = MakeTuid(0x42043F99, 0xB7DA453C, 0xA569E79D, 0x9AAEC33D);
constexpr TTuid kIidComponentHandler = MakeTuid(0x93A0BEA3, 0x0BD045DB, 0x8E890B0C, 0xC1E46AC6);
constexpr TTuid kIidComponentHandler2 = MakeTuid(0xF040B4B3, 0xA36045EC, 0xABCDC045, 0xB4D5A2CC);
constexpr TTuid kIidEditController = MakeTuid(0xDCD7BBE3, 0x7742448D, 0xA874AACC, 0x979C759E);
constexpr TTuid kIidMidiMapping = MakeTuid(0xDF0FF9F7, 0x49B74669, 0xB63AB732, 0x7ADBF5E5);
constexpr TTuid kIidEventList = MakeTuid(0x3A2C4214, 0x346349FE, 0xB2C4F397, 0xB9695A44);
constexpr TTuid kIidBStream = MakeTuid(0xC3BF6EA2, 0x30994752, 0x9B6BF990, 0x1EE33E9B);
constexpr TTuid kIidAttributeList = MakeTuid(0x1E5F0AEB, 0xCC7F4533, 0xA2544011, 0x38AD5EE4);
constexpr TTuid kIidMessage = MakeTuid(0x936F033B, 0xC6C047DB, 0xBB0882F8, 0x13C1E613);
constexpr TTuid kIidConnectionPoint = MakeTuid(0x70A4156F, 0x6E6E4026, 0x989148BF, 0xAA60D8D1);
constexpr TTuid kIidUnitInfo = MakeTuid(0x3D4BD6B5, 0x913A4FD2, 0xA886E768, 0xA5EB92C1);
constexpr TTuid kIidPlugView = MakeTuid(0x5BC32507, 0xD06049EA, 0xA6151B52, 0x2B755B29);
constexpr TTuid kIidPlugFrame = MakeTuid(0x367FAF01, 0xAFA94693, 0x8D4DA2A0, 0xED0882A3);
constexpr TTuid kIidPlugViewContentScale = MakeTuid(0x65ED9690, 0x8AC44525, 0x8AADEF7A, 0x72EA703F);
constexpr TTuid kIidParameterFinder = MakeTuid(0x0F618302, 0x215D4587, 0xA512073C, 0x77B9D383);
constexpr TTuid kIidEventHandler = MakeTuid(0x561E65C9, 0x13A0496F, 0x813A2C35, 0x654D7983);
constexpr TTuid kIidTimerHandler = MakeTuid(0x10BDD94F, 0x41424774, 0x821FAD8F, 0xECA72CA9);
constexpr TTuid kIidRunLoop = MakeTuid(0x18C35366, 0x97764F1A, 0x9C5B8385, 0x7A871389);
constexpr TTuid kIidHostApplication = MakeTuid(0x58E595CC, 0xDB2D4969, 0x8B6AAF8C, 0x36A664E5);

// ---- enumerations
enum : int32_t { kDistributable = 1 << 0, kSimpleModeSupported = 1 << 1 };  // class flags
// The fixed underlying types match the parameters and fields these values go into, and being
// unscoped they convert without a cast, as in getBusCount(kAudio, kInput). The price is that their
// names share the whole namespace, so a new constant must not reuse one.
enum : int32_t { kAudio = 0, kEvent = 1 };                                   // media types
enum : int32_t { kInput = 0, kOutput = 1 };                                  // bus directions
enum : int32_t { kMain = 0, kAux = 1 };                                      // bus types
enum : uint32_t { kDefaultActive = 1 << 0, kIsControlVoltage = 1 << 1 };     // bus flags
enum : int32_t { kIoSimple = 0, kIoAdvanced = 1, kIoOfflineProcessing = 2 };
enum : int32_t { kRealtime = 0, kPrefetch = 1, kOffline = 2 };               // process modes
// The choice made here in ProcessSetup and ProcessData also decides which member of the union in
// AudioBusBuffers is meant.
enum : int32_t { kSample32 = 0, kSample64 = 1 };

// An arrangement is a set of speakers, one bit each, so its channel count is the number of bits
// set: kArrStereo is 1 | 2 = 3, two channels.
constexpr SpeakerArrangement kSpeakerL = 1u << 0;
constexpr SpeakerArrangement kSpeakerR = 1u << 1;
// Mono has a bit of its own, 0x80000, so a mono bus is not the same arrangement as a left speaker
// alone.
constexpr SpeakerArrangement kSpeakerM = 1u << 19;
constexpr SpeakerArrangement kArrMono = kSpeakerM;
constexpr SpeakerArrangement kArrStereo = kSpeakerL | kSpeakerR;

// ProcessContext::state
enum : uint32_t {
  // The bits are combined, and those named Valid tell whether the matching fields of
  // ProcessContext may be read. Playing with a valid tempo and time signature is 2 + 1024 + 8192 =
  // 9218. The numbering has gaps, so a bit's value cannot be inferred from its place in the list.
  kCtxPlaying = 1 << 1,
  kCtxCycleActive = 1 << 2,
  kCtxRecording = 1 << 3,
  kCtxSystemTimeValid = 1 << 8,
  kCtxProjectTimeMusicValid = 1 << 9,
  kCtxTempoValid = 1 << 10,
  kCtxBarPositionValid = 1 << 11,
  kCtxCycleValid = 1 << 12,
  kCtxTimeSigValid = 1 << 13,
  kCtxSmpteValid = 1 << 14,
  kCtxClockValid = 1 << 15,
  kCtxContTimeValid = 1 << 17,
  kCtxChordValid = 1 << 18,
};

// IComponentHandler::restartComponent flags
enum : int32_t {
  // One call may carry several reasons, so test with & and not with ==: kIoChanged together with
  // kParamValuesChanged arrives as 2 + 4 = 6.
  kReloadComponent = 1 << 0,
  kIoChanged = 1 << 1,
  kParamValuesChanged = 1 << 2,
  kLatencyChanged = 1 << 3,
  kParamTitlesChanged = 1 << 4,
  kMidiCCAssignmentChanged = 1 << 5,
  kNoteExpressionChanged = 1 << 6,
  kIoTitlesChanged = 1 << 7,
  kPrefetchableSupportChanged = 1 << 8,
  kRoutingInfoChanged = 1 << 9,
};

// ParameterInfo::flags
enum : int32_t {
  // Also a set of bits: a bypass parameter that can be automated has 1 + 65536 = 65537.
  kCanAutomate = 1 << 0,
  kIsReadOnly = 1 << 1,
  kIsWrapAround = 1 << 2,
  kIsList = 1 << 3,
  kIsHidden = 1 << 4,
  kIsProgramChange = 1 << 15,
  kIsBypass = 1 << 16,
};

enum : uint16_t { kEventIsLive = 1 << 0 };
enum : uint16_t {
  // The value in Event::type, which selects the one member of the event's union that holds data.
  // Unlike the flags above these are plain numbers, not bits.
  kNoteOnEvent = 0,
  kNoteOffEvent = 1,
  kDataEvent = 2,
  kPolyPressureEvent = 3,
  kNoteExpressionValueEvent = 4,
  kNoteExpressionTextEvent = 5,
  kChordEvent = 6,
  kScaleEvent = 7,
  // The largest value a uint16_t can hold, so the enumeration and Event::type both have to stay
  // unsigned 16-bit for the comparison to work.
  kLegacyMidiCCOutEvent = 65535,
};

enum : int32_t { kSeekSet = 0, kSeekCur = 1, kSeekEnd = 2 };

// Compare it by text with PClassInfo::category, not by pointer. With its zero it takes 19 of that
// field's 32 bytes.
constexpr const char* kAudioModuleClass = "Audio Module Class";

#if defined(__i386__)
#pragma pack(push, 8)
#else
#pragma pack(push, 16)
#endif

// ---- the base interface

class FUnknown {
 public:
  // Slot 0 of every table. On success the object behind obj carries a reference that the caller
  // must release. The pointer written must be that of the interface asked for, since an object
  // with several bases has a different address for each. No virtual destructor is declared in
  // these classes: it would add slots to the table and shift the methods after it.
  virtual tresult QF_V3CALL queryInterface(const TUID iid, void** obj) = 0;
  virtual uint32_t QF_V3CALL addRef() = 0;
  // Once the last reference is released the object may be gone, so the pointer must not be used
  // after giving up one's own. Objects are ended this way and not with delete, because the
  // module's own allocator made them.
  virtual uint32_t QF_V3CALL release() = 0;
};

// A derived interface continues its base's table: after the three slots of FUnknown, initialize is
// slot 3 and terminate slot 4.
class IPluginBase : public FUnknown {
 public:
  // Comes before other use of the object, and a successful call is paired with terminate before
  // the last release.
  virtual tresult QF_V3CALL initialize(FUnknown* context) = 0;
  virtual tresult QF_V3CALL terminate() = 0;
};

// ---- the factory

struct PFactoryInfo {
  // Text of fixed length: 64 + 256 + 128 bytes, then the flags at 448, which makes 452 without
  // padding.
  char vendor[64];
  char url[256];
  char email[128];
  int32_t flags;
};

struct PClassInfo {
  // Identifies the class to createInstance; it is the value to keep, as an index holds only for
  // this factory's current list.
  TUID cid;
  int32_t cardinality;
  char category[32];
  char name[64];
};

// Begins with the same 116 bytes as PClassInfo and appends to them, so the common fields have the
// same offsets in both.
struct PClassInfo2 {
  TUID cid;
  int32_t cardinality;
  char category[32];
  char name[64];
  uint32_t classFlags;
  char subCategories[128];
  char vendor[64];
  char version[64];
  char sdkVersion[64];
};

// Not interchangeable with PClassInfo2: the 64 UTF-16 units of name take 128 bytes, which moves
// classFlags from 116 to 180. category and subCategories remain 8-bit text.
struct PClassInfoW {
  TUID cid;
  int32_t cardinality;
  char category[32];
  TChar name[64];
  uint32_t classFlags;
  char subCategories[128];
  TChar vendor[64];
  TChar version[64];
  TChar sdkVersion[64];
};

// Occupies slots 3 to 6; the two later factories add slot 7 and slots 8 and 9 behind them. A newer
// factory can therefore be used as an older one, but an older pointer must go through
// queryInterface before a newer method is called, or the call reads past the end of its table.
class IPluginFactory : public FUnknown {
 public:
  virtual tresult QF_V3CALL getFactoryInfo(PFactoryInfo* info) = 0;
  virtual int32_t QF_V3CALL countClasses() = 0;
  // Indices run from 0 to countClasses() - 1.
  virtual tresult QF_V3CALL getClassInfo(int32_t index, PClassInfo* info) = 0;
  // Both identifiers are passed as raw bytes, so a TTuid goes in through its bytes member. The
  // result is an owned reference, as with queryInterface.
  virtual tresult QF_V3CALL createInstance(const TUID cid, const TUID iid, void** obj) = 0;
};

class IPluginFactory2 : public IPluginFactory {
 public:
  virtual tresult QF_V3CALL getClassInfo2(int32_t index, PClassInfo2* info) = 0;
};

class IPluginFactory3 : public IPluginFactory2 {
 public:
  virtual tresult QF_V3CALL getClassInfoUnicode(int32_t index, PClassInfoW* info) = 0;
  virtual tresult QF_V3CALL setHostContext(FUnknown* context) = 0;
};

// ---- streams, attributes, messages, connections

class IBStream : public FUnknown {
 public:
  // Sizes are signed 32-bit, so a state of more than 2^31 - 1 bytes needs several calls. The
  // standard makes the count outputs of read and write, and the result of seek, optional; a host's
  // stream has to accept null there.
  virtual tresult QF_V3CALL read(void* buffer, int32_t numBytes, int32_t* numBytesRead) = 0;
  virtual tresult QF_V3CALL write(void* buffer, int32_t numBytes, int32_t* numBytesWritten) = 0;
  // The mode is kSeekSet, kSeekCur or kSeekEnd; positions are 64-bit although single transfers are
  // not.
  virtual tresult QF_V3CALL seek(int64_t pos, int32_t mode, int64_t* result) = 0;
  virtual tresult QF_V3CALL tell(int64_t* pos) = 0;
};

class IAttributeList : public FUnknown {
 public:
  virtual tresult QF_V3CALL setInt(const char* id, int64_t value) = 0;
  virtual tresult QF_V3CALL getInt(const char* id, int64_t* value) = 0;
  virtual tresult QF_V3CALL setFloat(const char* id, double value) = 0;
  virtual tresult QF_V3CALL getFloat(const char* id, double* value) = 0;
  virtual tresult QF_V3CALL setString(const char* id, const TChar* string) = 0;
  // The size counts bytes, not characters: a buffer of 128 TChar is passed as 256.
  virtual tresult QF_V3CALL getString(const char* id, TChar* string, uint32_t sizeInBytes) = 0;
  virtual tresult QF_V3CALL setBinary(const char* id, const void* data, uint32_t size) = 0;
  // Hands out a pointer in place of filling a buffer, so the bytes belong to the list and the
  // caller must not free them.
  virtual tresult QF_V3CALL getBinary(const char* id, const void** data, uint32_t* size) = 0;
};

class IMessage : public FUnknown {
 public:
  virtual const char* QF_V3CALL getMessageID() = 0;
  virtual void QF_V3CALL setMessageID(const char* id) = 0;
  virtual IAttributeList* QF_V3CALL getAttributes() = 0;
};

class IConnectionPoint : public FUnknown {
 public:
  // Links one direction only: for messages to flow both ways each point is connected to the other,
  // and each is disconnected again before release.
  virtual tresult QF_V3CALL connect(IConnectionPoint* other) = 0;
  virtual tresult QF_V3CALL disconnect(IConnectionPoint* other) = 0;
  virtual tresult QF_V3CALL notify(IMessage* message) = 0;
};

// ---- the host's side

class IHostApplication : public FUnknown {
 public:
  // An array parameter is really a pointer, so the 128 is a promise the compiler does not check:
  // the caller provides 256 bytes and the callee stays within them.
  virtual tresult QF_V3CALL getName(String128 name) = 0;
  // The identifiers are not const here, unlike in IPluginFactory::createInstance. An override that
  // adds const has another signature and leaves the host's class abstract.
  virtual tresult QF_V3CALL createInstance(TUID cid, TUID iid, void** obj) = 0;
};

class IComponentHandler : public FUnknown {
 public:
  virtual tresult QF_V3CALL beginEdit(ParamID id) = 0;
  // Falls between beginEdit and endEdit for the same parameter, any number of times, so a host can
  // treat one gesture as a unit. The value is normalized, 0 to 1, not in the parameter's own
  // units.
  virtual tresult QF_V3CALL performEdit(ParamID id, ParamValue valueNormalized) = 0;
  virtual tresult QF_V3CALL endEdit(ParamID id) = 0;
  virtual tresult QF_V3CALL restartComponent(int32_t flags) = 0;
};

// Derives from FUnknown and not from IComponentHandler, so its own methods start at slot 3 again.
// A host object offering both has two tables, and its queryInterface must return the one asked
// for.
class IComponentHandler2 : public FUnknown {
 public:
  virtual tresult QF_V3CALL setDirty(TBool state) = 0;
  virtual tresult QF_V3CALL requestOpenEditor(const char* name) = 0;
  virtual tresult QF_V3CALL startGroupEdit() = 0;
  virtual tresult QF_V3CALL finishGroupEdit() = 0;
};

// ---- the component

struct BusInfo {
  int32_t mediaType;
  int32_t direction;
  int32_t channelCount;
  // Takes 256 bytes from offset 12, which puts busType at 268.
  String128 name;
  int32_t busType;
  uint32_t flags;
};

struct RoutingInfo {
  int32_t mediaType;
  int32_t busIndex;
  int32_t channel;
};

class IComponent : public IPluginBase {
 public:
  // Fills 16 bytes with the class to pass to the factory's createInstance when the edit controller
  // is a separate object.
  virtual tresult QF_V3CALL getControllerClassId(TUID classId) = 0;
  virtual tresult QF_V3CALL setIoMode(int32_t mode) = 0;
  // Returns the count itself and not a result code, so there is no error to test for; bus indices
  // run below it.
  virtual int32_t QF_V3CALL getBusCount(int32_t type, int32_t dir) = 0;
  virtual tresult QF_V3CALL getBusInfo(int32_t type, int32_t dir, int32_t index, BusInfo* bus) = 0;
  virtual tresult QF_V3CALL getRoutingInfo(RoutingInfo* inInfo, RoutingInfo* outInfo) = 0;
  virtual tresult QF_V3CALL activateBus(int32_t type, int32_t dir, int32_t index, TBool state) = 0;
  virtual tresult QF_V3CALL setActive(TBool state) = 0;
  virtual tresult QF_V3CALL setState(IBStream* state) = 0;
  // The bytes written here serve two readers: setState on a component and
  // IEditController::setComponentState, which brings the controller into line. Rewind the stream
  // between uses, or the next reader starts at its end.
  virtual tresult QF_V3CALL getState(IBStream* state) = 0;
};

// ---- the audio processor

struct ProcessSetup {
  int32_t processMode;
  int32_t symbolicSampleSize;
  int32_t maxSamplesPerBlock;
  // Needs 8-byte alignment: the three integers end at 12, four bytes of padding follow, and the
  // rate sits at 16.
  double sampleRate;
};

class IParamValueQueue : public FUnknown {
 public:
  virtual ParamID QF_V3CALL getParameterId() = 0;
  virtual int32_t QF_V3CALL getPointCount() = 0;
  // Points belong to one parameter within one block; sampleOffset counts from the start of that
  // block.
  virtual tresult QF_V3CALL getPoint(int32_t index, int32_t* sampleOffset, ParamValue* value) = 0;
  virtual tresult QF_V3CALL addPoint(int32_t sampleOffset, ParamValue value, int32_t* index) = 0;
};

class IParameterChanges : public FUnknown {
 public:
  virtual int32_t QF_V3CALL getParameterCount() = 0;
  virtual IParamValueQueue* QF_V3CALL getParameterData(int32_t index) = 0;
  // The reference travels as a pointer. Taking the id by value would look equivalent in source but
  // change what the module puts in that argument.
  virtual IParamValueQueue* QF_V3CALL addParameterData(const ParamID& id, int32_t* index) = 0;
};

struct FrameRate {
  uint32_t framesPerSecond;
  uint32_t flags;
};

struct Chord {
  uint8_t keyNote;
  uint8_t rootNote;
  int16_t chordMask;
};

struct ProcessContext {
  // Four bytes of padding follow, so sampleRate is at 8. The kCtx bits guard the optional fields;
  // sampleRate and projectTimeSamples have no such bit.
  uint32_t state;
  double sampleRate;
  int64_t projectTimeSamples;
  int64_t systemTime;
  int64_t continousTimeSamples;
  double projectTimeMusic;
  double barPositionMusic;
  double cycleStartMusic;
  double cycleEndMusic;
  double tempo;
  int32_t timeSigNumerator;
  int32_t timeSigDenominator;
  Chord chord;
  int32_t smpteOffsetSubframes;
  FrameRate frameRate;
  int32_t samplesToNextClock;
};

class IProcessContextRequirements : public FUnknown {
 public:
  // Returns a set of bits with its own numbering, not the kCtx bits of ProcessContext::state.
  virtual uint32_t QF_V3CALL getProcessContextRequirements() = 0;
};

// 24 bytes on both targets: the count, four bytes of padding, the flags at 8 and the pointer at
// 16, which on win32 is followed by four more bytes. An array of buses therefore has the same
// stride either way.
struct AudioBusBuffers {
  int32_t numChannels;
  // One bit per channel, channel 0 in the lowest: 3 marks both channels of a stereo bus as silent.
  uint64_t silenceFlags;
  // Both members are the same pointer seen two ways; symbolicSampleSize tells which to use.
  // Reading the other would take pairs of floats for doubles or the reverse.
  union {
    float** channelBuffers32;
    double** channelBuffers64;
  };
};

class IEventList;

struct ProcessData {
  int32_t processMode;
  int32_t symbolicSampleSize;
  // At most the maxSamplesPerBlock given to setupProcessing. It may be 0, which delivers parameter
  // changes without audio.
  int32_t numSamples;
  // Counts buses, the entries in inputs, not channels; each entry has its own numChannels.
  int32_t numInputs;
  int32_t numOutputs;
  // The five integers end at 20. Pointers follow at once on win32, while on win64 they need
  // alignment 8 and start at 24, which is why the layout checks differ per target.
  AudioBusBuffers* inputs;
  AudioBusBuffers* outputs;
  IParameterChanges* inputParameterChanges;
  IParameterChanges* outputParameterChanges;
  IEventList* inputEvents;
  IEventList* outputEvents;
  ProcessContext* processContext;
};

class IAudioProcessor : public FUnknown {
 public:
  virtual tresult QF_V3CALL setBusArrangements(SpeakerArrangement* inputs, int32_t numIns,
                                               SpeakerArrangement* outputs, int32_t numOuts) = 0;
  virtual tresult QF_V3CALL getBusArrangement(int32_t dir, int32_t index,
                                              SpeakerArrangement* arr) = 0;
  // A yes/no answer as a result code: kResultTrue is 0, so compare and do not test for nonzero.
  virtual tresult QF_V3CALL canProcessSampleSize(int32_t symbolicSampleSize) = 0;
  virtual uint32_t QF_V3CALL getLatencySamples() = 0;
  // Goes before IComponent::setActive(1), as the plug-in sizes its buffers from it; setProcessing
  // and process come after activation.
  virtual tresult QF_V3CALL setupProcessing(ProcessSetup* setup) = 0;
  virtual tresult QF_V3CALL setProcessing(TBool state) = 0;
  virtual tresult QF_V3CALL process(ProcessData* data) = 0;
  virtual uint32_t QF_V3CALL getTailSamples() = 0;
};

// ---- events

struct NoteOnEvent {
  int16_t channel;
  int16_t pitch;
  float tuning;
  float velocity;
  int32_t length;
  int32_t noteId;
};

// Not a prefix of NoteOnEvent: velocity is at 4 here and at 8 there, and tuning moves to the end.
// Read only the member that Event::type names.
struct NoteOffEvent {
  int16_t channel;
  int16_t pitch;
  float velocity;
  int32_t noteId;
  float tuning;
};

struct DataEvent {
  uint32_t size;
  uint32_t type;
  // Only the pointer is part of the event, so copying an Event does not copy these bytes; to keep
  // them past the call, copy them as well. The text pointers of the chord, scale and expression
  // events work alike.
  const uint8_t* bytes;
};

struct PolyPressureEvent {
  int16_t channel;
  int16_t pitch;
  float pressure;
  int32_t noteId;
};

struct ChordEvent {
  int16_t root;
  int16_t bassNote;
  int16_t mask;
  uint16_t textLen;
  const TChar* text;
};

// Three 16-bit fields end at 6, so two bytes of padding precede the pointer; in ChordEvent four
// such fields fill the 8 bytes exactly.
struct ScaleEvent {
  int16_t root;
  int16_t mask;
  uint16_t textLen;
  const TChar* text;
};

struct LegacyMIDICCOutEvent {
  uint8_t controlNumber;
  int8_t channel;
  int8_t value;
  int8_t value2;
};

struct NoteExpressionValueEvent {
  uint32_t typeId;
  int32_t noteId;
  double value;
};

struct NoteExpressionTextEvent {
  int32_t noteId;
  uint32_t textLen;
  const TChar* text;
};

struct Event {
  int32_t busIndex;
  int32_t sampleOffset;
  double ppqPosition;
  uint16_t flags;
  // Sits at 18, followed by four bytes of padding: the double in NoteExpressionValueEvent gives
  // the union alignment 8, so it starts at 24. Its largest member has 20 bytes, rounded up to 24,
  // for 48 in all.
  uint16_t type;
  union {
    NoteOnEvent noteOn;
    NoteOffEvent noteOff;
    DataEvent data;
    PolyPressureEvent polyPressure;
    ChordEvent chord;
    ScaleEvent scale;
    LegacyMIDICCOutEvent midiCCOut;
    NoteExpressionValueEvent noteExpressionValue;
    NoteExpressionTextEvent noteExpressionText;
  };
};

class IEventList : public FUnknown {
 public:
  virtual int32_t QF_V3CALL getEventCount() = 0;
  virtual tresult QF_V3CALL getEvent(int32_t index, Event* e) = 0;
  virtual tresult QF_V3CALL addEvent(Event* e) = 0;
};

// ---- the edit controller

struct ParameterInfo {
  ParamID id;
  String128 title;
  String128 shortTitle;
  String128 units;
  // Counts steps, not values: 0 is continuous, 1 a switch, and 3 means four values at 0, 1/3, 2/3
  // and 1.
  int32_t stepCount;
  ParamValue defaultNormalizedValue;
  int32_t unitId;
  int32_t flags;
};

class IPlugView;

class IEditController : public IPluginBase {
 public:
  // Takes the component's state, whereas setState and getState below carry the controller's own; a
  // host saves the two separately.
  virtual tresult QF_V3CALL setComponentState(IBStream* state) = 0;
  virtual tresult QF_V3CALL setState(IBStream* state) = 0;
  virtual tresult QF_V3CALL getState(IBStream* state) = 0;
  virtual int32_t QF_V3CALL getParameterCount() = 0;
  virtual tresult QF_V3CALL getParameterInfo(int32_t index, ParameterInfo* info) = 0;
  // Works for a value other than the current one, so a host can show text without moving the
  // parameter.
  virtual tresult QF_V3CALL getParamStringByValue(ParamID id, ParamValue normalized,
                                                  String128 string) = 0;
  virtual tresult QF_V3CALL getParamValueByString(ParamID id, TChar* string,
                                                  ParamValue* normalized) = 0;
  virtual ParamValue QF_V3CALL normalizedParamToPlain(ParamID id, ParamValue normalized) = 0;
  virtual ParamValue QF_V3CALL plainParamToNormalized(ParamID id, ParamValue plain) = 0;
  virtual ParamValue QF_V3CALL getParamNormalized(ParamID id) = 0;
  virtual tresult QF_V3CALL setParamNormalized(ParamID id, ParamValue value) = 0;
  virtual tresult QF_V3CALL setComponentHandler(IComponentHandler* handler) = 0;
  // Can return null when there is no view of that name. A view that is returned comes with a
  // reference for the caller to release.
  virtual IPlugView* QF_V3CALL createView(const char* name) = 0;
};

class IMidiMapping : public FUnknown {
 public:
  // The id has meaning only when the answer is kResultTrue; otherwise the controller number is not
  // assigned.
  virtual tresult QF_V3CALL getMidiControllerAssignment(int32_t busIndex, int16_t channel,
                                                        int16_t midiControllerNumber,
                                                        ParamID* id) = 0;
};

// ---- units and program lists

struct UnitInfo {
  int32_t id;
  int32_t parentUnitId;
  String128 name;
  // Refers to ProgramListInfo::id, not to a position among the lists.
  int32_t programListId;
};

struct ProgramListInfo {
  int32_t id;
  String128 name;
  int32_t programCount;
};

class IUnitInfo : public FUnknown {
 public:
  virtual int32_t QF_V3CALL getUnitCount() = 0;
  virtual tresult QF_V3CALL getUnitInfo(int32_t unitIndex, UnitInfo* info) = 0;
  virtual int32_t QF_V3CALL getProgramListCount() = 0;
  virtual tresult QF_V3CALL getProgramListInfo(int32_t listIndex, ProgramListInfo* info) = 0;
  // Takes a list's id, whereas getProgramListInfo just above takes an index from 0 to
  // getProgramListCount() - 1. Both are int32_t, so mixing them up compiles.
  virtual tresult QF_V3CALL getProgramName(int32_t listId, int32_t programIndex,
                                           String128 name) = 0;
  virtual tresult QF_V3CALL getProgramInfo(int32_t listId, int32_t programIndex,
                                           const char* attributeId, String128 value) = 0;
  virtual tresult QF_V3CALL hasProgramPitchNames(int32_t listId, int32_t programIndex) = 0;
  virtual tresult QF_V3CALL getProgramPitchName(int32_t listId, int32_t programIndex,
                                                int16_t midiPitch, String128 name) = 0;
  virtual int32_t QF_V3CALL getSelectedUnit() = 0;
  virtual tresult QF_V3CALL selectUnit(int32_t unitId) = 0;
  virtual tresult QF_V3CALL getUnitByBus(int32_t type, int32_t dir, int32_t busIndex,
                                         int32_t channel, int32_t* unitId) = 0;
  virtual tresult QF_V3CALL setUnitProgramData(int32_t listOrUnitId, int32_t programIndex,
                                               IBStream* data) = 0;
};

// ---- the plug-in's view and its frame

struct ViewRect {
  // Edges, not a size: left 10 and right 410 make a view 400 wide.
  int32_t left;
  int32_t top;
  int32_t right;
  int32_t bottom;
};

// The platform type of a view on Windows: the parent is an HWND.
constexpr const char* kPlatformTypeHWND = "HWND";

class IPlugFrame;

class IPlugView : public FUnknown {
 public:
  virtual tresult QF_V3CALL isPlatformTypeSupported(const char* type) = 0;
  // The parent window must outlive the attachment: call removed before destroying it.
  virtual tresult QF_V3CALL attached(void* parent, const char* type) = 0;
  virtual tresult QF_V3CALL removed() = 0;
  virtual tresult QF_V3CALL onWheel(float distance) = 0;
  virtual tresult QF_V3CALL onKeyDown(TChar key, int16_t keyCode, int16_t modifiers) = 0;
  virtual tresult QF_V3CALL onKeyUp(TChar key, int16_t keyCode, int16_t modifiers) = 0;
  virtual tresult QF_V3CALL getSize(ViewRect* size) = 0;
  virtual tresult QF_V3CALL onSize(ViewRect* newSize) = 0;
  virtual tresult QF_V3CALL onFocus(TBool state) = 0;
  virtual tresult QF_V3CALL setFrame(IPlugFrame* frame) = 0;
  virtual tresult QF_V3CALL canResize() = 0;
  // Adjusts the rectangle in place, so the caller uses what it holds afterwards and not what was
  // proposed.
  virtual tresult QF_V3CALL checkSizeConstraint(ViewRect* rect) = 0;
};

class IPlugFrame : public FUnknown {
 public:
  // The request comes from the plug-in; the host resizes its window and then tells the view
  // through onSize.
  virtual tresult QF_V3CALL resizeView(IPlugView* view, ViewRect* newSize) = 0;
};

class IPlugViewContentScaleSupport : public FUnknown {
 public:
  virtual tresult QF_V3CALL setContentScaleFactor(float factor) = 0;
};

class IParameterFinder : public FUnknown {
 public:
  virtual tresult QF_V3CALL findParameter(int32_t x, int32_t y, ParamID* id) = 0;
};

// The run loop's two handlers exist for Linux views; declared for completeness of answers.
class IEventHandler : public FUnknown {
 public:
  virtual void QF_V3CALL onFDIsSet(int fd) = 0;
};

class ITimerHandler : public FUnknown {
 public:
  virtual void QF_V3CALL onTimer() = 0;
};

class IRunLoop : public FUnknown {
 public:
  virtual tresult QF_V3CALL registerEventHandler(IEventHandler* handler, int fd) = 0;
  virtual tresult QF_V3CALL unregisterEventHandler(IEventHandler* handler) = 0;
  virtual tresult QF_V3CALL registerTimer(ITimerHandler* handler, uint64_t milliseconds) = 0;
  virtual tresult QF_V3CALL unregisterTimer(ITimerHandler* handler) = 0;
};

#pragma pack(pop)

// ---- the module's exports (no arguments, so the convention does not change the call)
using InitModuleProc = bool(QF_V3CALL*)();
using ExitModuleProc = bool(QF_V3CALL*)();
using GetFactoryProc = IPluginFactory*(QF_V3CALL*)();

// ---- layout checks
static_assert(sizeof(TTuid) == 16);
// These checks cost nothing at run time and stop the build when an edit moves a field. A failure
// means the declaration above is wrong, so correct that and not the number.
static_assert(sizeof(PFactoryInfo) == 452);
static_assert(sizeof(PClassInfo) == 116);
static_assert(offsetof(PClassInfo, category) == 20);
static_assert(offsetof(PClassInfo, name) == 52);
static_assert(sizeof(PClassInfo2) == 440);
static_assert(offsetof(PClassInfo2, classFlags) == 116);
static_assert(offsetof(PClassInfo2, subCategories) == 120);
static_assert(offsetof(PClassInfo2, sdkVersion) == 376);
static_assert(sizeof(PClassInfoW) == 696);
static_assert(offsetof(PClassInfoW, classFlags) == 180);
static_assert(offsetof(PClassInfoW, subCategories) == 184);
static_assert(offsetof(PClassInfoW, vendor) == 312);
static_assert(sizeof(BusInfo) == 276);
static_assert(offsetof(BusInfo, busType) == 268);
static_assert(sizeof(RoutingInfo) == 12);
static_assert(sizeof(ProcessSetup) == 24);
// Depends on doubles being aligned to 8, as on both Windows targets; a 32-bit ABI that aligns them
// to 4 would give 12 and fail here.
static_assert(offsetof(ProcessSetup, sampleRate) == 16);
static_assert(sizeof(ParameterInfo) == 792);
static_assert(offsetof(ParameterInfo, units) == 516);
static_assert(offsetof(ParameterInfo, stepCount) == 772);
static_assert(offsetof(ParameterInfo, defaultNormalizedValue) == 776);
static_assert(offsetof(ParameterInfo, unitId) == 784);
static_assert(offsetof(ParameterInfo, flags) == 788);
// The last field ends at 108, and alignment 8 rounds the size up to 112.
static_assert(sizeof(ProcessContext) == 112);
static_assert(offsetof(ProcessContext, sampleRate) == 8);
static_assert(offsetof(ProcessContext, tempo) == 72);
static_assert(offsetof(ProcessContext, chord) == 88);
static_assert(offsetof(ProcessContext, frameRate) == 96);
static_assert(offsetof(ProcessContext, samplesToNextClock) == 104);
static_assert(sizeof(Event) == 48);
static_assert(offsetof(Event, ppqPosition) == 8);
static_assert(offsetof(Event, type) == 18);
static_assert(offsetof(Event, noteOn) == 24);
static_assert(sizeof(NoteOnEvent) == 20);
static_assert(offsetof(NoteOnEvent, velocity) == 8);
static_assert(offsetof(NoteOnEvent, noteId) == 16);
static_assert(sizeof(NoteOffEvent) == 16);
static_assert(offsetof(NoteOffEvent, tuning) == 12);
static_assert(sizeof(ViewRect) == 16);
static_assert(sizeof(UnitInfo) == 268);
static_assert(offsetof(UnitInfo, programListId) == 264);
static_assert(sizeof(ProgramListInfo) == 264);
// An interface is its table pointer and nothing else; a data member added to FUnknown would fail
// here.
static_assert(sizeof(FUnknown) == sizeof(void*));
#if defined(__i386__)
static_assert(sizeof(void*) == 4);
static_assert(sizeof(AudioBusBuffers) == 24);
static_assert(offsetof(AudioBusBuffers, silenceFlags) == 8);
static_assert(offsetof(AudioBusBuffers, channelBuffers32) == 16);
// Five integers and seven pointers of four bytes: 20 + 28.
static_assert(sizeof(ProcessData) == 48);
static_assert(offsetof(ProcessData, inputs) == 20);
static_assert(offsetof(ProcessData, inputParameterChanges) == 28);
static_assert(offsetof(ProcessData, inputEvents) == 36);
static_assert(offsetof(ProcessData, processContext) == 44);
static_assert(sizeof(DataEvent) == 12);
#elif defined(__x86_64__)
static_assert(sizeof(void*) == 8);
static_assert(sizeof(AudioBusBuffers) == 24);
static_assert(offsetof(AudioBusBuffers, channelBuffers32) == 16);
// Five integers, four bytes of padding and seven pointers of eight bytes: 24 + 56.
static_assert(sizeof(ProcessData) == 80);
static_assert(offsetof(ProcessData, inputs) == 24);
static_assert(offsetof(ProcessData, inputParameterChanges) == 40);
static_assert(offsetof(ProcessData, inputEvents) == 56);
static_assert(offsetof(ProcessData, processContext) == 72);
static_assert(sizeof(DataEvent) == 16);
#endif

}  // namespace qf::vst3
