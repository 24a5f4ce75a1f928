#pragma once
// A VST 3 module: the DLL found from a bundle folder or the module file, its entry points
// (InitDll, GetPluginFactory, ExitDll) and the classes its factory offers. Every call into the
// module runs under the guard with the FPU reset before and after, as VST 2 calls do; a
// failure raises EVstError with a fixed English text, the details kept in LastFault().

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "base/Fpu.h"
#include "base/Guard.h"
#include "base/Module.h"
#include "base/PeMachine.h"
#include "vst/DVstHost.h"
#include "vst/Vst3Abi.h"

namespace qf {

// One class of the category "Audio Module Class".
struct TVst3ClassInfo {
  std::string name;
  vst3::TTuid cid{};
  std::string subCategories;  // "|"-separated, e.g. "Fx|EQ" or "Instrument|Synth"
  std::string vendor;
  std::string version;
  uint32_t classFlags = 0;
  bool IsInstrument() const;
};

// Where a module path leads: the DLL to load and the machine it was built for.
struct TVst3ModuleFile {
  std::string path;
  TPeMachine machine = ProgramMachine();
};

// The module file of a bundle folder ("Name.vst3\Contents\<machine>-win\Name.vst3", the
// program's own machine first), or the path itself when it is a module file (inside a bundle
// or alone). False when there is none.
bool ResolveVst3Module(const std::string& path, TVst3ModuleFile& file);

// Runs f() under the guard with the FPU reset around it. On a fault, *fault holds
// "<what>: <description>" and the answer is false; the plug-in is noted as crashed by the
// guard owner's name when one is set.
template <class F>
bool Vst3Call(const char* what, std::string& fault, F&& f, uint32_t* code = nullptr) {
  ResetFpu();
  TGuardFault caught;
  const bool ok = GuardedCall(std::forward<F>(f), &caught);
  ResetFpu();
  if (!ok) fault = std::string(what) + ": " + caught.Describe();
  if (!ok && code) *code = caught.code;
  return ok;
}

class TVst3Module {
 public:
  TVst3Module() = default;
  ~TVst3Module();
  TVst3Module(const TVst3Module&) = delete;
  TVst3Module& operator=(const TVst3Module&) = delete;

  // Loads the module, calls InitDll, takes its factory and lists the audio classes. Raises
  // "This is not a valid Vst Plugin!" when there is no loadable module with GetPluginFactory,
  // "Loading failed!" when its entry or factory fails or faults.
  void Open(const std::string& path);
  // Releases the factory, calls ExitDll, frees the DLL. Never raises.
  void Close();

  bool IsOpen() const { return factory_ != nullptr; }
  const std::string& ModulePath() const { return modulePath_; }
  const std::vector<TVst3ClassInfo>& Classes() const { return classes_; }
  // Index of the class named so (case as given), -1 when none is.
  int FindClass(const std::string& name) const;
  vst3::IPluginFactory* Factory() const { return factory_; }
  const std::string& VendorName() const { return vendor_; }

  // An object of the class for the interface, or null when the factory refuses; raises
  // "Loading failed!" when the factory faults.
  void* CreateInstance(const vst3::TTuid& cid, const vst3::TTuid& iid);

  // The last fault a guard caught in this module's calls ("" if none).
  const std::string& LastFault() const { return lastFault_; }
  // Its exception code (0 if none).
  uint32_t LastFaultCode() const { return lastFaultCode_; }
  // Runs f under the guard, keeping what faulted; false then. The plug-in is noted as crashed
  // by the name its caller's guard owner gives (an entry of the lists), not by the module's.
  template <class F>
  bool Call(const char* what, F&& f) {
    return Vst3Call(what, lastFault_, std::forward<F>(f), &lastFaultCode_);
  }

 private:
  void ListClasses();

  TModuleHandle module_ = nullptr;
  bool initialised_ = false;  // InitDll answered; ExitDll is due
  vst3::IPluginFactory* factory_ = nullptr;
  std::string modulePath_;
  std::string vendor_;
  std::vector<TVst3ClassInfo> classes_;
  std::string lastFault_;
  uint32_t lastFaultCode_ = 0;
};

}  // namespace qf
