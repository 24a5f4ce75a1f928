#pragma once
// One class of a VST 3 module seen as a VST 2 plug-in: an AEffect whose dispatcher, process
// and parameter calls go to a TVst3Instance, and whose edits in the plug-in's own view come
// back to the host callback as a VST 2 plug-in's automation does. The slot, the generic panel,
// the editor, groups and presets then work on it unchanged. Modules are shared by path while
// an effect of theirs is open. Windows only.

#ifdef _WIN32

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "vst/DVst3Instance.h"
#include "vst/DVst3Module.h"
#include "vst/VstAbi.h"

namespace qf {

class TVst3Effect {
 public:
  // Opens the module (or takes the one already open at that path) and the class in it, set
  // up at the process's sample rate. Raises "This is not a valid Vst Plugin!" when the module
  // or the class is not there, "Loading failed!" when the plug-in refuses or faults. A fault
  // in its initialize, or in its view's opening, is raised again from effOpen or effEditOpen,
  // where a VST 2 plug-in would have faulted, for the caller's guard to meet.
  static std::unique_ptr<TVst3Effect> Open(const std::string& modulePath, const vst3::TTuid& cid,
                                           vst::audioMasterCallback host);
  ~TVst3Effect();
  TVst3Effect(const TVst3Effect&) = delete;
  TVst3Effect& operator=(const TVst3Effect&) = delete;

  vst::AEffect* Effect() { return &box_.effect; }
  TVst3Instance& Instance() { return *instance_; }
  // The fault a guard caught in the plug-in's last failing call ("" if none).
  const std::string& LastFault() const { return instance_->LastFault(); }

  // The chunk a group keeps of both states: "Q3St", the component state's length and the
  // controller state's (32-bit little-endian), then the two states.
  static std::vector<uint8_t> StateChunk(const std::vector<uint8_t>& component,
                                         const std::vector<uint8_t>& controller);
  static bool ReadStateChunk(const uint8_t* data, size_t size, std::vector<uint8_t>& component,
                             std::vector<uint8_t>& controller);
  // The VST 2 unique id that stands for a class: the four 32-bit words of its id (as its
  // text writes them) exclusive-ored.
  static int32_t UniqueIdOf(const vst3::TTuid& cid);

 private:
  TVst3Effect() = default;
  struct TBox {
    vst::AEffect effect;  // first: the plug-in's AEffect pointer is the box's
    TVst3Effect* owner;
  };
  static TVst3Effect* Of(vst::AEffect* e) { return reinterpret_cast<TBox*>(e)->owner; }
  static vst::VstIntPtr QF_VSTCALL Dispatcher(vst::AEffect* e, vst::VstInt32 opcode,
                                              vst::VstInt32 index, vst::VstIntPtr value,
                                              void* ptr, float opt);
  static void QF_VSTCALL ProcessReplacing(vst::AEffect* e, float** in, float** out,
                                          vst::VstInt32 frames);
  static void QF_VSTCALL ProcessAccumulating(vst::AEffect* e, float** in, float** out,
                                             vst::VstInt32 frames);
  static void QF_VSTCALL SetParameter(vst::AEffect* e, vst::VstInt32 index, float value);
  static float QF_VSTCALL GetParameter(vst::AEffect* e, vst::VstInt32 index);

  void Build(vst::audioMasterCallback host);
  // fault: set to the code of a plug-in's fault that the call is to end with.
  vst::VstIntPtr Dispatch(int32_t opcode, int32_t index, vst::VstIntPtr value, void* ptr,
                          float opt, uint32_t& fault);
  void Process(float** in, float** out, int32_t frames);
  // Processing stopped and started again, with the set-up at the given rate.
  void Run(bool on);
  int32_t IndexOf(vst3::ParamID id) const;
  int32_t CurrentProgram();
  void TakeQueuedBeforeStart();
  vst::VstIntPtr HostCall(int32_t opcode, int32_t index, vst::VstIntPtr value, float opt);

  std::shared_ptr<TVst3Module> module_;  // before the instance: it outlives it
  std::unique_ptr<TVst3Instance> instance_;
  int classIndex_ = 0;
  TBox box_{};
  vst::audioMasterCallback host_ = nullptr;
  std::vector<vst3::ParamID> ids_;  // the VST 2 index of each visible, writable parameter
  std::vector<std::string> programs_;
  int32_t program_ = 0;
  double rate_ = 0;
  double runningRate_ = 0;
  bool running_ = false;
  bool hasView_ = false;
  vst3::ViewRect madeSize_{};  // what a new view says it is
  vst::ERect rect_{};
  std::vector<uint8_t> chunk_;  // what effGetChunk last lent
  std::vector<float> accumulate_;
};

}  // namespace qf

#endif  // _WIN32
