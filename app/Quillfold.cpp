// Quillfold: the host sequencer starts it in a job folder; it ends when its main window closes.

#include <windows.h>

#include <string>

#include "appui/Language.h"
#include "base/HelperSettings.h"
#include "base/Platform.h"
#include "forms/Application.h"
#include "job/Input.h"
#include "job/JobFileSet.h"
#include "job/PlaybackUnit.h"

namespace {

constexpr int kStrError = 28;
constexpr int kStrJobFolderBusy = 15150;
constexpr int kStrJobFolderUnclaimed = 15151;
constexpr int kStrEarlierResultStays = 15152;
constexpr int kExitJobFolderBusy = 2;
constexpr int kExitEarlierResultStays = 4;

// Before the job is read, so in English.
void StartError(int id, const char* fallback, const std::string& detail) {
  const std::string text = std::string(qf::LoadMsgDef(id, fallback)) + "\n\n" + detail;
  ::MessageBoxA(nullptr, text.c_str(), qf::LoadCaptionDef(kStrError, "Error"),
                MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
}

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  const std::string folder = qf::ExeFolder();
  // Before any file of the job is touched: a second instance would clean up, or overwrite,
  // what the first one made.
  switch (qf::ClaimJobFolder(folder)) {
    case qf::TJobFolderClaim::Claimed:
      break;
    case qf::TJobFolderClaim::Busy:
      StartError(kStrJobFolderBusy,
                 "Quillfold is already running on this job folder. This start ends without "
                 "touching the job.",
                 folder);
      return kExitJobFolderBusy;
    case qf::TJobFolderClaim::Failed:
      StartError(kStrJobFolderUnclaimed,
                 "Quillfold cannot make sure that no other instance runs on this job folder. "
                 "This start ends without touching the job.",
                 folder);
      return kExitJobFolderBusy;
  }
  // A success left by an earlier job must not survive this one, nor be read as its result.
  if (!qf::RemoveEarlierResult(folder)) {
    StartError(kStrEarlierResultStays,
               "The result of an earlier job (OUTPUT.TXT) cannot be removed, so this job does "
               "not run; the host would read that result as this job's.",
               folder + "OUTPUT.TXT");
    return kExitEarlierResultStays;
  }
  qf::InstallLastChanceCleanup();
  // A plug-in whose fault a guard catches is offered a helper at the next start.
  qf::SetCrashRecording(true);

  qf::Application->Initialize();
  qf::Application->Title = "Quillfold";
  qf::Application->CreateForm<qf::TPlaybackForm>();
  qf::Application->Run();
  return qf::QuillfoldExitCode;
}
