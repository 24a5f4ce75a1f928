// Jobs that run out of disk space: the outputs go to a small tmpfs (tests/e2e/full-disk, mounted
// for these tests) that a filler file takes up to the byte, so a chosen write is the first that
// fails. No failed write may end as "Success=TRUE".

#include <gtest/gtest.h>

#include "QfVstTestPlugins.h"
#include "tests/e2e/JobRun.h"
#include "tests/e2e/WindowDriver.h"

namespace qf::e2e {
namespace {

constexpr uint64_t kPage = 4096;  // tmpfs hands out space in pages

// The DLL's file name without folder and extension: its name in the VST list.
std::string VstName(const std::string& path) {
  const size_t slash = path.find_last_of("/\\");
  const std::string file = path.substr(slash == std::string::npos ? 0 : slash + 1);
  return file.substr(0, file.rfind('.'));
}

uint64_t Pages(uint64_t bytes) { return (bytes + kPage - 1) / kPage; }

uint64_t FreeBytes(const std::string& dir, uint64_t* total = nullptr) {
  ULARGE_INTEGER avail{}, all{};
  if (!GetDiskFreeSpaceExA(dir.c_str(), &avail, &all, nullptr)) return 0;
  if (total) *total = all.QuadPart;
  return avail.QuadPart;
}

// Takes up the disk until `leave` bytes are free; removed with the object.
class TFiller {
 public:
  TFiller(const std::string& dir, uint64_t leave) : path_(dir + "FILLER.BIN") {
    HANDLE h = CreateFileA(path_.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return;
    const uint64_t free = FreeBytes(dir);
    uint64_t left = free > leave ? free - leave : 0;
    std::vector<char> chunk(1 << 16, 0x5A);
    while (left > 0) {
      DWORD n = DWORD(std::min<uint64_t>(left, chunk.size())), done = 0;
      if (!WriteFile(h, chunk.data(), n, &done, nullptr) || done == 0) break;
      left -= done;
    }
    CloseHandle(h);
  }
  ~TFiller() { DeleteFileA(path_.c_str()); }
  TFiller(const TFiller&) = delete;
  TFiller& operator=(const TFiller&) = delete;

 private:
  std::string path_;
};

class FullDisk : public ::testing::Test {
 protected:
  void SetUp() override {
    disk_ = WindowsPath(QF_FULL_DISK_DIR) + "\\";
    uint64_t total = 0;
    const uint64_t free = FreeBytes(disk_, &total);
    ASSERT_TRUE(total > 0 && total <= (64u << 20) && free > (16u << 20))
        << "no small file system at " << disk_ << " (tests/e2e/full-disk mounts one as root)";
  }

  // A 16-bit job of this many frames from the temp folder to an output on the small disk.
  void WriteJob(TJobFolder& job, size_t frames) {
    job.WriteBytes("IN.WAV", MakeWave(TestSignal(frames, 16)));
    job.WriteText("INPUT.TXT", Lines({"INPUT=1=" + job.Path("IN.WAV"), "OUTPUT=1=" + Out()}));
  }
  std::string Out() const { return disk_ + "OUT.WAV"; }
  std::string Ovu() const { return disk_ + "OUT.ovu"; }
  static bool Exists(const std::string& path) {
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
  }

  std::string disk_;
};

// Room for the whole WAV and all of the overview but its last byte, or for only part of the
// WAV: either way the job fails with the run's message and leaves no output.
TEST_F(FullDisk, WriteErrorOfTheWavOrTheOverviewFailsTheJob) {
  // 4096 full overview groups and one more sample: the overview's last byte needs a page.
  const size_t frames = 256 * 4096 + 1;
  const uint64_t wavBytes = 46 + 2 * uint64_t(frames);
  const uint64_t ovuBytes = 4097;
  struct TCase {
    const char* what;
    uint64_t leave;
  } cases[] = {
      {"overview cut short by its last byte", (Pages(wavBytes) + Pages(ovuBytes) - 1) * kPage},
      {"WAV cut short in the block loop", 100 * kPage},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TJobFolder job;
    WriteJob(job, frames);
    TFiller filler(disk_, c.leave);
    ASSERT_EQ(FreeBytes(disk_), c.leave);
    TJobResult r = RunJobPressing(job, "Process");
    EXPECT_EQ(Texts(r.boxes),
              (std::vector<std::string>{"Processing failed or was cancelled by User."}));
    EXPECT_EQ(r.output.value_or("<none>"), kFailure);
    EXPECT_FALSE(Exists(Out()));
    EXPECT_FALSE(Exists(Ovu()));
  }
}

// The same job with room for everything succeeds, so the cases above fail for the disk alone.
TEST_F(FullDisk, JobWithJustEnoughRoomSucceeds) {
  const size_t frames = 256 * 4096 + 1;
  TJobFolder job;
  WriteJob(job, frames);
  TFiller filler(disk_, (Pages(46 + 2 * uint64_t(frames)) + Pages(4097)) * kPage);
  TJobResult r = RunJobPressing(job, "Process");
  EXPECT_TRUE(r.boxes.empty()) << Texts(r.boxes).front();
  EXPECT_EQ(r.output.value_or("<none>"), kSuccess);
  HANDLE h = CreateFileA(Ovu().c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                         nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetFileSize(h, nullptr), 4097u);
  CloseHandle(h);
  DeleteFileA(Out().c_str());
  DeleteFileA(Ovu().c_str());
}

// OUTPUT.TXT on a full disk: the C runtime's close reports no error, so the flush is checked;
// the user is told and the exit code says so.
TEST_F(FullDisk, OutputTxtThatCannotBeWrittenIsReported) {
  TJobFolder job(disk_);
  job.WriteBytes("IN.WAV", MakeWave(TestSignal(3000, 16)));
  job.WriteText("INPUT.TXT", Lines({"INPUT=1=" + job.Path("IN.WAV"),
                                    "OUTPUT=1=" + job.Path("OUT.WAV")}));
  TQuillfoldRun run(job);
  HWND main = run.WaitMainWindowReady();
  ASSERT_NE(main, nullptr) << run.BoxTexts();
  TFiller filler(disk_, 0);
  ASSERT_EQ(FreeBytes(disk_), 0u);
  ASSERT_TRUE(run.ClickButton(main, "Cancel"));
  ASSERT_TRUE(run.FinishDismissingAll(60000));
  ASSERT_EQ(run.Boxes().size(), 1u) << run.BoxTexts();
  EXPECT_EQ(run.Boxes()[0].caption, "Error");
  EXPECT_EQ(run.Boxes()[0].text, "Problem writing Output.txt");
  EXPECT_NE(run.ExitCode(), 0u);
  EXPECT_EQ(job.ReadText("OUTPUT.TXT").value_or("").find("Success="), std::string::npos);
}

// "Add VST Plugin..." with the job folder's disk full: the list file cannot take the new line.
// The user is told and the run ends, as for any list file that cannot be written; the old file
// stays byte for byte and the slot never shows the plug-in. A list longer than a page fails at
// its write; a short one waits in the C runtime's buffer and fails only at the last flush,
// which Wine's close then reports as a success.
TEST_F(FullDisk, VstListThatCannotBeRewrittenStaysAsItWas) {
  for (const int entries : {100, 3}) {
    SCOPED_TRACE(std::to_string(entries) + " lines");
    TJobFolder job(disk_);
    job.WriteBytes("IN.WAV", MakeWave(TestSignal(3000, 16)));
    job.WriteText("INPUT.TXT", Lines({"INPUT=1=" + job.Path("IN.WAV"),
                                      "OUTPUT=1=" + job.Path("OUT.WAV")}));
    std::string lines;
    for (int i = 0; i < entries; ++i)
      lines += "Echo" + std::to_string(i) + "=" + WindowsPath(QF_VST_PLUGIN_ECHO) + "\r\n";
    job.WriteText("VSTPluginList.ini", lines);
    const auto before = job.ReadBytes("VSTPluginList.ini");
    // Longer than a page, the new file cannot fit in what the old one's pages leave.
    ASSERT_TRUE(before && (entries < 100 || before->size() > kPage));

    TQuillfoldRun run(job);
    ASSERT_NE(run.WaitMainWindowReady(), nullptr) << run.BoxTexts();
    THostWindowControls host;
    ASSERT_TRUE(FindHostControls(run, host));
    const std::string gain = WindowsPath(QF_VST_PLUGIN_GAIN);
    {
      TFiller filler(disk_, 0);
      ASSERT_EQ(FreeBytes(disk_), 0u);
      ASSERT_TRUE(AddVstThroughDialog(run, host.slotCombo[0], gain, 15000)) << run.BoxTexts();
      HWND box = nullptr;
      const auto shown = run.WaitMessageBox(15000, &box);
      ASSERT_TRUE(shown.has_value());
      EXPECT_EQ(shown->caption, "Quillfold");
      EXPECT_NE(shown->text.find("VSTPluginList.ini"), std::string::npos) << shown->text;
      EXPECT_TRUE(job.ReadBytes("VSTPluginList.ini") == before);
      EXPECT_FALSE(job.Exists("VSTPluginList.ini.new"));
      EXPECT_NE(ComboText(host.slotCombo[0]), "< VST > " + VstName(gain));
      for (const std::string& item : ComboItems(host.slotCombo[0]))
        EXPECT_EQ(item.find(VstName(gain)), std::string::npos) << item;
      // Room again before the box goes, so the close can write its result.
    }
    ASSERT_TRUE(run.FinishDismissingAll(60000)) << run.BoxTexts();
    EXPECT_EQ(job.ReadText("OUTPUT.TXT").value_or("<none>"), kFailure);
    EXPECT_TRUE(job.ReadBytes("VSTPluginList.ini") == before);
  }
}

}  // namespace
}  // namespace qf::e2e
