#pragma once
// TPlaybackForm, the main window "DirectX Non-Real-Time Processing": start-up, the first show
// and paint, the processing run behind Process, preview through the sound card with its
// position bar and level meter, and the close that always ends the program by writing
// OUTPUT.TXT.

#include <windows.h>

#include <mmsystem.h>

#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "audio/BinaryFile.h"
#include "forms/Forms.h"
#include "job/VUDisplay.h"

namespace qf {

class TWaveInfo;
class TProgressForm;
class TDXPluginHostForm;

// A crash that nothing else catches still reports failure and deletes the outputs.
void InstallLastChanceCleanup();

class TPlaybackForm : public TForm {
 public:
  TPlaybackForm();
  ~TPlaybackForm() override;

  TButton PlayPreviewButton;
  TButton StopButton;
  TButton CancelButton;
  TButton Process;
  TLabel Label2;
  TScrollBar SongLocationScroll;
  TPanel VUPanel;
  TLabel Label3, Label4, Label6, Label7, Label8, Label9, Label10, Label11;
  TLabel Label12;
  TLabel Label13;
  TPaintBox VUPaintBox;

  int ShowState = 0;
  std::unique_ptr<TWaveInfo> WaveInfo;
  HWAVEOUT WaveOut = nullptr;
  std::vector<std::vector<uint8_t>> PreviewBuffers;
  // The device keeps their addresses while they are queued, so they are never reallocated.
  std::vector<WAVEHDR> PreviewHeaders;
  int PreviewState = 0;  // 0 stopped, 1 paused, 2 playing
  std::unique_ptr<TVUDisplay> VUDisplay;

  // Of input file 1 at start-up, then of each file of the run.
  int BytesPerSample = 2;
  int32_t BlockBytes = 2 * 4096;

  // Preview position state, in bytes of the input's sample width; reset at the first show.
  int64_t TotalPreviewBytes = 0;
  bool IgnoreScrollChange = false;
  int64_t QueuedBytes = 0;
  int64_t SeekHoldBytes = 0;
  int64_t PlayPos = 0;

  void FormCreate();
  void FormShow();
  void FormPaint();
  void FormClose(TCloseAction& action);
  void FormDestroy();
  void AppException(const std::exception& e);
  void AppIdle(bool& done);

  void PlayPreviewButtonClick();
  void StopButtonClick();
  void CancelButtonClick();
  void ProcessClick();
  // The system menu's "Plug-ins": shows the plug-in window again and brings it forward.
  void PluginsMenuClick();
  // The run behind Process; a crash in it ends the job as failed.
  void RunJob();
  void SongLocationScrollChange();
  void VUPaintBoxPaint();
  void PaintVU();

  bool StartPreview();
  void PausePreview();
  void StopPreview();
  bool FillPreviewBuffer(int b);
  // A buffer came back from the device (MM_WOM_DONE).
  void MMWomDone(HWAVEOUT device, WAVEHDR* header);

  bool OpenPreviewInput();
  // The block loop of one file: rangeBytes from InFile's position to OutFile after its header.
  bool ProcessBlocks(int64_t rangeBytes, bool fadeIn, bool fadeOut);
  void AddOverviewPeaks(const float* samples, int32_t byteCount);

  // The run's overview file, closed so that a clean-up after a crash can delete it.
  void CloseOverviewFile();

 protected:
  void WndProc(TMessage& m) override;

 private:
  // Reads, processes and converts the next preview block into buffer b; sets its header.
  void ReadPreviewBlock(int b);
  // Resets and closes the device, handling the buffers it hands back; report shows failures.
  void CloseWaveOut(bool report);
  // A device buffer's length in bytes of the input's sample width.
  int64_t DeviceToInputBytes(int64_t deviceBytes) const;
  // Shows a message with the caption "Error".
  void RunError(int id, const std::string& fallback, const std::string& detail = std::string());
  // One box for each plug-in the restored last group could not open.
  void ReportUnopenedPlugins(const std::vector<std::string>& names);
  void OfferHelpersForHungPlugins();
  bool OutputsCollideWithNothing();
  void SpareInputsFromCleanup();
  void EndRunFiles();
  // The overview's last byte written and the file closed; false when any write failed.
  bool OverviewCompletion();

  // A form ends with Free, which runs its OnDestroy.
  struct TFreeForm {
    void operator()(TForm* form) const { form->Free(); }
  };
  std::unique_ptr<TProgressForm, TFreeForm> progress_;
  // Input bytes from the start of the range to the end of the data chunk (and the file).
  int64_t inputAvailable_ = 0;

  double overviewPeak_ = 0.0;
  int overviewCount_ = 0;
  uint8_t overviewBuffer_[256] = {};
  int overviewPos_ = 0;
  TBinaryFile overviewFile_;
  bool overviewOpen_ = false;
  bool overviewFailed_ = false;
};

extern TPlaybackForm* PlaybackForm;
// The program's exit codes, each a sign of its own for the host sequencer:
//   0  the job ran (OUTPUT.TXT tells how it went), or was not started by the user
//   1  OUTPUT.TXT could not be written, so no result is there
//   2  another instance runs on the job folder, or the folder's lock could not be taken
//   3  a crash that no guard caught ended the job (OUTPUT.TXT says "Success=FALSE")
//   4  an earlier OUTPUT.TXT could not be removed; nothing of the job was touched
//   5  a plug-in call in our process never returned; the watchdog ended the job as failed
constexpr int kExitPluginHung = 5;
extern int QuillfoldExitCode;

}  // namespace qf
