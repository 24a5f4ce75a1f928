// The processing run end to end: Quillfold.exe reads the job, the harness presses Process, and
// the outputs are compared byte for byte with what the run's rules make of the input samples.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "tests/e2e/JobRun.h"

namespace qf::e2e {
namespace {

struct TRangeCase {
  const char* what;
  size_t frames;
  int32_t start;
  int32_t end;
};

std::string Name(int n, const char* stem) { return std::string(stem) + std::to_string(n); }

// A message that names its file, upper-cased as the job's reader may leave the path.
std::string Naming(const std::string& message, const std::string& path) {
  return AnsiUpper(message + "\n\n" + path);
}

std::vector<std::string> UpperTexts(const std::vector<TMessageBox>& boxes) {
  std::vector<std::string> out;
  for (const auto& b : boxes) out.push_back(AnsiUpper(b.text));
  return out;
}

using TSignal = std::function<std::vector<int32_t>(size_t frames, int bits, uint32_t seed)>;

std::vector<int32_t> NoiseSignal(size_t frames, int bits, uint32_t seed) {
  return TestSignal(frames, bits, seed);
}

// Each group of 256 frames peaks at its own level, from silence to both full-scale limits, so
// a wrong overview scale or grouping shows in the ".ovu" bytes.
std::vector<int32_t> SteppedSignal(size_t frames, int bits, uint32_t seed) {
  const int32_t full = bits == 16 ? 32767 : 8388607;
  std::vector<int32_t> s(frames);
  for (size_t i = 0; i < frames; ++i) {
    const size_t group = i / 256;
    const int32_t level = int32_t((int64_t(full) * int64_t((group * 37 + seed) % 101)) / 100);
    const int32_t v = (i % 7 == 3) ? level : level / 3;
    s[i] = (group % 5 == 4 && i % 256 == 100) ? -full - 1 : ((i & 1) ? -v : v);
  }
  return s;
}

// Writes the inputs of these cases as files 1..n of one job and checks every output.
void RunRangesInOneJob(int bits, const std::vector<TRangeCase>& cases,
                       const TSignal& signal = NoiseSignal) {
  TJobFolder job;
  TWaveSpec spec;
  spec.bits = bits;
  std::vector<std::string> lines = {"NUMBEROFINPUTFILES=" + std::to_string(cases.size())};
  std::vector<std::vector<int32_t>> inputs;
  for (size_t i = 0; i < cases.size(); ++i) {
    int n = int(i) + 1;
    inputs.push_back(signal(cases[i].frames, bits, uint32_t(n)));
    job.WriteBytes(Name(n, "IN") + ".WAV", MakeWave(inputs.back(), spec));
    lines.push_back("INPUT=" + std::to_string(n) + "=" + job.Path(Name(n, "IN") + ".WAV"));
    lines.push_back("OUTPUT=" + std::to_string(n) + "=" + job.Path(Name(n, "OUT") + ".WAV"));
    lines.push_back("STARTFRAME=" + std::to_string(n) + "=" + std::to_string(cases[i].start));
    lines.push_back("ENDFRAME=" + std::to_string(n) + "=" + std::to_string(cases[i].end));
  }
  job.WriteText("INPUT.TXT", Lines(lines));

  TJobResult r = RunJobPressing(job, "Process");
  EXPECT_TRUE(r.boxes.empty()) << Texts(r.boxes).front();
  EXPECT_EQ(r.output.value_or("<none>"), kSuccess);
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].what);
    int n = int(i) + 1;
    TExpectedOutput want = ExpectedOutput(inputs[i], spec, cases[i].start, cases[i].end);
    auto wave = job.ReadBytes(Name(n, "OUT") + ".WAV");
    auto ovu = job.ReadBytes(Name(n, "OUT") + ".ovu");
    ASSERT_TRUE(wave && ovu);
    EXPECT_EQ(wave->size(), want.wave.size());
    EXPECT_TRUE(*wave == want.wave);
    EXPECT_TRUE(*ovu == want.ovu);
  }
}

TEST(ProcessRun, SixteenBitRangesFadeAndOverviewAsComputed) {
  RunRangesInOneJob(16, {
      {"whole file, no fades", 10000, 0, 0},
      {"start 100 of 10000: 9900 frames, fade-in only", 10000, 100, 0},
      {"fade-out straddling the first block boundary", 10000, 0, 4096 + 100},
      {"600 frames: ramps of 256", 5000, 1000, 1599},
      {"300 frames: ramps of 150", 5000, 10, 309},
      {"one frame: no ramp", 5000, 5, 5},
      {"exactly one block", 9000, 0, 4095},
      {"end frame beyond the data", 10000, 1000, 50000},
  });
}

TEST(ProcessRun, OverviewBytesFollowTheLevelOfEachGroup) {
  RunRangesInOneJob(16, {
      {"stepped levels, whole file", 20000, 0, 0},
      {"stepped levels, faded range off the group grid", 20000, 333, 15000},
  }, SteppedSignal);
  RunRangesInOneJob(24, {{"24-bit stepped levels", 12000, 0, 0}}, SteppedSignal);
}

TEST(ProcessRun, TwentyFourBitRangeFadesAndClips) {
  RunRangesInOneJob(24, {
      {"24-bit whole", 9000, 0, 0},
      {"24-bit range with both fades", 9000, 300, 8000},
  });
}

// The figures of the 10000-frame example, stated outright rather than only recomputed.
TEST(ProcessRun, StartFrame100GivesNineThousandNineHundredFramesAndA39ByteOverview) {
  TJobFolder job;
  auto in = TestSignal(10000, 16);
  job.WriteBytes("IN.WAV", MakeWave(in));
  job.WriteText("INPUT.TXT", Lines({"INPUT=1=" + job.Path("IN.WAV"),
                                    "OUTPUT=1=" + job.Path("OUT.WAV"), "STARTFRAME=1=100"}));
  TJobResult r = RunJobPressing(job, "Process");
  EXPECT_EQ(r.output.value_or("<none>"), kSuccess);
  auto wave = job.ReadBytes("OUT.WAV");
  auto ovu = job.ReadBytes("OUT.ovu");
  ASSERT_TRUE(wave && ovu);
  EXPECT_EQ(wave->size(), 46u + 9900u * 2u);
  EXPECT_EQ(ovu->size(), 39u);
  // The ramp starts at silence and the frame after it is untouched.
  EXPECT_EQ((*wave)[46], 0);
  EXPECT_EQ((*wave)[47], 0);
  const size_t untouched = 46 + 256 * 2;
  int16_t got = int16_t((*wave)[untouched] | ((*wave)[untouched + 1] << 8));
  EXPECT_EQ(got, int16_t(in[100 + 256]));
}

int64_t FileSize(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data)) return -1;
  return (int64_t(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

const char* const kCancelled = "Processing failed or was cancelled by User.";

TEST(ProcessRun, CancelInTheProgressWindowEndsALongFileAtOnce) {
  TJobFolder job;
  // Ten minutes, long enough for the progress window to be caught.
  const size_t frames = 44100 * 600;
  job.WriteBytes("LONG.WAV", MakeWave(TestSignal(frames, 16)));
  job.WriteText("INPUT.TXT", Lines({"INPUT=1=" + job.Path("LONG.WAV"),
                                    "OUTPUT=1=" + job.Path("OUT.WAV")}));
  TQuillfoldRun run(job);
  HWND main = run.WaitMainWindowReady();
  ASSERT_NE(main, nullptr) << run.BoxTexts();
  ASSERT_TRUE(run.ClickButton(main, "Process"));
  HWND progress = run.WaitWindow("Progress", 30000);
  ASSERT_NE(progress, nullptr);
  ASSERT_TRUE(run.ClickButton(progress, "Cancel"));
  const int64_t atClick = FileSize(job.Path("OUT.WAV"));

  // The run stops at the next progress step: the output is still there while the message
  // box is up, and at most about one step (1 % of the file) longer than at the click.
  HWND boxWindow = nullptr;
  auto box = run.WaitMessageBox(60000, &boxWindow);
  ASSERT_TRUE(box) << run.BoxTexts();
  const int64_t atBox = FileSize(job.Path("OUT.WAV"));
  EXPECT_EQ(box->caption, "Error");
  EXPECT_EQ(box->text, kCancelled);
  const int64_t step = int64_t(frames) * 2 / 100;
  EXPECT_LT(atBox, int64_t(frames) * 2);
  EXPECT_LE(atBox - atClick, 2 * step + 65536) << "at the click " << atClick << ", at the box " << atBox;
  run.DismissMessageBox(boxWindow);

  ASSERT_TRUE(run.FinishDismissingAll(60000));
  EXPECT_TRUE(run.Boxes().empty()) << run.BoxTexts();
  EXPECT_EQ(job.ReadText("OUTPUT.TXT").value_or("<none>"), kFailure);
  EXPECT_FALSE(job.Exists("OUT.WAV"));
  EXPECT_FALSE(job.Exists("OUT.ovu"));
}

TEST(ProcessRun, CancelInTheProgressWindowEndsAJobOfManyShortFilesAtOnce) {
  TJobFolder job;
  const int files = 300;
  const Bytes wave = MakeWave(TestSignal(44100, 16));
  std::vector<std::string> lines = {"NUMBEROFINPUTFILES=" + std::to_string(files)};
  for (int n = 1; n <= files; ++n) {
    job.WriteBytes(Name(n, "IN") + ".WAV", wave);
    lines.push_back("INPUT=" + std::to_string(n) + "=" + job.Path(Name(n, "IN") + ".WAV"));
    lines.push_back("OUTPUT=" + std::to_string(n) + "=" + job.Path(Name(n, "OUT") + ".WAV"));
  }
  job.WriteText("INPUT.TXT", Lines(lines));
  auto outputs = [&] {
    int count = 0;
    for (int n = 1; n <= files; ++n) count += job.Exists(Name(n, "OUT") + ".WAV") ? 1 : 0;
    return count;
  };

  TQuillfoldRun run(job);
  HWND main = run.WaitMainWindowReady();
  ASSERT_NE(main, nullptr) << run.BoxTexts();
  ASSERT_TRUE(run.ClickButton(main, "Process"));
  HWND progress = run.WaitWindow("Progress", 30000);
  ASSERT_NE(progress, nullptr) << "the job ended before Cancel: " << run.BoxTexts();
  ASSERT_TRUE(run.ClickButton(progress, "Cancel"));
  const int atClick = outputs();
  HWND boxWindow = nullptr;
  auto box = run.WaitMessageBox(60000, &boxWindow);
  ASSERT_TRUE(box) << run.BoxTexts();
  // No further file was begun after the one in progress at the click.
  const int atBox = outputs();
  EXPECT_EQ(box->text, kCancelled);
  EXPECT_LE(atBox, atClick + 1);
  EXPECT_LT(atBox, files);
  run.DismissMessageBox(boxWindow);

  ASSERT_TRUE(run.FinishDismissingAll(60000));
  EXPECT_TRUE(run.Boxes().empty()) << run.BoxTexts();
  EXPECT_EQ(job.ReadText("OUTPUT.TXT").value_or("<none>"), kFailure);
  EXPECT_EQ(outputs(), 0);
}

TEST(ProcessRun, MissingSecondFileDeletesTheFirstFilesOutputs) {
  TJobFolder job;
  job.WriteBytes("IN1.WAV", MakeWave(TestSignal(5000, 16)));
  job.WriteText("INPUT.TXT",
                Lines({"NUMBEROFINPUTFILES=2", "INPUT=1=" + job.Path("IN1.WAV"),
                       "OUTPUT=1=" + job.Path("OUT1.WAV"), "INPUT=2=" + job.Path("NOPE.WAV"),
                       "OUTPUT=2=" + job.Path("OUT2.WAV")}));
  TJobResult r = RunJobPressing(job, "Process");
  EXPECT_EQ(UpperTexts(r.boxes),
            (std::vector<std::string>{Naming("Error reading Input WAVE file.", job.Path("NOPE.WAV"))}));
  EXPECT_EQ(r.output.value_or("<none>"), kFailure);
  EXPECT_FALSE(job.Exists("OUT1.WAV"));
  EXPECT_FALSE(job.Exists("OUT1.ovu"));
  EXPECT_FALSE(job.Exists("OUT2.WAV"));
}

struct TBadInputCase {
  const char* message;
  TWaveSpec spec;
  bool truncated;  // a file too short to hold a header
  bool outputInMissingFolder;
};

// File 2 is the bad one, so its message comes from Process alone (file 1 is checked at start-up).
TEST(ProcessRun, EachValidationFailureShowsItsTextAndFailsTheJob) {
  auto spec = [](int bits, int channels, int formatTag) {
    TWaveSpec s;
    s.bits = bits;
    s.channels = channels;
    s.formatTag = formatTag;
    return s;
  };
  // 16-bit extensible with another sub-format or fewer valid bits than the container.
  auto extensible = [&spec](uint8_t subFormat, int validBits) {
    TWaveSpec s = spec(16, 1, 0xFFFE);
    s.fmtTail = ExtensibleTail(validBits, subFormat);
    return s;
  };
  const std::vector<TBadInputCase> cases = {
      {"Error reading Input WAVE file.", spec(16, 1, 1), true, false},
      {"Input WAVE file must be WAVE_FORMAT_PCM.", spec(16, 1, 3), false, false},
      {"Input WAVE file must be Mono.", spec(16, 2, 1), false, false},
      {"Input WAVE file must be 16 or 24 bit.", spec(8, 1, 1), false, false},
      {"Could not open Output WAV file.", spec(16, 1, 1), false, true},
      {"Input WAVE file must be WAVE_FORMAT_PCM.", extensible(1, 12), false, false},
      {"Input WAVE file must be WAVE_FORMAT_PCM.", extensible(3, 16), false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    TJobFolder job;
    job.WriteBytes("IN1.WAV", MakeWave(TestSignal(3000, 16)));
    Bytes bad = MakeWave(TestSignal(3000, 16), c.spec);
    if (c.truncated) bad.resize(18);
    job.WriteBytes("IN2.WAV", bad);
    std::string out2 = c.outputInMissingFolder ? job.Path("NO_SUCH_FOLDER\\OUT2.WAV")
                                               : job.Path("OUT2.WAV");
    job.WriteText("INPUT.TXT",
                  Lines({"NUMBEROFINPUTFILES=2", "INPUT=1=" + job.Path("IN1.WAV"),
                         "OUTPUT=1=" + job.Path("OUT1.WAV"), "INPUT=2=" + job.Path("IN2.WAV"),
                         "OUTPUT=2=" + out2}));
    TJobResult r = RunJobPressing(job, "Process");
    ASSERT_EQ(r.boxes.size(), 1u) << Texts(r.boxes).size();
    EXPECT_EQ(r.boxes[0].caption, "Error");
    // With many files the user must see which one it was.
    EXPECT_EQ(AnsiUpper(r.boxes[0].text),
              Naming(c.message, c.outputInMissingFolder ? out2 : job.Path("IN2.WAV")));
    EXPECT_EQ(r.output.value_or("<none>"), kFailure);
    EXPECT_FALSE(job.Exists("OUT1.WAV"));
    EXPECT_FALSE(job.Exists("OUT2.WAV"));
  }
}

TEST(ProcessRun, BadFirstFileIsReportedAtStartUpAndAgainAtProcess) {
  TJobFolder job;
  TWaveSpec stereo;
  stereo.channels = 2;
  job.WriteBytes("IN.WAV", MakeWave(TestSignal(4000, 16), stereo));
  job.WriteText("INPUT.TXT", Lines({"INPUT=1=" + job.Path("IN.WAV"),
                                    "OUTPUT=1=" + job.Path("OUT.WAV")}));
  TJobResult r = RunJobPressing(job, "Process");
  const std::string mono = Naming("Input WAVE file must be Mono.", job.Path("IN.WAV"));
  EXPECT_EQ(UpperTexts(r.boxes), (std::vector<std::string>{mono, mono}));
  EXPECT_EQ(r.output.value_or("<none>"), kFailure);
}

TEST(ProcessRun, FileOfAnotherWidthThanFileOneIsRefused) {
  TJobFolder job;
  TWaveSpec wide;
  wide.bits = 24;
  job.WriteBytes("IN1.WAV", MakeWave(TestSignal(3000, 16)));
  job.WriteBytes("IN2.WAV", MakeWave(TestSignal(3000, 24), wide));
  job.WriteText("INPUT.TXT",
                Lines({"NUMBEROFINPUTFILES=2", "INPUT=1=" + job.Path("IN1.WAV"),
                       "OUTPUT=1=" + job.Path("OUT1.WAV"), "INPUT=2=" + job.Path("IN2.WAV"),
                       "OUTPUT=2=" + job.Path("OUT2.WAV")}));
  TJobResult r = RunJobPressing(job, "Process");
  ASSERT_EQ(r.boxes.size(), 1u);
  EXPECT_NE(r.boxes[0].text.find("same sample width as input file 1"), std::string::npos)
      << r.boxes[0].text;
  EXPECT_EQ(r.output.value_or("<none>"), kFailure);
  EXPECT_FALSE(job.Exists("OUT1.WAV"));
  EXPECT_FALSE(job.Exists("OUT2.WAV"));
}

TEST(ProcessRun, RangeEndingBeforeItStartsIsRefused) {
  TJobFolder job;
  job.WriteBytes("IN.WAV", MakeWave(TestSignal(3000, 16)));
  job.WriteText("INPUT.TXT",
                Lines({"INPUT=1=" + job.Path("IN.WAV"), "OUTPUT=1=" + job.Path("OUT.WAV"),
                       "STARTFRAME=1=2000", "ENDFRAME=1=1000"}));
  TJobResult r = RunJobPressing(job, "Process");
  ASSERT_EQ(r.boxes.size(), 1u);
  EXPECT_NE(r.boxes[0].text.find("range of frames to process in this file is not valid"), std::string::npos) << r.boxes[0].text;
  EXPECT_EQ(r.output.value_or("<none>"), kFailure);
  EXPECT_FALSE(job.Exists("OUT.WAV"));
}

std::string ShortName(const std::string& path) {
  char buf[MAX_PATH] = {};
  DWORD n = GetShortPathNameA(path.c_str(), buf, MAX_PATH);
  return n ? std::string(buf) : path;
}

// However the output names an input, the input survives and nothing is written.
TEST(ProcessRun, OutputNamingAnInputIsRefusedAndTheInputSurvives) {
  struct TCase {
    const char* what;
    std::string (*output)(const TJobFolder&);
    int inputs;
  };
  const std::vector<TCase> cases = {
      {"same path", [](const TJobFolder& j) { return j.Path("Input_File_Long.wav"); }, 1},
      {"relative to the job folder", [](const TJobFolder&) { return std::string("input_file_long.wav"); }, 1},
      // Wine gives the long name back as the short one; on Windows this is the 8.3 name.
      {"short name", [](const TJobFolder& j) { return ShortName(j.Path("Input_File_Long.wav")); }, 1},
      {"hard link with another name", [](const TJobFolder& j) {
         std::string link = j.Path("ANOTHER_NAME.WAV");
         CreateHardLinkA(link.c_str(), j.Path("Input_File_Long.wav").c_str(), nullptr);
         return link;
       }, 1},
      {"output of file 1 is input 2", [](const TJobFolder& j) { return j.Path("SECOND.WAV"); }, 2},
      {"overview of file 1 is input 2", [](const TJobFolder& j) { return j.Path("SECOND.WAV"); }, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TJobFolder job;
    Bytes first = MakeWave(TestSignal(3000, 16, 1));
    Bytes second = MakeWave(TestSignal(3000, 16, 2));
    job.WriteBytes("Input_File_Long.wav", first);
    std::string out1 = c.output(job);
    std::vector<std::string> lines = {"NUMBEROFINPUTFILES=" + std::to_string(c.inputs > 1 ? 2 : 1),
                                      "INPUT=1=" + job.Path("Input_File_Long.wav")};
    if (c.inputs == 3) {
      // Output 1 is SECOND.WAV's neighbour whose overview file would be SECOND.ovu.
      job.WriteBytes("SECOND.ovu", second);
      lines.push_back("OUTPUT=1=" + job.Path("SECOND.XYZ"));
      lines.push_back("INPUT=2=" + job.Path("SECOND.ovu"));
      lines.push_back("OUTPUT=2=" + job.Path("OUT2.WAV"));
    } else if (c.inputs == 2) {
      job.WriteBytes("SECOND.WAV", second);
      lines.push_back("OUTPUT=1=" + out1);
      lines.push_back("INPUT=2=" + job.Path("SECOND.WAV"));
      lines.push_back("OUTPUT=2=" + job.Path("OUT2.WAV"));
    } else {
      lines.push_back("OUTPUT=1=" + out1);
    }
    job.WriteText("INPUT.TXT", Lines(lines));
    TJobResult r = RunJobPressing(job, "Process");
    ASSERT_EQ(r.boxes.size(), 1u);
    EXPECT_NE(r.boxes[0].text.find("is also an input of this job"), std::string::npos)
        << r.boxes[0].text;
    EXPECT_EQ(r.output.value_or("<none>"), kFailure);
    EXPECT_TRUE(job.ReadBytes("Input_File_Long.wav") == first);
    if (c.inputs == 2) {
      EXPECT_TRUE(job.ReadBytes("SECOND.WAV") == second);
    }
    if (c.inputs == 3) {
      EXPECT_TRUE(job.ReadBytes("SECOND.ovu") == second);
    }
    EXPECT_FALSE(job.Exists("OUT2.WAV"));
  }
}

// The size field of the data chunk is outside input: one reading as negative ends at the end of
// the file, one beyond the file ends there too, with the header patched to what was written.
TEST(ProcessRun, AbsurdDataSizeEndsAtTheEndOfTheFile) {
  TJobFolder job;
  TWaveSpec negative, beyond;
  negative.dataSizeField = 0xFFFFFF00u;
  beyond.dataSizeField = 0x7FFFFF00u;
  auto in1 = TestSignal(7000, 16, 1), in2 = TestSignal(7000, 16, 2);
  job.WriteBytes("IN1.WAV", MakeWave(in1, negative));
  job.WriteBytes("IN2.WAV", MakeWave(in2, beyond));
  job.WriteText("INPUT.TXT",
                Lines({"NUMBEROFINPUTFILES=2", "INPUT=1=" + job.Path("IN1.WAV"),
                       "OUTPUT=1=" + job.Path("OUT1.WAV"), "INPUT=2=" + job.Path("IN2.WAV"),
                       "OUTPUT=2=" + job.Path("OUT2.WAV"), "STARTFRAME=2=10"}));
  TJobResult r = RunJobPressing(job, "Process");
  EXPECT_TRUE(r.boxes.empty()) << Texts(r.boxes).front();
  EXPECT_EQ(r.output.value_or("<none>"), kSuccess);
  TExpectedOutput want1 = ExpectedOutput(in1, negative, 0, 0);
  TExpectedOutput want2 = ExpectedOutput(in2, beyond, 10, 0);
  EXPECT_TRUE(job.ReadBytes("OUT1.WAV") == want1.wave);
  EXPECT_TRUE(job.ReadBytes("OUT2.WAV") == want2.wave);
  EXPECT_EQ(job.ReadBytes("OUT2.WAV").value_or(Bytes{}).size(), 46u + 6990u * 2u);
}

uint32_t Le32At(const Bytes& b, size_t at) {
  return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 |
         uint32_t(b[at + 3]) << 24;
}

// A run that ends before the announced range (a torn last sample, an end beyond the data)
// leaves a header whose RIFF and data sizes both match the file.
TEST(ProcessRun, EarlyEndPatchesBothSizesOfTheHeader) {
  struct TCase {
    const char* what;
    size_t frames;
    int32_t start, end;
    bool torn;
  };
  const std::vector<TCase> cases = {
      {"end frame beyond the data", 6000, 100, 90000, false},
      {"torn last sample", 6000, 0, 0, true},
      {"torn last sample with a range", 9000, 10, 9500, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TJobFolder job;
    TWaveSpec spec;
    auto in = TestSignal(c.frames, 16);
    if (c.torn) {
      // The data chunk and the file end one byte into a sample.
      spec.dataSizeField = uint32_t(c.frames * 2 + 1);
      spec.trailing = {0x55};
    }
    job.WriteBytes("IN.WAV", MakeWave(in, spec));
    job.WriteText("INPUT.TXT",
                  Lines({"INPUT=1=" + job.Path("IN.WAV"), "OUTPUT=1=" + job.Path("OUT.WAV"),
                         "STARTFRAME=1=" + std::to_string(c.start),
                         "ENDFRAME=1=" + std::to_string(c.end)}));
    TJobResult r = RunJobPressing(job, "Process");
    EXPECT_EQ(r.output.value_or("<none>"), kSuccess);
    const Bytes wave = job.ReadBytes("OUT.WAV").value_or(Bytes(46, 0));
    ASSERT_GE(wave.size(), 46u);
    EXPECT_EQ(Le32At(wave, 4), wave.size() - 8);
    EXPECT_EQ(Le32At(wave, 42), wave.size() - 46);
    EXPECT_EQ(wave.size(), 46u + (c.frames - size_t(c.start)) * 2u);
    EXPECT_TRUE(wave == ExpectedOutput(in, spec, c.start, c.end).wave);
  }
}

// A range that runs past the data must not read the chunk that follows it as audio.
TEST(ProcessRun, ChunkAfterTheDataIsNotReadAsAudio) {
  TJobFolder job;
  TWaveSpec spec;
  spec.trailing = {'L', 'I', 'S', 'T', 8, 0, 0, 0, 'I', 'N', 'F', 'O', 0x7F, 0x7F, 0x7F, 0x7F};
  auto in = TestSignal(5000, 16);
  job.WriteBytes("IN.WAV", MakeWave(in, spec));
  job.WriteText("INPUT.TXT",
                Lines({"INPUT=1=" + job.Path("IN.WAV"), "OUTPUT=1=" + job.Path("OUT.WAV"),
                       "STARTFRAME=1=1000", "ENDFRAME=1=90000"}));
  TJobResult r = RunJobPressing(job, "Process");
  EXPECT_EQ(r.output.value_or("<none>"), kSuccess);
  TExpectedOutput want = ExpectedOutput(in, spec, 1000, 90000);
  EXPECT_EQ(job.ReadBytes("OUT.WAV").value_or(Bytes{}).size(), 46u + 4000u * 2u);
  EXPECT_TRUE(job.ReadBytes("OUT.WAV") == want.wave);
  EXPECT_TRUE(job.ReadBytes("OUT.ovu") == want.ovu);
}

// Tools write 24-bit files with the extensible tag: the samples come out as a plain file's
// would, fades and overview included, under the input's own format block.
TEST(ProcessRun, ExtensiblePcmInputIsProcessedLikePlainPcm) {
  TJobFolder job;
  const std::vector<int32_t> in = TestSignal(9000, 24, 4);
  TWaveSpec plain, extensible;
  plain.bits = extensible.bits = 24;
  extensible.formatTag = 0xFFFE;
  extensible.fmtTail = ExtensibleTail(24);
  job.WriteBytes("PLAIN.WAV", MakeWave(in, plain));
  job.WriteBytes("EXT.WAV", MakeWave(in, extensible));
  job.WriteText("INPUT.TXT",
                Lines({"NUMBEROFINPUTFILES=2", "INPUT=1=" + job.Path("PLAIN.WAV"),
                       "OUTPUT=1=" + job.Path("OUT1.WAV"), "INPUT=2=" + job.Path("EXT.WAV"),
                       "OUTPUT=2=" + job.Path("OUT2.WAV"), "STARTFRAME=1=100", "ENDFRAME=1=7000",
                       "STARTFRAME=2=100", "ENDFRAME=2=7000"}));
  TJobResult r = RunJobPressing(job, "Process");
  EXPECT_TRUE(r.boxes.empty()) << Texts(r.boxes).front();
  EXPECT_EQ(r.output.value_or("<none>"), kSuccess);
  const auto plainOut = job.ReadBytes("OUT1.WAV"), extOut = job.ReadBytes("OUT2.WAV");
  ASSERT_TRUE(plainOut && extOut);
  const TExpectedOutput want = ExpectedOutput(in, extensible, 100, 7000);
  EXPECT_TRUE(*extOut == want.wave);
  ASSERT_EQ(extOut->size(), plainOut->size() + 22);  // the 40-byte block against 18
  EXPECT_TRUE(std::equal(plainOut->begin() + 46, plainOut->end(), extOut->begin() + 68));
  EXPECT_TRUE(job.ReadBytes("OUT2.ovu") == job.ReadBytes("OUT1.ovu"));
}

// A box the user cannot answer with Return stops a job at the keyboard: at start-up, before
// any window of the program is up, and during Process, with both windows hidden and the
// progress window just gone.
TEST(ProcessRun, JobMessageBoxHasTheKeyboardSoReturnClosesIt) {
  struct TCase {
    const char* what;
    bool atStartUp;
    const char* message;
  };
  const TCase cases[] = {
      {"at start-up", true, "Input WAVE file must be Mono."},
      {"during Process", false, "Could not open Output WAV file."},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    TJobFolder job;
    TWaveSpec spec;
    spec.channels = c.atStartUp ? 2 : 1;
    job.WriteBytes("IN.WAV", MakeWave(TestSignal(100000, 16), spec));
    job.WriteText("INPUT.TXT",
                  Lines({"NUMBEROFINPUTFILES=2", "INPUT=1=" + job.Path("IN.WAV"),
                         "OUTPUT=1=" + job.Path("OUT1.WAV"), "INPUT=2=" + job.Path("IN.WAV"),
                         "OUTPUT=2=" + job.Path("NO_SUCH_FOLDER\\OUT.WAV")}));
    TQuillfoldRun run(job);
    ASSERT_TRUE(run.Started());
    if (!c.atStartUp) {
      HWND main = run.WaitMainWindowReady();
      ASSERT_NE(main, nullptr) << run.BoxTexts();
      ASSERT_TRUE(run.ClickButton(main, "Process"));
    }
    HWND box = nullptr;
    const auto found = run.WaitMessageBox(30000, &box);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->text.rfind(c.message, 0), 0u) << found->text;

    // The program's own keyboard focus, not the desktop's foreground, which the tests running
    // at the same time share. A loaded machine may take seconds to activate the box.
    GUITHREADINFO gui{};
    gui.cbSize = sizeof gui;
    for (DWORD start = GetTickCount(); GetTickCount() - start < 10000; Sleep(20)) {
      ASSERT_TRUE(GetGUIThreadInfo(GetWindowThreadProcessId(box, nullptr), &gui));
      if (gui.hwndActive == box && gui.hwndFocus && IsChild(box, gui.hwndFocus)) break;
    }
    EXPECT_EQ(gui.hwndActive, box);
    ASSERT_TRUE(gui.hwndFocus && IsChild(box, gui.hwndFocus));
    const LPARAM scan = LPARAM(MapVirtualKeyA(VK_RETURN, MAPVK_VK_TO_VSC)) << 16;
    PostMessageA(gui.hwndFocus, WM_KEYDOWN, VK_RETURN, scan | 1);
    PostMessageA(gui.hwndFocus, WM_KEYUP, VK_RETURN, scan | 1 | (LPARAM(3) << 30));
    for (DWORD start = GetTickCount(); IsWindow(box) && GetTickCount() - start < 5000;) Sleep(20);
    EXPECT_FALSE(IsWindow(box)) << "Return did not reach the box";

    if (c.atStartUp) {  // the job waits for the user; Process repeats the message and ends it
      HWND main = run.WaitMainWindowReady();
      ASSERT_NE(main, nullptr) << run.BoxTexts();
      ASSERT_TRUE(run.ClickButton(main, "Process"));
    }
    EXPECT_TRUE(run.FinishDismissingAll(30000)) << run.BoxTexts();
    EXPECT_EQ(job.ReadText("OUTPUT.TXT").value_or("<none>"), kFailure);
  }
}

// Sets an environment variable for the programs started while it lives.
class TScopedEnvironment {
 public:
  TScopedEnvironment(const char* name, const std::string& value) : name_(name) {
    SetEnvironmentVariableA(name, value.c_str());
  }
  ~TScopedEnvironment() { SetEnvironmentVariableA(name_, nullptr); }
  TScopedEnvironment(const TScopedEnvironment&) = delete;
  TScopedEnvironment& operator=(const TScopedEnvironment&) = delete;

 private:
  const char* name_;
};

// The test build's seam fails one write of OUT.WAV (header rows 1-8, then one per block), and
// every later write succeeds: the hole it leaves must fail the job, not only a full disk
// where every write after the first failure fails too.
TEST(ProcessRun, OneFailedWriteInTheMiddleOfTheOutputFailsTheJob) {
  TJobFolder job;
  job.WriteBytes("IN.WAV", MakeWave(TestSignal(4 * 4096 + 1000, 16)));
  job.WriteText("INPUT.TXT", Lines({"INPUT=1=" + job.Path("IN.WAV"),
                                    "OUTPUT=1=" + job.Path("OUT.WAV")}));
  TScopedEnvironment failSecondBlock("QF_FAIL_WRITE", "OUT.WAV:10");
  TJobResult r = RunJobPressing(job, "Process");
  EXPECT_EQ(Texts(r.boxes), (std::vector<std::string>{kCancelled}));
  EXPECT_EQ(r.output.value_or("<none>"), kFailure);
  EXPECT_FALSE(job.Exists("OUT.WAV"));
  EXPECT_FALSE(job.Exists("OUT.ovu"));
}

// The overview file cannot be made (a folder stands in its place): the error reaches the
// application's handler, and every file of the run is closed in time to be deleted.
TEST(ProcessRun, ErrorDuringTheRunStillDeletesEveryOutput) {
  TJobFolder job;
  job.WriteBytes("IN1.WAV", MakeWave(TestSignal(3000, 16, 1)));
  job.WriteBytes("IN2.WAV", MakeWave(TestSignal(3000, 16, 2)));
  job.MakeFolder("OUT2.ovu");
  job.WriteText("INPUT.TXT",
                Lines({"NUMBEROFINPUTFILES=2", "INPUT=1=" + job.Path("IN1.WAV"),
                       "OUTPUT=1=" + job.Path("OUT1.WAV"), "INPUT=2=" + job.Path("IN2.WAV"),
                       "OUTPUT=2=" + job.Path("OUT2.WAV")}));
  TJobResult r = RunJobPressing(job, "Process");
  ASSERT_EQ(r.boxes.size(), 1u);
  EXPECT_NE(r.boxes[0].text.find("OUT2.ovu"), std::string::npos) << r.boxes[0].text;
  EXPECT_EQ(r.output.value_or("<none>"), kFailure);
  EXPECT_FALSE(job.Exists("OUT1.WAV"));
  EXPECT_FALSE(job.Exists("OUT1.ovu"));
  EXPECT_FALSE(job.Exists("OUT2.WAV"));
}

}  // namespace
}  // namespace qf::e2e
