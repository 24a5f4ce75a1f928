/*
 * Runs the program in a folder of its own and drives it from outside, through window handles,
 * messages and screen pixels. A TJobFolder holds a copy of the executable and the job's files; a
 * TQuillfoldRun starts a process there, finds its windows by process id and keeps the boxes it has
 * closed in boxes_ and dismissed_. The WAV half makes repeatable input and works out in
 * ExpectedOutput, without the program, which bytes the output and its overview should hold.
 * Waiting is done by polling with a time limit, so a program that hangs makes a test fail rather
 * than block.
 */
#include "tests/e2e/Harness.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <stdexcept>

namespace qf::e2e {

namespace {

constexpr DWORD kPollMs = 5;

// dir must end in a backslash: the search pattern is appended to it, and the last character is cut
// off again to remove the folder itself. The search handle is closed before that, as an open one
// keeps the folder in use.
void DeleteTree(const std::string& dir) {
  WIN32_FIND_DATAA found;
  HANDLE h = FindFirstFileA((dir + "*").c_str(), &found);
  if (h != INVALID_HANDLE_VALUE) {
    do {
      std::string name = found.cFileName;
      if (name == "." || name == "..") continue;
      std::string path = dir + name;
      if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        DeleteTree(path + "\\");
      } else {
        // DeleteFile refuses a read-only file, so the attribute is cleared first.
        SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileA(path.c_str());
      }
    } while (FindNextFileA(h, &found));
    FindClose(h);
  }
  RemoveDirectoryA(dir.substr(0, dir.size() - 1).c_str());
}

void Put16(Bytes& b, uint32_t v) {
  b.push_back(uint8_t(v));
  b.push_back(uint8_t(v >> 8));
}
void Put32(Bytes& b, uint32_t v) {
  Put16(b, v & 0xFFFF);
  Put16(b, v >> 16);
}
void PutId(Bytes& b, const char* id) {
  for (int k = 0; k < 4; ++k) b.push_back(uint8_t(id[k]));
}

struct TEnumContext {
  DWORD pid;
  std::vector<HWND>* out;
};

BOOL CALLBACK CollectTopWindow(HWND hwnd, LPARAM param) {
  auto* ctx = reinterpret_cast<TEnumContext*>(param);
  DWORD pid = 0;
  GetWindowThreadProcessId(hwnd, &pid);
  if (pid == ctx->pid) ctx->out->push_back(hwnd);
  return TRUE;
}

BOOL CALLBACK CollectChild(HWND hwnd, LPARAM param) {
  auto* out = reinterpret_cast<std::vector<HWND>*>(param);
  out->push_back(hwnd);
  return TRUE;
}

// "#32770" is the system's class for dialogs, so any visible dialog of that class counts as a
// message box here.
bool IsMessageBox(HWND hwnd) { return WindowClass(hwnd) == "#32770" && IsWindowVisible(hwnd); }

}  // namespace

// ---- job folder ----

namespace {
std::string TempFolder() {
  char temp[MAX_PATH];
  GetTempPathA(MAX_PATH, temp);
  return temp;
}
}  // namespace

TJobFolder::TJobFolder() : TJobFolder(TempFolder()) {}

// parent must end in a backslash, since the new folder's name is appended directly. The counter
// keeps names apart for folders made within one tick; a name that is already taken just leads to
// the next one, and any other error throws.
TJobFolder::TJobFolder(const std::string& parent) {
  const std::string temp = parent;
  static unsigned counter = 0;
  for (;;) {
    std::string candidate = std::string(temp) + "qfjob" + std::to_string(GetCurrentProcessId()) +
                            "_" + std::to_string(GetTickCount()) + "_" + std::to_string(++counter);
    if (CreateDirectoryA(candidate.c_str(), nullptr)) {
      dir_ = candidate + "\\";
      break;
    }
    if (GetLastError() != ERROR_ALREADY_EXISTS) throw std::runtime_error("cannot make " + candidate);
  }
  if (!CopyFileA(QuillfoldExePath().c_str(), Exe().c_str(), FALSE)) {
    throw std::runtime_error("cannot copy " + QuillfoldExePath());
  }
}

// A run started from this folder must be over by now, because Windows does not delete the file of
// a running executable. Declaring the run after the folder gives that order.
TJobFolder::~TJobFolder() { DeleteTree(dir_); }

void TJobFolder::WriteText(const std::string& name, const std::string& text) const {
  WriteBytes(name, Bytes(text.begin(), text.end()));
}

void TJobFolder::WriteBytes(const std::string& name, const Bytes& bytes) const {
  std::ofstream f(Path(name), std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  if (!f) throw std::runtime_error("cannot write " + Path(name));
}

// A file that cannot be opened gives nothing, while an empty file gives an empty list, so a test
// can tell the two apart.
std::optional<Bytes> TJobFolder::ReadBytes(const std::string& name) const {
  std::ifstream f(Path(name), std::ios::binary);
  if (!f) return std::nullopt;
  return Bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

std::optional<std::string> TJobFolder::ReadText(const std::string& name) const {
  auto b = ReadBytes(name);
  if (!b) return std::nullopt;
  return std::string(b->begin(), b->end());
}

bool TJobFolder::Exists(const std::string& name) const {
  return GetFileAttributesA(Path(name).c_str()) != INVALID_FILE_ATTRIBUTES;
}

void TJobFolder::MakeFolder(const std::string& name) const {
  CreateDirectoryA(Path(name).c_str(), nullptr);
}

// "/tmp/a.wav" becomes "Z:\tmp\a.wav"; a path that starts with a drive letter only has its slashes
// turned.
std::string WindowsPath(const std::string& path) {
  std::string p = path;
  if (!p.empty() && p[0] == '/') p = "Z:" + p;  // Wine maps the Unix root to Z:
  std::replace(p.begin(), p.end(), '/', '\\');
  return p;
}

std::string QuillfoldExePath() {
#ifdef QF_QUILLFOLD_EXE
  return WindowsPath(QF_QUILLFOLD_EXE);
#else
  return std::string();
#endif
}

// ---- windows ----

std::string WindowText(HWND hwnd) {
  // Zeroed, so a window that does not answer within the two seconds reads as empty text.
  char buf[4096] = {};
  // WM_GETTEXT rather than GetWindowText, which does not read another process's controls.
  SendMessageTimeoutA(hwnd, WM_GETTEXT, sizeof(buf), reinterpret_cast<LPARAM>(buf),
                      SMTO_ABORTIFHUNG, 2000, nullptr);
  return buf;
}

std::string WindowClass(HWND hwnd) {
  char buf[256] = {};
  GetClassNameA(hwnd, buf, sizeof(buf));
  return buf;
}

std::vector<TControlInfo> ChildControls(HWND parent) {
  std::vector<HWND> all;
  EnumChildWindows(parent, CollectChild, reinterpret_cast<LPARAM>(&all));
  std::vector<TControlInfo> out;
  for (HWND h : all) {
    // EnumChildWindows also reports children of children; only direct ones are kept.
    if (GetParent(h) != parent) continue;
    RECT r;
    GetWindowRect(h, &r);
    // Turns the screen rectangle into the parent's client coordinates, treating the RECT as two
    // points.
    MapWindowPoints(HWND_DESKTOP, parent, reinterpret_cast<POINT*>(&r), 2);
    out.push_back({WindowClass(h), WindowText(h), r, h});
  }
  return out;
}

// Searches at every depth, unlike ChildControls, and returns the first control whose text matches
// exactly.
HWND FindChild(HWND parent, const std::string& caption) {
  std::vector<HWND> all;
  EnumChildWindows(parent, CollectChild, reinterpret_cast<LPARAM>(&all));
  for (HWND h : all) {
    if (WindowText(h) == caption) return h;
  }
  return nullptr;
}

std::string AnsiUpper(std::string s) {
  if (!s.empty()) CharUpperBuffA(s.data(), DWORD(s.size()));
  return s;
}

// ---- a run ----

TQuillfoldRun::TQuillfoldRun(const TJobFolder& job) { Start(job.Exe(), job.Dir()); }

// Runs the Quillfold.exe already in this folder; nothing is copied or deleted.
TQuillfoldRun::TQuillfoldRun(const std::string& folder) {
  std::string dir = WindowsPath(folder);
  if (!dir.empty() && dir.back() != '\\') dir += '\\';
  Start(dir + "Quillfold.exe", dir);
}

void TQuillfoldRun::Start(const std::string& exe, const std::string& folder) {
  STARTUPINFOA si{};
  si.cb = sizeof(si);
  // Quoted so that a folder name with spaces stays one argument. The copy in line is there because
  // CreateProcess takes a writable buffer.
  std::string cmd = "\"" + exe + "\"";
  std::vector<char> line(cmd.begin(), cmd.end());
  line.push_back(0);
  if (CreateProcessA(exe.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                     folder.c_str(), &si, &info_)) {
    process_ = info_.hProcess;
    pid_ = info_.dwProcessId;
    CloseHandle(info_.hThread);
  }
}

// Ends a program still running and waits for it, so that its files are free again when the job
// folder is deleted after it.
TQuillfoldRun::~TQuillfoldRun() {
  if (!process_) return;
  if (Running()) {
    TerminateProcess(process_, 99);
    WaitForSingleObject(process_, 5000);
  }
  CloseHandle(process_);
}

bool TQuillfoldRun::Running() const {
  return process_ && WaitForSingleObject(process_, 0) == WAIT_TIMEOUT;
}

// Meaningful only after the process has ended; until then Windows reports STILL_ACTIVE (259).
DWORD TQuillfoldRun::ExitCode() const {
  DWORD code = 0;
  GetExitCodeProcess(process_, &code);
  return code;
}

std::vector<HWND> TQuillfoldRun::TopWindows() const {
  std::vector<HWND> out;
  TEnumContext ctx{pid_, &out};
  EnumWindows(CollectTopWindow, reinterpret_cast<LPARAM>(&ctx));
  return out;
}

// Returns the first box not yet in dismissed_, with its non-empty static texts joined by line
// breaks. It does not mark the box, so the same one is found again until DismissMessageBox gets
// it.
std::optional<TMessageBox> TQuillfoldRun::FindNewBox(HWND* boxOut) {
  for (HWND h : TopWindows()) {
    if (!IsMessageBox(h)) continue;
    if (std::find(dismissed_.begin(), dismissed_.end(), h) != dismissed_.end()) continue;
    TMessageBox box;
    box.caption = WindowText(h);
    std::vector<HWND> kids;
    EnumChildWindows(h, CollectChild, reinterpret_cast<LPARAM>(&kids));
    for (HWND k : kids) {
      if (WindowClass(k) != "Static") continue;
      std::string t = WindowText(k);
      if (t.empty()) continue;
      if (!box.text.empty()) box.text += "\n";
      box.text += t;
    }
    if (boxOut) *boxOut = h;
    return box;
  }
  return std::nullopt;
}

std::optional<TMessageBox> TQuillfoldRun::WaitMessageBox(DWORD timeoutMs, HWND* box) {
  // The unsigned difference stays right when the tick count wraps to zero, which holds for the
  // other timeouts here too.
  DWORD start = GetTickCount();
  while (GetTickCount() - start < timeoutMs) {
    HWND h = nullptr;
    if (auto found = FindNewBox(&h)) {
      // The text is set while the box is built, later than its window shows under load.
      Sleep(20);
      // Reads the box again until it has text, for at most two seconds. Only a reading of the same
      // window replaces the first one, so a different box cannot slip in under the handle that is
      // returned.
      for (DWORD built = GetTickCount(); GetTickCount() - built < 2000; Sleep(kPollMs)) {
        HWND again = nullptr;
        if (auto settled = FindNewBox(&again); settled && again == h) found = settled;
        if (!found->text.empty()) break;
      }
      if (box) *box = h;
      return found;
    }
    if (!Running()) return std::nullopt;
    Sleep(kPollMs);
  }
  return std::nullopt;
}

void TQuillfoldRun::DismissMessageBox(HWND box) {
  // Recorded before the click, so a box that is slow to close is not reported a second time.
  dismissed_.push_back(box);
  std::vector<HWND> kids;
  EnumChildWindows(box, CollectChild, reinterpret_cast<LPARAM>(&kids));
  for (HWND k : kids) {
    if (WindowClass(k) == "Button") {
      // Presses the first button in child order by sending its dialog the notification a click
      // would cause. It is posted, so a handler that takes long does not hold up the test.
      PostMessageA(box, WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(k), BN_CLICKED),
                   reinterpret_cast<LPARAM>(k));
      break;
    }
  }
  // Wait until it is gone, so the next box found is a new one.
  DWORD start = GetTickCount();
  while (IsWindow(box) && IsWindowVisible(box) && GetTickCount() - start < 5000) Sleep(kPollMs);
}

HWND TQuillfoldRun::WaitWindow(const std::string& caption, DWORD timeoutMs, bool dismissBoxes) {
  DWORD start = GetTickCount();
  while (GetTickCount() - start < timeoutMs) {
    for (HWND h : TopWindows()) {
      if (IsWindowVisible(h) && WindowText(h) == caption && !IsMessageBox(h)) return h;
    }
    if (dismissBoxes) {
      HWND box = nullptr;
      // A wait of 1 ms amounts to a quick look, which keeps this loop checking for the window as
      // well.
      if (auto found = WaitMessageBox(1, &box)) {
        boxes_.push_back(*found);
        DismissMessageBox(box);
      }
    }
    if (!Running()) return nullptr;
    Sleep(kPollMs);
  }
  return nullptr;
}

// Gives null only when the main window does not appear; the later waits are allowed to time out.
// Boxes met while waiting for the two windows are closed and kept in boxes_.
HWND TQuillfoldRun::WaitMainWindowReady(DWORD timeoutMs) {
  HWND main = WaitWindow("DirectX Non-Real-Time Processing", timeoutMs, true);
  if (!main) return nullptr;
  // The plug-in window is the last thing the first show brings up.
  WaitWindow("DirectX/VST Window", 10000, true);
  WaitForInputIdle(process_, 10000);
  // A round trip through the main window's queue: it is past its first paint.
  DWORD_PTR ignored;
  // The reply comes only when the window's thread gets round to its messages.
  SendMessageTimeoutA(main, WM_NULL, 0, 0, SMTO_NORMAL, 10000, &ignored);
  // The window takes no click from its first show until its first paint has restored the last
  // group (which lets pending messages run); a box it shows then is the test's to read.
  for (DWORD start = GetTickCount(); GetTickCount() - start < 10000; Sleep(20)) {
    if (IsWindowEnabled(main) || FindNewBox(nullptr)) break;
  }
  Sleep(500);
  SendMessageTimeoutA(main, WM_NULL, 0, 0, SMTO_NORMAL, 10000, &ignored);
  return main;
}

// True means that the click was queued, not that it has been handled, so the caller has to wait
// for its effect.
bool TQuillfoldRun::ClickButton(HWND form, const std::string& caption) {
  HWND button = FindChild(form, caption);
  if (!button) return false;
  // Posted, not sent: the handler may run the whole job, message boxes included.
  return PostMessageA(button, BM_CLICK, 0, 0);
}

void TQuillfoldRun::CloseWindow(HWND form) { PostMessageA(form, WM_SYSCOMMAND, SC_CLOSE, 0); }

// True once the process has ended, false on timeout. After closing a box it looks for the next one
// straight away, so a chain of boxes is worked through in order and kept in boxes_.
bool TQuillfoldRun::FinishDismissingAll(DWORD timeoutMs) {
  DWORD start = GetTickCount();
  while (GetTickCount() - start < timeoutMs) {
    HWND box = nullptr;
    if (auto found = WaitMessageBox(1, &box)) {
      boxes_.push_back(*found);
      DismissMessageBox(box);
      continue;
    }
    if (!Running()) return true;
    Sleep(kPollMs);
  }
  return false;
}

// Lists only boxes closed by the waiting loops; one a test fetched itself with WaitMessageBox is
// not among them.
std::string TQuillfoldRun::BoxTexts() const {
  std::string s;
  for (const auto& b : boxes_) s += "[" + b.caption + "] " + b.text + "\n";
  return s;
}

// ---- WAV files ----

std::vector<int32_t> TestSignal(size_t n, int bits, uint32_t seed) {
  std::vector<int32_t> out(n);
  // For 16 bits the range is 65536 and the lowest value -32768, so the remainder 0 to 65535 lands
  // on -32768 to 32767. 64-bit arithmetic leaves room for 32 bits as well.
  const int64_t range = int64_t(1) << bits;
  const int64_t lowest = -(range / 2);
  // Start of a xorshift generator: the same seed gives the same samples on every run, so a failure
  // can be repeated.
  uint32_t x = seed * 2654435761u + 12345;
  for (size_t i = 0; i < n; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    out[i] = int32_t(lowest + int64_t(x % uint64_t(range)));
  }
  // The extremes of the range, where the conversions clip.
  if (n > 2) {
    out[1] = int32_t(lowest);
    out[2] = int32_t(-lowest - 1);
  }
  return out;
}

// The 24 bytes that turn a 16-byte format chunk into the 40-byte WAVE_FORMAT_EXTENSIBLE one: the
// size of what follows (22), valid bits, speaker mask and the GUID, whose first byte picks the
// sample format.
Bytes ExtensibleTail(int validBits, uint8_t subFormat) {
  Bytes b;
  Put16(b, 22);
  Put16(b, uint32_t(validBits));
  Put32(b, 4);  // front centre
  const uint8_t guid[16] = {subFormat, 0, 0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71};
  b.insert(b.end(), guid, guid + 16);
  return b;
}

Bytes MakeWave(const std::vector<int32_t>& samples, const TWaveSpec& spec) {
  const int bytesPer = spec.bits / 8;
  Bytes fmt;
  Put16(fmt, uint32_t(spec.formatTag));
  Put16(fmt, uint32_t(spec.channels));
  Put32(fmt, spec.rate);
  Put32(fmt, spec.rate * uint32_t(spec.channels * bytesPer));
  Put16(fmt, uint32_t(spec.channels * bytesPer));
  Put16(fmt, uint32_t(spec.bits));
  fmt.insert(fmt.end(), spec.fmtTail.begin(), spec.fmtTail.end());
  // Without a tail, the chunk is filled with zeros or cut to the size the spec asks for; with one,
  // the tail alone decides its length.
  if (spec.fmtTail.empty()) fmt.resize(size_t(spec.fmtChunkSize), 0);

  Bytes data;
  for (int32_t s : samples) {
    // Low byte first, as many bytes as the sample has: -2 in 24 bits becomes FE FF FF.
    for (int k = 0; k < bytesPer; ++k) data.push_back(uint8_t(uint32_t(s) >> (8 * k)));
  }

  Bytes body;
  PutId(body, "WAVE");
  PutId(body, "fmt ");
  Put32(body, uint32_t(fmt.size()));
  body.insert(body.end(), fmt.begin(), fmt.end());
  // RIFF chunks start at even offsets; the pad byte is not counted in the chunk's size.
  if (fmt.size() % 2) body.push_back(0);
  if (spec.listChunkBeforeData) {
    PutId(body, "LIST");
    Put32(body, 10);
    const char info[] = "INFOabcdef";
    body.insert(body.end(), info, info + 10);
  }
  PutId(body, "data");
  // The spec can make this field disagree with the data that follows, while the RIFF size still
  // counts the real bytes.
  Put32(body, spec.dataSizeField.value_or(uint32_t(data.size())));
  body.insert(body.end(), data.begin(), data.end());
  body.insert(body.end(), spec.trailing.begin(), spec.trailing.end());

  Bytes file;
  PutId(file, "RIFF");
  Put32(file, uint32_t(body.size()));
  file.insert(file.end(), body.begin(), body.end());
  return file;
}

// ---- the expected result ----

namespace {

float ToFloat(int32_t s, int bits) {
  return bits == 16 ? float(s) / 32768.0f : float(s) / 8388608.0f;
}

int32_t FromFloat(float x, int bits) {
  // The upper limit is tested first, because 1.0 would scale to 32768, one more than 16 bits can
  // hold.
  if (bits == 16) {
    if (x > 32767.0f / 32768.0f) return 32767;
    if (x >= -1.0f) return int32_t(std::nearbyint(double(x) * 32768.0));
    return -32768;
  }
  if (double(x) > 8388607.0 / 8388608.0) return 8388607;
  if (x >= -1.0f) {
    // Scales to 32 bits and drops the low byte, which rounds down instead of to nearest: 1.5 steps
    // of 24 bits become 384, and 384 >> 8 is 1. The limit tested above keeps the product within
    // int32_t.
    int32_t wide = int32_t(std::nearbyint(double(x) * 2147483648.0));
    return wide >> 8;
  }
  return -8388608;
}

uint8_t OverviewByte(double peak) {
  // A peak of 1.0 gives 255 and 0.5 gives 127.5, which rounds to the even 128; louder peaks are
  // held at 255.
  double v = std::nearbyint(peak * 255.0);
  return uint8_t(std::min(v, 255.0));
}

}  // namespace

// Follows the job block by block: header, fades, overview peaks, conversion back to integers.
// startFrame counts from 0 and endFrame is included in the range; an endFrame below 1 means no end
// was set.
TExpectedOutput ExpectedOutput(const std::vector<int32_t>& samples, const TWaveSpec& spec,
                               int32_t startFrame, int32_t endFrame) {
  const int64_t B = spec.bits / 8;
  const int64_t present = int64_t(samples.size()) * B;
  // A size field beyond what the file holds (a placeholder, a truncated file, a value that is
  // negative as a signed number) means "to the end of the file".
  const int64_t fileAfterData = present + int64_t(spec.trailing.size());
  const int64_t dataSize =
      spec.dataSizeField ? std::min<int64_t>(*spec.dataSizeField, fileAfterData) : present;

  int64_t L;
  if (endFrame >= 1) {
    // Frames 100 to 199 in 16 bits give 100 * 2 = 200 bytes.
    L = (int64_t(endFrame) - startFrame + 1) * B;
  } else if (startFrame >= 1) {
    L = dataSize - int64_t(startFrame) * B;
  } else {
    L = dataSize;
  }
  L = std::min(L, dataSize);
  // Input left from the start of the range to the end of the data actually there.
  const int64_t available = std::max<int64_t>(0, std::min(present, dataSize) - startFrame * B);

  TExpectedOutput out;
  Bytes fmt;
  Put16(fmt, uint32_t(spec.formatTag));
  Put16(fmt, uint32_t(spec.channels));
  Put32(fmt, spec.rate);
  Put32(fmt, spec.rate * uint32_t(spec.channels * B));
  Put16(fmt, uint32_t(spec.channels * B));
  Put16(fmt, uint32_t(spec.bits));
  fmt.insert(fmt.end(), spec.fmtTail.begin(), spec.fmtTail.end());
  // The output's format chunk has at least 18 bytes, so a 16-byte one gains two zeros.
  fmt.resize(std::max<size_t>(18, spec.fmtTail.empty() ? size_t(spec.fmtChunkSize) : fmt.size()), 0);
  // An empty range first announces the whole data size; the patch at the end then puts the real
  // count of 0 there.
  const uint32_t announced = uint32_t(L >= 1 ? L : dataSize);
  Bytes& w = out.wave;
  PutId(w, "RIFF");
  // 20 is "WAVE" plus the two chunk headers, 4 + 8 + 8. The 8 bytes of the RIFF header itself are
  // not counted.
  Put32(w, announced + uint32_t(fmt.size()) + 20);
  PutId(w, "WAVE");
  PutId(w, "fmt ");
  Put32(w, uint32_t(fmt.size()));
  w.insert(w.end(), fmt.begin(), fmt.end());
  PutId(w, "data");
  Put32(w, announced);
  // Kept as an offset, since w grows and may move. It is 42 with an 18-byte format chunk.
  const size_t sizeField = w.size() - 4;

  const int64_t N = L / B;
  // The fade length is 256 samples, or half of a range shorter than 512, so fade-in and fade-out
  // cannot overlap: 100 samples give 50 each. A single sample gives 0 and no fade.
  const int64_t F = N >= 512 ? 256 : N / 2;
  const double step = F > 0 ? 1.0 / double(F) : 0.0;
  const bool fadeIn = startFrame >= 1 && F > 0;
  const bool fadeOut = endFrame >= 1 && F > 0;
  // Declared outside the block loop, so a fade that crosses a block border carries on. With 256
  // steps the fade-in runs from 0 to 255/256 and the fade-out from 1 down to 1/256.
  double inGain = 0.0, outGain = 1.0;
  int64_t inCount = 0;
  double peak = 0.0;
  int peakCount = 0;

  const int64_t blockBytes = 4096 * B;
  int64_t W = 0;
  for (;;) {
    int64_t R = std::min({L - W, blockBytes, available - W});
    // Only whole samples are taken; leftover bytes at the end of the data are dropped.
    R -= R % B;
    if (R <= 0) break;
    const int64_t M = R / B;
    const size_t first = size_t(startFrame + W / B);
    std::vector<float> block(static_cast<size_t>(M));
    for (int64_t i = 0; i < M; ++i) {
      float f = ToFloat(samples[first + size_t(i)], spec.bits);
      block[size_t(i)] = 0.5f * (f + f);
    }
    for (int64_t i = 0; fadeIn && i < M && inCount < F; ++i) {
      block[size_t(i)] = float(double(block[size_t(i)]) * inGain);
      inGain += step;
      ++inCount;
    }
    const int64_t rampByte = (N - F) * B;
    if (fadeOut && W + M * B >= rampByte) {
      // For 5000 samples the ramp starts at 4744, index 648 of the second block. A block that
      // begins inside the ramp starts at index 0.
      for (int64_t i = std::max<int64_t>(0, (rampByte - W) / B); i < M; ++i) {
        block[size_t(i)] = float(double(block[size_t(i)]) * outGain);
        outGain -= step;
      }
    }
    for (float f : block) {
      // Peaks are taken after the fades but before the conversion to integers.
      peak = std::max(peak, std::fabs(double(f)));
      if (++peakCount == 256) {
        out.ovu.push_back(OverviewByte(peak));
        peak = 0.0;
        peakCount = 0;
      }
    }
    for (float f : block) {
      uint32_t v = uint32_t(FromFloat(f, spec.bits));
      for (int k = 0; k < B; ++k) w.push_back(uint8_t(v >> (8 * k)));
    }
    W += R;
    // A block that is not full means the input is used up.
    if (R < blockBytes || W >= L) break;
  }
  // A last group of fewer than 256 samples still gets a byte: 256 * 4096 + 1 samples give 4097.
  if (peakCount != 0) out.ovu.push_back(OverviewByte(peak));
  if (uint32_t(W) != announced) {
    // A run that ends early patches both sizes to what the file holds.
    const uint32_t riff = uint32_t(w.size() - 8);
    for (int k = 0; k < 4; ++k) w[4 + size_t(k)] = uint8_t(riff >> (8 * k));
    for (int k = 0; k < 4; ++k) w[sizeField + size_t(k)] = uint8_t(uint32_t(W) >> (8 * k));
  }
  return out;
}

std::string Lines(const std::vector<std::string>& lines) {
  std::string s;
  for (const auto& l : lines) s += l + "\r\n";
  return s;
}

// ---- windows ----

bool IsAbove(HWND a, HWND b) {
  // Walks the top-level windows from the front to the back, so whichever is met first is the upper
  // one; false when neither is found.
  for (HWND w = GetTopWindow(nullptr); w; w = GetWindow(w, GW_HWNDNEXT)) {
    if (w == a) return true;
    if (w == b) return false;
  }
  return false;
}

// ---- the level meter on the screen ----

// Found by its window class.
HWND MeterBox(HWND main) {
  for (const TControlInfo& panel : ChildControls(main))
    for (const TControlInfo& c : ChildControls(panel.hwnd))
      if (c.className == "QfPaintBox") return c.hwnd;
  return nullptr;
}

// Gives one letter for each of the 26 segments and then the clip lamp's state. It reads the screen
// itself, so the meter must be visible with nothing in front of it.
std::string MeterShown(HWND box) {
  RECT r;
  GetWindowRect(box, &r);
  HDC screen = GetDC(nullptr);
  // A failed GetPixel becomes 0xFFFFFF through the mask, which matches no meter colour and shows
  // as '?'.
  auto at = [&](int x, int y) { return uint32_t(GetPixel(screen, r.left + x, r.top + y)) & 0xFFFFFF; };
  std::string s;
  for (int i = 0; i < 26; ++i) {
    // Colours are stored as 0xBBGGRR: segments 0 to 15 are green, 16 to 21 yellow and the rest
    // red, with the unlit shades at half strength.
    const uint32_t lit = i <= 15 ? 0xFF00 : i <= 21 ? 0xFFFF : 0xFF;
    const uint32_t unlit = i <= 15 ? 0x7F00 : i <= 21 ? 0x7F7F : 0x7F;
    // One pixel near the segment's edge and one further in, because 'P' differs from a lit segment
    // only by its orange edge. Segment 3 is read at x = 37 and 42.
    const uint32_t outer = at(12 * i + 1, 1), inner = at(12 * i + 6, 6);
    s += outer == lit && inner == lit       ? 'L'
         : outer == unlit && inner == unlit ? 'U'
         : outer == 0x7FFF && inner == lit  ? 'P'
                                            : '?';
  }
  s += at(341, 1) == 0xFF && at(346, 6) == 0x7FFF ? "|CLIP" : at(341, 1) == 0x7F ? "|clip" : "|????";
  ReleaseDC(nullptr, screen);
  return s;
}

// Returns the last reading even when the time runs out, so a failed comparison shows what the
// meter displayed.
std::string MeterSettles(HWND box, const std::string& want) {
  std::string shown;
  for (DWORD start = GetTickCount(); GetTickCount() - start < 10000; Sleep(20)) {
    shown = MeterShown(box);
    if (shown == want) break;
  }
  return shown;
}

}  // namespace qf::e2e
