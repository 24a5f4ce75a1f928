/*
 * Hosts one VST 3 plug-in from creation to release and carries parameters, notes, audio, programs
 * and state between the caller and its interfaces. Open builds in a fixed order (component,
 * processor, controller, buses, processing), and Close takes it down roughly in reverse; a failed
 * set-up step ends in Fail, which closes before it raises. Parameter edits from the caller and
 * from the plug-in's view meet in QueueForProcessor, which fills pending_ for the next Process and
 * given_ for reading values back. Both lists are changed under pendingLock_, which is let go
 * before the plug-in or a callback is called, since either may come back into a method that takes
 * it.
 */
#include "vst/DVst3Instance.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace qf {

using namespace vst3;

namespace {

// The arrangement is a bit mask with one bit per speaker, so the channel count is the number of
// bits set: binary 11 gives 2, and 0 gives a bus of no channels.
int32_t ChannelsOf(SpeakerArrangement arrangement) {
  return static_cast<int32_t>(std::popcount(arrangement));
}

}  // namespace

TVst3Instance::TVst3Instance(TVst3Module& module) : module_(module) {
  // The edit is queued before OnEdit is told, so a listener is not ahead of what the processor
  // will be sent.
  handler_->OnPerformEdit = [this](ParamID id, ParamValue value) {
    QueueForProcessor(id, value);
    if (OnEdit) OnEdit(id, value);
  };
  handler_->OnRestart = [this](int32_t flags) {
    // Once the plug-in says its values changed, the remembered ones are out of date and
    // ParamNormalized must ask the controller again. The values in pending_ stay, as the processor
    // still has to get them. The lock ends with this block: std::mutex is not recursive, and an
    // OnRestart that reads a parameter would otherwise lock it twice.
    if (flags & kParamValuesChanged) {
      std::lock_guard<std::mutex> hold(pendingLock_);
      given_.clear();
    }
    if (OnRestart) OnRestart(flags);
  };
  frame_->OnResize = [this](IPlugView* view, const ViewRect& size) {
    // A request is refused when it comes from a view other than the open one, when no host
    // callback is set, or when the host declines the size. The host gets width and height, not the
    // rectangle.
    if (view != view_ || !OnViewResize ||
        !OnViewResize(size.right - size.left, size.bottom - size.top))
      return false;
    // onSize takes a pointer it may write through, so it gets a copy; what that copy holds
    // afterwards is kept as the view's size.
    ViewRect given = size;
    // Called from inside the view's own call: the guard around that one covers this too.
    if (view_->onSize(&given) != kResultOk) return false;
    viewSize_ = given;
    return true;
  };
}

TVst3Instance::~TVst3Instance() { Close(); }

void TVst3Instance::Fail(const char* text) {
  // The fault that failed the call is the one to tell, not one of closing after it.
  const std::string first = fault_;
  // Close makes guarded calls of its own, and a fault in one of them would overwrite fault_.
  Close();
  if (!first.empty()) fault_ = first;
  throw EVstError(text);
}

void* TVst3Instance::Create(const TTuid& cid, const TTuid& iid) {
  // Turns the module's exception into a null result with the fault text kept, so the callers can
  // go through Fail and release what they have already made.
  try {
    return module_.CreateInstance(cid, iid);
  } catch (const EVstError&) {
    fault_ = module_.LastFault();
    return nullptr;
  }
}

void TVst3Instance::Open(int classIndex, double sampleRate, int32_t maxBlock) {
  // Whatever was open is closed first, so even a call with a bad index leaves the instance closed.
  // The check below throws directly because there is nothing left for Fail to close.
  Close();
  if (!module_.IsOpen() || classIndex < 0 ||
      classIndex >= static_cast<int>(module_.Classes().size()))
    throw EVstError("Loading failed!");
  info_ = module_.Classes()[classIndex];
  maxBlock_ = maxBlock;
  // Only here is the mark of a faulted process call taken back: after such a fault the instance
  // must be opened again before it can process.
  faulted_ = false;
  fault_.clear();
  openFaultCode_ = 0;

  component_ = static_cast<IComponent*>(Create(info_.cid, kIidComponent));
  if (!component_) Fail("Loading failed!");
  tresult r = kResultFalse;
  // A VST 2 host goes on past a fault in its plug-in's open call, and so does this: the fault
  // is kept for the caller to meet in that call (OpenFaultCode).
  if (!Guarded("Vst3 component initialize", [&] { r = component_->initialize(host_.get()); })) {
    // With r set to success the refusal branch below is passed over, so a component that faulted
    // in initialize is used, and later terminated, like one that succeeded.
    openFaultCode_ = LastFaultCode();
    r = kResultOk;
  }
  if (r != kResultOk) {
    // Not initialised: released without terminate.
    IComponent* c = component_;
    // Cleared before the release so that Close, called by Fail, does not terminate and release the
    // component a second time.
    component_ = nullptr;
    Guarded("Vst3 component release", [&] { c->release(); });
    Fail("Loading failed!");
  }
  void* processor = nullptr;
  Must("Vst3 audio processor", [&] {
    component_->queryInterface(kIidAudioProcessor.bytes, &processor);
  });
  processor_ = static_cast<IAudioProcessor*>(processor);
  if (!processor_) Fail("Loading failed!");

  // The order matters: bus arrangements and the processing set-up are agreed while the component
  // is still inactive, so both come before setActive.
  ConnectController();
  ArrangeBuses();

  ProcessSetup setup{kOffline, kSample32, maxBlock_, sampleRate};
  // r stays false when 32-bit samples are not supported, so one test below covers both that and a
  // refused set-up.
  r = kResultFalse;
  Must("Vst3 setupProcessing", [&] {
    if (processor_->canProcessSampleSize(kSample32) == kResultOk) r = processor_->setupProcessing(&setup);
  });
  if (r != kResultOk) Fail("Loading failed!");
  Must("Vst3 setActive", [&] { r = component_->setActive(1); });
  if (r != kResultOk) Fail("Loading failed!");
  // active_ and processing_ are set only after their calls went through, so Close undoes just the
  // steps that were reached.
  active_ = true;
  // Plug-ins that process without it answer "not implemented"; that is no failure.
  Must("Vst3 setProcessing", [&] { processor_->setProcessing(1); });
  processing_ = true;

  // A fresh context puts the time back to zero for each Open. The state flags tell the plug-in
  // which of the optional fields, here tempo, time signature and continuous time, hold real
  // values.
  context_ = ProcessContext{};
  context_.sampleRate = sampleRate;
  context_.tempo = 120;
  context_.timeSigNumerator = 4;
  context_.timeSigDenominator = 4;
  context_.state = kCtxTempoValid | kCtxTimeSigValid | kCtxContTimeValid;
  ReadParameters();
}

// Finds the controller in one of two ways: the component answers for the interface itself, or it
// names a class that is created, initialised, connected and given the component's state. A
// component that offers neither leaves controller_ null, which the parameter methods have to allow
// for.
void TVst3Instance::ConnectController() {
  void* own = nullptr;
  Must("Vst3 edit controller", [&] { component_->queryInterface(kIidEditController.bytes, &own); });
  if (own) {
    // The query handed out a reference of its own, so Close releases controller_ apart from
    // component_ even though both are the same plug-in object.
    controller_ = static_cast<IEditController*>(own);
    separateController_ = false;
  } else {
    TUID cid{};
    tresult r = kResultFalse;
    Must("Vst3 getControllerClassId", [&] { r = component_->getControllerClassId(cid); });
    if (r != kResultOk) return;  // a component without a controller: no parameters to show
    TTuid controllerCid;
    std::memcpy(controllerCid.bytes, cid, 16);
    controller_ = static_cast<IEditController*>(Create(controllerCid, kIidEditController));
    if (!controller_) Fail("Loading failed!");
    // Set before initialize, while controllerInitialised_ follows only on success: a controller
    // that refuses is then released by Close without being terminated.
    separateController_ = true;
    Must("Vst3 controller initialize", [&] { r = controller_->initialize(host_.get()); });
    if (r != kResultOk) Fail("Loading failed!");
    controllerInitialised_ = true;
    void* a = nullptr;
    void* b = nullptr;
    // Connection points are optional. The two sides are joined only when both have one, yet a
    // single one found is still held and released by Close.
    Must("Vst3 connection points", [&] {
      component_->queryInterface(kIidConnectionPoint.bytes, &a);
      controller_->queryInterface(kIidConnectionPoint.bytes, &b);
    });
    componentPoint_ = static_cast<IConnectionPoint*>(a);
    controllerPoint_ = static_cast<IConnectionPoint*>(b);
    if (componentPoint_ && controllerPoint_) {
      Must("Vst3 connect", [&] {
        componentPoint_->connect(controllerPoint_);
        controllerPoint_->connect(componentPoint_);
      });
    }
    // The controller learns the component's state, as after every load of it.
    TVst3Ref<TVst3MemoryStream> state;
    // getState leaves the stream at its end, so it is rewound before the controller reads it. A
    // component that gives no state is accepted, and the controller then keeps its own defaults.
    Must("Vst3 component getState", [&] {
      if (component_->getState(state.get()) == kResultOk) {
        state->Rewind();
        controller_->setComponentState(state.get());
      }
    });
  }
  Must("Vst3 setComponentHandler", [&] { controller_->setComponentHandler(handler_.get()); });
}

// Proposes channel layouts, then reads back what the plug-in holds and sizes the bus lists from
// that. Process relies on these lists to split the caller's flat channel arrays.
void TVst3Instance::ArrangeBuses() {
  int32_t counts[2] = {0, 0};
  Must("Vst3 bus count", [&] {
    counts[kInput] = component_->getBusCount(kAudio, kInput);
    counts[kOutput] = component_->getBusCount(kAudio, kOutput);
    eventInputBuses_ = component_->getBusCount(kEvent, kInput);
  });
  // A negative count would become a huge size in the vectors below.
  for (int32_t& c : counts) c = std::max(c, 0);
  // Stereo on every bus first, then mono; what the plug-in then holds is what it processes.
  tresult r = kResultFalse;
  // A refusal of both proposals is no failure: the plug-in keeps its own layout, which the loop
  // below reads.
  for (SpeakerArrangement proposal : {kArrStereo, kArrMono}) {
    std::vector<SpeakerArrangement> ins(counts[kInput], proposal), outs(counts[kOutput], proposal);
    Must("Vst3 setBusArrangements", [&] {
      r = processor_->setBusArrangements(ins.data(), counts[kInput], outs.data(), counts[kOutput]);
    });
    if (r == kResultOk) break;
  }
  for (int dir : {kInput, kOutput}) {
    std::vector<int32_t>& channels = dir == kInput ? inputChannels_ : outputChannels_;
    channels.assign(counts[dir], 0);
    busList_[dir].assign(counts[dir], TVst3Bus{});
    for (int32_t i = 0; i < counts[dir]; ++i) {
      SpeakerArrangement arrangement = 0;
      BusInfo bus{};
      bool described = false;
      // When the plug-in does not tell the arrangement, the bus description stands in: one channel
      // means mono, any other count stereo. A bus with no description either gets no channels.
      Must("Vst3 bus arrangement", [&] {
        described = component_->getBusInfo(kAudio, dir, i, &bus) == kResultOk;
        if (processor_->getBusArrangement(dir, i, &arrangement) != kResultOk)
          arrangement = !described ? 0 : bus.channelCount == 1 ? kArrMono : kArrStereo;
        // Aux buses are activated as well, because Process hands over buffers for each audio bus
        // listed here.
        component_->activateBus(kAudio, dir, i, 1);
      });
      channels[i] = ChannelsOf(arrangement);
      busList_[dir][i].channels = channels[i];
      if (described) {
        busList_[dir][i].name = Vst3Text(bus.name, 128);
        busList_[dir][i].main = bus.busType == kMain;
      }
    }
  }
  // One event bus is enough, since AddMidiEvent puts its notes on bus 0.
  if (eventInputBuses_ > 0)
    Must("Vst3 activate event bus", [&] { component_->activateBus(kEvent, kInput, 0, 1); });
  // The totals are the lengths of the flat arrays Process expects: input buses of 2 and 1 channels
  // make numInputs_ 3.
  numInputs_ = numOutputs_ = 0;
  for (int32_t c : inputChannels_) numInputs_ += c;
  for (int32_t c : outputChannels_) numOutputs_ += c;
  // Sized once here, so that Process only fills in the entries and need not allocate them for each
  // block.
  inputBuses_.assign(inputChannels_.size(), AudioBusBuffers{});
  outputBuses_.assign(outputChannels_.size(), AudioBusBuffers{});
}

// Rebuilds the list from the controller; without a controller it stays empty. The calls go through
// Must, so a fault closes the whole instance and raises, also when it comes by way of
// RefreshParameters.
void TVst3Instance::ReadParameters() {
  params_.clear();
  if (!controller_) return;
  int32_t count = 0;
  Must("Vst3 getParameterCount", [&] { count = controller_->getParameterCount(); });
  for (int32_t i = 0; i < count; ++i) {
    ParameterInfo p{};
    tresult r = kResultFalse;
    Must("Vst3 getParameterInfo", [&] { r = controller_->getParameterInfo(i, &p); });
    // A parameter that cannot be described is left out, so an index into params_ may differ from
    // the plug-in's own index. Use the id to name a parameter to the plug-in.
    if (r != kResultOk) continue;
    TVst3ParamInfo info;
    info.id = p.id;
    info.title = Vst3Text(p.title, 128);
    info.shortTitle = Vst3Text(p.shortTitle, 128);
    info.units = Vst3Text(p.units, 128);
    info.stepCount = p.stepCount;
    info.defaultNormalized = p.defaultNormalizedValue;
    info.unitId = p.unitId;
    info.flags = p.flags;
    params_.push_back(std::move(info));
  }
}

void TVst3Instance::RefreshParameters() {
  if (IsOpen()) ReadParameters();
}

// ---- the view

bool TVst3Instance::OpenView(void* parent) {
  viewFaultCode_ = 0;
  // Only one view is open at a time; a second call answers false and leaves the first as it is.
  if (view_ || !controller_ || !parent) return false;
  IPlugView* view = nullptr;
  if (!Guarded("Vst3 createView", [&] { view = controller_->createView("editor"); })) {
    viewFaultCode_ = LastFaultCode();
    return false;
  }
  if (!view) return false;
  bool attached = false;
  // Set before attached, because the view may ask for a resize from within that call and the
  // frame's callback accepts only the view stored here.
  view_ = view;
  const bool clean = Guarded("Vst3 view attached", [&] {
    // Leaves attached false without a fault, so an unsupported platform ends below as a plain
    // refusal with a fault code of 0.
    if (view->isPlatformTypeSupported(kPlatformTypeHWND) != kResultOk) return;
    view->setFrame(frame_.get());
    if (view->getSize(&viewSize_) != kResultOk) viewSize_ = ViewRect{};
    attached = view->attached(parent, kPlatformTypeHWND) == kResultOk;
  });
  if (!clean || !attached) {
    // Read before the release below makes another guarded call into the plug-in.
    if (!clean) viewFaultCode_ = LastFaultCode();
    // A view that faulted is not asked to detach; it is only let go.
    if (clean) Guarded("Vst3 view setFrame", [&] { view->setFrame(nullptr); });
    Guarded("Vst3 view release", [&] { view->release(); });
    view_ = nullptr;
    return false;
  }
  return true;
}

void TVst3Instance::CloseView() {
  if (!view_) return;
  IPlugView* view = view_;
  // The view is detached before it loses its frame. The release has a guard of its own, so it is
  // still tried when removed faults.
  Guarded("Vst3 view removed", [&] {
    view->removed();
    view->setFrame(nullptr);
  });
  Guarded("Vst3 view release", [&] { view->release(); });
  view_ = nullptr;
  viewSize_ = ViewRect{};
}

// Each stage has its own guard, so a fault in one does not keep the later ones from running. It
// works on a half-opened instance too, going by which pointers and flags are set.
void TVst3Instance::Close() {
  // The view was made by the controller and must be gone before the controller is released.
  CloseView();
  if (!component_ && !controller_) return;
  if (processing_ && processor_) Guarded("Vst3 setProcessing", [&] { processor_->setProcessing(0); });
  processing_ = false;
  if (active_) Guarded("Vst3 setActive", [&] { component_->setActive(0); });
  active_ = false;
  if (componentPoint_ && controllerPoint_) {
    Guarded("Vst3 disconnect", [&] {
      componentPoint_->disconnect(controllerPoint_);
      controllerPoint_->disconnect(componentPoint_);
    });
  }
  for (IConnectionPoint** p : {&componentPoint_, &controllerPoint_}) {
    if (*p) Guarded("Vst3 connection point release", [&] { (*p)->release(); });
    *p = nullptr;
  }
  if (controller_) {
    Guarded("Vst3 controller release", [&] {
      controller_->setComponentHandler(nullptr);
      // A controller that is the component itself is not terminated here; the component's own
      // terminate further down does that, once.
      if (separateController_ && controllerInitialised_) controller_->terminate();
      controller_->release();
    });
  }
  controller_ = nullptr;
  controllerInitialised_ = separateController_ = false;
  if (processor_) Guarded("Vst3 processor release", [&] { processor_->release(); });
  processor_ = nullptr;
  if (component_) {
    Guarded("Vst3 component terminate", [&] {
      component_->terminate();
      component_->release();
    });
  }
  component_ = nullptr;
  params_.clear();
  {
    // An editor thread may still be queuing an edit, so the lists are emptied under their lock.
    std::lock_guard<std::mutex> hold(pendingLock_);
    pending_.clear();
    given_.clear();
  }
  events_->Clear();
  changes_->Clear();
  inputChannels_.clear();
  outputChannels_.clear();
  busList_[0].clear();
  busList_[1].clear();
  numInputs_ = numOutputs_ = 0;
}

uint32_t TVst3Instance::TailSamples() {
  uint32_t tail = 0;
  // Without a processor, or after a fault in the call, the answer is 0.
  if (processor_) Guarded("Vst3 getTailSamples", [&] { tail = processor_->getTailSamples(); });
  return tail;
}

uint32_t TVst3Instance::LatencySamples() {
  uint32_t latency = 0;
  if (processor_)
    Guarded("Vst3 getLatencySamples", [&] { latency = processor_->getLatencySamples(); });
  return latency;
}

// ---- processing

void TVst3Instance::AddMidiEvent(const uint8_t* bytes, int32_t frameOffset) {
  const uint8_t status = bytes[0] & 0xF0;
  // By MIDI convention a note on with velocity 0 is a note off. The bytes 93 3C 64 (hex) give a
  // note on for channel 3, pitch 60, velocity 100/127, about 0.79; 93 3C 00 gives a note off with
  // velocity 0.
  const bool on = status == 0x90 && bytes[2] != 0;
  if (!on && status != 0x80 && status != 0x90) return;
  Event e{};
  e.busIndex = 0;
  e.sampleOffset = frameOffset;
  e.flags = kEventIsLive;
  if (on) {
    e.type = kNoteOnEvent;
    e.noteOn.channel = bytes[0] & 0x0F;
    e.noteOn.pitch = bytes[1] & 0x7F;
    e.noteOn.velocity = static_cast<float>(bytes[2] & 0x7F) / 127.0f;
    // An id of -1 means the note has none, so the plug-in matches on and off by channel and pitch.
    e.noteOn.noteId = -1;
  } else {
    e.type = kNoteOffEvent;
    e.noteOff.channel = bytes[0] & 0x0F;
    e.noteOff.pitch = bytes[1] & 0x7F;
    e.noteOff.velocity = status == 0x80 ? static_cast<float>(bytes[2] & 0x7F) / 127.0f : 0.0f;
    e.noteOff.noteId = -1;
  }
  // The event waits in the list until the next Process, which empties it after the block.
  events_->addEvent(&e);
}

void TVst3Instance::Process(float** inputs, float** outputs, int32_t frames) {
  // A block of 0 frames is allowed; one above the size given to setupProcessing is not, as the
  // plug-in prepared for no more than that.
  if (!processor_ || faulted_ || frames < 0 || frames > maxBlock_) throw EVstError("Processing failed!");
  changes_->Clear();
  {
    // Moves the queued values into the block's change list, each as one point at frame 0, so they
    // hold from the block's start. The lock is dropped before process runs, since an edit arriving
    // through the handler needs it too.
    std::lock_guard<std::mutex> hold(pendingLock_);
    for (const auto& [id, value] : pending_) {
      int32_t index = 0;
      IParamValueQueue* queue = changes_->addParameterData(id, &index);
      queue->addPoint(0, value, &index);
    }
    pending_.clear();
    // The processor is about to take these values, so from here on ParamNormalized asks the
    // controller.
    given_.clear();
  }
  // Each bus gets a pointer into the caller's flat array where its channels begin. With buses of 2
  // and 1 channels, the first starts at inputs[0] and the second at inputs[2].
  float** in = inputs;
  for (size_t b = 0; b < inputBuses_.size(); ++b) {
    inputBuses_[b].numChannels = inputChannels_[b];
    inputBuses_[b].silenceFlags = 0;
    inputBuses_[b].channelBuffers32 = in;
    in += inputChannels_[b];
  }
  float** out = outputs;
  for (size_t b = 0; b < outputBuses_.size(); ++b) {
    outputBuses_[b].numChannels = outputChannels_[b];
    outputBuses_[b].silenceFlags = 0;
    outputBuses_[b].channelBuffers32 = out;
    out += outputChannels_[b];
  }
  ProcessData data{};
  data.processMode = kOffline;
  data.symbolicSampleSize = kSample32;
  data.numSamples = frames;
  data.numInputs = static_cast<int32_t>(inputBuses_.size());
  data.numOutputs = static_cast<int32_t>(outputBuses_.size());
  data.inputs = inputBuses_.empty() ? nullptr : inputBuses_.data();
  data.outputs = outputBuses_.empty() ? nullptr : outputBuses_.data();
  data.inputParameterChanges = changes_.get();
  outputChanges_->Clear();
  data.outputParameterChanges = outputChanges_.get();
  // A plug-in without an event input gets no list; notes added for it are dropped with the
  // clearing below.
  data.inputEvents = eventInputBuses_ > 0 ? events_.get() : nullptr;
  data.processContext = &context_;
  tresult r = kResultFalse;
  const bool clean = Guarded("Vst3 process", [&] { r = processor_->process(&data); });
  // Done before the fault check, so notes and changes are not left over whether the call succeeded
  // or not.
  events_->Clear();
  changes_->Clear();
  // Moves the clock on for the next block: starting from 0, two blocks of 512 frames bring it to
  // 1024.
  context_.projectTimeSamples += frames;
  context_.continousTimeSamples += frames;
  if (!clean) {
    faulted_ = true;
    throw EVstError("Processing failed!");
  }
  (void)r;  // a plug-in that answers false has still written its outputs or left them as given
}

// ---- parameters

int32_t TVst3Instance::FindParameter(ParamID id) const {
  // Takes no lock, and must not: QueueForProcessor calls it while holding pendingLock_.
  for (size_t i = 0; i < params_.size(); ++i)
    if (params_[i].id == id) return static_cast<int32_t>(i);
  return -1;
}

std::string TVst3Instance::ParamDisplay(ParamID id, double normalized) {
  if (!controller_) return std::string();
  String128 text{};
  tresult r = kResultFalse;
  Guarded("Vst3 getParamStringByValue",
               [&] { r = controller_->getParamStringByValue(id, normalized, text); });
  // Ends the text even if the plug-in filled the whole buffer without a terminator.
  text[127] = 0;
  return r == kResultOk ? Vst3Text(text, 128) : std::string();
}

double TVst3Instance::NormalizedToPlain(ParamID id, double normalized) {
  // The input is also the fallback: without a controller, or when the call faults, the value comes
  // back unconverted. PlainToNormalized does the same.
  double plain = normalized;
  if (controller_)
    Guarded("Vst3 normalizedParamToPlain",
                 [&] { plain = controller_->normalizedParamToPlain(id, normalized); });
  return plain;
}

double TVst3Instance::PlainToNormalized(ParamID id, double plain) {
  double normalized = plain;
  if (controller_)
    Guarded("Vst3 plainParamToNormalized",
                 [&] { normalized = controller_->plainParamToNormalized(id, plain); });
  return normalized;
}

double TVst3Instance::ParamNormalized(ParamID id) {
  {
    // A value set since the last block wins over the controller's answer: after SetParameter(7,
    // 0.25), id 7 reads 0.25 until the next Process, unless given_ is cleared earlier. The lock is
    // released before the controller is called.
    std::lock_guard<std::mutex> hold(pendingLock_);
    for (const auto& [given, value] : given_)
      if (given == id) return value;
  }
  double value = 0;
  if (controller_) Guarded("Vst3 getParamNormalized", [&] { value = controller_->getParamNormalized(id); });
  return value;
}

void TVst3Instance::SetParameter(ParamID id, double normalized) {
  if (controller_)
    Guarded("Vst3 setParamNormalized", [&] { controller_->setParamNormalized(id, normalized); });
  // Queued even if the controller faulted on the value, so the processor still receives it.
  QueueForProcessor(id, normalized);
}

void TVst3Instance::QueueForProcessor(ParamID id, double normalized) {
  std::lock_guard<std::mutex> hold(pendingLock_);
  // A program brings values of its own, which the controller tells.
  const int32_t index = FindParameter(id);
  if (index >= 0 && params_[index].ProgramChange()) {
    // The remembered values of other parameters go as well, since the new program may replace
    // them. The program parameter itself is not remembered, but is still queued below.
    given_.clear();
  } else if (auto at = std::find_if(given_.begin(), given_.end(),
                                    [&](const auto& g) { return g.first == id; });
             at != given_.end()) {
    at->second = normalized;
  } else {
    given_.emplace_back(id, normalized);
  }
  // Keeps one entry per id, with the last value in the place of the first. Setting 5 to 0.2, 8 to
  // 0.5 and then 5 to 0.9 leaves 5 at 0.9 followed by 8 at 0.5.
  for (auto& p : pending_)
    if (p.first == id) {
      p.second = normalized;
      return;
    }
  pending_.emplace_back(id, normalized);
}

// ---- programs

int32_t TVst3Instance::ProgramParameter() const {
  // The first parameter flagged for program changes is used, even if other units have their own.
  for (size_t i = 0; i < params_.size(); ++i)
    if (params_[i].ProgramChange()) return static_cast<int32_t>(i);
  return -1;
}

// Asks the unit interface for a program list first and falls back to the parameter's own steps
// when that yields no names. A program parameter in params_ implies a controller, so controller_
// is not tested here.
std::vector<std::string> TVst3Instance::ProgramNames() {
  std::vector<std::string> names;
  const int32_t p = ProgramParameter();
  if (p < 0) return names;
  const TVst3ParamInfo info = params_[p];
  void* units = nullptr;
  Guarded("Vst3 unit info", [&] { controller_->queryInterface(kIidUnitInfo.bytes, &units); });
  if (auto* unitInfo = static_cast<IUnitInfo*>(units)) {
    Guarded("Vst3 program list", [&] {
      int32_t listId = -1, count = 0;
      // Looks for the unit the parameter belongs to, to learn which list is its own; a negative id
      // means none was found.
      for (int32_t u = 0, n = unitInfo->getUnitCount(); u < n && listId < 0; ++u) {
        UnitInfo unit{};
        if (unitInfo->getUnitInfo(u, &unit) == kResultOk && unit.id == info.unitId)
          listId = unit.programListId;
      }
      for (int32_t l = 0, n = unitInfo->getProgramListCount(); l < n; ++l) {
        ProgramListInfo list{};
        // With no list known for the unit, the first one that can be read is taken.
        if (unitInfo->getProgramListInfo(l, &list) == kResultOk && (listId < 0 || list.id == listId)) {
          listId = list.id;
          count = list.programCount;
          break;
        }
      }
      for (int32_t i = 0; i < count; ++i) {
        String128 name{};
        unitInfo->getProgramName(listId, i, name);
        name[127] = 0;
        names.push_back(Vst3Text(name, 128));
      }
      unitInfo->release();
    });
    if (!names.empty()) return names;
  }
  // A step count of n means n + 1 programs spread evenly over 0 to 1: 4 steps give the values 0,
  // 0.25, 0.5, 0.75 and 1. With no steps there is one program, at 0.
  const int32_t steps = std::max(info.stepCount, 0);
  for (int32_t i = 0; i <= steps; ++i)
    names.push_back(ParamDisplay(info.id, steps ? double(i) / steps : 0.0));
  return names;
}

bool TVst3Instance::SelectProgram(int32_t program) {
  const int32_t p = ProgramParameter();
  if (p < 0 || program < 0) return false;
  const int32_t steps = std::max(params_[p].stepCount, 0);
  // The limit is the parameter's step count, not the number of names in a list. Program 2 of a
  // parameter with 4 steps is set as 0.5.
  if (program > steps) return false;
  SetParameter(params_[p].id, steps ? double(program) / steps : 0.0);
  return true;
}

// ---- state

std::vector<uint8_t> TVst3Instance::ComponentState(bool* whole) {
  TVst3Ref<TVst3MemoryStream> stream;
  tresult r = kResultFalse;
  if (!component_ || !Guarded("Vst3 component getState", [&] { r = component_->getState(stream.get()); }) ||
      r != kResultOk)
    throw EVstError("Reading the plug-in's state failed!");
  if (whole) *whole = true;
  const auto queued = QueuedParameters();
  // With nothing queued the state is already complete. A plug-in that faulted in processing is not
  // run again through a second instance.
  if (queued.empty() || faulted_) return stream->Bytes();
  // Values set since the last block have not reached the processor, so its state misses them.
  // Some plug-ins drop the changes of a block of no frames, and a block of one here would
  // change what this one gives next (values it smooths): a second instance, given this state
  // and the values with one frame of silence, tells what the state holds once they arrive.
  try {
    // Open takes an index, so the class is looked up by its id. If it is not found, index equals
    // the list's size, Open raises, and the handler below returns the plain state.
    const auto& classes = module_.Classes();
    int index = 0;
    while (index < static_cast<int>(classes.size()) &&
           std::memcmp(&classes[index].cid, &info_.cid, sizeof info_.cid) != 0)
      ++index;
    TVst3Instance scratch(module_);
    scratch.Open(index, context_.sampleRate, maxBlock_);
    scratch.SetState(stream->Bytes(), {});
    // Must come after SetState, which empties this list.
    scratch.pending_ = queued;
    // Starts at 1 so the arrays are never empty. One set as long as the larger side serves both: 2
    // inputs and 6 outputs make 6 channels of one sample each.
    size_t channels = 1;
    for (const std::vector<int32_t>* list : {&scratch.inputChannels_, &scratch.outputChannels_}) {
      size_t n = 0;
      for (int32_t c : *list) n += size_t(c);
      channels = std::max(channels, n);
    }
    std::vector<float> silence(channels, 0.0f), sink(channels, 0.0f);
    std::vector<float*> in(channels), out(channels);
    for (size_t c = 0; c < channels; ++c) {
      in[c] = &silence[c];
      out[c] = &sink[c];
    }
    scratch.Process(in.data(), out.data(), 1);
    // Process has emptied the scratch queue, so unless the plug-in made an edit meanwhile this
    // inner call returns at once, without a further instance.
    return scratch.ComponentState();
  } catch (const EVstError&) {
    if (whole) *whole = false;
    return stream->Bytes();
  }
}

std::vector<uint8_t> TVst3Instance::ControllerState() {
  if (!controller_) return {};
  TVst3Ref<TVst3MemoryStream> stream;
  tresult r = kResultFalse;
  // Only a fault raises here; a refusal counts as having no state.
  if (!Guarded("Vst3 controller getState", [&] { r = controller_->getState(stream.get()); }))
    throw EVstError("Reading the plug-in's state failed!");
  // "Not implemented" is an empty state.
  return r == kResultOk ? stream->Bytes() : std::vector<uint8_t>();
}

void TVst3Instance::SetState(const std::vector<uint8_t>& component,
                             const std::vector<uint8_t>& controller) {
  if (!component_) throw EVstError("Setting the plug-in's state failed!");
  TVst3Ref<TVst3MemoryStream> state(component);
  tresult r = kResultFalse;
  bool clean = Guarded("Vst3 component setState", [&] { r = component_->setState(state.get()); });
  // A component that refuses or faults on its state ends the work here, so the controller is not
  // given a state its other half did not take.
  if (clean && r == kResultOk && controller_) {
    // A single component has read its state already; a separate controller learns it.
    if (separateController_) {
      // The component has read the stream to some point, and the controller must start from its
      // beginning.
      state->Rewind();
      clean = Guarded("Vst3 controller setComponentState",
                           [&] { controller_->setComponentState(state.get()); });
    }
    if (clean && !controller.empty()) {
      TVst3Ref<TVst3MemoryStream> own(controller);
      // r is overwritten, so a controller refusing its own state raises as well, although the
      // component has by then taken the new one.
      clean = Guarded("Vst3 controller setState", [&] { r = controller_->setState(own.get()); });
    }
  }
  if (!clean || r != kResultOk) throw EVstError("Setting the plug-in's state failed!");
  // What the processor would have been sent is stale now.
  std::lock_guard<std::mutex> hold(pendingLock_);
  pending_.clear();
  given_.clear();
}

}  // namespace qf
