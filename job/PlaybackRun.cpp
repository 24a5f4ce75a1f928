// The processing run behind Process, its overview files, and the clean-up that ends a job
// as failed when a crash would otherwise leave it half-done.
#include "job/PlaybackUnit.h"

#include <windows.h>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <exception>
#include <functional>

#include "appui/Language.h"
#include "appui/Progress.h"
#include "audio/SampleConversion.h"
#include "audio/WaveFile.h"
#include "base/CallWatch.h"
#include "base/FaultFrame.h"
#include "base/HelperSettings.h"
#include "base/Platform.h"
#include "engine/TransformGroup.h"
#include "job/Input.h"
#include "job/JobFileHelpers.h"
#include "job/JobFileSet.h"
#include "ui/DXPluginHost.h"
#include "vst/DVstHelperProxy.h"

namespace qf {

namespace {

constexpr int kStrError = 28;
constexpr int kStrProcessing = 15101;
constexpr int kStrProcessingFailed = 15102;
constexpr int kStrWidthDiffers = 15109;
constexpr int kStrRangeInvalid = 15110;
constexpr int kStrStoppedCaption = 15181;
constexpr int kStrStoppedPlugin = 15184;
constexpr int kStrOutputIsInput = 15111;
constexpr int kStrOutputTwice = 15112;
constexpr int kStrOutputIsJobFile = 15113;
constexpr int kStrCannotConnect = 15027;
constexpr int kStrNotSupportedCaption = 15028;


// The platform's I/O error, raised where the run cannot go on (the application's handler
// shows it and the job fails).
[[noreturn]] void RaiseInOutError(const std::string& what, const std::string& path) {
  DWORD code = GetLastError();
  std::string text = what + " \"" + path + "\"";
  if (code != 0) text += " (I/O error " + std::to_string(code) + ")";
  throw Exception(text);
}

// Clears the output names that are files of the job itself, so that the clean-up of a failed
// job cannot delete them.
void SpareJobFilesFromCleanup() {
  if (!JobInfo) return;
  const TJobFileSet own = JobInputFiles();
  const TJobFileSet control = JobControlFiles();
  for (int32_t n = 1; n <= LastFileNumber(); ++n) {
    const std::string out = GetOutputName(n);
    if (out.empty()) continue;
    for (const std::string& path : {out, ChangeFileExt(out, ".ovu")}) {
      const TJobFileSet::TKey key = TJobFileSet::KeyOf(path);
      if (own.Holds(key) || control.Holds(key)) {
        SetOutputName(n, std::string());
        break;
      }
    }
  }
}

void WriteLittleEndian32(uint8_t* out, uint32_t v) {
  for (int k = 0; k < 4; ++k) out[k] = uint8_t(v >> (8 * k));
}

// Largest absolute value of n 16-bit samples, 0 to 32768.
int32_t PeakOfInt16(const uint8_t* x, int32_t n) {
  int32_t k = 0;
  int32_t low = 0, high = 0;
#ifdef __SSE2__
  __m128i lo = _mm_setzero_si128(), hi = _mm_setzero_si128();
  for (; k + 8 <= n; k += 8) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x + 2 * k));
    lo = _mm_min_epi16(lo, v);
    hi = _mm_max_epi16(hi, v);
  }
  alignas(16) int16_t lows[8], highs[8];
  _mm_store_si128(reinterpret_cast<__m128i*>(lows), lo);
  _mm_store_si128(reinterpret_cast<__m128i*>(highs), hi);
  for (int i = 0; i < 8; ++i) {
    low = std::min<int32_t>(low, lows[i]);
    high = std::max<int32_t>(high, highs[i]);
  }
#endif
  for (; k < n; ++k) {
    int16_t v;
    std::memcpy(&v, x + 2 * k, 2);
    low = std::min<int32_t>(low, v);
    high = std::max<int32_t>(high, v);
  }
  return std::max(high, -low);
}

// Set once Process has finished every file well: a crash after that (a plug-in freed at the
// close) must not undo the job's success.
bool processSucceeded = false;

// The outputs' clean-up for a job that ends without closing: files closed, the result written.
void EmergencyEnd() {
  // The watchdog's thread and a fault on the run's thread may both get here.
  static std::atomic<bool> ending{false};
  if (ending.exchange(true)) return;
  if (PlaybackForm) {
    if (PlaybackForm->WaveInfo) {
      PlaybackForm->WaveInfo->CloseInput();
      PlaybackForm->WaveInfo->CloseOutput();
    }
    PlaybackForm->CloseOverviewFile();
  }
  if (!processSucceeded) JobSucceeded = false;
  if (JobInfo) {
    if (!JobSucceeded) SpareJobFilesFromCleanup();
    WriteOutputFile();
  }
}

// The plug-in whose call the run was in when the fault came, for the helper offer.
void RecordCrashInCall() {
  if (const std::string* who = TCallWatch::Run().InCall())
    RecordPluginTrouble(TPluginTrouble::Crash, *who);
}

LONG WINAPI LastChanceFilter(EXCEPTION_POINTERS*) {
  EmergencyEnd();
  RecordCrashInCall();
  TerminateProcess(GetCurrentProcess(), 3);
  return EXCEPTION_EXECUTE_HANDLER;
}

void LastChanceTerminate() {
  EmergencyEnd();
  TerminateProcess(GetCurrentProcess(), 3);
}

// A crash inside a message handler can be swallowed where the window procedure was called
// (a message sent from another thread, on x86 and x64 alike), so the unhandled-exception
// filter never runs and the program idles with its windows hidden. The run keeps a frame of
// its own that ends the job before the fault can reach such a boundary. Our own C++ throws
// (customer severity) pass through to their catch clauses.
TFaultAction EndJobOnFatalFault(const TFaultInfo& fault, void*) {
  if ((fault.code & 0xC0000000u) == 0xC0000000u) {
    EmergencyEnd();
    RecordCrashInCall();
    TerminateProcess(GetCurrentProcess(), 3);
  }
  return TFaultAction::ContinueSearch;
}

}  // namespace

void InstallLastChanceCleanup() {
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
  SetUnhandledExceptionFilter(LastChanceFilter);
  std::set_terminate(LastChanceTerminate);
}

// ---- the run ----

void TPlaybackForm::SpareInputsFromCleanup() { SpareJobFilesFromCleanup(); }

// Every output and overview file must be a file of its own: not an input, not another
// output or overview, not one of the program's files.
bool TPlaybackForm::OutputsCollideWithNothing() {
  const TJobFileSet inputs = JobInputFiles();
  const TJobFileSet control = JobControlFiles();
  TJobFileSet written;
  for (int32_t n = 1; n <= std::min(LastFileNumber(), kMaxInputFiles); ++n) {
    const std::string out = GetOutputName(n);
    if (out.empty()) continue;
    for (const std::string& path : {out, ChangeFileExt(out, ".ovu")}) {
      const TJobFileSet::TKey key = TJobFileSet::KeyOf(path);
      if (inputs.Holds(key)) {
        RunError(kStrOutputIsInput,
                 "The output file is also an input of this job; writing it would destroy that "
                 "input.",
                 path);
        return false;
      }
      if (control.Holds(key)) {
        RunError(kStrOutputIsJobFile,
                 "The output file is one of the job's own files (INPUT.TXT, OUTPUT.TXT or the "
                 "program); writing it would destroy that file.",
                 path);
        return false;
      }
      if (written.Holds(key)) {
        RunError(kStrOutputTwice,
                 "The output file is also another output or overview file of this job; one "
                 "would overwrite the other.",
                 path);
        return false;
      }
      written.Add(key);
    }
  }
  return true;
}

// Closes what a run has open, so that the clean-up can delete it.
void TPlaybackForm::EndRunFiles() {
  SetCursor(LoadCursor(nullptr, IDC_ARROW));
  if (progress_) {
    progress_->FinishProgress();
    progress_.reset();
  }
  if (WaveInfo) {
    WaveInfo->CloseInput();
    WaveInfo->CloseOutput();
  }
  if (overviewOpen_) {
    overviewFile_.Close();
    overviewOpen_ = false;
  }
}

void TPlaybackForm::CloseOverviewFile() {
  if (!overviewOpen_) return;
  overviewFile_.Close();
  overviewOpen_ = false;
}

bool TPlaybackForm::OverviewCompletion() {
  if (overviewCount_ != 0 && overviewPos_ < 256) {
    double v = std::nearbyint(overviewPeak_ * 255.0);
    overviewBuffer_[overviewPos_++] = uint8_t(std::min(v, 255.0));
    overviewCount_ = 0;
    overviewPeak_ = 0.0;
  }
  if (overviewPos_ != 0 &&
      overviewFile_.Write(overviewBuffer_, size_t(overviewPos_)) != size_t(overviewPos_)) {
    overviewFailed_ = true;
  }
  overviewPos_ = 0;
  if (!overviewFile_.Close()) overviewFailed_ = true;
  overviewOpen_ = false;
  return !overviewFailed_;
}

// While a run lasts: a plug-in call in our process that has not returned within the block
// limit will never return, and the host sequencer must not wait for ever. The job ends as a
// crash ends it, and the plug-in is remembered for the helper offer.
class TRunWatchdog {
 public:
  TRunWatchdog() {
    TCallWatch::Run().Reset();
    stop_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (stop_) thread_ = CreateThread(nullptr, 0, Watch, stop_, 0, nullptr);
  }
  ~TRunWatchdog() {
    if (thread_) {
      SetEvent(stop_);
      WaitForSingleObject(thread_, INFINITE);
      CloseHandle(thread_);
    }
    if (stop_) CloseHandle(stop_);
  }
  TRunWatchdog(const TRunWatchdog&) = delete;
  TRunWatchdog& operator=(const TRunWatchdog&) = delete;

 private:
  static DWORD WINAPI Watch(void* stop) {
    // A machine under load must not keep the watchdog from its turn.
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL);
    while (WaitForSingleObject(stop, 100) == WAIT_TIMEOUT) {
      const std::string* who = TCallWatch::Run().Overdue();
      // Taken, the call never returns to the run, should it still return: from here on
      // nothing but this thread touches the job's files.
      if (!who || !TCallWatch::Run().Condemn()) continue;
      // A VST plug-in or a DirectX filter's class: both can be offered a helper.
      TPeMachine machine;
      if ((!who->empty() && who->front() == '{') || VstEntryMachine(*who, machine))
        RecordHungPlugin(*who);
      EmergencyEnd();
      TerminateProcess(GetCurrentProcess(), kExitPluginHung);
    }
    return 0;
  }
  HANDLE stop_ = nullptr;
  HANDLE thread_ = nullptr;
};

// While a run lasts, every wait on a helper hears Cancel: only the progress window's own
// messages run meanwhile.
class TRunCancelHook {
 public:
  // window gives the progress window while there is one.
  explicit TRunCancelHook(std::function<TProgressForm*()> window) {
    SetHelperWaitCancel([window = std::move(window)] {
      TProgressForm* p = window();
      if (!p) return false;
      MSG msg;
      while (PeekMessageA(&msg, p->Handle(), 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
      }
      return p->Aborted;
    });
  }
  ~TRunCancelHook() { Release(); }
  void Release() { SetHelperWaitCancel(nullptr); }
  TRunCancelHook(const TRunCancelHook&) = delete;
  TRunCancelHook& operator=(const TRunCancelHook&) = delete;
};

void TPlaybackForm::ProcessClick() {
  TRunWatchdog watchdog;
  CallWithFaultHandler([](void* form) { static_cast<TPlaybackForm*>(form)->RunJob(); }, this,
                       EndJobOnFatalFault, nullptr);
}

void TPlaybackForm::RunJob() {
  JobSucceeded = false;
  StopButtonClick();
  TDXPluginHostForm* host = DXPluginHostForm;
  // A stopped plug-in would fail the run or leave its slot out; the user reopens it first.
  if (const std::vector<std::string> stopped = host ? host->StoppedPlugins(1)
                                                    : std::vector<std::string>();
      !stopped.empty()) {
    std::string names;
    for (const std::string& name : stopped) names += "\n\"" + name + "\"";
    Application->MessageBox(
        LoadStrDef(kStrStoppedPlugin,
                   "A plug-in of the chain has stopped working, so the job is not processed. "
                   "Choose it again in its slot to open it with the settings it had last (or "
                   "choose another plug-in), then press Process again.") +
            "\n" + names,
        LoadStrDef(kStrStoppedCaption, "Plugin Stopped"), MB_OK | MB_ICONWARNING);
    return;
  }
  if (host) host->ShowTrackWindow(-1);
  SetCursor(LoadCursor(nullptr, IDC_WAIT));
  SetBorderIcons(0);
  Hide();
  if (!WaveInfo) WaveInfo = std::make_unique<TWaveInfo>();

  // Nothing is written while an output would overwrite another file of the job.
  if (!OutputsCollideWithNothing()) {
    EndRunFiles();
    Close();
    return;
  }
  // The window is up from here on, so that Cancel is heard wherever the run waits on a
  // helper: the renewal, each file's start and stop, every block.
  if (!progress_) progress_.reset(new TProgressForm(this));
  progress_->StartProgress(LoadStr(kStrProcessing) + " " + GetInputName(1));
  TRunCancelHook hook([this] { return progress_.get(); });
  auto cancelled = [this] { return progress_ && progress_->Aborted; };
  // A preview leaves what it played in the plug-ins (a reverb's tail, a delay line, an
  // oscillator's phase): the chain starts from fresh instances with the same settings (or
  // plays quiet a DirectX plug-in that cannot save them), so Process writes the same bytes
  // whether or not the user listened first.
  std::vector<std::string> lost;
  TTransGraphGroup* chain = host ? host->Track(1).Group : nullptr;
  const bool renewed = !chain || chain->RenewPlayedSlots(lost);
  if (renewed && cancelled()) {
    RunError(kStrProcessingFailed, "Processing failed or was cancelled by User.");
    EndRunFiles();
    hook.Release();
    Close();
    return;
  }
  if (!renewed) {
    if (progress_) progress_->FinishProgress();
    for (const std::string& name : lost) {
      Application->MessageBox(
          LoadStrDef(kStrCannotConnect, "Sorry, Tessiva cannot make connection with") + " \"" +
              name + "\".",
          LoadStrDef(kStrNotSupportedCaption, "Plugin Not Supported"), MB_OK);
    }
    EndRunFiles();
    hook.Release();
    Close();
    return;
  }

  try {
    int firstBits = 0;
    for (int32_t i = 1; i <= std::min(LastFileNumber(), kMaxInputFiles); ++i) {
      JobSucceeded = false;
      const std::string input = GetInputName(i);
      const int64_t fileOffset = FileOffsets[size_t(i)];
      if (!WaveInfo->OpenWave(input, fileOffset)) {
        RunError(kStrErrorReadingInputWave, "Error reading Input WAVE file.", input);
        break;
      }
      if (!WaveInfo->IsPcm()) {
        RunError(kStrWaveMustBePcm, "Input WAVE file must be WAVE_FORMAT_PCM.", input);
        break;
      }
      if (WaveInfo->Channels() != 1) {
        RunError(kStrWaveMustBeMono, "Input WAVE file must be Mono.", input);
        break;
      }
      const int bits = WaveInfo->BitsPerSample();
      if (bits != 16 && bits != 24) {
        RunError(kStrWaveMustBe16Or24Bit, "Input WAVE file must be 16 or 24 bit.", input);
        break;
      }
      // The chain is set up for file 1's width; a file of another width would be read wrongly.
      if (i == 1) {
        firstBits = bits;
        const int code = bits == 16 ? kSampleFormatInt16 : kSampleFormatInt24;
        if (host && host->TrackFormat() != code) {
          host->SetSampleFormats(code, code, int(WaveInfo->SampleRate()));
        }
      } else if (bits != firstBits) {
        RunError(kStrWidthDiffers, "Input WAVE file must have the same sample width as input file 1.",
                 input);
        break;
      }
      BytesPerSample = bits / 8;
      BlockBytes = BytesPerSample * kBlockFrames;
      const int64_t B = BytesPerSample;

      const int64_t startFrame = StartFrames[size_t(i)];
      const int64_t endFrame = EndFrames[size_t(i)];
      if (startFrame < 0 || (endFrame >= 1 && endFrame < startFrame)) {
        RunError(kStrRangeInvalid, "The range of frames to process in this file is not valid.",
                 input + "\n(start frame " + std::to_string(startFrame) + ", end frame " +
                     std::to_string(endFrame) + ")");
        break;
      }
      const int64_t dataSize = WaveInfo->DataSize;
      int64_t L;
      if (endFrame >= 1) {
        L = (endFrame - startFrame + 1) * B;
      } else if (startFrame >= 1) {
        L = dataSize - startFrame * B;
      } else {
        L = dataSize;
      }
      L = std::clamp<int64_t>(L, 0, dataSize);
      // Reading stops at the end of the data chunk even when the range runs past it.
      inputAvailable_ = std::max<int64_t>(0, dataSize - startFrame * B);

      if (!WaveInfo->OpenInput(fileOffset)) {
        RunError(kStrCouldNotOpenInputWav, "Could not open Input WAV file.", input);
        break;
      }
      if (!WaveInfo->InFile.Seek(WaveInfo->DataOffset + startFrame * B)) {
        RaiseInOutError("Cannot seek in file", input);
      }
      WaveInfo->OutFileName = GetOutputName(i);
      if (!WaveInfo->CreateOutput()) {
        RunError(kStrCouldNotOpenOutputWav, "Could not open Output WAV file.",
                 WaveInfo->OutFileName);
        break;
      }
      if (!WaveInfo->WriteHeader(L)) {
        RunError(kStrCouldNotWriteWavHeader, "Could not write WAV Header.", WaveInfo->OutFileName);
        break;
      }
      const std::string overview = ChangeFileExt(WaveInfo->OutFileName, ".ovu");
      if (!overviewFile_.Create(overview)) RaiseInOutError("Cannot create file", overview);
      overviewOpen_ = true;
      overviewFailed_ = false;
      overviewPeak_ = 0.0;
      overviewCount_ = 0;
      overviewPos_ = 0;

      const bool fadeIn = startFrame >= 1;
      const bool fadeOut = endFrame >= 1;
      // One window serves every file: making, showing, hiding and freeing one per file cost
      // tens of milliseconds a file under Wine.
      if (!progress_) progress_.reset(new TProgressForm(this));
      // A Cancel heard by the file before stays: the run ends as cancelled, whatever follows.
      if (cancelled()) {
        JobSucceeded = false;
        RunError(kStrProcessingFailed, "Processing failed or was cancelled by User.");
        break;
      }
      progress_->StartProgress(LoadStr(kStrProcessing) + " " + input);
      if (host) host->StartTransport(0, true, 0);
      JobSucceeded = !cancelled() && ProcessBlocks(L, fadeIn, fadeOut);
      if (host) host->StopTransport(20);
      // Heard while the file stopped (its tails, the plug-ins' stop), a Cancel still counts.
      if (cancelled()) JobSucceeded = false;

      SetCursor(LoadCursor(nullptr, IDC_ARROW));
      WaveInfo->CloseInput();
      WaveInfo->CloseOutput();
      // A cut-short overview fails the job like a cut-short WAV.
      if (!OverviewCompletion()) JobSucceeded = false;
      if (!JobSucceeded) {
        RunError(kStrProcessingFailed, "Processing failed or was cancelled by User.");
        break;
      }
    }
  } catch (...) {
    // Closed now, so that the clean-up after the error can delete every output.
    JobSucceeded = false;
    const bool byCancel = cancelled();
    EndRunFiles();
    // A helper that heard Cancel was ended for it, and its slot fails from then on: the
    // user asked for that, so the run ends as a cancelled one.
    if (!byCancel) throw;
    RunError(kStrProcessingFailed, "Processing failed or was cancelled by User.");
  }
  if (!JobSucceeded) EndRunFiles();
  if (progress_) {
    progress_->FinishProgress();
    progress_.reset();
  }
  processSucceeded = JobSucceeded;
  hook.Release();
  Close();
}

// Largest absolute value of n floats; a value that is not a number never wins, as it never
// compares greater.
static float PeakOfFloats(const float* x, int32_t n) {
  int32_t k = 0;
  float peak = 0.0f;
#ifdef __SSE2__
  const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
  __m128 m = _mm_setzero_ps(), m2 = _mm_setzero_ps();
  for (; k + 8 <= n; k += 8) {
    // The second operand wins when the first is not a number.
    m = _mm_max_ps(_mm_and_ps(_mm_loadu_ps(x + k), magnitude), m);
    m2 = _mm_max_ps(_mm_and_ps(_mm_loadu_ps(x + k + 4), magnitude), m2);
  }
  m = _mm_max_ps(m2, m);
  alignas(16) float lanes[4];
  _mm_store_ps(lanes, m);
  for (float lane : lanes) peak = lane > peak ? lane : peak;
#endif
  for (; k < n; ++k) {
    float v = std::fabs(x[k]);
    peak = v > peak ? v : peak;
  }
  return peak;
}

// One overview byte per group of 256 samples; peakOf(k, n) is the peak of n samples from k.
template <class PeakOf>
static void CollectOverviewPeaks(int32_t n, PeakOf peakOf, double& peak, int& count,
                                 uint8_t (&buffer)[256], int& pos, TBinaryFile& file,
                                 bool& failed) {
  for (int32_t k = 0; k < n;) {
    // Up to the end of the current group of 256 samples at once.
    const int32_t take = std::min(n - k, 256 - count);
    peak = std::max(peak, double(peakOf(k, take)));
    count += take;
    k += take;
    if (count == 256) {
      count = 0;
      double v = std::nearbyint(peak * 255.0);
      peak = 0.0;
      buffer[pos++] = uint8_t(std::min(v, 255.0));
      if (pos == 256) {
        if (file.Write(buffer, 256) != 256) failed = true;
        pos = 0;
      }
    }
  }
}

bool TPlaybackForm::ProcessBlocks(int64_t L, bool fadeIn, bool fadeOut) {
  TBinaryFile& in = WaveInfo->InFile;
  TBinaryFile& out = WaveInfo->OutFile;
  const int64_t B = BytesPerSample;

  int64_t step = L / 100;
  if (step <= 0) step = L + 1;
  int64_t accumulator = 0;
  const int64_t sizeField = out.Tell() - 4;
  if (sizeField < 0) RaiseInOutError("Cannot read the position in file", WaveInfo->OutFileName);

  const int64_t N = L / B;
  const int64_t F = N >= 512 ? 256 : N / 2;
  const double fadeStep = F > 0 ? 1.0 / double(F) : 0.0;
  double fadeInGain = 0.0;
  int64_t fadeInCount = 0;
  double fadeOutGain = 1.0;
  int64_t W = 0;
  bool ioFailure = false;
  bool cancelled = false;

  // The output goes to the file a whole page at a time. After a header of 44 bytes every
  // block would otherwise end inside a page, and the file system pays several times a plain
  // write for each page it is handed in two parts. What is left of a page waits in `carry`
  // and goes out just before the next block's bytes, in the room kept before the block.
  constexpr size_t kPage = 4096;
  alignas(16) static uint8_t area[kPage + kBlockBufferBytes];
  static uint8_t carry[kPage];
  float* const block = reinterpret_cast<float*>(area + kPage);
  uint8_t* const bytes = area + kPage;
  size_t carried = 0;
  int64_t filePos = sizeField + 4;  // where the carried bytes belong
  auto writePages = [&](size_t n) {
    std::memcpy(bytes - carried, carry, carried);
    const size_t total = carried + n;
    const size_t past = size_t((filePos + int64_t(total)) % int64_t(kPage));
    const size_t whole = total > past ? total - past : 0;  // 0: no page ends within
    const size_t put = whole > 0 ? out.Write(bytes - carried, whole) : 0;
    if (put < whole) return false;
    filePos += int64_t(whole);
    std::memcpy(carry, bytes - carried + whole, total - whole);
    carried = total - whole;
    return true;
  };
  TDXPluginHostForm* host = DXPluginHostForm;

  // 16-bit mono with nothing on the track: widening to stereo floats, folding back to mono and
  // rounding to 16 bits gives every sample back exactly, so blocks outside the fades skip the
  // round trip and their peaks come straight from the samples.
  auto passThrough = [host, B] {
    if (B != 2) return false;
    if (!host) return true;
    const TTransGraphGroup* group = host->Track(1).Group;
    return host->TrackFormat() == kSampleFormatInt16 && host->Track(1).Channels == kChannelsMono &&
           (!group || !group->Running());
  };
  const int64_t rampByte = (N - F) * B;

  for (;;) {
    int64_t want = std::min({L - W, int64_t(BlockBytes), inputAvailable_ - W});
    want -= want % B;
    size_t got = want > 0 ? in.Read(bytes, size_t(want)) : 0;
    // A failed read is no end of the data: what it did not deliver is lost.
    if (in.ReadFailed()) {
      ioFailure = true;
      break;
    }
    got -= got % size_t(B);  // a torn last sample at the end of the file is dropped
    if (got == 0) break;

    int32_t count = int32_t(got);
    const bool inFade = (fadeIn && F > 0 && fadeInCount < F) ||
                        (fadeOut && F > 0 && W + int64_t(got) >= rampByte);
    if (!inFade && passThrough()) {
      if (host) host->AdvanceTime(int64_t(count) * 4 / 8);
      // The same peaks the float samples s / 32768 would give.
      CollectOverviewPeaks(
          count / 2,
          [bytes](int32_t k, int32_t n) {
            return float(PeakOfInt16(bytes + 2 * k, n)) * (1.0f / 32768.0f);
          },
          overviewPeak_, overviewCount_, overviewBuffer_, overviewPos_, overviewFile_,
          overviewFailed_);
    } else {
      // The block is zero beyond what was read, as if the whole buffer had been cleared first.
      std::memset(bytes + got, 0, kBlockBufferBytes - got);
      if (host) {
        host->ProcessTrackBlock(block, 1, count);
        host->AdvanceTime(count / 8);
      } else {
        if (B == 2) Int16ToFloat(block, block, count); else Int24ToFloat(block, block, count);
        MonoToStereo32(block, block, count);
      }
      StereoToMonoFloat(block, block, count);
      const int64_t M = count / 4;

      for (int64_t k = 0; fadeIn && F > 0 && k < M && fadeInCount < F; ++k) {
        block[k] = float(double(block[k]) * fadeInGain);
        fadeInGain += fadeStep;
        ++fadeInCount;
      }
      if (fadeOut && F > 0 && W + M * B >= rampByte) {
        for (int64_t k = std::max<int64_t>(0, (rampByte - W) / B); k < M; ++k) {
          block[k] = float(double(block[k]) * fadeOutGain);
          fadeOutGain -= fadeStep;
        }
      }
      AddOverviewPeaks(block, count);
      if (B == 2) FloatToInt16(block, block, count); else FloatToInt24(block, block, count);
    }

    // Cancel may have been heard inside the block, by a helper's wait: the block is not the
    // chain's output then, and a file's short last block takes no step of the bar.
    if (progress_->Aborted) {
      cancelled = true;
      break;
    }
    const size_t toWrite = size_t(std::min<int64_t>(L - W, count));
    if (!writePages(toWrite) || overviewFailed_) {
      ioFailure = true;
      break;
    }
    const size_t written = toWrite;
    W += int64_t(written);
    accumulator += int64_t(written);
    while (accumulator > step) {
      progress_->StepProgress(true);
      accumulator -= step;
      if (progress_->Aborted) {
        cancelled = true;
        break;
      }
    }
    if (cancelled) break;
    if (int64_t(written) < BlockBytes || count < BlockBytes || W >= L) break;
  }

  if (!ioFailure && carried > 0 && out.Write(carry, carried) != carried) ioFailure = true;

  // The header announced the whole range; both its sizes must tell what is really there.
  if (!ioFailure && uint32_t(W) != WaveInfo->OutDataSize) {
    const int64_t riffField = 4;
    const int64_t riffSize = sizeField + 4 + W - 8;
    uint8_t size[4];
    if (!out.Seek(riffField)) RaiseInOutError("Cannot seek in file", WaveInfo->OutFileName);
    WriteLittleEndian32(size, uint32_t(riffSize));
    if (out.Write(size, 4) != 4) ioFailure = true;
    if (!out.Seek(sizeField)) RaiseInOutError("Cannot seek in file", WaveInfo->OutFileName);
    WriteLittleEndian32(size, uint32_t(W));
    if (out.Write(size, 4) != 4) ioFailure = true;
  }
  return !ioFailure && !cancelled;
}

void TPlaybackForm::AddOverviewPeaks(const float* samples, int32_t byteCount) {
  CollectOverviewPeaks(
      byteCount / int32_t(sizeof(float)),
      [samples](int32_t k, int32_t n) { return PeakOfFloats(samples + k, n); }, overviewPeak_,
      overviewCount_, overviewBuffer_, overviewPos_, overviewFile_, overviewFailed_);
}

}  // namespace qf
