#pragma once
// The host sequencer and the user, played against the real Quillfold.exe: a job folder in a
// temp dir, the program started in it, its windows found by caption among the windows of its
// own process, buttons pressed by posting BM_CLICK and message boxes read and dismissed.

#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qf::e2e {

using Bytes = std::vector<uint8_t>;

// A fresh folder under the temp dir holding a copy of Quillfold.exe; removed with its contents.
class TJobFolder {
 public:
  TJobFolder();
  // The same under another folder (a Windows path ending in a backslash).
  explicit TJobFolder(const std::string& parent);
  ~TJobFolder();
  TJobFolder(const TJobFolder&) = delete;
  TJobFolder& operator=(const TJobFolder&) = delete;

  const std::string& Dir() const { return dir_; }  // ends in a backslash
  std::string Path(const std::string& name) const { return dir_ + name; }
  std::string Exe() const { return Path("Quillfold.exe"); }

  void WriteText(const std::string& name, const std::string& text) const;
  void WriteBytes(const std::string& name, const Bytes& bytes) const;
  std::optional<Bytes> ReadBytes(const std::string& name) const;
  std::optional<std::string> ReadText(const std::string& name) const;
  bool Exists(const std::string& name) const;
  void MakeFolder(const std::string& name) const;

 private:
  std::string dir_;
};

// Where the build put Quillfold.exe, as a Windows path (a Unix path is taken as Wine's Z:).
std::string QuillfoldExePath();
std::string WindowsPath(const std::string& path);

struct TMessageBox {
  std::string caption;
  std::string text;
};

struct TControlInfo {
  std::string className;
  std::string caption;
  RECT bounds;  // in the parent's client coordinates
  HWND hwnd;
};

// One run of Quillfold.exe in a job folder.
class TQuillfoldRun {
 public:
  explicit TQuillfoldRun(const TJobFolder& job);
  // Quillfold.exe of a folder that already holds it (demo and benchmark jobs).
  explicit TQuillfoldRun(const std::string& folder);
  ~TQuillfoldRun();  // ends the process if it is still running
  TQuillfoldRun(const TQuillfoldRun&) = delete;
  TQuillfoldRun& operator=(const TQuillfoldRun&) = delete;

  bool Started() const { return process_ != nullptr; }
  DWORD ProcessId() const { return pid_; }
  bool Running() const;

  // A visible top-level window of this process with exactly this caption, or null on timeout.
  // Message boxes that turn up meanwhile are recorded and dismissed when dismissBoxes is set.
  HWND WaitWindow(const std::string& caption, DWORD timeoutMs, bool dismissBoxes = false);
  // The next message box of this process (read, not dismissed), or nothing on timeout or exit.
  std::optional<TMessageBox> WaitMessageBox(DWORD timeoutMs, HWND* box = nullptr);
  void DismissMessageBox(HWND box);

  // Posts BM_CLICK to the child button with this caption; false when there is none.
  bool ClickButton(HWND form, const std::string& caption);
  void CloseWindow(HWND form);  // the close box: WM_SYSCOMMAND SC_CLOSE

  // Waits for the main window to be up and idle: shown, painted, and the message queue empty.
  HWND WaitMainWindowReady(DWORD timeoutMs = 60000);

  // Dismisses every message box until the process ends; false on timeout.
  bool FinishDismissingAll(DWORD timeoutMs);
  const std::vector<TMessageBox>& Boxes() const { return boxes_; }
  std::string BoxTexts() const;  // for failure messages
  DWORD ExitCode() const;

  std::vector<HWND> TopWindows() const;
  HANDLE Process() const { return process_; }

 private:
  std::optional<TMessageBox> FindNewBox(HWND* box);
  void Start(const std::string& exe, const std::string& folder);

  PROCESS_INFORMATION info_{};
  HANDLE process_ = nullptr;
  DWORD pid_ = 0;
  std::vector<HWND> dismissed_;
  std::vector<TMessageBox> boxes_;
};

std::string WindowText(HWND hwnd);
std::string WindowClass(HWND hwnd);
// Direct child windows, with their bounds in the parent's client coordinates.
std::vector<TControlInfo> ChildControls(HWND parent);
// A child (at any depth) with this caption, or null.
HWND FindChild(HWND parent, const std::string& caption);
// Upper case as INPUT.TXT's reader makes it (the ANSI code page).
std::string AnsiUpper(std::string s);

// ---- WAV files and the expected results of a run ----

struct TWaveSpec {
  int bits = 16;          // 16 or 24
  int channels = 1;
  int formatTag = 1;      // PCM
  uint32_t rate = 44100;
  int fmtChunkSize = 16;
  Bytes fmtTail;          // when set, follows the 16 basic bytes instead of zero padding
  bool listChunkBeforeData = false;
  std::optional<uint32_t> dataSizeField;  // when set, written instead of the true size
  Bytes trailing;                         // bytes after the data chunk (another chunk)
};

// The rest of a WAVE_FORMAT_EXTENSIBLE block (tag 0xFFFE): extra size 22, valid bits, the
// channel mask and the sub-format GUID, PCM (1) unless given.
Bytes ExtensibleTail(int validBits, uint8_t subFormat = 1);

// A RIFF WAVE file holding these integer samples (one per frame and channel).
Bytes MakeWave(const std::vector<int32_t>& samples, const TWaveSpec& spec = {});
// Deterministic test signal of n frames at the full range of the given width.
std::vector<int32_t> TestSignal(size_t n, int bits, uint32_t seed = 1);

struct TExpectedOutput {
  Bytes wave;
  Bytes ovu;
};

// What a run without plug-ins makes of a mono input: the range, its fades, the conversions and
// the overview bytes, computed from the samples and the run's rules.
TExpectedOutput ExpectedOutput(const std::vector<int32_t>& samples, const TWaveSpec& spec,
                               int32_t startFrame, int32_t endFrame);

// INPUT.TXT line endings.
std::string Lines(const std::vector<std::string>& lines);

// Whether top-level window a lies above window b in the screen's order of windows.
bool IsAbove(HWND a, HWND b);

// The level meter's paint box in the main window.
HWND MeterBox(HWND main);
// What the meter shows on the screen: per segment 'L' lit, 'U' unlit, 'P' peak marker, then
// "|CLIP" or "|clip".
std::string MeterShown(HWND box);
// What the meter shows once the screen has caught up with its drawing (want), or after 10 s.
std::string MeterSettles(HWND box, const std::string& want);

}  // namespace qf::e2e
