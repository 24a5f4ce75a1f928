// Quillfold: the host sequencer starts it in a job folder; it ends when its main window closes.

#include <windows.h>

#include "forms/Application.h"
#include "job/PlaybackUnit.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  // Before anything can fail: a success left by an earlier job must not survive this one.
  qf::RemoveStaleOutputFile();
  qf::InstallLastChanceCleanup();

  qf::Application->Initialize();
  qf::Application->Title = "Quillfold";
  qf::Application->CreateForm<qf::TPlaybackForm>();
  qf::Application->Run();
  return qf::QuillfoldExitCode;
}
