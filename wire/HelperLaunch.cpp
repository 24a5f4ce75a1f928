/*
 * Starts a helper process around a shared section and two events, and ends it again. Launch
 * creates these, hands their handles over on the command line and builds the channel on them. Quit
 * asks the helper to leave and Terminate kills it; both set ended_, so whichever comes later does
 * nothing. EndReason reads the cause from the section, so it must be asked before the destructor
 * unmaps it.
 */
#include "wire/HelperLaunch.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "base/Guard.h"
#include "base/Platform.h"

namespace qf::helper {

namespace {

// Kills every helper started here when our process ends (helpers also watch us).
HANDLE HelperJob() {
  // Made once, at the first launch, and left open: the system closes the handle when our process
  // ends, and that close kills the helpers in the job.
  static HANDLE job = [] {
    HANDLE j = CreateJobObjectA(nullptr, nullptr);
    if (j) {
      JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
      limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
      SetInformationJobObject(j, JobObjectExtendedLimitInformation, &limits, sizeof limits);
    }
    return j;
  }();
  return job;
}

// Plain hex digits without a prefix: handle 0x1a4 becomes "1a4".
std::string HexHandle(HANDLE h) {
  char text[32];
  std::snprintf(text, sizeof text, "%llx", static_cast<unsigned long long>(uintptr_t(h)));
  return text;
}

}  // namespace

const char* HelperProgramName(TPeMachine machine) {
  return machine == TPeMachine::i386 ? kHelper32Name : kHelper64Name;
}

// On failure the handles already made stay in the members for the destructor to close; self is the
// one local handle and is closed here.
bool THelperProcess::Launch(TPeMachine machine, std::string& error) {
  const char* name = HelperProgramName(machine);
  const std::string exe = ExeFolder() + name;
  if (!FileExists(exe)) {
    error = std::string("the helper program ") + name + " is missing beside the program";
    return false;
  }
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  sectionHandle_ = CreateFileMappingA(INVALID_HANDLE_VALUE, &inherit, PAGE_READWRITE, 0,
                                      sizeof(THelperSection), nullptr);
  // Auto-reset and unset at first: one SetEvent releases one wait.
  toHelperEvent_ = CreateEventA(&inherit, FALSE, FALSE, nullptr);
  toHostEvent_ = CreateEventA(&inherit, FALSE, FALSE, nullptr);
  HANDLE self = nullptr;
  // GetCurrentProcess gives a pseudo handle that would mean the helper itself once used there. The
  // duplicate is a real, inheritable handle to us, good only for waiting on our end.
  DuplicateHandle(GetCurrentProcess(), GetCurrentProcess(), GetCurrentProcess(), &self,
                  SYNCHRONIZE, TRUE, 0);
  if (sectionHandle_)
    section_ = static_cast<THelperSection*>(
        MapViewOfFile(sectionHandle_, FILE_MAP_WRITE, 0, 0, sizeof(THelperSection)));
  if (!section_ || !toHelperEvent_ || !toHostEvent_ || !self) {
    if (self) CloseHandle(self);
    error = "no room for a helper's shared section";
    return false;
  }
  // The header is filled before the process exists, so the helper finds it complete at its first
  // look.
  std::memset(section_, 0, offsetof(THelperSection, audio));
  section_->magic = kSectionMagic;
  section_->version = kLayoutVersion;
  section_->size = sizeof(THelperSection);

  // The helper gets its handles by position: section, its incoming event, its outgoing event, then
  // our process. The quotes keep a path with spaces in one piece.
  std::string command = "\"" + exe + "\" " + HexHandle(sectionHandle_) + " " +
                        HexHandle(toHelperEvent_) + " " + HexHandle(toHostEvent_) + " " +
                        HexHandle(self);
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  std::vector<char> line(command.begin(), command.end());
  line.push_back(0);
  // Started suspended so that it joins the job before it runs any code, and so before it could
  // start a process outside the job.
  const BOOL started = CreateProcessA(exe.c_str(), line.data(), nullptr, nullptr, TRUE,
                                      CREATE_SUSPENDED | CREATE_NO_WINDOW, nullptr, nullptr,
                                      &startup, &info);
  // Later helpers must not inherit this one's handles.
  for (HANDLE h : {sectionHandle_, toHelperEvent_, toHostEvent_})
    SetHandleInformation(h, HANDLE_FLAG_INHERIT, 0);
  CloseHandle(self);
  if (!started) {
    error = "the helper program " + std::string(name) + " did not start";
    return false;
  }
  if (HANDLE job = HelperJob()) AssignProcessToJobObject(job, info.hProcess);
  ResumeThread(info.hThread);
  CloseHandle(info.hThread);
  process_ = info.hProcess;
  // Built after process_ is set, because its waits watch that handle. The host's incoming event is
  // toHostEvent_.
  channel_ = std::make_unique<THelperChannel>(section_, true, toHostEvent_, toHelperEvent_,
                                              process_);
  return true;
}

unsigned long THelperProcess::ProcessId() const {
  return process_ ? GetProcessId(process_) : 0;
}

void THelperProcess::Terminate() {
  if (ended_ || !process_) return;
  ended_ = true;
  TerminateProcess(process_, 1);
}

void THelperProcess::Quit(DWORD waitMs) {
  if (ended_ || !process_) return;
  // Cleared so that no field of an earlier message goes out with the quit.
  std::memset(&section_->message, 0, sizeof section_->message);
  section_->message.op = kOpQuit;
  section_->message.kind = kMsgCall;
  // Posted without Call, since the awaited answer is the end of the process, not a return message.
  channel_->Post();
  if (WaitForSingleObject(process_, waitMs) != WAIT_OBJECT_0) TerminateProcess(process_, 1);
  ended_ = true;
}

std::string THelperProcess::EndReason(const std::string& otherwise) const {
  if (!section_) return otherwise;
  // Read once, so both tests below judge the same value even if the helper changes it meanwhile.
  const int32_t state = section_->state;
  if (state == kHelperFaulted) {
    TGuardFault fault;
    fault.code = section_->fault.code;
    fault.address = uintptr_t(section_->fault.address);
    return "it faulted: " + fault.Describe();
  }
  if (state == kHelperRefused)
    return "a helper of another build refused the section (its layout version " +
           std::to_string(section_->helperVersion) + ", the program's " +
           std::to_string(kLayoutVersion) + ")";
  return otherwise;
}

THelperProcess::~THelperProcess() {
  // The helper is ended while process_ is still open, and the channel goes before the section its
  // pointers lead into. After a failed Launch the null members are skipped.
  Terminate();
  channel_.reset();
  if (section_) UnmapViewOfFile(section_);
  for (HANDLE h : {process_, sectionHandle_, toHelperEvent_, toHostEvent_})
    if (h) CloseHandle(h);
}

}  // namespace qf::helper
