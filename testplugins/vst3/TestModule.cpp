// A VST 3 module of our own, from our declarations: two audio classes and a controller class.
// - "Qf Gain": a component with a separate controller (its own class). Parameter 1 is the gain
//   (normalized 0..1 gives 0..2 times); stereo buses; a tail of kGainTail frames. On connect
//   the component greets the controller with a message the host made; the controller shows
//   it as its read-only parameter 2. Parameter 3 chooses one of three programs (gains), which
//   the controller's unit info names. Its controller's view is a child window that asks its
//   frame for a larger size as it is attached. A click in it sets the gain to 0.25, the key K
//   multiplies it by 1.5 (edits through the component handler, as a user's are), the key R
//   asks for 360 x 270. QF_VST3_TEST_LOG names a file where each view notes "made",
//   "attached", "removed" and "released", for a test outside the process to count.
// - "Qf Fault": a single component on mono buses (it refuses stereo) that faults in process
//   once its parameter 1 is 0.5 or more.
// InitDll and ExitDll leave their counts in the environment, where the host's test reads them;
// QF_VST3_TEST_FAULT names a call that faults on request: "InitDll", "GetPluginFactory",
// "createInstance", "initialize", "process" or "attached" (the view's) on "Qf Gain", as does a
// copy whose file name begins with that call and a dash; its "processHang" never returns from
// process.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "vst/Vst3Abi.h"

using namespace qf::vst3;

namespace {

// A class's id must stay the same wherever it is used: the class table lists it, createInstance
// compares against it, and the gain component hands out the second one so that the host can make
// the matching controller.
constexpr TTuid kGainCid = MakeTuid(0x51664761, 0x696E0001, 0x8E5E0A11, 0x0000A001);
constexpr TTuid kGainControllerCid = MakeTuid(0x51664761, 0x696E0002, 0x8E5E0A11, 0x0000A002);
constexpr TTuid kFaultCid = MakeTuid(0x51664661, 0x756C0001, 0x8E5E0A11, 0x0000F001);
constexpr uint32_t kGainTail = 1234;
constexpr ParamID kParamMain = 1;      // the gain, or the fault switch
constexpr ParamID kParamGreeting = 2;  // the controller heard from its component
constexpr ParamID kParamProgram = 3;
constexpr ParamID kParamTrim = 4;  // hidden
constexpr ParamID kParamDrive = 5;
// Four steps give five positions, at 0, 0.25, 0.5, 0.75 and 1, shown as -6, -3, +0, +3 and +6 dB.
constexpr int32_t kDriveSteps = 4;
const char* const kDriveTitle =
    "Drive of the character stage, in steps of three decibels either way from none";
// Ties the root unit to its program list: getUnitInfo, getProgramListInfo and getProgramName must
// all use the same id, or the host can't get from the unit to the names.
constexpr int32_t kProgramListId = 77;
// Half of the factor heard, since process doubles them: 0.5, 1 and 2 times. The order must match
// kProgramNames.
const double kProgramGains[3] = {0.25, 0.5, 1.0};  // normalized gains
const char* const kProgramNames[3] = {"Quiet", "Unity", "Loud"};

// Splits the normalized range halfway between the three list positions 0, 0.5 and 1. A value on a
// border goes up: 0.25 gives program 1 and 0.75 gives program 2.
int32_t ProgramOf(double normalized) { return normalized < 0.25 ? 0 : normalized < 0.75 ? 1 : 2; }

// Keeps the count in the process's environment and not in a variable of the module, so it outlives
// an unload and goes on counting at the next load. A variable that isn't set counts as 0, so the
// first call leaves "1".
void CountInEnvironment(const char* name) {
  char text[16] = "0";
  GetEnvironmentVariableA(name, text, sizeof text);
  SetEnvironmentVariableA(name, std::to_string(std::atoi(text) + 1).c_str());
}

// A copy named "<call>-<anything>.vst3" faults there whatever the environment says, and one
// named "hang-<call>-<anything>.vst3" never returns from it, so one process can hold such a
// module beside good ones.
bool NamedFor(const std::string& call) {
  // Looks the module up by an address inside it, since a null handle would name the host's
  // executable instead. The flag for an unchanged reference count keeps this look-up from holding
  // the module loaded.
  HMODULE self = nullptr;
  char path[MAX_PATH] = "";
  if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                              GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          reinterpret_cast<LPCSTR>(&NamedFor), &self) ||
      !GetModuleFileNameA(self, path, sizeof path))
    return false;
  // Only the file name counts; a folder that happens to begin with a call's name must not match.
  const char* name = std::strrchr(path, '\\');
  name = name ? name + 1 : path;
  // Ignores case. The dash must follow at once, so for "process" the name "process-a.vst3" matches
  // and "processHang-a.vst3" doesn't. The index is within the string, because the comparison
  // before it has already matched that many characters.
  return _strnicmp(name, call.c_str(), call.size()) == 0 && name[call.size()] == '-';
}

// The environment must hold exactly the call's name, while a file name need only begin with it. A
// "hang-" file name is looked at first and never gets to the fault.
void FaultIfAsked(const char* call) {
  char text[32] = "";
  GetEnvironmentVariableA("QF_VST3_TEST_FAULT", text, sizeof text);
  while (NamedFor(std::string("hang-") + call)) Sleep(1000);
  if (std::strcmp(text, call) == 0 || NamedFor(call)) {
    // Both volatiles matter: without them the compiler may see a write through a known null
    // pointer and drop it or turn it into something else, and no access violation would come.
    volatile int* volatile p = nullptr;
    *p = 1;
  }
}

// Goes by the environment alone. As the comparison is of the whole text, "processHang" doesn't set
// off FaultIfAsked("process"), which runs just before it.
void HangIfAsked(const char* call) {
  char text[32] = "";
  GetEnvironmentVariableA("QF_VST3_TEST_FAULT", text, sizeof text);
  if (std::strcmp(text, call) == 0)
    for (volatile bool forever = true; forever;) Sleep(10);
}

// Widens one char at a time, which suits the ASCII texts used here. The capacity counts the
// terminator: with 128, at most 127 characters are copied, and a longer text is cut but still
// ended.
void CopyText(const char* text, TChar* out, int capacity) {
  int i = 0;
  for (; text[i] && i < capacity - 1; ++i) out[i] = static_cast<TChar>(text[i]);
  out[i] = 0;
}

// The reference count and the interface look-up every object here shares.
class TObject {
 public:
  // Virtual because Drop deletes through this base: the derived destructor has to run to give back
  // windows, handlers and frames.
  virtual ~TObject() = default;
  uint32_t Add() { return ++count_; }
  uint32_t Drop() {
    // The new count is kept in a local, since count_ is gone once the object has deleted itself.
    const uint32_t n = --count_;
    if (n == 0) delete this;
    return n;
  }

 private:
  // A new object already carries its maker's reference. createView passes that one on to the host;
  // createInstance gives it up after its look-up.
  uint32_t count_ = 1;
};

// Each interface base declares these three methods, and one override here serves them all with a
// single count. The class must supply Find, which has to cast to the exact interface asked for:
// the bases lie at different addresses, and a void pointer to the wrong one would call through the
// wrong table. A failed look-up sets the result to null and adds no reference.
#define QF_TEST_FUNKNOWN(...)                                               \
  tresult QF_V3CALL queryInterface(const TUID iid, void** obj) override {  \
    void* p = Find(iid);                                                    \
    *obj = p;                                                               \
    if (!p) return kNoInterface;                                            \
    Add();                                                                  \
    return kResultOk;                                                       \
  }                                                                         \
  uint32_t QF_V3CALL addRef() override { return Add(); }                    \
  uint32_t QF_V3CALL release() override { return Drop(); }

// Reads the last point of each queue for the main parameter.
bool LastValue(IParameterChanges* changes, ParamID id, double& value) {
  // Works for whichever id is passed. If no point is found, the result is false and the caller's
  // value stays as it was; if several queues carry the id, the last one read wins.
  bool found = false;
  // A host may pass no changes at all, which counts as an empty list.
  const int32_t n = changes ? changes->getParameterCount() : 0;
  for (int32_t i = 0; i < n; ++i) {
    IParamValueQueue* q = changes->getParameterData(i);
    if (!q || q->getParameterId() != id || q->getPointCount() <= 0) continue;
    int32_t offset = 0;
    // The read stands before the "or" on purpose: the other way round, an earlier hit would skip
    // later queues. The offset is thrown away, so the last value of a block applies to the whole
    // block.
    found = q->getPoint(q->getPointCount() - 1, &offset, &value) == kResultOk || found;
  }
  return found;
}

// ---- the gain's component

class TGainComponent : public TObject, public IComponent, public IAudioProcessor, public IConnectionPoint {
 public:
  QF_TEST_FUNKNOWN()
  void* Find(const TUID iid) {
    // FUnknown is reachable through several bases. It has to be answered with the same one each
    // time, because hosts compare these pointers to tell whether two interfaces belong to one
    // object.
    if (SameTuid(iid, kIidFUnknown) || SameTuid(iid, kIidPluginBase) || SameTuid(iid, kIidComponent))
      return static_cast<IComponent*>(this);
    if (SameTuid(iid, kIidAudioProcessor)) return static_cast<IAudioProcessor*>(this);
    if (SameTuid(iid, kIidConnectionPoint)) return static_cast<IConnectionPoint*>(this);
    return nullptr;
  }

  tresult QF_V3CALL initialize(FUnknown* context) override {
    FaultIfAsked("initialize");
    // Refuses a second initialize until terminate has cleared host_, so the reference held isn't
    // overwritten and lost.
    if (host_ || !context) return kResultFalse;
    void* h = nullptr;
    // The look-up hands over a reference, which is kept for connect and given back in terminate.
    if (context->queryInterface(kIidHostApplication.bytes, &h) != kResultOk) return kResultFalse;
    host_ = static_cast<IHostApplication*>(h);
    return kResultOk;
  }
  tresult QF_V3CALL terminate() override {
    if (host_) host_->release();
    host_ = nullptr;
    return kResultOk;
  }
  // The host passes this id to the factory's createInstance to get the controller, as this
  // object's Find doesn't offer IEditController.
  tresult QF_V3CALL getControllerClassId(TUID classId) override {
    std::memcpy(classId, kGainControllerCid.bytes, 16);
    return kResultOk;
  }
  tresult QF_V3CALL setIoMode(int32_t) override { return kNotImplemented; }
  // One audio bus in each direction and no event buses; the direction isn't looked at.
  int32_t QF_V3CALL getBusCount(int32_t type, int32_t) override { return type == kAudio ? 1 : 0; }
  tresult QF_V3CALL getBusInfo(int32_t type, int32_t dir, int32_t index, BusInfo* bus) override {
    if (type != kAudio || index != 0 || !bus) return kInvalidArgument;
    std::memset(bus, 0, sizeof *bus);
    bus->mediaType = kAudio;
    bus->direction = dir;
    bus->channelCount = 2;
    CopyText(dir == kInput ? "In" : "Out", bus->name, 128);
    bus->busType = kMain;
    bus->flags = kDefaultActive;
    return kResultOk;
  }
  tresult QF_V3CALL getRoutingInfo(RoutingInfo*, RoutingInfo*) override { return kNotImplemented; }
  tresult QF_V3CALL activateBus(int32_t, int32_t, int32_t, TBool) override { return kResultOk; }
  tresult QF_V3CALL setActive(TBool) override { return kResultOk; }
  // The state is one raw double, the normalized gain. It is read into a local first, so a short or
  // failed read leaves the gain alone. The controller's setComponentState reads the same eight
  // bytes, so a change of format has to be made in getState and both readers.
  tresult QF_V3CALL setState(IBStream* state) override {
    double v = 0;
    int32_t got = 0;
    if (!state || state->read(&v, sizeof v, &got) != kResultOk || got != sizeof v) return kResultFalse;
    gain_ = v;
    return kResultOk;
  }
  tresult QF_V3CALL getState(IBStream* state) override {
    double v = gain_;
    int32_t put = 0;
    return state && state->write(&v, sizeof v, &put) == kResultOk && put == sizeof v ? kResultOk
                                                                                      : kResultFalse;
  }

  tresult QF_V3CALL setBusArrangements(SpeakerArrangement* ins, int32_t numIns,
                                       SpeakerArrangement* outs, int32_t numOuts) override {
    // The counts are tested before the first elements are read, so an empty list is refused
    // without touching its array. Only one stereo bus each way passes.
    return numIns == 1 && numOuts == 1 && ins[0] == kArrStereo && outs[0] == kArrStereo
               ? kResultOk
               : kResultFalse;
  }
  tresult QF_V3CALL getBusArrangement(int32_t, int32_t index, SpeakerArrangement* arr) override {
    if (index != 0 || !arr) return kInvalidArgument;
    *arr = kArrStereo;
    return kResultOk;
  }
  // process reads and writes only the 32-bit buffers, so 64-bit samples are refused here and in
  // setupProcessing.
  tresult QF_V3CALL canProcessSampleSize(int32_t size) override {
    return size == kSample32 ? kResultOk : kResultFalse;
  }
  uint32_t QF_V3CALL getLatencySamples() override { return 0; }
  tresult QF_V3CALL setupProcessing(ProcessSetup* setup) override {
    return setup && setup->symbolicSampleSize == kSample32 ? kResultOk : kResultFalse;
  }
  tresult QF_V3CALL setProcessing(TBool) override { return kResultOk; }
  tresult QF_V3CALL process(ProcessData* data) override {
    // The requested fault or hang waits for a block that has samples; a call with none gets past
    // it.
    if (data->numSamples > 0) {
      FaultIfAsked("process");
      HangIfAsked("processHang");
    }
    double v = 0;
    // The program comes first and the gain second, so a gain sent in the same block wins: program
    // value 1 sets 1.0, then a gain of 0.3 replaces it and the output is 0.6 times the input.
    if (LastValue(data->inputParameterChanges, kParamProgram, v)) gain_ = kProgramGains[ProgramOf(v)];
    if (LastValue(data->inputParameterChanges, kParamMain, v)) gain_ = v;
    // Normalized 0.5 is unity. The gain is fixed for the block, with no ramp from the one before.
    const float g = static_cast<float>(2 * gain_);
    for (int32_t c = 0; c < 2; ++c) {
      const float* in = data->inputs[0].channelBuffers32[c];
      float* out = data->outputs[0].channelBuffers32[c];
      for (int32_t i = 0; i < data->numSamples; ++i) out[i] = in[i] * g;
    }
    return kResultOk;
  }
  uint32_t QF_V3CALL getTailSamples() override { return kGainTail; }

  // Needs initialize first, because the message is made by the host application kept there. The
  // greeting goes out when the host connects this side to the controller; the controller's own
  // connect sends nothing.
  tresult QF_V3CALL connect(IConnectionPoint* other) override {
    if (!other || !host_) return kInvalidArgument;
    void* m = nullptr;
    // Copies, because the host's createInstance takes its ids as arrays that aren't const.
    TUID cid, iid;
    std::memcpy(cid, kIidMessage.bytes, 16);
    std::memcpy(iid, kIidMessage.bytes, 16);
    if (host_->createInstance(cid, iid, &m) != kResultOk || !m) return kResultFalse;
    auto* message = static_cast<IMessage*>(m);
    // The controller checks this id, the attribute's name and its value, so all three must stay
    // the same in its notify.
    message->setMessageID("QfHello");
    message->getAttributes()->setInt("answer", 42);
    // The message is handed over during this call and released right after it, so a receiver that
    // wants it for longer must add a reference of its own.
    other->notify(message);
    message->release();
    return kResultOk;
  }
  tresult QF_V3CALL disconnect(IConnectionPoint*) override { return kResultOk; }
  tresult QF_V3CALL notify(IMessage*) override { return kResultOk; }

 private:
  IHostApplication* host_ = nullptr;
  // Unity. The controller starts at the same value and reports it as the default, so the two agree
  // before any state has passed between them.
  double gain_ = 0.5;
};

// ---- the gain's view

constexpr ViewRect kViewFirst = {0, 0, 300, 200};
constexpr ViewRect kViewAsked = {0, 0, 320, 240};
constexpr ViewRect kViewGrown = {0, 0, 360, 270};

// Opens, appends and closes for each note, so a line can be read from another process as soon as
// the call returns. Without the variable nothing is written.
void NoteInLog(const char* what) {
  char path[MAX_PATH] = "";
  if (!GetEnvironmentVariableA("QF_VST3_TEST_LOG", path, sizeof path)) return;
  if (FILE* f = std::fopen(path, "a")) {
    std::fprintf(f, "%s\n", what);
    std::fclose(f);
  }
}

// What the view asks of its controller: an edit the user made.
class IGainEditor {
 public:
  // With relative set, the value multiplies the current gain; otherwise it replaces it.
  virtual void EditFromView(double value, bool relative) = 0;
  virtual double GainShown() = 0;
  virtual void ShownIn(HWND view) = 0;  // nullptr: no longer
  // Keep and LetGo hold and give up a reference to the controller. The view knows it only through
  // this interface, which has no addRef or release of its own.
  virtual uint32_t Keep() = 0;
  virtual uint32_t LetGo() = 0;
};

// Holds a reference to its controller for its whole life and one to the frame while that is set.
// The window exists only between attached and removed, and finds its way back to this object
// through a window property.
class TGainView : public TObject, public IPlugView {
 public:
  QF_TEST_FUNKNOWN()
  explicit TGainView(IGainEditor* editor) : editor_(editor) {
    editor_->Keep();
    NoteInLog("made");
  }
  void* Find(const TUID iid) {
    return SameTuid(iid, kIidFUnknown) || SameTuid(iid, kIidPlugView) ? static_cast<IPlugView*>(this)
                                                                      : nullptr;
  }
  ~TGainView() override {
    // For a host that releases the view without calling removed. The window goes before the
    // controller is let go, since its messages still run through this object and painting asks the
    // controller for the gain.
    if (window_) DestroyWindow(window_);
    if (frame_) frame_->release();
    // May be the controller's last reference, so editor_ isn't used after this.
    editor_->LetGo();
    NoteInLog("released");
  }

  tresult QF_V3CALL isPlatformTypeSupported(const char* type) override {
    return type && std::strcmp(type, kPlatformTypeHWND) == 0 ? kResultTrue : kResultFalse;
  }
  tresult QF_V3CALL attached(void* parent, const char* type) override {
    FaultIfAsked("attached");
    // One window at a time: a second call is refused until removed has cleared window_.
    if (window_ || isPlatformTypeSupported(type) != kResultTrue) return kResultFalse;
    // The system's STATIC class saves registering a window class and unregistering it before the
    // module unloads. SS_NOTIFY is needed for the click: without it a static control lets the
    // mouse through to its parent.
    window_ = CreateWindowExA(0, "STATIC", "Qf Gain View", WS_CHILD | WS_VISIBLE | SS_NOTIFY, 0, 0,
                              size_.right, size_.bottom, static_cast<HWND>(parent), nullptr,
                              nullptr, nullptr);
    if (!window_) return kResultFalse;
    // Set before the procedure is exchanged, since WindowProc finds the view through this property
    // and treats a window without it as nobody's.
    SetPropA(window_, kViewProp, this);
    staticProc_ = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrA(window_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&WindowProc)));
    editor_->ShownIn(window_);
    NoteInLog("attached");
    // A copy, as the frame takes a rectangle it may write to. The request comes last because the
    // host may call onSize from inside it, which moves the window made above. Without a frame the
    // view stays as it is; size_ itself changes only in onSize.
    ViewRect asked = kViewAsked;
    if (frame_) frame_->resizeView(this, &asked);
    return kResultOk;
  }
  tresult QF_V3CALL removed() override {
    // The controller forgets the window before it is destroyed, so that a later edit doesn't
    // invalidate a dead handle. Clearing window_ below lets the view be attached again and keeps
    // the destructor from destroying it twice.
    editor_->ShownIn(nullptr);
    if (window_) DestroyWindow(window_);
    window_ = nullptr;
    NoteInLog("removed");
    return kResultOk;
  }
  tresult QF_V3CALL onWheel(float) override { return kResultFalse; }
  // The view takes its keys from its window's messages, so the host's key calls are answered as
  // not used.
  tresult QF_V3CALL onKeyDown(TChar, int16_t, int16_t) override { return kResultFalse; }
  tresult QF_V3CALL onKeyUp(TChar, int16_t, int16_t) override { return kResultFalse; }
  tresult QF_V3CALL getSize(ViewRect* size) override {
    *size = size_;
    return kResultOk;
  }
  tresult QF_V3CALL onSize(ViewRect* size) override {
    // Kept even while there is no window, so that the next attached creates it at this size.
    size_ = *size;
    if (window_) MoveWindow(window_, 0, 0, size_.right - size_.left, size_.bottom - size_.top, TRUE);
    return kResultOk;
  }
  tresult QF_V3CALL onFocus(TBool) override { return kResultOk; }
  tresult QF_V3CALL setFrame(IPlugFrame* frame) override {
    // The new frame is held before the old one is released; if both are the same object, the other
    // order could drop its last reference. A null frame just lets go of the old one.
    if (frame) frame->addRef();
    if (frame_) frame_->release();
    frame_ = frame;
    return kResultOk;
  }
  // Tells the host that the user may not drag the size. The view can still ask for a size itself
  // through its frame.
  tresult QF_V3CALL canResize() override { return kResultFalse; }
  tresult QF_V3CALL checkSizeConstraint(ViewRect*) override { return kResultOk; }

 private:
  static constexpr char kViewProp[] = "QfGainView";
  static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* self = static_cast<TGainView*>(GetPropA(window, kViewProp));
    if (!self) return DefWindowProcA(window, message, wParam, lParam);
    // Read before any handler runs, so the last line doesn't need the view after a handler has
    // called out to the host.
    const WNDPROC original = self->staticProc_;
    if (message == WM_LBUTTONDOWN) {
      // Focused once the edit is made: a test that sees the focus knows the edit is done.
      self->editor_->EditFromView(0.25, false);
      SetFocus(window);
    } else if (message == WM_KEYDOWN && wParam == 'K') {
      // WM_KEYDOWN carries a key code and not a character, so 'K' matches with or without Shift.
      // From 0.5 the gain goes to 0.75, which is heard as 1.5 times.
      self->editor_->EditFromView(1.5, true);
    } else if (message == WM_KEYDOWN && wParam == 'R' && self->frame_) {
      ViewRect grown = kViewGrown;
      self->frame_->resizeView(self, &grown);
    } else if (message == WM_PAINT) {
      // Painted here in full and not passed on, or the static control would draw its own content
      // as well.
      self->Paint(window);
      return 0;
    } else if (message == WM_NCDESTROY) {
      // The last message a window gets. Properties must be removed before the window is gone; the
      // message then still goes on to the control's own procedure.
      RemovePropA(window, kViewProp);
    }
    return CallWindowProcA(original, window, message, wParam, lParam);
  }

  // A frame, the gain as a bar and the name: the same pixels wherever the view is shown.
  void Paint(HWND window) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(window, &ps);
    RECT r;
    GetClientRect(window, &r);
    HBRUSH back = CreateSolidBrush(RGB(0xE8, 0xF0, 0xFF)), bar = CreateSolidBrush(RGB(0x20, 0x60, 0xC0));
    FillRect(dc, &r, back);
    FrameRect(dc, &r, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    // The bar runs from 8 pixels inside the left edge across the width less 16. At 320 x 240 and a
    // gain of 0.5 that is 304 x 0.5 = 152 pixels, from 8 to 160, between heights 216 and 232.
    RECT level = {8, r.bottom - 24, 8 + static_cast<LONG>((r.right - 16) * editor_->GainShown()), r.bottom - 8};
    FillRect(dc, &level, bar);
    SetBkMode(dc, TRANSPARENT);
    DrawTextA(dc, "Qf Gain View", -1, &r, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
    // The two brushes made above belong to this call and are deleted at each paint. The black one
    // is a stock object, which needs no deleting.
    DeleteObject(back);
    DeleteObject(bar);
    EndPaint(window, &ps);
  }

  IGainEditor* editor_;
  HWND window_ = nullptr;
  // The static control's own procedure, which gets the messages the view doesn't finish itself.
  WNDPROC staticProc_ = nullptr;
  IPlugFrame* frame_ = nullptr;
  ViewRect size_ = kViewFirst;
};

// ---- the gain's controller

class TGainController : public TObject, public IEditController, public IConnectionPoint, public IUnitInfo,
                        public IGainEditor {
 public:
  QF_TEST_FUNKNOWN()
  ~TGainController() override {
    if (handler_) handler_->release();
  }
  // The controller takes its own value first, then tells the host, as a plug-in's view does.
  void EditFromView(double value, bool relative) override {
    const double v = relative ? gain_ * value : value;
    // The host expects beginEdit, performEdit and endEdit in this order. gain_ changes before
    // performEdit, so a host that asks for the parameter during that call already gets the new
    // value. With no handler set, the gain and the picture still change.
    if (handler_) handler_->beginEdit(kParamMain);
    gain_ = v;
    if (handler_) handler_->performEdit(kParamMain, v);
    if (handler_) handler_->endEdit(kParamMain);
    // Only marks the window for repainting; the bar is drawn when WM_PAINT arrives and asks for
    // the gain then.
    if (view_) InvalidateRect(view_, nullptr, TRUE);
  }
  void ShownIn(HWND view) override { view_ = view; }
  double GainShown() override { return gain_; }
  // The same count as addRef, so an open view keeps the controller alive after the host has
  // released it.
  uint32_t Keep() override { return Add(); }
  uint32_t LetGo() override { return Drop(); }
  void* Find(const TUID iid) {
    if (SameTuid(iid, kIidFUnknown) || SameTuid(iid, kIidPluginBase) ||
        SameTuid(iid, kIidEditController))
      return static_cast<IEditController*>(this);
    if (SameTuid(iid, kIidConnectionPoint)) return static_cast<IConnectionPoint*>(this);
    if (SameTuid(iid, kIidUnitInfo)) return static_cast<IUnitInfo*>(this);
    return nullptr;
  }

  // One unit, the root, with the program list.
  int32_t QF_V3CALL getUnitCount() override { return 1; }
  tresult QF_V3CALL getUnitInfo(int32_t index, UnitInfo* info) override {
    if (index != 0 || !info) return kInvalidArgument;
    std::memset(info, 0, sizeof *info);
    // In VST 3 the root unit has id 0 and -1 stands for no parent.
    info->id = 0;
    info->parentUnitId = -1;
    CopyText("Root", info->name, 128);
    info->programListId = kProgramListId;
    return kResultOk;
  }
  int32_t QF_V3CALL getProgramListCount() override { return 1; }
  tresult QF_V3CALL getProgramListInfo(int32_t index, ProgramListInfo* info) override {
    if (index != 0 || !info) return kInvalidArgument;
    std::memset(info, 0, sizeof *info);
    info->id = kProgramListId;
    CopyText("Programs", info->name, 128);
    info->programCount = 3;
    return kResultOk;
  }
  tresult QF_V3CALL getProgramName(int32_t listId, int32_t index, String128 name) override {
    // Valid indices are 0 to 2, the length of kProgramNames and the programCount given above.
    if (listId != kProgramListId || index < 0 || index > 2) return kInvalidArgument;
    CopyText(kProgramNames[index], name, 128);
    return kResultOk;
  }
  tresult QF_V3CALL getProgramInfo(int32_t, int32_t, const char*, String128) override { return kNotImplemented; }
  tresult QF_V3CALL hasProgramPitchNames(int32_t, int32_t) override { return kResultFalse; }
  tresult QF_V3CALL getProgramPitchName(int32_t, int32_t, int16_t, String128) override { return kResultFalse; }
  int32_t QF_V3CALL getSelectedUnit() override { return 0; }
  tresult QF_V3CALL selectUnit(int32_t) override { return kResultOk; }
  tresult QF_V3CALL getUnitByBus(int32_t, int32_t, int32_t, int32_t, int32_t*) override { return kResultFalse; }
  tresult QF_V3CALL setUnitProgramData(int32_t, int32_t, IBStream*) override { return kNotImplemented; }

  tresult QF_V3CALL initialize(FUnknown* context) override { return context ? kResultOk : kResultFalse; }
  tresult QF_V3CALL terminate() override { return kResultOk; }
  // The host passes on what the component's getState wrote, which brings the controller's gain
  // level with the component's. It isn't counted in edits_.
  tresult QF_V3CALL setComponentState(IBStream* state) override {
    int32_t got = 0;
    double v = 0;
    if (!state || state->read(&v, sizeof v, &got) != kResultOk || got != sizeof v) return kResultFalse;
    gain_ = v;
    return kResultOk;
  }
  // Its own state: how many times the component's state reached it, as one byte.
  tresult QF_V3CALL setState(IBStream* state) override {
    int32_t got = 0;
    return state && state->read(&edits_, 1, &got) == kResultOk && got == 1 ? kResultOk : kResultFalse;
  }
  tresult QF_V3CALL getState(IBStream* state) override {
    int32_t put = 0;
    return state && state->write(&edits_, 1, &put) == kResultOk ? kResultOk : kResultFalse;
  }
  int32_t QF_V3CALL getParameterCount() override { return 3; }
  tresult QF_V3CALL getParameterInfo(int32_t index, ParameterInfo* info) override {
    if (index < 0 || index > 2 || !info) return kInvalidArgument;
    std::memset(info, 0, sizeof *info);
    // Index 2 is the program list. Its two steps make the three values 0, 0.5 and 1, one for each
    // program. The default of 0.5 is program 1, whose gain is the 0.5 that gain_ starts with.
    if (index == 2) {
      info->id = kParamProgram;
      CopyText("Program", info->title, 128);
      info->stepCount = 2;
      info->defaultNormalizedValue = 0.5;
      info->flags = kCanAutomate | kIsList | kIsProgramChange;
      return kResultOk;
    }
    info->id = index == 0 ? kParamMain : kParamGreeting;
    CopyText(index == 0 ? "Gain" : "Greeting", info->title, 128);
    CopyText(index == 0 ? "x" : "", info->units, 128);
    // No steps means a continuous gain; one step makes the greeting a switch, 0 until the message
    // came and 1 after it.
    info->stepCount = index == 0 ? 0 : 1;
    info->defaultNormalizedValue = index == 0 ? 0.5 : 0;
    info->flags = index == 0 ? kCanAutomate : kIsReadOnly;
    return kResultOk;
  }
  tresult QF_V3CALL getParamStringByValue(ParamID id, ParamValue v, String128 text) override {
    if (id == kParamProgram) {
      // Not the names from the unit info: 0.5 reads "P1" here and "Unity" through getProgramName,
      // so it shows which of the two a host used.
      CopyText(ProgramOf(v) == 0 ? "P0" : ProgramOf(v) == 1 ? "P1" : "P2", text, 128);
      return kResultOk;
    }
    if (id != kParamMain && id != kParamGreeting) return kInvalidArgument;
    char buffer[32];
    // The gain is shown as the factor heard: 0.25 gives "0.50 x". The greeting gives "0" or "1".
    std::snprintf(buffer, sizeof buffer, id == kParamMain ? "%.2f x" : "%.0f", id == kParamMain ? 2 * v : v);
    CopyText(buffer, text, 128);
    return kResultOk;
  }
  tresult QF_V3CALL getParamValueByString(ParamID, TChar*, ParamValue*) override { return kNotImplemented; }
  ParamValue QF_V3CALL normalizedParamToPlain(ParamID id, ParamValue v) override {
    // Plain gain runs from 0 to 2, so 0.75 becomes 1.5; plainParamToNormalized halves it again.
    // The other parameters are the same in both forms.
    return id == kParamMain ? 2 * v : v;
  }
  ParamValue QF_V3CALL plainParamToNormalized(ParamID id, ParamValue v) override {
    return id == kParamMain ? v / 2 : v;
  }
  ParamValue QF_V3CALL getParamNormalized(ParamID id) override {
    return id == kParamMain ? gain_ : (greeted_ ? 1 : 0);
  }
  tresult QF_V3CALL setParamNormalized(ParamID id, ParamValue v) override {
    // Choosing a program moves the gain, by the same table process uses: a value of 1 is program 2
    // and sets the gain to 1.0. The greeting is refused, as only notify changes it.
    if (id == kParamProgram) v = kProgramGains[ProgramOf(v)];
    else if (id != kParamMain) return kResultFalse;
    gain_ = v;
    ++edits_;
    return kResultOk;
  }
  tresult QF_V3CALL setComponentHandler(IComponentHandler* handler) override {
    // Held before the old one is released, for the same reason as in the view's setFrame.
    if (handler) handler->addRef();
    if (handler_) handler_->release();
    handler_ = handler;
    return kResultOk;
  }
  IPlugView* QF_V3CALL createView(const char* name) override {
    // The host owns the new view's first reference. Any name but "editor", or none, gets no view.
    return name && std::strcmp(name, "editor") == 0 ? new TGainView(this) : nullptr;
  }

  tresult QF_V3CALL connect(IConnectionPoint* other) override { return other ? kResultOk : kInvalidArgument; }
  tresult QF_V3CALL disconnect(IConnectionPoint*) override { return kResultOk; }
  tresult QF_V3CALL notify(IMessage* message) override {
    int64_t answer = 0;
    // Both the id and the value 42 must match before the greeting counts. Anything else, a null
    // message included, is accepted without effect.
    if (message && std::strcmp(message->getMessageID(), "QfHello") == 0 &&
        message->getAttributes()->getInt("answer", &answer) == kResultOk && answer == 42)
      greeted_ = true;
    return kResultOk;
  }

 private:
  double gain_ = 0.5;
  // Counts the setParamNormalized calls that were accepted, going from 255 back to 0. getState
  // writes it and setState replaces it.
  uint8_t edits_ = 0;
  bool greeted_ = false;
  IComponentHandler* handler_ = nullptr;
  // The attached view's window, not owned here; null while none is shown, and then edits repaint
  // nothing.
  HWND view_ = nullptr;
};

// ---- the faulting single component

// It has no view, so a host shows its generic panel: beside the fault, a read-only level, a
// hidden trim and a "drive" of kDriveSteps steps in dB with a long title, none of which
// changes the sound. The drive's text tells a value off its steps ("?" after it).
class TFaultComponent : public TObject, public IComponent, public IAudioProcessor, public IEditController {
 public:
  QF_TEST_FUNKNOWN()
  void* Find(const TUID iid) {
    if (SameTuid(iid, kIidFUnknown) || SameTuid(iid, kIidPluginBase) || SameTuid(iid, kIidComponent))
      return static_cast<IComponent*>(this);
    if (SameTuid(iid, kIidAudioProcessor)) return static_cast<IAudioProcessor*>(this);
    // The component is its own controller, so a host gets IEditController by asking this object.
    // That is why getControllerClassId below has no class to name.
    if (SameTuid(iid, kIidEditController)) return static_cast<IEditController*>(this);
    return nullptr;
  }

  // IPluginBase comes twice (through the component and the controller); one body serves both.
  tresult QF_V3CALL initialize(FUnknown* context) override { return context ? kResultOk : kResultFalse; }
  tresult QF_V3CALL terminate() override { return kResultOk; }
  tresult QF_V3CALL getControllerClassId(TUID) override { return kResultFalse; }
  tresult QF_V3CALL setIoMode(int32_t) override { return kNotImplemented; }
  int32_t QF_V3CALL getBusCount(int32_t type, int32_t) override { return type == kAudio ? 1 : 0; }
  tresult QF_V3CALL getBusInfo(int32_t, int32_t, int32_t, BusInfo*) override { return kNotImplemented; }
  tresult QF_V3CALL getRoutingInfo(RoutingInfo*, RoutingInfo*) override { return kNotImplemented; }
  tresult QF_V3CALL activateBus(int32_t, int32_t, int32_t, TBool) override { return kResultOk; }
  tresult QF_V3CALL setActive(TBool) override { return kResultOk; }
  tresult QF_V3CALL setState(IBStream*) override { return kResultOk; }
  tresult QF_V3CALL getState(IBStream*) override { return kResultOk; }

  tresult QF_V3CALL setBusArrangements(SpeakerArrangement* ins, int32_t numIns,
                                       SpeakerArrangement* outs, int32_t numOuts) override {
    return numIns == 1 && numOuts == 1 && ins[0] == kArrMono && outs[0] == kArrMono ? kResultOk
                                                                                    : kResultFalse;
  }
  tresult QF_V3CALL getBusArrangement(int32_t, int32_t, SpeakerArrangement* arr) override {
    *arr = kArrMono;
    return kResultOk;
  }
  tresult QF_V3CALL canProcessSampleSize(int32_t size) override {
    return size == kSample32 ? kResultOk : kResultFalse;
  }
  uint32_t QF_V3CALL getLatencySamples() override { return 0; }
  tresult QF_V3CALL setupProcessing(ProcessSetup*) override { return kResultOk; }
  tresult QF_V3CALL setProcessing(TBool) override { return kResultOk; }
  tresult QF_V3CALL process(ProcessData* data) override {
    double v = 0;
    // Stays as set until another value arrives: once 0.5 or more has come, each later block faults
    // too, until one below 0.5 is sent. The value is read first, so the block that brings it
    // already faults, before any output is written.
    if (LastValue(data->inputParameterChanges, kParamMain, v)) armed_ = v >= 0.5;
    if (armed_) {
      volatile int* volatile p = nullptr;
      *p = 1;
    }
    // Otherwise the mono input goes to the output unchanged.
    std::memcpy(data->outputs[0].channelBuffers32[0], data->inputs[0].channelBuffers32[0],
                sizeof(float) * data->numSamples);
    return kResultOk;
  }
  uint32_t QF_V3CALL getTailSamples() override { return 0; }

  tresult QF_V3CALL setComponentState(IBStream*) override { return kResultOk; }
  // The fault, then a read-only level, a hidden trim and the drive: the host's indices are
  // neither the controller's nor the ids.
  int32_t QF_V3CALL getParameterCount() override { return 4; }
  tresult QF_V3CALL getParameterInfo(int32_t index, ParameterInfo* info) override {
    if (index < 0 || index > 3 || !info) return kInvalidArgument;
    // Whatever a case below doesn't set stays 0: the level and the trim are continuous, and the
    // first three parameters have a default of 0.
    std::memset(info, 0, sizeof *info);
    switch (index) {
      case 0:
        info->id = kParamMain;
        CopyText("Fault", info->title, 128);
        info->stepCount = 1;
        info->flags = kCanAutomate;
        break;
      case 1:
        info->id = kParamGreeting;
        CopyText("Level", info->title, 128);
        info->flags = kIsReadOnly;
        break;
      case 2:
        info->id = kParamTrim;
        CopyText("Trim", info->title, 128);
        info->flags = kCanAutomate | kIsHidden;
        break;
      // Only index 3 gets here, after the range check above. So indices 0, 1, 2 and 3 stand for
      // ids 1, 2, 4 and 5.
      default:
        info->id = kParamDrive;
        CopyText(kDriveTitle, info->title, 128);
        CopyText("Drive", info->shortTitle, 128);
        CopyText("dB", info->units, 128);
        info->stepCount = kDriveSteps;
        info->defaultNormalizedValue = 0.5;
        info->flags = kCanAutomate;
        break;
    }
    return kResultOk;
  }
  tresult QF_V3CALL getParamStringByValue(ParamID id, ParamValue v, String128 text) override {
    if (id == kParamDrive) {
      // Rounds to the nearest step and compares exactly, which works because quarters have exact
      // binary values. 0.75 gives step 3 and "+3"; 0.6 gives 2.4, rounded to 2, and "+0?".
      const double step = v * kDriveSteps;
      const int k = static_cast<int>(step + 0.5);
      char buffer[32];
      std::snprintf(buffer, sizeof buffer, "%+d%s", 3 * (k - kDriveSteps / 2),
                    step == k ? "" : "?");
      CopyText(buffer, text, 128);
      return kResultOk;
    }
    CopyText(id == kParamMain ? (v >= 0.5 ? "On" : "Off") : "-", text, 128);
    return kResultOk;
  }
  tresult QF_V3CALL getParamValueByString(ParamID, TChar*, ParamValue*) override { return kNotImplemented; }
  ParamValue QF_V3CALL normalizedParamToPlain(ParamID id, ParamValue v) override {
    return id == kParamMain ? (v >= 0.5 ? 1 : 0) : v;
  }
  ParamValue QF_V3CALL plainParamToNormalized(ParamID, ParamValue v) override { return v; }
  ParamValue QF_V3CALL getParamNormalized(ParamID id) override {
    // The fault is reported from what process last received, so it changes only after a block has
    // brought it. The level and the trim read 0.
    return id == kParamMain ? (armed_ ? 1 : 0) : id == kParamDrive ? drive_ : 0;
  }
  tresult QF_V3CALL setParamNormalized(ParamID id, ParamValue v) override {
    // Only the drive is stored. A value for the fault is accepted but doesn't arm it; that takes a
    // parameter change delivered to process.
    if (id == kParamDrive) drive_ = v;
    return kResultOk;
  }
  tresult QF_V3CALL setComponentHandler(IComponentHandler*) override { return kResultOk; }
  IPlugView* QF_V3CALL createView(const char*) override { return nullptr; }

 private:
  bool armed_ = false;
  double drive_ = 0.5;
};

// ---- the factory

struct TClass {
  const TTuid* cid;
  const char* category;
  const char* name;
  const char* subCategories;
};
// The order is the host's class index. A class added here also needs countClasses, the range
// checks in both class info methods and a branch in createInstance.
const TClass kClasses[] = {
    {&kGainCid, kAudioModuleClass, "Qf Gain", "Fx"},
    {&kGainControllerCid, "Component Controller Class", "Qf Gain Controller", ""},
    {&kFaultCid, kAudioModuleClass, "Qf Fault", "Fx|Tools"},
};

// Has no reference count of TObject's kind, since it is a static object and must never be deleted.
class TFactory : public IPluginFactory2 {
 public:
  tresult QF_V3CALL queryInterface(const TUID iid, void** obj) override {
    // The one pointer serves all three ids, as IPluginFactory2 is the only base here.
    const bool mine = SameTuid(iid, kIidFUnknown) || SameTuid(iid, kIidPluginFactory) ||
                      SameTuid(iid, kIidPluginFactory2);
    *obj = mine ? this : nullptr;
    return mine ? kResultOk : kNoInterface;
  }
  // The one factory lives as long as the module.
  uint32_t QF_V3CALL addRef() override { return 2; }
  // Never 0, so a host that releases the factory doesn't take it for gone.
  uint32_t QF_V3CALL release() override { return 1; }

  tresult QF_V3CALL getFactoryInfo(PFactoryInfo* info) override {
    std::memset(info, 0, sizeof *info);
    std::strcpy(info->vendor, "Quillfold Tests");
    return kResultOk;
  }
  int32_t QF_V3CALL countClasses() override { return 3; }
  tresult QF_V3CALL getClassInfo(int32_t index, PClassInfo* info) override {
    if (index < 0 || index > 2) return kInvalidArgument;
    std::memset(info, 0, sizeof *info);
    std::memcpy(info->cid, kClasses[index].cid->bytes, 16);
    info->cardinality = 0x7FFFFFFF;
    std::strcpy(info->category, kClasses[index].category);
    std::strcpy(info->name, kClasses[index].name);
    return kResultOk;
  }
  tresult QF_V3CALL getClassInfo2(int32_t index, PClassInfo2* info) override {
    if (index < 0 || index > 2) return kInvalidArgument;
    std::memset(info, 0, sizeof *info);
    std::memcpy(info->cid, kClasses[index].cid->bytes, 16);
    info->cardinality = 0x7FFFFFFF;
    std::strcpy(info->category, kClasses[index].category);
    std::strcpy(info->name, kClasses[index].name);
    // Beyond the plain class info this adds the subcategories, vendor and version. The copies
    // don't check lengths, so a text put in the table must fit its field with its terminator.
    std::strcpy(info->subCategories, kClasses[index].subCategories);
    std::strcpy(info->vendor, "Quillfold Tests");
    std::strcpy(info->version, "1.0.0");
    return kResultOk;
  }
  tresult QF_V3CALL createInstance(const TUID cid, const TUID iid, void** obj) override {
    FaultIfAsked("createInstance");
    *obj = nullptr;
    FUnknown* made = nullptr;
    // The cast picks one base, because the class has several FUnknown bases and a direct
    // conversion would be ambiguous.
    if (SameTuid(cid, kGainCid)) made = static_cast<IComponent*>(new TGainComponent());
    else if (SameTuid(cid, kGainControllerCid)) made = static_cast<IEditController*>(new TGainController());
    else if (SameTuid(cid, kFaultCid)) made = static_cast<IComponent*>(new TFaultComponent());
    else return kNoInterface;
    // The new object starts with one reference and a successful look-up adds the host's. The
    // release then leaves exactly that one; after a failed look-up it deletes the object, and the
    // result stays null.
    const tresult r = made->queryInterface(iid, obj);
    made->release();
    return r;
  }
};

TFactory factory;

}  // namespace

extern "C" __declspec(dllexport) bool InitDll() {
  // Counted before the fault, so a call that faults still shows in the count.
  CountInEnvironment("QF_VST3_TEST_INITDLL");
  FaultIfAsked("InitDll");
  return true;
}

extern "C" __declspec(dllexport) bool ExitDll() {
  CountInEnvironment("QF_VST3_TEST_EXITDLL");
  return true;
}

extern "C" __declspec(dllexport) IPluginFactory* GetPluginFactory() {
  FaultIfAsked("GetPluginFactory");
  // No reference is added, since the factory's count is fixed, and each call gives the same
  // object.
  return &factory;
}
