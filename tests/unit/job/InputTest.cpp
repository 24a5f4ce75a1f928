/*
 * Runs job texts through the reader and checks what reaches the shared job model: JobInfo, the
 * frame tables, the name pages and the recorded messages. Most tests go through Load, which writes
 * INPUT.TXT and calls LoadJob; a few call ReadInputText or the field parsers directly and need no
 * file. A load that stops at a bad line leaves two messages, the precise one and then the general
 * one, and keeps the values stored before it. Messages pile up over several loads in one test, so
 * loops clear them before each case.
 */
#include <random>

#ifdef _WIN32
#include <windows.h>
#endif

#include "JobFixture.h"

using namespace qf;

namespace {
const char kInterpret[] = "Problem interpreting input.txt";
Message Err(const std::string& text) { return {text, "Error"}; }
template <size_t N>
std::string Bytes(const char (&s)[N]) {
  // N counts the closing NUL of the literal, so N - 1 drops that one and keeps those inside:
  // "A\0B" has N = 4 and gives three bytes. Building the string from a plain pointer would stop at
  // the first NUL.
  return std::string(s, N - 1);
}
// The order matters, as the lists are compared whole: the precise message comes first and the
// general load message last.
std::vector<Message> FailedLoad(const std::string& first) {
  return {Err(first), Err(kInterpret)};
}
}  // namespace

TEST_F(JobTest, CommentsAndBlankLinesGiveTheDefaultJob) {
  // A line of blanks counts as empty, and a commented-out INPUT line names nothing, so every value
  // checked below is a default.
  ASSERT_TRUE(Load("; made by the host\r\n\r\n   \r\n;INPUT=1=C:\\A.WAV\r\n"));
  EXPECT_TRUE(Messages().empty());
  EXPECT_EQ(JobInfo->NumberOfInputFiles, 1);
  EXPECT_EQ(JobInfo->Tool, 1);
  EXPECT_EQ(GetInputName(1), "");
  EXPECT_EQ(GetOutputName(1), "");
  EXPECT_EQ(StartFrames[1], 0);
  EXPECT_EQ(EndFrames[1], 0);
  EXPECT_FALSE(JobInfo->OutputToSingleWav);
  EXPECT_FALSE(Preview24Bit);
  EXPECT_FALSE(JobSucceeded);
}

TEST_F(JobTest, EmptyFileIsAValidJob) {
  EXPECT_TRUE(Load(""));
  EXPECT_TRUE(Messages().empty());
}

TEST_F(JobTest, ReadsEveryKeyWithoutRegardToCaseAndKeepsThePathsCase) {
  // The text mixes CRLF and LF line ends. In the first STARTFRAME line the comment is cut and the
  // blank before it must go too, since a number with a trailing blank is refused. The brace after
  // KRVTICKS opens a skipped stretch that the next line closes at once.
  ASSERT_TRUE(Load(
      "TOOL=6\r\n"
      "NumberOfInputFiles=3\r\n"
      "STARTFRAME=1=100 ; first take\r\n"
      "ENDFRAME=1=44099\n"
      "FILEOFFSET=2=-5\r\n"
      "TRACKNUMBER=2=7\r\n"
      "APPENDMAXMS=3=250\r\n"
      "KRVTICKS=whatever this is {\r\n"
      "}\r\n"
      "SONGSAMPLINGRATE=44100\r\n"
      "outputtosinglewav=true\r\n"
      "Preview24Bit=1\r\n"
      "input=3=c:\\takes\\\xe9t\xe9.wav\r\n"
      "OUTPUT=3=C:\\OUT\\3.WAV\r\n"
      "  \tINPUT=1=C:\\IN\\1.WAV \t\r\n"
      "STARTFRAME=2=2.5\r\n"
      "ENDFRAME=2=1e3\r\n"));
  EXPECT_TRUE(Messages().empty());
  EXPECT_EQ(JobInfo->Tool, 6);
  EXPECT_EQ(JobInfo->NumberOfInputFiles, 3);
  EXPECT_EQ(StartFrames[1], 100);
  EXPECT_EQ(EndFrames[1], 44099);
  EXPECT_EQ(FileOffsets[2], -5);
  EXPECT_EQ(TrackNumbers[2], 7);
  EXPECT_EQ(JobInfo->AppendMaxMs[3], 250);
  EXPECT_TRUE(JobInfo->OutputToSingleWav);
  EXPECT_TRUE(Preview24Bit);
  // The path keeps its case and its bytes above 127, although number and boolean values are turned
  // to upper case before they are parsed.
  EXPECT_EQ(GetInputName(3), "c:\\takes\\\xe9t\xe9.wav");
  EXPECT_EQ(GetOutputName(3), "C:\\OUT\\3.WAV");
  // Blanks and tabs around the whole line are trimmed, so they end up neither in the key nor in
  // the path.
  EXPECT_EQ(GetInputName(1), "C:\\IN\\1.WAV");
  // Fractions round to the nearest whole number and ties go to the even one, so 2.5 gives 2.
  EXPECT_EQ(StartFrames[2], 2);
  EXPECT_EQ(EndFrames[2], 1000);
}

TEST_F(JobTest, CommentsCutLinesAnywhereAndFieldsSplitAtEveryEquals) {
  ASSERT_TRUE(Load(
      ";STARTFRAME=1=5\r\n"
      "INPUT=1=C:\\A;B.WAV\r\n"
      "OUTPUT=1=C:\\X=Y.WAV\r\n"
      "STARTFRAME =1=9\r\n"  // the blank belongs to the key
      "ENDFRAME=1= 12\r\n"));  // leading blanks of a number are allowed
  EXPECT_TRUE(Messages().empty());
  // "STARTFRAME " with its blank matches no key. Such a line is passed over without an error, and
  // the 9 is not stored.
  EXPECT_EQ(StartFrames[1], 0);
  // Paths have no quoting: a semicolon starts a comment even inside a name, and an equals sign
  // ends the field, so "Y.WAV" lands in the next field and is not used.
  EXPECT_EQ(GetInputName(1), "C:\\A");
  EXPECT_EQ(GetOutputName(1), "C:\\X");
  EXPECT_EQ(EndFrames[1], 12);

  ParseInputLine("A=1=2=3=4=5=6=7=8=9=10=11=12", 1);
  // ParseInputLine leaves its result in the shared Fields: the key in field 0 and the values after
  // it, so here field n holds the number n.
  EXPECT_EQ(Fields[0], "A");
  EXPECT_EQ(Fields[10], "10") << "text after the eleventh = is dropped";
}

TEST_F(JobTest, BracesSkipEverythingUpToALaterLineWithAClosingBrace) {
  // An opening brace drops the rest of its line, even a closing brace on that line, so
  // ENDFRAME=1=6 is lost. Lines two and three are skipped whole. Line four closes the stretch and
  // the text after its brace is read, which gives FILEOFFSET 8. Line six closes one stretch, sets
  // TOOL to 2 and opens another, which line seven ends.
  ASSERT_TRUE(Load(
      "STARTFRAME=1=1 { ENDFRAME=1=5 } ENDFRAME=1=6\r\n"
      "ENDFRAME=1=7\r\n"
      "garbage = { =\r\n"
      "TOOL=99 } FILEOFFSET=1=8 ; } \r\n"
      "TRACKNUMBER=1=9 {\r\n"
      "}TOOL=2 {\r\n"
      "} }\r\n"
      "APPENDMAXMS=1=3\r\n"));
  EXPECT_TRUE(Messages().empty());
  EXPECT_EQ(StartFrames[1], 1);
  EXPECT_EQ(EndFrames[1], 0);
  EXPECT_EQ(FileOffsets[1], 8);
  EXPECT_EQ(TrackNumbers[1], 9);
  EXPECT_EQ(JobInfo->Tool, 2);
  EXPECT_EQ(JobInfo->AppendMaxMs[1], 3);
}

TEST_F(JobTest, FieldErrorsStopTheReadWithTheirMessage) {
  // An empty message marks a case that must load without any error. The others must match to the
  // letter, with the bad value quoted in upper case and the line number counting comments and
  // blank lines. 4294967297 is 2^32 + 1, which would pass as 1 if it were cut to 32 bits.
  struct Case {
    std::string input;
    std::string message;
  } cases[] = {
      {"TOOL=7\r\n", "Error in INPUT.TXT file at line 1 Invalid tool number"},
      {"\r\nNUMBEROFINPUTFILES=10001\r\n",
       "Error in INPUT.TXT file at line 2 Too Many Input Files"},
      {"PREVIEW24BIT=yes\r\n",
       "Error in INPUT.TXT file at line 1. Expecting TRUE or FALSE, but got \"YES\""},
      {"OUTPUTTOSINGLEWAV=\r\n",
       "Error in INPUT.TXT file at line 1. Expecting TRUE or FALSE, but got \"\""},
      {";\r\n;\r\nSTARTFRAME=x=5\r\n",
       "Error in INPUT.TXT file at line 3. Expecting number, but got \"X\""},
      {"ENDFRAME=1=4294967297\r\n",
       "Error in INPUT.TXT file at line 1. Expecting number, but got \"4294967297\""},
      {"SONGSAMPLINGRATE=1e20\r\n",
       "Error in INPUT.TXT file at line 1. Expecting number, but got \"1E20\""},
      {"TOOL\t=1\r\n", ""},  // key "TOOL\t" matches nothing: no error
      {"STARTFRAME=1 =100\r\n",
       "Error in INPUT.TXT file at line 1. Expecting number, but got \"1 \""},
      {"INPUT=one=C:\\A.WAV\r\n",
       "Error in INPUT.TXT file at line 1. Expecting number, but got \"ONE\""},
      {"STARTFRAME=1=5\rENDFRAME=1=6\r\n",  // a lone CR ends no line
       "Error in INPUT.TXT file at line 1. Expecting number, but got \"5\rENDFRAME\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.input));
    Messages().clear();
    if (c.message.empty()) {
      EXPECT_TRUE(Load(c.input));
      EXPECT_TRUE(Messages().empty());
    } else {
      EXPECT_FALSE(Load(c.input));
      EXPECT_EQ(Messages(), FailedLoad(c.message));
    }
  }
}

TEST_F(JobTest, ValuesBeforeAnErrorStayAndLaterLinesAreNotRead) {
  // Line one is stored, line two stores its 7 and then fails the range check, and line three is
  // not reached.
  EXPECT_FALSE(Load(
      "OUTPUT=1=C:\\1.WAV\r\n"
      "TOOL=7\r\n"
      "OUTPUT=2=C:\\2.WAV\r\n"));
  EXPECT_EQ(JobInfo->Tool, 7) << "the value is stored before it is checked";
  EXPECT_EQ(GetOutputName(1), "C:\\1.WAV");
  EXPECT_EQ(GetOutputName(2), "");
}

TEST_F(JobTest, AFailedFileNumberLeavesTheValueUnreadAndUnstored) {
  EXPECT_FALSE(Load("STARTFRAME=X=Y\r\n"));
  // Both the file number and the value are bad, yet only X is reported: the value is not parsed
  // once the file number has failed.
  EXPECT_EQ(Messages(),
            FailedLoad("Error in INPUT.TXT file at line 1. Expecting number, but got \"X\""));
  EXPECT_EQ(StartFrames[0], 0);
}

TEST_F(JobTest, TenThousandFilesFitAndOtherFileNumbersStoreNothing) {
  // The number tables end at 10000, while the name tables reach 11999. File numbers outside a
  // table are dropped without an error, so the load still succeeds.
  ASSERT_TRUE(Load(
      "NUMBEROFINPUTFILES=10000\r\n"
      "STARTFRAME=10000=1\r\n"
      "ENDFRAME=10000=2\r\n"
      "FILEOFFSET=10000=3\r\n"
      "TRACKNUMBER=10000=4\r\n"
      "APPENDMAXMS=10000=5\r\n"
      "INPUT=10000=C:\\LAST.WAV\r\n"
      "STARTFRAME=10001=9\r\n"
      "STARTFRAME=-1=9\r\n"
      "ENDFRAME=2147483647=9\r\n"
      "APPENDMAXMS=-2147483648=9\r\n"
      "INPUT=-1=C:\\NEG.WAV\r\n"
      "OUTPUT=-240=C:\\NEG.WAV\r\n"
      "INPUT=11999=C:\\TOP.WAV\r\n"
      "INPUT=12000=C:\\BEYOND.WAV\r\n"));
  EXPECT_TRUE(Messages().empty());
  EXPECT_EQ(JobInfo->NumberOfInputFiles, 10000);
  EXPECT_EQ(StartFrames[10000], 1);
  EXPECT_EQ(EndFrames[10000], 2);
  EXPECT_EQ(FileOffsets[10000], 3);
  EXPECT_EQ(TrackNumbers[10000], 4);
  EXPECT_EQ(JobInfo->AppendMaxMs[10000], 5);
  EXPECT_EQ(GetInputName(10000), "C:\\LAST.WAV");
  EXPECT_EQ(GetInputName(11999), "C:\\TOP.WAV");
  // A page holds 240 names, so 12000 would be the first name of page 50, one past the last page
  // that 11999 falls in.
  EXPECT_EQ(GetInputName(12000), "");
  EXPECT_EQ(GetInputName(-1), "");
  EXPECT_EQ(GetOutputName(-240), "");
  // Index 0 is kept as a slot, so file numbers index the table directly and 10000 files need 10001
  // entries.
  EXPECT_EQ(StartFrames.size(), 10001u);
  // Each out-of-range STARTFRAME line carries the value 9, so a 9 anywhere in the table would
  // betray a store in a wrong slot.
  for (int32_t v : StartFrames) EXPECT_NE(v, 9);
  // Whole-number division in C++ rounds towards zero, so -1 / 240 is page 0. A test of the page
  // number alone would let -1 through.
  EXPECT_EQ(OutputNames[0], nullptr) << "no page was made for a negative number";

  // The value of an out-of-table line is still checked.
  EXPECT_FALSE(Load("STARTFRAME=-1=X\r\n"));
  EXPECT_EQ(Messages(),
            FailedLoad("Error in INPUT.TXT file at line 1. Expecting number, but got \"X\""));
}

TEST_F(JobTest, NamePagesAreMadeOnFirstStoreAndInitKeepsNames) {
  EXPECT_EQ(InputNames[1], nullptr);
  // 241 is 1 * 240 + 1, so the name goes to page 1, slot 1. Page 0 stays null, and the unused
  // slots of the new page read as empty names.
  SetInputName(241, "B");
  ASSERT_NE(InputNames[1], nullptr);
  EXPECT_EQ((*InputNames[1])[1], "B");
  EXPECT_EQ((*InputNames[1])[0], "");
  EXPECT_EQ(InputNames[0], nullptr);
  EXPECT_EQ(GetInputName(240), "");
  EXPECT_EQ(GetOutputName(241), "") << "the two tables are separate";

  StartFrames[1] = 5;
  JobInfo->Tool = 3;
  JobSucceeded = true;
  // InitJob resets the numbers and flags but leaves the name pages alone, so whoever needs a job
  // without names must drop the pages as well.
  ASSERT_TRUE(InitJob());
  EXPECT_EQ(StartFrames[1], 0);
  EXPECT_EQ(JobInfo->Tool, 1);
  EXPECT_FALSE(JobSucceeded);
  EXPECT_EQ(GetInputName(241), "B");
}

TEST_F(JobTest, ReadingBeforeInitJobMakesTheModelFirst) {
  // Puts the model back to its state before any InitJob. The reader has to build the tables before
  // it stores, or index 3 would lie outside an empty vector.
  JobInfo.reset();
  StartFrames.clear();
  EXPECT_TRUE(ReadInputText("STARTFRAME=3=9\n"));
  ASSERT_NE(JobInfo, nullptr);
  EXPECT_EQ(StartFrames[3], 9);
}

TEST_F(JobTest, NumberFields) {
  // Ties go to the even neighbour: 2.5 gives 2, 3.5 gives 4 and -2.5 gives -2. The range is
  // checked after rounding, so 2147483647.5 becomes 2147483648 and fails, while -2147483648.5
  // becomes the lowest int32_t and passes. Values too small to hold become 0, values too large
  // fail. Leading blanks are allowed, but not a leading tab or anything after the number.
  struct Case {
    std::string text;
    bool ok;
    int32_t value;
  } cases[] = {
      {"44100", true, 44100},
      {"2.5", true, 2},
      {"3.5", true, 4},
      {"-2.5", true, -2},
      {"2.5000001", true, 3},
      {"1E3", true, 1000},
      {"1e3", true, 1000},
      {"  +7", true, 7},
      {"-0", true, 0},
      {".5", true, 0},
      {"1.", true, 1},
      {"1E-400", true, 0},
      {"0." + std::string(100000, '0') + "1", true, 0},
      {std::string(100000, '0') + "12", true, 12},
      {"2147483647", true, 2147483647},
      {"-2147483648", true, INT32_MIN},
      {"-2147483648.5", true, INT32_MIN},  // ties to even stays in range
      {"2147483647.4", true, 2147483647},
      {"2147483647.5", false, 0},
      {"2147483648", false, 0},
      {"-2147483649", false, 0},
      {"4294967297", false, 0},
      {"1E20", false, 0},
      {"-1E20", false, 0},
      {"1E400", false, 0},
      {std::string(100000, '9'), false, 0},
      {"1E99999999999999999999", false, 0},
      {"NAN", false, 0},
      {"INF", false, 0},
      {"-INF", false, 0},
      {"", false, 0},
      {" ", false, 0},
      {"7 ", false, 0},
      {"\t7", false, 0},
      {"+", false, 0},
      {".", false, 0},
      {"1E", false, 0},
      {"1E+", false, 0},
      {"E5", false, 0},
      {"1.2.3", false, 0},
      {"1,5", false, 0},
      {"0X10", false, 0},
      {"$10", false, 0},
      {"--1", false, 0},
      {std::string("1\0", 2), false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.size() > 40 ? c.text.substr(0, 40) + "..." : c.text);
    ErrorFlag = false;
    Messages().clear();
    // The start value is in no case, so a parser that left it untouched would show. A refused
    // field must set it to 0.
    int32_t value = 12345;
    // The second argument turns the message off; ErrorFlag is set on failure all the same.
    EXPECT_EQ(ParseNumberField(c.text, false, 1, value), c.ok);
    EXPECT_EQ(value, c.value);
    EXPECT_EQ(ErrorFlag, !c.ok);
    EXPECT_TRUE(Messages().empty()) << "no message without the flag";
  }
}

TEST_F(JobTest, BoolFieldsAcceptExactlyTheFourSpellings) {
  struct Case {
    const char* text;
    bool ok, value;
  } cases[] = {
      {"TRUE", true, true}, {"1", true, true}, {"FALSE", true, false}, {"0", true, false},
      {"True", false, false}, {"YES", false, false}, {" TRUE", false, false},
      {"00", false, false}, {"", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ErrorFlag = false;
    Messages().clear();
    // Starts as the opposite of what is expected, so the parser has to write it in each case. A
    // refused field gives false.
    bool value = !c.value;
    // The parser compares exactly and refuses "True". Lower case works in a job file because the
    // value is in upper case by the time it gets here.
    EXPECT_EQ(ParseBoolField(c.text, true, 4, value), c.ok);
    EXPECT_EQ(value, c.value);
    EXPECT_EQ(ErrorFlag, !c.ok);
    EXPECT_EQ(Messages().size(), c.ok ? 0u : 1u);
  }
  // The list is cleared for each case, so only the message of the last one, the empty text, is
  // left.
  EXPECT_EQ(Messages(), (std::vector<Message>{Err(
                            "Error in INPUT.TXT file at line 4. Expecting TRUE or FALSE, but "
                            "got \"\"")}));
}

TEST_F(JobTest, MissingInputFileFailsWithOnlyTheLoadMessage) {
  // A missing file gives no "Problem opening file" message. That one is for a file that exists but
  // cannot be opened.
  EXPECT_FALSE(LoadJob(dir_.string()));
  EXPECT_EQ(Messages(), (std::vector<Message>{Err(kInterpret)}));

  // A folder of that name is no job file either.
  Messages().clear();
  std::filesystem::create_directory(dir_ / "INPUT.TXT");
  EXPECT_FALSE(LoadJob(dir_.string()));
  EXPECT_EQ(Messages(), (std::vector<Message>{Err(kInterpret)}));
}

#ifdef _WIN32
TEST_F(JobTest, InputFileHeldByAnotherProgramCannotBeOpened) {
  Write("INPUT.TXT", "TOOL=2\r\n");
  const std::string path = File("INPUT.TXT");
  // Share mode 0 refuses every other open until the handle is closed, so LoadJob has to run before
  // CloseHandle.
  HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(LoadJob(dir_.string()));
  CloseHandle(h);
  EXPECT_EQ(Messages(), FailedLoad("Problem opening file " + JobDir + "INPUT.TXT"));
}
#endif

TEST_F(JobTest, LoadJobSetsJobDirAndMakesItCurrent) {
  Write("INPUT.TXT", "TOOL=2\n");
  ASSERT_TRUE(LoadJob(dir_.string()));
  EXPECT_EQ(JobDir, dir_.string() + PathSeparator());
  // equivalent() asks whether both paths lead to the same folder, so a different spelling of the
  // temp path does no harm.
  EXPECT_TRUE(std::filesystem::equivalent(std::filesystem::current_path(), dir_));
  EXPECT_EQ(JobInfo->Tool, 2);

  // The same folder given with its separator is not doubled.
  ASSERT_TRUE(LoadJob(dir_.string() + PathSeparator()));
  EXPECT_EQ(JobDir, dir_.string() + PathSeparator());
}

TEST_F(JobTest, LineEndingsAndNulBytes) {
  ASSERT_TRUE(Load(Bytes("INPUT=1=A\nOUTPUT=1=C\r\nSTARTFRAME=1=4")));
  EXPECT_EQ(GetInputName(1), "A");
  EXPECT_EQ(GetOutputName(1), "C");
  EXPECT_EQ(StartFrames[1], 4) << "a last line without a line break is read";

  // The file system would take the name only up to the NUL.
  for (const char* key : {"INPUT", "OUTPUT"}) {
    // A NUL in a path is an error, not a cut: storing "C:\A.WAV" would name a different file from
    // the one in the text.
    EXPECT_FALSE(Load(std::string(key) + Bytes("=2=C:\\A.WAV\0.X\r\n")));
    EXPECT_EQ(Messages(), FailedLoad("Error in INPUT.TXT file at line 1. The path holds a NUL "
                                     "character"));
    EXPECT_EQ(GetInputName(2), "");
    EXPECT_EQ(GetOutputName(2), "");
    Messages().clear();
  }

  // Line one holds only NULs, matches no key and passes. On line two the value is a single NUL,
  // which is no number, and the message shows it as empty quotes.
  EXPECT_FALSE(Load(Bytes("\0\0\0\nENDFRAME=1=\0")));
  EXPECT_EQ(Messages(), FailedLoad(std::string(
                            "Error in INPUT.TXT file at line 2. Expecting number, but got \"\"")));
}

// The clean-up of a failed load must know every input, also those named after the error.
TEST_F(JobTest, NamedInputsHoldEveryInputLineToTheEndOfTheFile) {
  EXPECT_FALSE(Load("INPUT=1=C:\\A.WAV\r\nSTARTFRAME=1=X\r\nINPUT=1=c:\\b.wav\r\n"
                    "INPUT=X=C:\\C.WAV\r\nINPUT=99999=C:\\D.WAV\r\n; INPUT=2=C:\\E.WAV\r\n"
                    "TOOL=1 {\r\nINPUT=2=C:\\F.WAV\r\n}INPUT=3=C:\\G.WAV\r\n"));
  // Duplicates, a bad file number (X) and one beyond the table (99999) all count as named. The
  // commented-out E and the F between braces do not, and G follows the closing brace, so it does.
  EXPECT_EQ(NamedInputs, (std::vector<std::string>{"C:\\A.WAV", "c:\\b.wav", "C:\\C.WAV",
                                                   "C:\\D.WAV", "C:\\G.WAV"}));
  EXPECT_EQ(GetInputName(1), "C:\\A.WAV") << "the model still stops at the error";
}

TEST_F(JobTest, OneMegabyteLines) {
  const std::string big(1 << 20, 'a');
  // The long text stands in turn as a comment, a path and an unknown key. None of them may be cut
  // short or refused for its length.
  ASSERT_TRUE(Load("; " + big + "\r\nINPUT=1=C:\\" + big + "\r\n" + big + "\r\n"));
  EXPECT_EQ(GetInputName(1), "C:\\" + big);

  const std::string digits(1 << 20, '1');
  EXPECT_FALSE(Load("STARTFRAME=1=" + digits + "\r\n"));
  EXPECT_EQ(Messages(), FailedLoad("Error in INPUT.TXT file at line 1. Expecting number, "
                                   "but got \"" + digits + "\""));
}

TEST_F(JobTest, BinaryGarbageEndsWithAClearResult) {
  // The fixed seed gives the same bytes in every run, so a failing round can be repeated.
  std::mt19937 rng(7);
  for (int round = 0; round < 20; ++round) {
    std::string bytes(4096, '\0');
    for (char& c : bytes) c = static_cast<char>(rng());
    Messages().clear();
    bool ok = Load(bytes);
    // Either a job or a failure that ends with the load message.
    if (!ok) {
      ASSERT_FALSE(Messages().empty());
      EXPECT_EQ(Messages().back(), Err(kInterpret));
    }
    // One precise message and the general one are the most that a load may leave, as the read
    // stops at its first error.
    EXPECT_LE(Messages().size(), 2u);
  }
}
