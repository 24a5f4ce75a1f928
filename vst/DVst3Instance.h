#pragma once
// One VST 3 plug-in made from a class of a module: its component and audio processor, its
// edit controller (the component itself or a separate class, connected and given the
// component's state), set up for offline processing in 32-bit float. Parameter changes go to
// the controller at once and to the processor with the next block; notes arrive as events.
// Every call into the plug-in runs under the guard with the FPU reset; failures raise
// EVstError with a fixed English text, the details kept in LastFault(). Windows only.

#ifdef _WIN32

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "vst/DVst3Module.h"
#include "vst/DVst3Objects.h"
#include "vst/Vst3Abi.h"

namespace qf {

struct TVst3ParamInfo {
  vst3::ParamID id = 0;
  std::string title;
  std::string shortTitle;
  std::string units;
  int32_t stepCount = 0;  // 0: continuous
  double defaultNormalized = 0;
  int32_t unitId = 0;
  int32_t flags = 0;
  bool Hidden() const { return (flags & vst3::kIsHidden) != 0; }
  bool ReadOnly() const { return (flags & vst3::kIsReadOnly) != 0; }
  bool ProgramChange() const { return (flags & vst3::kIsProgramChange) != 0; }
};

// An audio bus as the instance set it up.
struct TVst3Bus {
  std::string name;
  int32_t channels = 0;  // of the arrangement the plug-in accepted
  bool main = true;      // false: an aux bus (a side chain in, a further out)
};

class TVst3Instance {
 public:
  static constexpr int32_t kMaxBlock = 4096;

  // The module must stay open while the instance lives.
  explicit TVst3Instance(TVst3Module& module);
  ~TVst3Instance();
  TVst3Instance(const TVst3Instance&) = delete;
  TVst3Instance& operator=(const TVst3Instance&) = delete;

  // Makes the class's component and controller and starts processing. Raises "Loading
  // failed!" when the plug-in refuses or faults on the way, except for a fault in the
  // component's initialize: that one is kept (OpenFaultCode) and the set-up goes on.
  void Open(int classIndex, double sampleRate, int32_t maxBlock = kMaxBlock);
  // The code of the fault the last Open went on past (0 if none).
  uint32_t OpenFaultCode() const { return openFaultCode_; }
  // Stops processing, disconnects and releases both sides. Never raises.
  void Close();
  bool IsOpen() const { return component_ != nullptr; }

  const TVst3ClassInfo& ClassInfo() const { return info_; }
  bool IsInstrument() const { return info_.IsInstrument(); }
  bool SeparateController() const { return separateController_; }
  // Channels of the active audio buses, in bus order; Process takes and gives them flat.
  int32_t NumInputs() const { return numInputs_; }
  int32_t NumOutputs() const { return numOutputs_; }
  const std::vector<TVst3Bus>& InputBuses() const { return busList_[0]; }
  const std::vector<TVst3Bus>& OutputBuses() const { return busList_[1]; }
  uint32_t TailSamples();
  uint32_t LatencySamples();

  // ---- processing
  // Notes from MIDI bytes (note on, note off; anything else is left out) at a frame of the
  // next block.
  void AddMidiEvent(const uint8_t* bytes, int32_t frameOffset);
  // One block of at most the set-up's block: NumInputs() input arrays, NumOutputs() output
  // arrays. Raises "Processing failed!" when the plug-in faults, and on every block after.
  void Process(float** inputs, float** outputs, int32_t frames);
  // A copy: an editor in a helper queues its edits on its own thread.
  std::vector<std::pair<vst3::ParamID, double>> QueuedParameters() const {
    std::lock_guard<std::mutex> hold(pendingLock_);
    return pending_;
  }
  // The processor's time: project position and tempo (state flags as the ABI numbers them).
  vst3::ProcessContext& Context() { return context_; }

  // ---- parameters (of the controller)
  int32_t ParameterCount() const { return static_cast<int32_t>(params_.size()); }
  const TVst3ParamInfo& Parameter(int32_t index) const { return params_.at(index); }
  int32_t FindParameter(vst3::ParamID id) const;  // index, or -1
  // The controller's own text for a value.
  std::string ParamDisplay(vst3::ParamID id, double normalized);
  double NormalizedToPlain(vst3::ParamID id, double normalized);
  double PlainToNormalized(vst3::ParamID id, double plain);
  double ParamNormalized(vst3::ParamID id);
  // The controller takes the value now; the processor with the next block.
  void SetParameter(vst3::ParamID id, double normalized);
  // Reads the parameter list again (after the plug-in said its titles or values changed).
  void RefreshParameters();
  // The plug-in's own edits (its editor through the component handler) reach the processor
  // with the next block as SetParameter's do; then this is told, for a panel to follow.
  std::function<void(vst3::ParamID id, double normalized)> OnEdit;
  // The plug-in asked for a restart (vst3 restart flags: values, titles, latency ...).
  std::function<void(int32_t flags)> OnRestart;

  // ---- programs: the program list the controller's unit info gives the program-change
  // parameter's unit, else one program per step of that parameter, named by its text
  int32_t ProgramParameter() const;  // index of the program-change parameter, or -1
  std::vector<std::string> ProgramNames();
  // Selects a program through the program-change parameter; false when there is none.
  bool SelectProgram(int32_t program);

  // ---- the plug-in's own view (the controller's "editor") in a window of ours
  // Attaches the view to parent (an HWND); false when the plug-in has none, refuses the
  // platform, or faults (LastFault() says where; the plug-in goes on without its view).
  bool OpenView(void* parent);
  // The code of the fault that ended the last OpenView (0 when it did not fault).
  uint32_t ViewFaultCode() const { return viewFaultCode_; }
  void CloseView();
  bool ViewOpen() const { return view_ != nullptr; }
  vst3::ViewRect ViewSize() const { return viewSize_; }  // as the view last gave or took it
  // The view asks for another size: the host sizes its window and answers true, and the view
  // is then told its new size.
  std::function<bool(int width, int height)> OnViewResize;

  // ---- state (raise "Reading the plug-in's state failed!" / "Setting the plug-in's state
  // failed!")
  // Holds the values set since the last block too; whole is false when they could not be
  // added (the state is then what the processor holds so far).
  std::vector<uint8_t> ComponentState(bool* whole = nullptr);
  std::vector<uint8_t> ControllerState();  // empty when the controller keeps none
  // The component's state, given to a separate controller too; then the controller's own.
  void SetState(const std::vector<uint8_t>& component, const std::vector<uint8_t>& controller);

  // ---- the plug-in's interfaces, for what this class does not wrap
  vst3::IComponent* Component() const { return component_; }
  vst3::IAudioProcessor* Processor() const { return processor_; }
  vst3::IEditController* Controller() const { return controller_; }
  TVst3ComponentHandler* Handler() const { return handler_.get(); }

  // The fault a guard caught in this instance's last failing call ("" if none).
  const std::string& LastFault() const { return fault_; }
  uint32_t LastFaultCode() const { return module_.LastFaultCode(); }

 private:
  // Closes what is open and raises text.
  [[noreturn]] void Fail(const char* text);
  template <class F>
  bool Guarded(const char* what, F&& f) {
    if (module_.Call(what, f)) return true;
    fault_ = module_.LastFault();
    return false;
  }
  // A call the set-up cannot go on without.
  template <class F>
  void Must(const char* what, F&& f) {
    if (!Guarded(what, f)) Fail("Loading failed!");
  }
  void* Create(const vst3::TTuid& cid, const vst3::TTuid& iid);
  void ConnectController();
  void ArrangeBuses();
  void ReadParameters();
  void QueueForProcessor(vst3::ParamID id, double normalized);

  TVst3Module& module_;
  TVst3ClassInfo info_;
  vst3::IComponent* component_ = nullptr;
  vst3::IAudioProcessor* processor_ = nullptr;
  vst3::IEditController* controller_ = nullptr;
  bool separateController_ = false;
  bool controllerInitialised_ = false;
  vst3::IConnectionPoint* componentPoint_ = nullptr;
  vst3::IConnectionPoint* controllerPoint_ = nullptr;
  bool active_ = false;
  bool processing_ = false;
  bool faulted_ = false;  // a process call faulted: the plug-in is not asked to process again
  int32_t maxBlock_ = kMaxBlock;

  TVst3Ref<TVst3HostApplication> host_;
  TVst3Ref<TVst3ComponentHandler> handler_;
  TVst3Ref<TVst3PlugFrame> frame_;
  vst3::IPlugView* view_ = nullptr;
  vst3::ViewRect viewSize_{};
  TVst3Ref<TVst3ParameterChanges> changes_;
  TVst3Ref<TVst3ParameterChanges> outputChanges_;  // what the processor reports; not read
  TVst3Ref<TVst3EventList> events_;
  std::vector<std::pair<vst3::ParamID, double>> pending_;  // for the processor's next block
  // In a helper the view edits on the editor's thread while the serving thread processes;
  // the lock keeps both lists.
  mutable std::mutex pendingLock_;
  // What was set since the last block: some controllers answer a value set only once the
  // processor has taken it.
  std::vector<std::pair<vst3::ParamID, double>> given_;

  std::vector<int32_t> inputChannels_, outputChannels_;
  std::vector<TVst3Bus> busList_[2];  // inputs, outputs
  int32_t numInputs_ = 0, numOutputs_ = 0;
  std::vector<vst3::AudioBusBuffers> inputBuses_, outputBuses_;
  int32_t eventInputBuses_ = 0;
  vst3::ProcessContext context_{};
  std::vector<TVst3ParamInfo> params_;
  std::string fault_;
  uint32_t openFaultCode_ = 0;
  uint32_t viewFaultCode_ = 0;
};

}  // namespace qf

#endif  // _WIN32
