/*
 * Builds the four plug-in lists from their files beside the program, keeps them in memory and
 * writes each change back. Construction loads the VST and VSTi lists, then takes, verifies or
 * rescans the DirectX and DXi lists; verification can leave its scanner in scanner_ for Rescan to
 * use up. A change reaches the in-memory list and its count only after the file write succeeds, or
 * is undone when the write throws. Combined indexes are worked out from the stored counts, so a
 * count must follow its list.
 */
#include "catalogue/PlugList.h"

#include "base/Platform.h"
#include "vst/DVst3Module.h"
#include "vst/Vst3Entry.h"

#include <climits>
#include <cstdio>
#include <stdexcept>
#include <unordered_map>
#include <utility>

namespace qf {

namespace {

// Rescan puts this line first in both DirectX lists, so they are never empty after a rebuild and
// index 0 is an entry with an empty value.
const char* const kNoneLine = "None=";

std::string ReadFileBytes(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) throw std::runtime_error("Cannot open file " + path);
  std::string bytes;
  char buffer[65536];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) bytes.append(buffer, n);
  // A zero-length read means either end of file or an error; only the stream's error flag tells
  // them apart, and it must be read before fclose.
  bool failed = std::ferror(f) != 0;
  std::fclose(f);
  if (failed) throw std::runtime_error("Cannot read file " + path);
  return bytes;
}

void ReadListFile(const std::string& path, TStringList& list) {
  list.Clear();
  list.SetText(ReadFileBytes(path));
}

// Replaces the file whole or not at all: written beside it and moved over it, so a failed
// write (a full disk) leaves the old file as it was.
void WriteListFile(const std::string& path, const std::string& text) {
  const std::string temporary = path + ".new";
  FILE* f = std::fopen(temporary.c_str(), "wb");
  if (!f) throw std::runtime_error("Cannot create file " + path);
  bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  // The C runtime can report a clean close although its last flush failed.
  ok = std::fflush(f) == 0 && !std::ferror(f) && ok;
  // The close stands first in the expression so that it runs even when ok is already false. The
  // file has to be closed before it is moved over the old one.
  ok = (std::fclose(f) == 0) && ok;
  if (!ok || !ReplaceFileWith(temporary, path)) {
    std::remove(temporary.c_str());
    throw std::runtime_error("Cannot write file " + path);
  }
}

// Joins the lines from index from onwards, each ended by CR LF, the last one too; SetText adds no
// empty line for that final break, so the text reads back as the same lines.
std::string LinesText(const TStringList& list, int from = 0) {
  std::string text;
  for (int i = from; i < list.Count(); ++i) {
    text += list[i];
    text += "\r\n";
  }
  return text;
}

void DropLastLine(TStringList& list) {
  if (list.Count() > 0) list.Delete(list.Count() - 1);
}

// The count of the trailer on a stored DirectX list; 0 without a valid one.
int StoredCandidateCount(const TStringList& list) {
  int count = 0;
  if (list.Count() == 0 || !ParseRawPlugCount(list[list.Count() - 1], count)) return 0;
  return count;
}

bool IsFolderSeparator(char c) {
#ifdef _WIN32
  return c == '\\' || c == '/' || c == ':';
#else
  return c == '/';
#endif
}

// A DLL's line stays while its file is there, a VST 3 class's while its module resolves.
bool ListedFileThere(const std::string& value) {
  std::string modulePath;
  vst3::TTuid cid{};
  TVst3ModuleFile module;
  // Only the module decides here; the class ID is parsed but not looked up in it.
  if (ParseVst3EntryValue(value, modulePath, cid)) return ResolveVst3Module(modulePath, module);
  return FileExists(value);
}

}  // namespace

// Matches the prefix exactly, case included, and takes digits only: "RawPlugCount=12" gives 12,
// while "RawPlugCount=", a sign or a blank gives false. count is written only on success.
bool ParseRawPlugCount(const std::string& line, int& count) {
  const std::string prefix = std::string(kRawPlugCountName) + "=";
  if (line.compare(0, prefix.size(), prefix) != 0) return false;
  if (line.size() == prefix.size()) return false;
  long long value = 0;
  for (size_t i = prefix.size(); i < line.size(); ++i) {
    char c = line[i];
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
    // Checked after each digit, so value stays far too small for the long long to overflow however
    // many digits follow.
    if (value > INT_MAX) return false;
  }
  count = static_cast<int>(value);
  return true;
}

// The folder goes first, so a dot in a folder name is never taken for the extension. Only the last
// dot counts: "My.Synth.dll" becomes "My.Synth".
std::string PluginNameFromPath(const std::string& path) {
  size_t start = path.size();
  while (start > 0 && !IsFolderSeparator(path[start - 1])) --start;
  std::string name = path.substr(start);
  size_t dot = name.rfind('.');
  if (dot != std::string::npos) name.erase(dot);
  return name;
}

TPlugList::TPlugList(int startMode, TPlugScannerFactory scannerFactory, std::string folder)
    : scannerFactory_(std::move(scannerFactory)),
      folder_(folder.empty() ? ExeFolder() : std::move(folder)),
      startMode_(startMode) {
  ReadVstList(kVSTPluginListFile, vstList_, vstCount_);
  ReadVstList(kVSTiPluginListFile, vstiList_, vstiCount_);

  bool ready = false;
  if (startMode_ == kStartUseStored || startMode_ == kStartVerify) {
    if (FileExists(FilePath(kDXPluginListFile))) ReadListFile(FilePath(kDXPluginListFile), dxList_);
    if (FileExists(FilePath(kDXiPluginListFile))) ReadListFile(FilePath(kDXiPluginListFile), dxiList_);
    if (startMode_ == kStartUseStored) {
      // The trailer is dropped unread: a file without one loses its last plug-in.
      if (dxList_.Count() > 0) {
        DropLastLine(dxList_);
        if (dxiList_.Count() > 0) {
          DropLastLine(dxiList_);
          ready = true;
        }
      }
    } else {
      ready = VerifyStoredLists();
    }
  }
  // These counts stand when the stored lists were accepted; otherwise Rescan replaces them along
  // with the lists.
  dxCount_ = dxList_.Count();
  dxiCount_ = dxiList_.Count();
  if (!ready) {
    startMode_ = kStartRescan;
    Rescan();
  }
}

TPlugList::~TPlugList() = default;

// Compares both trailers with a fresh count of the candidates; the counting scanner is kept
// for the rescan that a mismatch leads to.
bool TPlugList::VerifyStoredLists() {
  int e = StoredCandidateCount(dxList_);
  int f = StoredCandidateCount(dxiList_);
  // A count of 0 also stands for a missing or malformed trailer, so two zeros prove nothing and
  // lead to a rescan without making a scanner first.
  if (e == 0 && f == 0) return false;
  scanner_ = scannerFactory_(true, false, false);
  int n = scanner_ ? scanner_->CandidateCount() : 0;
  // Each early return from here on leaves scanner_ set. A list already cut by then does no harm,
  // as the rescan replaces both.
  if (e != n) return false;
  DropLastLine(dxList_);
  if (f != n) return false;
  DropLastLine(dxiList_);
  dxCandidateCount_ = n;
  dxiCandidateCount_ = n;
  scanner_.reset();
  return true;
}

void TPlugList::ReadVstList(const char* fileName, TStringList& list, int& count) {
  list.Clear();
  count = 0;
  std::string path = FilePath(fileName);
  // A missing file is simply an empty list, which is also how RemoveVstPlugin leaves one.
  if (!FileExists(path)) return;
  TStringList read;
  ReadListFile(path, read);

  // A line's value is that of the first line with its name, which hiding later lines never
  // changes; one map keeps this linear in the number of lines.
  std::unordered_map<std::string, int> firstByName;
  firstByName.reserve(static_cast<size_t>(read.Count()));
  // emplace keeps the entry already there, so the lowest index wins for names that differ only in
  // case. With "Echo=a.dll" before "ECHO=b.dll", both lines stay or go by whether a.dll exists,
  // matching the look-up in EntryAt.
  for (int i = 0; i < read.Count(); ++i) firstByName.emplace(AnsiUpperCase(read.Names(i)), i);
  for (int i = 0; i < read.Count(); ++i) {
    int first = firstByName[AnsiUpperCase(read.Names(i))];
    if (ListedFileThere(read.ValueFromIndex(first))) list.Add(read[i]);
  }
  list.Sort();
  count = list.Count();
}

void TPlugList::Rescan() {
  // Moving the scanner out empties scanner_, so a later Rescan makes a new one instead of reusing
  // old results.
  std::unique_ptr<IPlugScanner> scanner = std::move(scanner_);
  if (scanner) {
    // The kept scanner was made with its progress display off and without scanning, so both are
    // done now; the other branch asks the factory for both at once.
    scanner->SetShowProgress(true);
    scanner->Scan(true);
  } else {
    scanner = scannerFactory_(true, true, true);
  }
  int candidates = scanner ? scanner->CandidateCount() : 0;
  // Both files get the same trailer: the number of candidates examined, not of lines listed.
  // VerifyStoredLists relies on this when it compares both with one count. The trailer goes to the
  // file only, never into the list in memory.
  std::string trailer = std::string(kRawPlugCountName) + "=" + std::to_string(candidates) + "\r\n";

  // The list changes only once its file holds the new lines.
  auto rebuild = [&](TStringList& list, int& count, int& candidateCount, int lines,
                     const std::string& (IPlugScanner::*line)(int) const, const char* fileName) {
    TStringList rebuilt;
    rebuilt.Add(kNoneLine);
    for (int i = 0; i < lines; ++i) rebuilt.Add((scanner.get()->*line)(i));
    WriteListFile(FilePath(fileName), LinesText(rebuilt) + trailer);
    list = std::move(rebuilt);
    count = list.Count();
    candidateCount = candidates;
  };
  rebuild(dxList_, dxCount_, dxCandidateCount_, scanner ? scanner->DirectXCount() : 0,
          &IPlugScanner::DirectXLine, kDXPluginListFile);
  rebuild(dxiList_, dxiCount_, dxiCandidateCount_, scanner ? scanner->DXiCount() : 0,
          &IPlugScanner::DXiLine, kDXiPluginListFile);
}

int TPlugList::AddVstPlugin(const std::string& path, bool instrument, const std::string& given) {
  TStringList& list = instrument ? vstiList_ : vstList_;
  int& count = instrument ? vstiCount_ : vstCount_;
  int d = instrument ? dxiCount_ : dxCount_;
  const std::string name = given.empty() ? PluginNameFromPath(path) : given;
  for (int i = list.Count() - 1; i >= 0; --i) {
    if (list.Names(i) == name) return d + i;
  }
  list.Add(name + "=" + path);
  try {
    WriteListFile(FilePath(instrument ? kVSTiPluginListFile : kVSTPluginListFile), LinesText(list));
  } catch (...) {
    // Not in the file, so not in the list: the slot cannot take what the next start lacks.
    list.Delete(list.Count() - 1);
    throw;
  }
  count = list.Count();
  return d + count - 1;
}

void TPlugList::RemoveVstPlugin(int index, bool instrument) {
  TStringList& list = instrument ? vstiList_ : vstList_;
  int& count = instrument ? vstiCount_ : vstCount_;
  if (index < 0 || index >= list.Count()) return;
  // The removal is made on a copy, so a failed write or delete throws with the list and count
  // untouched.
  TStringList remaining = list;
  remaining.Delete(index);
  std::string path = FilePath(instrument ? kVSTiPluginListFile : kVSTPluginListFile);
  if (remaining.Count() > 0)
    WriteListFile(path, LinesText(remaining));
  else if (FileExists(path) && !DeleteFileAt(path))
    throw std::runtime_error("Cannot delete file " + path);
  list = std::move(remaining);
  count = list.Count();
}

TPlugEntry TPlugList::EntryAt(const TStringList& list, int index) const {
  TPlugEntry entry;
  if (index < 0 || index >= list.Count()) return entry;
  entry.name = list.Names(index);
  // The search ends at index at the latest, since that line matches its own name. The name keeps
  // the spelling of the line asked for, while the value may come from an earlier one.
  for (int i = 0; i <= index; ++i) {
    if (CompareText(list.Names(i), entry.name) == 0) {
      entry.value = list.ValueFromIndex(i);
      break;
    }
  }
  return entry;
}

TComboEntry TPlugList::ComboEntryAt(int combinedIndex, bool instrument) const {
  TComboEntry result;
  int d = instrument ? dxiCount_ : dxCount_;
  int v = instrument ? vstiCount_ : vstCount_;
  if (combinedIndex < 0 || combinedIndex > d + v) return result;
  if (combinedIndex < d) {
    result.what = TComboEntry::TWhat::DirectX;
    result.line = combinedIndex;
    result.entry = EntryAt(instrument ? dxiList_ : dxList_, combinedIndex);
  } else if (combinedIndex < d + v) {
    result.what = TComboEntry::TWhat::Vst;
    result.line = combinedIndex - d;
    result.entry = EntryAt(instrument ? vstiList_ : vstList_, combinedIndex - d);
  } else {
    result.what = TComboEntry::TWhat::AddItem;
  }
  return result;
}

const TStringList& TPlugList::List(TPlugKind kind) const {
  switch (kind) {
    case TPlugKind::DirectX: return dxList_;
    case TPlugKind::DXi: return dxiList_;
    case TPlugKind::Vst: return vstList_;
    // Leaves the switch for the return below, so the function ends in a return on every path.
    case TPlugKind::Vsti: break;
  }
  return vstiList_;
}

}  // namespace qf
