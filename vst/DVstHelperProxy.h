#pragma once
// A VST plug-in that runs in a helper process, seen by the host as an ordinary plug-in: the
// proxy's AEffect forwards the dispatcher, process, processReplacing, setParameter and
// getParameter to the helper, and the helper's host-callback requests come back to
// TVstHost::HostCallback with the proxy's AEffect, so everything above TVstPlugIn works
// unchanged. Windows only.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/HelperSettings.h"
#include "base/PeMachine.h"
#include "wire/HelperBytes.h"
#include "wire/HelperLimits.h"
#include "wire/HelperTimer.h"
#include "vst/VstAbi.h"

namespace qf {

struct TVst3ClassInfo;

namespace helper {
struct THelperSection;
class THelperProcess;
}  // namespace helper

class TVstHelperProxy {
 public:
  // Starts the helper for the DLL's machine and has it load the DLL and call its entry
  // point. Null, with the reason in error, when the helper cannot start or answer.
  static std::unique_ptr<TVstHelperProxy> Start(const std::string& dllPath, TPeMachine machine,
                                                std::string& error);
  // The audio classes of a VST 3 module of another machine, listed by a helper of that
  // machine, the helper's answer checked before it is taken. False, with the module's fault or
  // the helper's (it faulted, hung, broke the answer's bounds) in error.
  static bool ListVst3Classes(const std::string& modulePath, TPeMachine machine,
                              std::vector<TVst3ClassInfo>& classes, std::string& error);
  ~TVstHelperProxy();  // ends the helper
  TVstHelperProxy(const TVstHelperProxy&) = delete;
  TVstHelperProxy& operator=(const TVstHelperProxy&) = delete;

  // The plug-in as the host sees it; null when its entry point gave none.
  vst::AEffect* Effect();
  bool Alive() const { return alive_; }
  // Alive, asked of the process too: a helper that ended between calls is found stopped here
  // rather than at the next call.
  bool CheckAlive();
  // The parameter values the helper mirrors after every call, read without a call.
  void MirroredParameters(std::vector<float>& values) const;
  // Why the helper is gone ("" while it runs).
  const std::string& StopReason() const { return stopReason_; }
  // What it was doing then ("effGetChunk", "process"; "" between calls), and the two together
  // as the user is told.
  const std::string& StopOperation() const { return stopOperation_; }
  std::string StopText() const;
  unsigned long HelperProcessId() const;
  // The plug-in's editor hung in the helper and was ended there; the plug-in goes on.
  bool EditorLost() const;
  // Calls made to the helper so far (each a round trip).
  uint64_t CallCount() const { return calls_; }

  // Limits: a block that has not answered after max(2 s, 50 x the median block time), a
  // dispatcher call after 5 s, the start and the editor's open after 10 s.
  static constexpr uint32_t kDispatchTimeoutMs = helper::kDispatchLimitMs;
  static constexpr uint32_t kStartTimeoutMs = helper::kStartLimitMs;
  static constexpr uint32_t kEditorOpenTimeoutMs = helper::kEditorOpenLimitMs;
  static constexpr uint32_t kMinBlockTimeoutMs = helper::kMinBlockLimitMs;
  uint32_t BlockTimeoutMs() const { return blockTimer_.LimitMs(); }

 private:
  TVstHelperProxy() = default;
  struct TProxyEffect {
    vst::AEffect effect;  // first: the plug-in's AEffect pointer is the proxy's
    TVstHelperProxy* owner;
  };
  static TVstHelperProxy* Of(vst::AEffect* e) { return reinterpret_cast<TProxyEffect*>(e)->owner; }
  static vst::VstIntPtr QF_VSTCALL ProxyDispatcher(vst::AEffect* e, vst::VstInt32 opcode,
                                                   vst::VstInt32 index, vst::VstIntPtr value,
                                                   void* ptr, float opt);
  static void QF_VSTCALL ProxyProcess(vst::AEffect* e, float** in, float** out,
                                      vst::VstInt32 frames);
  static void QF_VSTCALL ProxyProcessReplacing(vst::AEffect* e, float** in, float** out,
                                               vst::VstInt32 frames);
  static void QF_VSTCALL ProxySetParameter(vst::AEffect* e, vst::VstInt32 index, float value);
  static float QF_VSTCALL ProxyGetParameter(vst::AEffect* e, vst::VstInt32 index);
  // The forwarding functions the proxy's AEffect takes where the plug-in has them.
  static vst::AEffect ForwardingFunctions();

  bool Launch(const std::string& dllPath, TPeMachine machine, std::string& error);
  vst::VstIntPtr Dispatch(int32_t opcode, int32_t index, vst::VstIntPtr value, void* ptr,
                          float opt);
  void ProcessBlock(float** in, float** out, int32_t frames, bool replacing);
  // Sends the message area as a call; false when the helper is gone or was ended for its
  // silence (then StopReason says why).
  // Every call hears Cancel while a run has set its hook.
  bool CallHelper(uint32_t spinMicros, uint32_t timeoutMs);
  // Alive and not waiting on the helper: a window's handler that runs during a wait finds the
  // message area the helper's, and its call is answered 0 unsent.
  bool Free() const;
  // The helper broke the rules when what is not empty: it is ended with that reason.
  bool Broke(const std::string& what);
  void LayOutChannels();
  void ServeHelperRequest();
  void PushValues(bool all);
  void TakeMirror();
  void Stop(const std::string& reason);
  [[noreturn]] void RaiseStopped();

  std::string dllPath_;
  std::unique_ptr<helper::THelperProcess> helper_;
  helper::THelperSection* section_ = nullptr;
  TProxyEffect proxy_{};
  bool hasEffect_ = false;
  bool alive_ = false;
  std::string stopReason_;
  std::string stopOperation_;
  vst::ERect rect_{};
  std::vector<uint8_t> chunk_;
  helper::TBlockTimer blockTimer_;
  helper::TLentBytes lentChunk_;  // a chunk too big for the data area, during its call
  helper::TLentFrom lentFrom_{"QuillfoldHelperChunk", 0};
  int32_t laidInputs_ = 0;   // the channels the slot laid out at the plug-in's open
  int32_t laidOutputs_ = 0;
  uint64_t calls_ = 0;
};

// Whether a plug-in DLL runs in a helper: always when it is built for another machine than
// the program, else when the user chose so for it. False when its header cannot be read (the
// ordinary load then fails as it always has).
bool VstRunsInHelper(const std::string& dllPath, TPeMachine* machine = nullptr);
// The machine of the plug-in a VST list entry names: a DLL's from its header, a VST 3 class's
// from its module's. False when neither can be read.
bool VstEntryMachine(const std::string& entry, TPeMachine& machine);

// Asked every 100 ms while any call waits on its helper; true (the user cancelled the run)
// ends the helper, and every later block of the slot fails the run. Empty: none.
void SetHelperWaitCancel(std::function<bool()> cancelled);
// What SetHelperWaitCancel set, for every kind of helper.
const std::function<bool()>& HelperWaitCancel();

}  // namespace qf
