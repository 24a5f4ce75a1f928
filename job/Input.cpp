#include "job/Input.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <new>

#include "base/Platform.h"
#include "base/TextUtils.h"
#include "job/JobFileHelpers.h"

namespace qf {

std::unique_ptr<TJobInfo> JobInfo;
std::vector<int32_t> StartFrames;
std::vector<int32_t> EndFrames;
std::vector<int32_t> FileOffsets;
std::vector<int32_t> TrackNumbers;
TNamePages InputNames;
TNamePages OutputNames;
bool Preview24Bit = false;
bool JobSucceeded = false;
std::string JobDir;
std::vector<std::string> NamedInputs;

bool InBlock = false;
bool ErrorFlag = false;
std::array<std::string, kFieldCount> Fields;

namespace {

const char kCaption[] = "Error";

std::string LinePrefix(int64_t lineNumber) {
  return "Error in INPUT.TXT file at line " + IntToStr(lineNumber);
}

void FieldError(const std::string& text, bool showMessage) {
  ErrorFlag = true;
  if (showMessage) ShowJobMessage(text, kCaption);
}

// Nearest integer, ties to even, whatever rounding mode the FPU is in.
double RoundHalfEven(double x) {
  double f = std::floor(x);
  double diff = x - f;
  if (diff > 0.5) return f + 1.0;
  if (diff < 0.5) return f;
  return std::fmod(f, 2.0) == 0.0 ? f : f + 1.0;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Blanks, an optional sign, digits with an optional fraction, an optional exponent and
// nothing after them. The value is checked to fit 32 bits after rounding.
bool NumberFromText(const std::string& s, int32_t& value) {
  size_t i = 0;
  const size_t n = s.size();
  while (i < n && s[i] == ' ') ++i;
  bool negative = false;
  if (i < n && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  const size_t mantissa = i;
  size_t intDigits = 0, fracDigits = 0;
  // Decimal order of the first significant digit, to tell overflow from underflow.
  int64_t order = 0;
  bool significant = false;
  int64_t leadingFracZeros = 0;
  while (i < n && IsDigit(s[i])) {
    if (s[i] != '0') significant = true;
    if (significant) ++order;
    ++i;
    ++intDigits;
  }
  if (i < n && s[i] == '.') {
    ++i;
    while (i < n && IsDigit(s[i])) {
      if (!significant) {
        if (s[i] == '0')
          ++leadingFracZeros;
        else
          significant = true;
      }
      ++i;
      ++fracDigits;
    }
  }
  if (intDigits + fracDigits == 0) return false;
  int64_t exponent = 0;
  if (i < n && (s[i] == 'E' || s[i] == 'e')) {
    ++i;
    bool expNegative = false;
    if (i < n && (s[i] == '+' || s[i] == '-')) expNegative = s[i++] == '-';
    if (i >= n || !IsDigit(s[i])) return false;
    while (i < n && IsDigit(s[i])) {
      if (exponent < 100000000) exponent = exponent * 10 + (s[i] - '0');
      ++i;
    }
    if (expNegative) exponent = -exponent;
  }
  if (i != n) return false;
  if (!significant) {
    value = 0;
    return true;
  }

  double x = 0;
  auto r = std::from_chars(s.data() + mantissa, s.data() + n, x);
  if (r.ec == std::errc::result_out_of_range) {
    // Only a number far below 1 rounds to 0; anything else is too large.
    int64_t magnitude = (order > 0 ? order : -leadingFracZeros) + exponent;
    if (magnitude > 0) return false;
    value = 0;
    return true;
  }
  if (r.ec != std::errc() || r.ptr != s.data() + n) return false;
  if (!std::isfinite(x)) return false;
  if (negative) x = -x;
  double rounded = RoundHalfEven(x);
  if (rounded < -2147483648.0 || rounded > 2147483647.0) return false;
  value = static_cast<int32_t>(rounded);
  return true;
}

void SetName(TNamePages& pages, int32_t n, const std::string& path) {
  if (n < 0 || n >= kNameCapacity) return;
  auto& page = pages[static_cast<size_t>(n / kNamesPerPage)];
  if (!page) {
    try {
      page = std::make_unique<TXInputNames>();
    } catch (const std::bad_alloc&) {
      return;
    }
  }
  (*page)[static_cast<size_t>(n % kNamesPerPage)] = path;
}

std::string GetName(const TNamePages& pages, int32_t n) {
  if (n < 0 || n >= kNameCapacity) return std::string();
  const auto& page = pages[static_cast<size_t>(n / kNamesPerPage)];
  if (!page) return std::string();
  return (*page)[static_cast<size_t>(n % kNamesPerPage)];
}

bool InFileTable(int32_t n) { return n >= 0 && n < kFileTableSize; }

// A file number and a value; the value is stored when both are numbers and the file
// number has an entry.
void ParsePerFile(std::vector<int32_t>& table, int64_t lineNumber) {
  int32_t file = 0, value = 0;
  if (!ParseNumberField(Fields[1], true, lineNumber, file)) return;
  if (!ParseNumberField(Fields[2], true, lineNumber, value)) return;
  if (InFileTable(file)) table[static_cast<size_t>(file)] = value;
}

void ParseName(void (*store)(int32_t, const std::string&), int64_t lineNumber) {
  int32_t file = 0;
  if (!ParseNumberField(Fields[1], true, lineNumber, file)) return;
  // The file system would cut the name at the NUL and reach another file.
  if (Fields[2].find('\0') != std::string::npos) {
    FieldError(LinePrefix(lineNumber) + ". The path holds a NUL character", true);
    return;
  }
  store(file, Fields[2]);
}

// The line's fields as the reader sees them, with the block state carried from line to
// line; false for a line that holds no field.
bool SplitInputLine(const std::string& text, bool& inBlock,
                    std::array<std::string, kFieldCount>& fields) {
  std::string line = text;
  if (inBlock) {
    if (line.find('}') == std::string::npos) return false;
    inBlock = false;
    line = TextAfter('}', line);
  }
  if (line.find('{') != std::string::npos) {
    line = TextBefore('{', line);
    inBlock = true;
  }
  if (line.find(';') != std::string::npos) line = TextBefore(';', line);
  line = Trim(line);
  if (line.find('=') == std::string::npos) return false;

  for (auto& f : fields) f.clear();
  std::string rest = line;
  for (int i = 0; i < kFieldCount; ++i) {
    size_t eq = rest.find('=');
    if (eq == std::string::npos) {
      fields[i] = rest;
      break;
    }
    fields[i] = rest.substr(0, eq);
    rest.erase(0, eq + 1);
  }
  // Keys and values are read without regard to case, but a path keeps the case the job gave
  // it: on a case-sensitive disk the host finds its outputs only under their own names.
  fields[0] = AnsiUpperCase(fields[0]);
  const bool named = fields[0] == "INPUT" || fields[0] == "OUTPUT";
  for (int i = 1; i < kFieldCount; ++i) {
    if (!(named && i == 2)) fields[i] = AnsiUpperCase(fields[i]);
  }
  return true;
}

// Calls line(text, number) for each line of text; stops when it returns false.
template <class Line>
void ForEachLine(const std::string& text, Line line) {
  int64_t lineNumber = 0;
  size_t pos = 0;
  const size_t n = text.size();
  while (pos < n) {
    // A line ends at LF; a CR before the LF belongs to the line break. A last line
    // without a line break still counts.
    size_t lf = text.find('\n', pos);
    size_t end = lf == std::string::npos ? n : lf;
    size_t cut = (lf != std::string::npos && end > pos && text[end - 1] == '\r') ? end - 1 : end;
    if (!line(text.substr(pos, cut - pos), ++lineNumber)) return;
    pos = end + 1;
  }
}

// Names as the file system takes them: up to a NUL.
std::vector<std::string> InputNamesOf(const std::string& text) {
  std::vector<std::string> names;
  bool inBlock = false;
  std::array<std::string, kFieldCount> fields;
  ForEachLine(text, [&](const std::string& line, int64_t) {
    if (SplitInputLine(line, inBlock, fields) && fields[0] == "INPUT" && !fields[2].empty())
      names.emplace_back(fields[2].c_str());
    return true;
  });
  return names;
}

}  // namespace

bool ParseBoolField(const std::string& field, bool showMessage, int64_t lineNumber,
                    bool& value) {
  if (field == "TRUE" || field == "1") {
    value = true;
    return true;
  }
  value = false;
  if (field == "FALSE" || field == "0") return true;
  FieldError(LinePrefix(lineNumber) + ". Expecting TRUE or FALSE, but got \"" + field + "\"",
             showMessage);
  return false;
}

bool ParseNumberField(const std::string& field, bool showMessage, int64_t lineNumber,
                      int32_t& value) {
  int32_t v = 0;
  if (NumberFromText(field, v)) {
    value = v;
    return true;
  }
  value = 0;
  FieldError(LinePrefix(lineNumber) + ". Expecting number, but got \"" + field + "\"",
             showMessage);
  return false;
}

std::string GetInputName(int32_t n) { return GetName(InputNames, n); }
std::string GetOutputName(int32_t n) { return GetName(OutputNames, n); }
void SetInputName(int32_t n, const std::string& path) { SetName(InputNames, n, path); }
void SetOutputName(int32_t n, const std::string& path) { SetName(OutputNames, n, path); }

bool InitJob() {
  try {
    if (!JobInfo) {
      auto info = std::make_unique<TJobInfo>();
      info->AppendMaxMs.resize(kFileTableSize);
      StartFrames.resize(kFileTableSize);
      EndFrames.resize(kFileTableSize);
      FileOffsets.resize(kFileTableSize);
      TrackNumbers.resize(kFileTableSize);
      JobInfo = std::move(info);
    }
  } catch (const std::bad_alloc&) {
    return false;
  }
  JobInfo->Tool = 1;
  JobInfo->NumberOfInputFiles = 1;
  for (auto* table : {&JobInfo->AppendMaxMs, &StartFrames, &EndFrames, &FileOffsets, &TrackNumbers})
    std::fill(table->begin(), table->end(), 0);
  JobSucceeded = false;
  JobInfo->OutputToSingleWav = false;
  return true;
}

void ParseInputLine(const std::string& text, int64_t lineNumber) {
  // The tables must exist before a line can store into them.
  if (!JobInfo && !InitJob()) {
    ErrorFlag = true;
    return;
  }
  if (!SplitInputLine(text, InBlock, Fields)) return;

  const std::string& key = Fields[0];
  int32_t number = 0;
  bool flag = false;
  if (key == "TOOL") {
    if (ParseNumberField(Fields[1], true, lineNumber, number)) {
      JobInfo->Tool = number;
      if (JobInfo->Tool > kMaxTool) FieldError(LinePrefix(lineNumber) + " Invalid tool number", true);
    }
  } else if (key == "NUMBEROFINPUTFILES") {
    if (ParseNumberField(Fields[1], true, lineNumber, number)) {
      JobInfo->NumberOfInputFiles = number;
      if (number > kMaxInputFiles)
        FieldError(LinePrefix(lineNumber) + " Too Many Input Files", true);
    }
  } else if (key == "STARTFRAME") {
    ParsePerFile(StartFrames, lineNumber);
  } else if (key == "ENDFRAME") {
    ParsePerFile(EndFrames, lineNumber);
  } else if (key == "FILEOFFSET") {
    ParsePerFile(FileOffsets, lineNumber);
  } else if (key == "TRACKNUMBER") {
    ParsePerFile(TrackNumbers, lineNumber);
  } else if (key == "APPENDMAXMS") {
    ParsePerFile(JobInfo->AppendMaxMs, lineNumber);
  } else if (key == "KRVTICKS") {
    // Recognised and ignored.
  } else if (key == "SONGSAMPLINGRATE") {
    ParseNumberField(Fields[1], true, lineNumber, number);
  } else if (key == "OUTPUTTOSINGLEWAV") {
    if (ParseBoolField(Fields[1], true, lineNumber, flag)) JobInfo->OutputToSingleWav = flag;
  } else if (key == "PREVIEW24BIT") {
    if (ParseBoolField(Fields[1], true, lineNumber, flag)) Preview24Bit = flag;
  } else if (key == "INPUT") {
    ParseName(SetInputName, lineNumber);
  } else if (key == "OUTPUT") {
    ParseName(SetOutputName, lineNumber);
  }
}

bool ReadInputText(const std::string& text) {
  InBlock = false;
  ErrorFlag = false;
  NamedInputs = InputNamesOf(text);
  ForEachLine(text, [](const std::string& line, int64_t lineNumber) {
    ParseInputLine(line, lineNumber);
    return !ErrorFlag;
  });
  return !ErrorFlag;
}

bool ReadInputFile() {
  InBlock = false;
  ErrorFlag = false;
  NamedInputs.clear();
  const std::string path = JobDir + "INPUT.TXT";
  if (!FileExists(path)) return false;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) {
    ShowJobMessage("Problem opening file " + path, kCaption);
    return false;
  }
  std::string text;
  char buffer[65536];
  size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, got);
  const bool readFailed = std::ferror(f) != 0;
  std::fclose(f);
  if (readFailed) return false;
  return ReadInputText(text);
}

int32_t LastFileNumber() {
  if (!JobInfo) return 0;
  return std::clamp<int32_t>(JobInfo->NumberOfInputFiles, 0, kNameCapacity - 1);
}

bool LoadJob() { return LoadJob(ExeFolder()); }

bool LoadJob(const std::string& folder) {
  JobDir = IncludeTrailingSeparator(folder);
  SetCurrentFolder(JobDir.size() > 3 ? JobDir.substr(0, JobDir.size() - 1) : JobDir);
  if (!InitJob()) return false;
  if (!ReadInputFile()) {
    ShowJobMessage("Problem interpreting input.txt", kCaption);
    return false;
  }
  return true;
}

bool RemoveEarlierResult(const std::string& folder) {
  const std::string path = IncludeTrailingSeparator(folder) + "OUTPUT.TXT";
  if (!FileExists(path)) return true;
  const uint32_t attributes = GetFileAttributesAt(path);
  ClearFileAttributes(path);
  // A delete can report success and leave the file (a read-only mount under Wine): only its
  // absence counts.
  DeleteFileAt(path);
  if (!FileExists(path)) return true;
  if (attributes != kInvalidAttributes) SetFileAttributesAt(path, attributes);
  return false;
}

bool WriteOutputFile() {
  const std::string path = JobDir + "OUTPUT.TXT";
  ClearFileAttributes(path);
  if (FileExists(path)) DeleteFileAt(path);
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) {
    ShowJobMessage("Problem opening file " + path, kCaption);
    return false;
  }
  std::string text;
  if (JobSucceeded) {
    text = "Success=TRUE\r\n";
  } else {
    text = "Success=FALSE\r\n";
    for (int32_t n = 1; n <= LastFileNumber(); ++n) {
      const std::string name = GetOutputName(n);
      // An unnamed output has nothing to delete; ".ovu" alone would name a stray file.
      if (name.empty()) continue;
      SetFileAttributesAt(name, kAttrNormal);
      DeleteFileAt(name);
      DeleteFileAt(ChangeFileExt(name, ".ovu"));
    }
  }
  text += "\r\n; the end!\r\n";
  bool written = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  // The C runtime's close can report success although its last flush failed (a full disk).
  written = std::fflush(f) == 0 && written;
  written = std::ferror(f) == 0 && written;
  return std::fclose(f) == 0 && written;
}

}  // namespace qf
