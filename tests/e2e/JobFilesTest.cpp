// A job whose files would collide: the job's own files (inputs, INPUT.TXT, the program) survive
// a failed load and a refused Process byte for byte, and nothing reports success.

#include <gtest/gtest.h>

#include "tests/e2e/JobRun.h"

namespace qf::e2e {
namespace {

// What must stay as it was: every input, INPUT.TXT and the program.
struct TKeptFiles {
  explicit TKeptFiles(const TJobFolder& job, std::vector<std::string> names) : job_(job) {
    names.push_back("INPUT.TXT");
    names.push_back("Quillfold.exe");
    for (const auto& n : names) files_.push_back({n, job.ReadBytes(n).value_or(Bytes{})});
  }
  void ExpectUnchanged() const {
    for (const auto& [name, bytes] : files_) {
      EXPECT_FALSE(bytes.empty()) << name;
      EXPECT_TRUE(job_.ReadBytes(name) == bytes) << name << " changed or was deleted";
    }
  }

 private:
  const TJobFolder& job_;
  std::vector<std::pair<std::string, Bytes>> files_;
};

// The clean-up after a failed load deletes the outputs read so far, but never a file the job
// file names as an input (even on a line after the error) nor one of the job's own files.
TEST(JobFiles, FailedLoadDeletesNoFileOfTheJob) {
  struct TCase {
    const char* what;
    std::string output;  // output 1, named before the line in error; % is the job folder
    std::string laterInput;
  };
  const std::vector<TCase> cases = {
      {"output names the input of a later line", "%IN.WAV", "INPUT=1=%IN.WAV"},
      {"relative name, input under another number", "in.wav", "INPUT=7=%In.Wav"},
      {"output names INPUT.TXT", "%INPUT.TXT", ""},
      {"output names the program", "%Quillfold.exe", ""},
  };
  auto inFolder = [](std::string text, const TJobFolder& job) {
    if (const size_t at = text.find('%'); at != std::string::npos) text.replace(at, 1, job.Dir());
    return text;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TJobFolder job;
    job.WriteBytes("IN.WAV", MakeWave(TestSignal(3000, 16)));
    job.WriteBytes("STALE.WAV", {1, 2, 3});
    job.WriteText("INPUT.TXT", Lines({"OUTPUT=1=" + inFolder(c.output, job),
                                      "OUTPUT=2=" + job.Path("STALE.WAV"), "NUMBEROFINPUTFILES=2",
                                      "STARTFRAME=1=X", inFolder(c.laterInput, job)}));
    TKeptFiles kept(job, {"IN.WAV"});
    TQuillfoldRun run(job);
    ASSERT_TRUE(run.FinishDismissingAll(60000));
    EXPECT_EQ(Texts(run.Boxes()),
              (std::vector<std::string>{
                  "Error in INPUT.TXT file at line 4. Expecting number, but got \"X\"",
                  "Problem interpreting input.txt"}));
    EXPECT_EQ(job.ReadText("OUTPUT.TXT").value_or("<none>"), kFailure);
    kept.ExpectUnchanged();
    EXPECT_FALSE(job.Exists("STALE.WAV")) << "an output of the job is still cleaned up";
  }
}

// Process refuses, before it writes anything, an output or overview that is the same file as
// another file of the job, and says which.
TEST(JobFiles, OutputThatIsAnotherFileOfTheJobIsRefused) {
  struct TCase {
    const char* what;
    std::string out1, out2;  // relative to the job folder
    std::string message;
    std::string named;  // the path the message names
  };
  const std::string twice =
      "The output file is also another output or overview file of this job; one would "
      "overwrite the other.";
  const std::string own =
      "The output file is one of the job's own files (INPUT.TXT, OUTPUT.TXT or the program); "
      "writing it would destroy that file.";
  const std::vector<TCase> cases = {
      {"output with the overview's extension", "OUT.OVU", "OUT2.WAV", twice, "OUT.OVU"},
      {"two files with one output", "OUT.WAV", "out.wav", twice, "OUT.WAV"},
      {"the same output in another form", "SUB\\OUT.WAV", "SUB/./../SUB/OUT.WAV", twice,
       "OUT.WAV"},
      {"output 2 is the overview of output 1", "A.WAV", "A.OVU", twice, "A.OVU"},
      {"output names OUTPUT.TXT", "OUTPUT.TXT", "OUT2.WAV", own, "OUTPUT.TXT"},
      {"output names INPUT.TXT", "INPUT.TXT", "OUT2.WAV", own, "INPUT.TXT"},
      {"output names the program", "OUT1.WAV", "QUILLFOLD.EXE", own, "QUILLFOLD.EXE"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TJobFolder job;
    job.MakeFolder("SUB");
    job.WriteBytes("IN1.WAV", MakeWave(TestSignal(3000, 16, 1)));
    job.WriteBytes("IN2.WAV", MakeWave(TestSignal(3000, 16, 2)));
    job.WriteText("INPUT.TXT",
                  Lines({"NUMBEROFINPUTFILES=2", "INPUT=1=" + job.Path("IN1.WAV"),
                         "OUTPUT=1=" + job.Path(c.out1), "INPUT=2=" + job.Path("IN2.WAV"),
                         "OUTPUT=2=" + job.Path(c.out2)}));
    TKeptFiles kept(job, {"IN1.WAV", "IN2.WAV"});
    TJobResult r = RunJobPressing(job, "Process");
    ASSERT_EQ(r.boxes.size(), 1u) << Texts(r.boxes).size();
    EXPECT_EQ(r.boxes[0].caption, "Error");
    EXPECT_EQ(r.boxes[0].text.substr(0, c.message.size()), c.message);
    EXPECT_NE(AnsiUpper(r.boxes[0].text).find(c.named), std::string::npos) << r.boxes[0].text;
    EXPECT_EQ(r.output.value_or("<none>"), kFailure);
    kept.ExpectUnchanged();
    for (const char* made : {"OUT.OVU", "OUT.WAV", "OUT1.WAV", "OUT1.ovu", "OUT2.WAV",
                             "OUT2.ovu", "A.WAV", "A.OVU", "SUB\\OUT.WAV"}) {
      EXPECT_FALSE(job.Exists(made)) << made << " was written";
    }
  }
}

// A NUL byte would cut the name short for the file system (here to the input's own name), so
// the job file is refused when it is read.
TEST(JobFiles, PathWithANulByteIsRefusedWhenTheJobIsRead) {
  TJobFolder job;
  job.WriteBytes("IN.WAV", MakeWave(TestSignal(3000, 16)));
  std::string nul = "OUTPUT=1=" + job.Path("IN.WAV") + std::string(1, '\0') + ".X";
  job.WriteText("INPUT.TXT", Lines({"INPUT=1=" + job.Path("IN.WAV"), nul}));
  TKeptFiles kept(job, {"IN.WAV"});
  TQuillfoldRun run(job);
  ASSERT_TRUE(run.FinishDismissingAll(60000));
  EXPECT_EQ(Texts(run.Boxes()),
            (std::vector<std::string>{"Error in INPUT.TXT file at line 2. The path holds a NUL "
                                      "character",
                                      "Problem interpreting input.txt"}));
  EXPECT_EQ(job.ReadText("OUTPUT.TXT").value_or("<none>"), kFailure);
  kept.ExpectUnchanged();
}

// A count refused as too large stays in the model; the clean-up must not count up to it.
TEST(JobFiles, HugeFileCountEndsPromptlyAndStillCleansUp) {
  TJobFolder job;
  job.WriteBytes("STALE.WAV", {1, 2, 3});
  job.WriteText("INPUT.TXT",
                Lines({"OUTPUT=1=" + job.Path("STALE.WAV"), "NUMBEROFINPUTFILES=2147483647"}));
  TQuillfoldRun run(job);
  // Counting to the largest 32-bit number never ends.
  ASSERT_TRUE(run.FinishDismissingAll(60000));
  EXPECT_EQ(Texts(run.Boxes()),
            (std::vector<std::string>{"Error in INPUT.TXT file at line 2 Too Many Input Files",
                                      "Problem interpreting input.txt"}));
  EXPECT_EQ(job.ReadText("OUTPUT.TXT").value_or("<none>"), kFailure);
  EXPECT_FALSE(job.Exists("STALE.WAV"));
}

}  // namespace
}  // namespace qf::e2e
