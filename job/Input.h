#pragma once
// The job the host sequencer hands over: INPUT.TXT read into the job model at start-up,
// OUTPUT.TXT written when the main window closes.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qf {

constexpr int32_t kMaxInputFiles = 10000;
// Per-file tables are indexed by file number 0 to kMaxInputFiles, so every admitted
// file has its entry. Lines naming a number outside are read and checked but store
// nothing.
constexpr int32_t kFileTableSize = kMaxInputFiles + 1;

constexpr int32_t kNamesPerPage = 240;
constexpr int32_t kNamePageCount = 50;
constexpr int32_t kNameCapacity = kNamesPerPage * kNamePageCount;  // numbers 0 to 11999

constexpr int32_t kMaxTool = 6;
constexpr int kFieldCount = 11;

struct TJobInfo {
  int32_t Tool = 1;
  int32_t NumberOfInputFiles = 1;
  std::vector<int32_t> AppendMaxMs;  // kFileTableSize entries
  bool OutputToSingleWav = false;
};

using TXInputNames = std::array<std::string, kNamesPerPage>;
// Pages are allocated the first time a name is stored into them.
using TNamePages = std::array<std::unique_ptr<TXInputNames>, kNamePageCount>;

// The job model, made by the first InitJob and kept for the whole run.
extern std::unique_ptr<TJobInfo> JobInfo;
extern std::vector<int32_t> StartFrames;
extern std::vector<int32_t> EndFrames;
extern std::vector<int32_t> FileOffsets;
extern std::vector<int32_t> TrackNumbers;
extern TNamePages InputNames;
extern TNamePages OutputNames;
extern bool Preview24Bit;
extern bool JobSucceeded;

// Folder of INPUT.TXT and OUTPUT.TXT, ending in the path separator.
extern std::string JobDir;

// Every path an INPUT line of the last INPUT.TXT read names, whatever its file number, read
// to the end of the file even past a line in error: no clean-up may delete one of them.
extern std::vector<std::string> NamedInputs;

// The last file number a per-file loop visits: NumberOfInputFiles, limited to the numbers
// the name tables hold (a count refused as too large stays in the model).
int32_t LastFileNumber();

// State of one reading of INPUT.TXT.
extern bool InBlock;
extern bool ErrorFlag;
extern std::array<std::string, kFieldCount> Fields;

// Reads the job from the folder of the executable; the overload reads it from folder
// (the program always uses the executable's folder). Makes the folder current. False
// after a failed read, with the message "Problem interpreting input.txt".
bool LoadJob();
bool LoadJob(const std::string& folder);

// Sets every value to its default; names already stored stay. False when memory fails.
bool InitJob();

// Reads JobDir + "INPUT.TXT" into the model; false when it is missing, cannot be opened,
// cannot be read or a line holds an error.
bool ReadInputFile();
// The same for the file's bytes.
bool ReadInputText(const std::string& text);
void ParseInputLine(const std::string& line, int64_t lineNumber);

// On failure the value is false or 0, ErrorFlag is set and, with showMessage, the
// field's message is shown.
bool ParseBoolField(const std::string& field, bool showMessage, int64_t lineNumber, bool& value);
// A decimal real number rounded to the nearest integer, ties to even. Values outside
// 32 bits are errors.
bool ParseNumberField(const std::string& field, bool showMessage, int64_t lineNumber,
                      int32_t& value);

// Stored path of file n, or the empty string.
std::string GetInputName(int32_t n);
std::string GetOutputName(int32_t n);
// Numbers below 0 or at or beyond kNameCapacity store nothing.
void SetInputName(int32_t n, const std::string& path);
void SetOutputName(int32_t n, const std::string& path);

// Removes the OUTPUT.TXT an earlier job left in folder, read-only or not. False when it is
// still there afterwards (its attributes then as they were): the host would read that result
// as this job's.
bool RemoveEarlierResult(const std::string& folder);

// Writes JobDir + "OUTPUT.TXT"; unless the job succeeded, first deletes every named
// output and its ".ovu" file. False, after the message "Problem opening file " and the
// path, when the file cannot be created; false also when writing it fails.
bool WriteOutputFile();

}  // namespace qf
