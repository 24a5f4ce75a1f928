// The job folder as the host sequencer shares it: one instance of the program at a time, an
// earlier result that must not pass for this job's, and output names as the job gave them.

#include <gtest/gtest.h>

#include <map>

#include "tests/e2e/JobRun.h"

namespace qf::e2e {
namespace {

const std::string kBusy =
    "Quillfold is already running on this job folder. This start ends without touching the job.";
const std::string kEarlierResultStays =
    "The result of an earlier job (OUTPUT.TXT) cannot be removed, so this job does not run; "
    "the host would read that result as this job's.";

// Every file of the folder (not its subfolders), name as on the disk, with its bytes.
std::map<std::string, Bytes> FolderFiles(const TJobFolder& job) {
  std::map<std::string, Bytes> files;
  WIN32_FIND_DATAA data;
  HANDLE find = FindFirstFileA(job.Path("*").c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return files;
  do {
    if (!(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
      files[data.cFileName] = job.ReadBytes(data.cFileName).value_or(Bytes{});
  } while (FindNextFileA(find, &data));
  FindClose(find);
  return files;
}

std::vector<std::string> Names(const std::map<std::string, Bytes>& files) {
  std::vector<std::string> names;
  for (const auto& [name, bytes] : files) names.push_back(name);
  return names;
}

// A second start on the folder: it says so and ends non-zero.
void ExpectRefusedStart(const TJobFolder& job) {
  TQuillfoldRun second(job);
  ASSERT_TRUE(second.Started());
  ASSERT_TRUE(second.FinishDismissingAll(60000));
  ASSERT_EQ(second.Boxes().size(), 1u) << second.BoxTexts();
  EXPECT_EQ(second.Boxes()[0].caption, "Error");
  EXPECT_EQ(second.Boxes()[0].text, kBusy + "\n\n" + job.Dir());
  EXPECT_NE(second.ExitCode(), 0u);
}

// A second instance started while the first one waits at its window, or while it processes,
// touches no file of the job and ends non-zero; the first one's outputs and result are what a
// run alone leaves.
TEST(JobFolder, SecondInstanceOnTheFolderLeavesTheJobAlone) {
  const std::vector<int32_t> samples = TestSignal(22050, 16);
  const TExpectedOutput expected = ExpectedOutput(samples, {}, 0, 0);
  struct TCase {
    const char* what;
    int files;  // enough for the run to be caught in its progress window
    bool whileProcessing;
  } cases[] = {
      {"second start while the first waits", 2, false},
      {"second start while the first processes", 500, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TJobFolder job;
    const Bytes wave = MakeWave(samples);
    std::vector<std::string> lines = {"NUMBEROFINPUTFILES=" + std::to_string(c.files)};
    for (int n = 1; n <= c.files; ++n) {
      const std::string k = std::to_string(n);
      job.WriteBytes("IN" + k + ".WAV", wave);
      lines.push_back("INPUT=" + k + "=" + job.Path("IN" + k + ".WAV"));
      lines.push_back("OUTPUT=" + k + "=" + job.Path("OUT" + k + ".WAV"));
    }
    job.WriteText("INPUT.TXT", Lines(lines));
    // An earlier job's outputs: a second start that cleaned up would delete them.
    job.WriteBytes("OUT1.WAV", {1, 2, 3});
    job.WriteBytes("OUT1.ovu", {4});

    TQuillfoldRun first(job);
    HWND main = first.WaitMainWindowReady();
    ASSERT_NE(main, nullptr) << first.BoxTexts();
    if (c.whileProcessing) {
      ASSERT_TRUE(first.ClickButton(main, "Process"));
      ASSERT_NE(first.WaitWindow("Progress", 30000), nullptr);
      ExpectRefusedStart(job);
      ASSERT_TRUE(first.Running()) << "the first run ended before the second start was refused";
    } else {
      const auto before = FolderFiles(job);
      ExpectRefusedStart(job);
      EXPECT_TRUE(FolderFiles(job) == before) << "the second start changed the job folder";
      ASSERT_TRUE(first.ClickButton(main, "Process"));
    }
    ASSERT_TRUE(first.FinishDismissingAll(120000));
    EXPECT_TRUE(first.Boxes().empty()) << first.BoxTexts();
    EXPECT_EQ(first.ExitCode(), 0u);
    EXPECT_EQ(job.ReadText("OUTPUT.TXT").value_or("<none>"), kSuccess);
    for (int n = 1; n <= c.files; ++n) {
      const std::string k = std::to_string(n);
      ASSERT_TRUE(job.ReadBytes("OUT" + k + ".WAV") == expected.wave) << "OUT" << k << ".WAV";
      ASSERT_TRUE(job.ReadBytes("OUT" + k + ".ovu") == expected.ovu) << "OUT" << k << ".ovu";
    }
  }
}

// A first instance that dies holds nothing that stops the next start.
TEST(JobFolder, InstanceThatDiedDoesNotBlockTheNextStart) {
  TJobFolder job;
  const std::vector<int32_t> samples = TestSignal(3000, 16);
  job.WriteBytes("IN.WAV", MakeWave(samples));
  job.WriteText("INPUT.TXT", Lines({"INPUT=1=" + job.Path("IN.WAV"),
                                    "OUTPUT=1=" + job.Path("OUT.WAV")}));
  {
    TQuillfoldRun first(job);
    ASSERT_NE(first.WaitMainWindowReady(), nullptr) << first.BoxTexts();
  }  // killed here
  TJobResult r = RunJobPressing(job, "Process");
  EXPECT_TRUE(r.boxes.empty()) << Texts(r.boxes).front();
  EXPECT_EQ(r.output.value_or("<none>"), kSuccess);
  EXPECT_TRUE(job.ReadBytes("OUT.WAV") == ExpectedOutput(samples, {}, 0, 0).wave);
}

// An OUTPUT.TXT that cannot be removed (here read-only and held open by the host without
// leave to delete it, which Wine refuses as Windows does) would be read as this job's result:
// the job does not run, the user is told, and no file is touched. Once it is released the
// same job runs.
TEST(JobFolder, EarlierResultThatCannotBeRemovedStopsTheJob) {
  TJobFolder job;
  const std::vector<int32_t> samples = TestSignal(3000, 16);
  job.WriteBytes("IN.WAV", MakeWave(samples));
  job.WriteText("INPUT.TXT", Lines({"INPUT=1=" + job.Path("IN.WAV"),
                                    "OUTPUT=1=" + job.Path("OUT.WAV")}));
  job.WriteText("OUTPUT.TXT", kSuccess);
  const std::string result = job.Path("OUTPUT.TXT");
  ASSERT_TRUE(SetFileAttributesA(result.c_str(), FILE_ATTRIBUTE_READONLY));
  HANDLE held = CreateFileA(result.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  const auto before = FolderFiles(job);
  {
    TQuillfoldRun run(job);
    ASSERT_TRUE(run.FinishDismissingAll(60000));
    ASSERT_EQ(run.Boxes().size(), 1u) << run.BoxTexts();
    EXPECT_EQ(run.Boxes()[0].caption, "Error");
    EXPECT_EQ(run.Boxes()[0].text, kEarlierResultStays + "\n\n" + result);
    EXPECT_NE(run.ExitCode(), 0u);
  }
  EXPECT_TRUE(FolderFiles(job) == before) << "files of the job changed";
  EXPECT_EQ(GetFileAttributesA(result.c_str()) & FILE_ATTRIBUTE_READONLY,
            DWORD(FILE_ATTRIBUTE_READONLY));
  CloseHandle(held);

  TJobResult r = RunJobPressing(job, "Process");
  EXPECT_TRUE(r.boxes.empty()) << Texts(r.boxes).front();
  EXPECT_EQ(r.output.value_or("<none>"), kSuccess);
  EXPECT_TRUE(job.ReadBytes("OUT.WAV") == ExpectedOutput(samples, {}, 0, 0).wave);
}

// Lines are read without regard to case, but the outputs are made under the names the job gave
// them, in their case, so a tool on a case-sensitive disk finds them; a failed job deletes them
// by those names.
TEST(JobFolder, OutputsKeepTheCaseOfTheirNames) {
  for (const char* button : {"Process", "Cancel"}) {
    SCOPED_TRACE(button);
    TJobFolder job;
    job.WriteBytes("Take-1.wav", MakeWave(TestSignal(3000, 16)));
    job.WriteText("INPUT.TXT", Lines({"input=1=" + job.Path("Take-1.wav"),
                                      "Output=1=" + job.Path("mix24-Out.wav")}));
    job.WriteBytes("mix24-Out.ovu", {1});  // an earlier job's, deleted by a failed one
    TJobResult r = RunJobPressing(job, button);
    EXPECT_TRUE(r.boxes.empty()) << Texts(r.boxes).front();
    const bool processed = std::string(button) == "Process";
    EXPECT_EQ(r.output.value_or("<none>"), processed ? kSuccess : kFailure);
    std::vector<std::string> made;  // the job's audio files, in the case they have on the disk
    for (const std::string& name : Names(FolderFiles(job))) {
      const std::string upper = AnsiUpper(name);
      if (upper.find("TAKE-1") != std::string::npos || upper.find("MIX24") != std::string::npos)
        made.push_back(name);
    }
    const std::vector<std::string> expected =
        processed ? std::vector<std::string>{"Take-1.wav", "mix24-Out.ovu", "mix24-Out.wav"}
                  : std::vector<std::string>{"Take-1.wav"};
    EXPECT_EQ(made, expected);
  }
}

}  // namespace
}  // namespace qf::e2e
