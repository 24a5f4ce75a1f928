#pragma once
// Starting a helper process for one plug-in: its shared section, the two doorbell events, the
// program for the plug-in's machine found beside ours, and a job object that ends the helper
// when our process ends, however it ends. Windows only.

#include <windows.h>

#include <memory>
#include <string>

#include "base/PeMachine.h"
#include "wire/HelperChannel.h"
#include "wire/HelperSection.h"

namespace qf::helper {

class THelperProcess {
 public:
  THelperProcess() = default;
  ~THelperProcess();  // ends the process if it still runs, frees the handles
  THelperProcess(const THelperProcess&) = delete;
  THelperProcess& operator=(const THelperProcess&) = delete;

  // Maps a fresh section (magic, version and size set) and starts the helper on it; the
  // helper then waits for the first call. False with the reason in error.
  bool Launch(TPeMachine machine, std::string& error);

  THelperSection* Section() const { return section_; }
  THelperChannel& Channel() const { return *channel_; }
  HANDLE Process() const { return process_; }
  unsigned long ProcessId() const;
  // Ends it now; a second call does nothing.
  void Terminate();
  // Asks it to end after its last call and waits for that, ending it if it does not.
  void Quit(DWORD waitMs);
  // Why it ended, as it wrote in the section: its fault, its refusal of a section of another
  // build (both versions named), else otherwise.
  std::string EndReason(const std::string& otherwise) const;
  // It refused the section as one of another build: it never served a call.
  bool Refused() const { return section_ && section_->state == kHelperRefused; }

 private:
  HANDLE process_ = nullptr;
  HANDLE sectionHandle_ = nullptr;
  HANDLE toHelperEvent_ = nullptr;
  HANDLE toHostEvent_ = nullptr;
  THelperSection* section_ = nullptr;
  std::unique_ptr<THelperChannel> channel_;
  bool ended_ = false;
};

// The helper program of a machine, as shipped beside Quillfold.exe.
const char* HelperProgramName(TPeMachine machine);

}  // namespace qf::helper
