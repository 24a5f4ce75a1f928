// Preview: input file 1 through track 1's chain to the wave-out device, looping over the range
// in whole blocks, with the position bar and the level meter. Everything runs on the
// user-interface thread: the device posts MM_WOM_DONE to the main window, which refills and
// requeues the buffer that came back.
#include "job/PlaybackUnit.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "appui/Language.h"
#include "audio/SampleConversion.h"
#include "audio/WaveFile.h"
#include "engine/DxHelperProxy.h"
#include "engine/TransformGraph.h"
#include "job/Input.h"
#include "ui/DXPluginHost.h"
#include "vst/DVstHost.h"

namespace qf {

namespace {

constexpr int kStrNoWaveDevices = 1079;
constexpr int kStrCouldNotOpenWaveDevice = 1152;
constexpr int kStrCouldNotPrepareHeader = 4108;
constexpr int kStrCouldNotAddBuffer = 4109;
constexpr int kStrCouldNotStartWaveOut = 4112;
constexpr int kStrCouldNotResetWaveOut = 4113;
constexpr int kStrCouldNotCloseWaveOut = 4114;
constexpr int kStrPreviewCaption = 4410;
constexpr int kStrPauseCaption = 4432;
constexpr int kStrRangeInvalid = 15110;
constexpr int kStrStoppedCaption = 15181;
constexpr int kStrStoppedPreview = 15211;
constexpr int kPreviewDrainBlocks = 10;
constexpr DWORD kCloseRetryMs = 1000;
// Posted by a block that met a stopped plug-in: the preview ends outside that block.
constexpr UINT kStopPreviewMessage = WM_APP + 41;

[[noreturn]] void RaiseSeekError(const std::string& path) {
  throw Exception("Cannot seek in file \"" + path + "\"");
}

}  // namespace

// ---- buttons and bar ----

void TPlaybackForm::PlayPreviewButtonClick() {
  if (PreviewState == 0 || PreviewState == 1) {
    if (StartPreview()) PlayPreviewButton.SetCaption(LoadStr(kStrPauseCaption));
  } else if (PreviewState == 2) {
    PausePreview();
    PlayPreviewButton.SetCaption(LoadStr(kStrPreviewCaption));
  }
}

void TPlaybackForm::StopButtonClick() {
  StopPreview();
  IgnoreScrollChange = true;
}

void TPlaybackForm::SongLocationScrollChange() {
  if (IgnoreScrollChange) {
    IgnoreScrollChange = false;
    return;
  }
  if (!WaveInfo) return;
  const int64_t B = BytesPerSample;
  const double target =
      std::nearbyint(double(SongLocationScroll.Position()) / 1001.0 * double(TotalPreviewBytes));
  PlayPos = int64_t(target) / B * B;
  if (WaveInfo->InOpen) {
    const int64_t at = WaveInfo->DataOffset + (PlayPos / B + StartFrames[1]) * B;
    if (!WaveInfo->InFile.Seek(at)) RaiseSeekError(WaveInfo->FileName);
    // The bar stays put until what was queued before the seek has been heard.
    if (PreviewState == 2) SeekHoldBytes = QueuedBytes;
  }
}

void TPlaybackForm::AppIdle(bool& done) {
  done = true;
  // Only the change this update makes is ignored; a change the user makes next is a seek.
  IgnoreScrollChange = true;
  if (TotalPreviewBytes > 0 && SeekHoldBytes <= 0) {
    int64_t heard = PlayPos - QueuedBytes;
    if (QueuedBytes < 0) {
      heard = PlayPos;
      QueuedBytes = 0;
    }
    if (heard < 0) heard += TotalPreviewBytes;  // playback has looped
    SongLocationScroll.SetPosition(
        int(std::nearbyint(double(heard) / double(TotalPreviewBytes) * 1000.0)));
  }
  IgnoreScrollChange = false;
  if (VUDisplay && VUDisplay->NeedsPaint) PaintVU();
  if (DXPluginHostForm) DXPluginHostForm->IdleUpdate();
}

// ---- the meter ----

void TPlaybackForm::VUPaintBoxPaint() {
  TCanvas& canvas = VUPaintBox.Canvas();
  canvas.Brush.Color = clBlack;
  canvas.Brush.Style = TBrushStyle::Solid;
  canvas.FillRect({0, 0, 313, 12});
  canvas.FillRect({340, 0, 353, 12});
  if (!VUDisplay) return;
  VUDisplay->NeedsPaint = true;
  PaintVU();
}

void TPlaybackForm::PaintVU() {
  if (VUDisplay) VUDisplay->Paint(VUPaintBox.Canvas());
}

// ---- playback ----

bool TPlaybackForm::StartPreview() {
  if (!WaveInfo) return false;
  if (WaveInfo->InOpen) {
    WaveInfo->CloseInput();
    return false;
  }
  const int64_t B = BytesPerSample;
  const int64_t startFrame = StartFrames[1];
  const int64_t endFrame = EndFrames[1];
  // The run refuses such a range too; reading before the data would end the job.
  if (startFrame < 0 || (endFrame >= 1 && endFrame < startFrame)) {
    RunError(kStrRangeInvalid, "The range of frames to process in this file is not valid.",
             GetInputName(1));
    return false;
  }
  // A stopped plug-in would play silence; the user is told why, as Process tells.
  if (const std::vector<std::string> stopped = DXPluginHostForm ? DXPluginHostForm->StoppedPlugins(1)
                                                                : std::vector<std::string>();
      !stopped.empty()) {
    std::string names;
    for (const std::string& name : stopped) names += "\n\"" + name + "\"";
    Application->MessageBox(
        LoadStrDef(kStrStoppedPreview,
                   "A plug-in of the chain has stopped working, so nothing can be previewed. "
                   "Choose it again in its slot to open it with the settings it had last (or "
                   "choose another plug-in), then press Preview again.") +
            "\n" + names,
        LoadStrDef(kStrStoppedCaption, "Plugin Stopped"), MB_OK | MB_ICONWARNING);
    return false;
  }
  if (!WaveInfo->OpenInput(FileOffsets[1])) return false;
  auto fail = [this] {
    WaveInfo->CloseInput();
    return false;
  };
  if (waveOutGetNumDevs() == 0) {
    RunError(kStrNoWaveDevices, "No Wave Output devices are installed in Windows");
    return fail();
  }

  // PCM needs no extra format bytes, and a file's block may have none to copy. An extensible
  // file's samples are plain PCM too (checked at start-up).
  WAVEFORMATEX format{};
  std::memcpy(&format, WaveInfo->Format.data(),
              std::min<size_t>(16, WaveInfo->Format.size()));
  format.wFormatTag = WAVE_FORMAT_PCM;
  format.cbSize = 0;
  if (B == 3) {
    if (!Preview24Bit) {
      format.wBitsPerSample = 16;
      format.nBlockAlign = WORD(2 * format.nChannels);
      format.nAvgBytesPerSec = 2 * format.nChannels * format.nSamplesPerSec;
    }
  } else {
    Preview24Bit = false;
  }
  HWAVEOUT device = nullptr;
  if (waveOutOpen(&device, WAVE_MAPPER, &format, DWORD_PTR(Handle()), 0, CALLBACK_WINDOW) !=
      MMSYSERR_NOERROR) {
    RunError(kStrCouldNotOpenWaveDevice, "Could Not Open Wave Device for Input");
    return fail();
  }
  WaveOut = device;

  // Nothing plays before every buffer is queued.
  waveOutPause(WaveOut);
  Application->ProcessMessages();
  TDXPluginHostForm* host = DXPluginHostForm;
  if (host) host->StartTransport(0, true, 0);
  Application->ProcessMessages();
  // The transport is not left running by a start that gives up.
  auto abandon = [this, host, device] {
    if (WaveOut == device) CloseWaveOut(false);
    if (host && PreviewState != 2) host->StopTransport(0);
    WaveInfo->CloseInput();
  };
  // A Stop or Process handled meanwhile may have closed what this start opened.
  if (WaveOut != device || !WaveInfo->InOpen) {
    abandon();
    return false;
  }

  TotalPreviewBytes = WaveInfo->DataSize;
  if (endFrame >= 1) {
    TotalPreviewBytes = (endFrame - startFrame + 1) * B;
  } else if (startFrame >= 1) {
    TotalPreviewBytes = WaveInfo->DataSize - startFrame * B;
  }
  if (!WaveInfo->InFile.Seek(WaveInfo->DataOffset + startFrame * B + PlayPos)) {
    abandon();
    RaiseSeekError(WaveInfo->FileName);
  }

  const int64_t resumeAt = PlayPos;
  for (int b = 0; b < int(PreviewHeaders.size()); ++b) {
    if (!FillPreviewBuffer(b)) {
      abandon();
      // Where it would have resumed, not past the blocks that were never heard.
      PlayPos = resumeAt;
      RunError(kStrCouldNotStartWaveOut, "Could not Start Wave Output.");
      return false;
    }
  }
  PreviewState = 2;
  waveOutRestart(WaveOut);
  return true;
}

void TPlaybackForm::ReadPreviewBlock(int b) {
  TBinaryFile& in = WaveInfo->InFile;
  const int64_t B = BytesPerSample;
  const int64_t rangeStart = WaveInfo->DataOffset + StartFrames[1] * B;
  auto rewind = [&] {
    if (!in.Seek(rangeStart)) RaiseSeekError(WaveInfo->FileName);
    PlayPos = 0;
  };
  // The rest of the range, shorter than a block, is skipped: playback loops in whole blocks.
  // A last block that fits exactly is still played.
  if (TotalPreviewBytes - PlayPos < BlockBytes) rewind();

  uint8_t* buffer = PreviewBuffers[size_t(b)].data();
  auto read = [&] {
    std::memset(buffer, 0, PreviewBuffers[size_t(b)].size());
    size_t got = in.Read(buffer, size_t(BlockBytes));
    return got - got % size_t(B);
  };
  size_t got = read();
  if (got < size_t(BlockBytes)) {
    rewind();
    got = read();
  }
  // A range with no data at all plays silence rather than empty buffers.
  int32_t count = got > 0 ? int32_t(got) : BlockBytes;

  TDXPluginHostForm* host = DXPluginHostForm;
  if (host) {
    const int32_t frames = count / int32_t(B);
    // A plug-in in a helper stopped, or a slot did not start: silence, and the preview ends
    // once this message is done (the plug-in window tells the user of a stop).
    const auto endInSilence = [&] {
      count = frames * 8;
      std::memset(buffer, 0, size_t(count));
      PostMessageA(Handle(), kStopPreviewMessage, 0, 0);
    };
    try {
      host->ProcessTrackBlock(buffer, 1, count);
    } catch (const EVstError&) {
      endInSilence();
    } catch (const EDxHelperStopped&) {
      endInSilence();
    } catch (const ESlotNotStarted&) {
      endInSilence();
    }
    host->AdvanceTime(count / 8);
  } else {
    if (B == 2) Int16ToFloat(buffer, buffer, count); else Int24ToFloat(buffer, buffer, count);
    MonoToStereo32(buffer, buffer, count);
  }
  StereoToMonoFloat(buffer, buffer, count);
  if (B == 2) FloatToInt16(buffer, buffer, count); else FloatToInt24(buffer, buffer, count);
  PlayPos += count;
  QueuedBytes += count;
  if (B == 3 && !Preview24Bit) Int24ToInt16(buffer, buffer, count);

  WAVEHDR& header = PreviewHeaders[size_t(b)];
  header = WAVEHDR{};
  header.lpData = reinterpret_cast<LPSTR>(buffer);
  header.dwBufferLength = DWORD(count);
}

bool TPlaybackForm::FillPreviewBuffer(int b) {
  if (!WaveInfo || !WaveInfo->InOpen) return false;
  ReadPreviewBlock(b);
  WAVEHDR& header = PreviewHeaders[size_t(b)];
  const int64_t queued = DeviceToInputBytes(header.dwBufferLength);
  if (waveOutPrepareHeader(WaveOut, &header, sizeof(WAVEHDR)) != MMSYSERR_NOERROR) {
    QueuedBytes -= queued;  // it never reached the device
    RunError(kStrCouldNotPrepareHeader, "Could not prepare Wave Out Header");
    return false;
  }
  if (waveOutWrite(WaveOut, &header, sizeof(WAVEHDR)) != MMSYSERR_NOERROR) {
    waveOutUnprepareHeader(WaveOut, &header, sizeof(WAVEHDR));
    QueuedBytes -= queued;
    RunError(kStrCouldNotAddBuffer, "Could not add Wave Out Buffer");
    return false;
  }
  return true;
}

int64_t TPlaybackForm::DeviceToInputBytes(int64_t deviceBytes) const {
  return BytesPerSample == 3 && !Preview24Bit ? deviceBytes * 3 / 2 : deviceBytes;
}

void TPlaybackForm::MMWomDone(HWAVEOUT device, WAVEHDR* header) {
  // Only our own headers: the message's address is never trusted beyond that.
  int b = -1;
  for (int i = 0; i < int(PreviewHeaders.size()); ++i) {
    if (&PreviewHeaders[size_t(i)] == header) b = i;
  }
  // Still queued: a late message about an earlier turn of this header.
  if (b < 0 || (header->dwFlags & WHDR_INQUEUE)) return;
  waveOutUnprepareHeader(device, header, sizeof(WAVEHDR));
  // The returned length counts in the input's width, whether playing or not.
  const int64_t returned = DeviceToInputBytes(header->dwBufferLength);
  QueuedBytes = std::max<int64_t>(0, QueuedBytes - returned);
  SeekHoldBytes = std::max<int64_t>(0, SeekHoldBytes - returned);
  // After a pause or stop, or a buffer of a device closed since.
  if (!WaveInfo || !WaveInfo->InOpen || device != WaveOut) return;

  // What was just heard goes to the meter.
  uint8_t* buffer = PreviewBuffers[size_t(b)].data();
  int32_t count = int32_t(header->dwBufferLength);
  if (BytesPerSample == 3 && Preview24Bit) {
    Int24ToFloat(buffer, buffer, count);
  } else {
    Int16ToFloat(buffer, buffer, count);
  }
  if (VUDisplay) VUDisplay->AddSamples(reinterpret_cast<const float*>(buffer), count);
  if (PreviewState < 2) return;

  ReadPreviewBlock(b);
  const int64_t queued = DeviceToInputBytes(header->dwBufferLength);
  if (waveOutPrepareHeader(WaveOut, header, sizeof(WAVEHDR)) != MMSYSERR_NOERROR) {
    QueuedBytes = std::max<int64_t>(0, QueuedBytes - queued);
    return;
  }
  if (waveOutWrite(WaveOut, header, sizeof(WAVEHDR)) != MMSYSERR_NOERROR) {
    waveOutUnprepareHeader(WaveOut, header, sizeof(WAVEHDR));
    QueuedBytes = std::max<int64_t>(0, QueuedBytes - queued);
  }
}

void TPlaybackForm::CloseWaveOut(bool report) {
  if (!WaveOut) return;
  if (waveOutReset(WaveOut) != MMSYSERR_NOERROR && report) {
    RunError(kStrCouldNotResetWaveOut, "Could not Reset Wave Output.");
  }
  // Returned buffers are handled (and unprepared) before the device can close.
  Application->ProcessMessages();
  for (WAVEHDR& header : PreviewHeaders) {
    if (header.dwFlags & WHDR_PREPARED) waveOutUnprepareHeader(WaveOut, &header, sizeof(WAVEHDR));
  }
  const DWORD first = timeGetTime();
  for (;;) {
    const MMRESULT closed = waveOutClose(WaveOut);
    Application->ProcessMessages();
    if (closed == MMSYSERR_NOERROR) break;
    if (timeGetTime() - first >= kCloseRetryMs) {
      if (report) RunError(kStrCouldNotCloseWaveOut, "Could not Close Wave Output.");
      break;
    }
    Sleep(1);
  }
  WaveOut = nullptr;
}

void TPlaybackForm::PausePreview() {
  if (!WaveInfo || !WaveInfo->InOpen || !WaveOut) return;
  PreviewState = 1;
  // Resume where the user stopped hearing, not where reading got to.
  if (PlayPos - QueuedBytes >= 0) PlayPos -= QueuedBytes;
  WaveInfo->CloseInput();
  if (DXPluginHostForm) DXPluginHostForm->StopTransport(kPreviewDrainBlocks);
  PlayPreviewButton.SetCaption(LoadStr(kStrPreviewCaption));
  CloseWaveOut(true);
  if (VUDisplay) VUDisplay->ResetMeter();
  SeekHoldBytes = 0;
  Application->ProcessMessages();
}

void TPlaybackForm::StopPreview() {
  PlayPos = 0;
  if (!WaveInfo || !WaveInfo->InOpen || !WaveOut) return;
  PreviewState = 0;
  WaveInfo->CloseInput();
  if (DXPluginHostForm) DXPluginHostForm->StopTransport(kPreviewDrainBlocks);
  PlayPreviewButton.SetCaption(LoadStr(kStrPreviewCaption));
  CloseWaveOut(true);
  if (VUDisplay) VUDisplay->ResetMeter();
  Application->ProcessMessages();
}

void TPlaybackForm::WndProc(TMessage& m) {
  if (m.Msg == kStopPreviewMessage) {
    StopPreview();
    m.Result = 0;
    return;
  }
  if (m.Msg == MM_WOM_DONE) {
    MMWomDone(reinterpret_cast<HWAVEOUT>(m.WParam), reinterpret_cast<WAVEHDR*>(m.LParam));
    m.Result = 0;
    return;
  }
  TForm::WndProc(m);
}

}  // namespace qf
