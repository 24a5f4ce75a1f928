#pragma once
// The catalogue of plug-ins a slot can hold: DirectX effects, DXi instruments, VST effects and
// VSTi instruments, each list kept in its own file beside the program.
//
// A slot combo shows one catalogue as a single list; its combined index runs over the DirectX
// (or DXi) lines, "None=" first, then the VST (or VSTi) lines, then the add item.
//
// List files are plain lines ended by CR LF, in 8-bit ANSI text that is read and written byte
// for byte, so any name the system writes reads back unchanged. Errors reading or writing a
// list file throw std::runtime_error.

#include "base/StringList.h"
#include "catalogue/PlugScanner.h"

#include <memory>
#include <string>

namespace qf {

inline constexpr const char* kDXPluginListFile = "DXPluginList.ini";
inline constexpr const char* kDXiPluginListFile = "DXiPluginList.ini";
inline constexpr const char* kVSTPluginListFile = "VSTPluginList.ini";
inline constexpr const char* kVSTiPluginListFile = "VSTiPluginList.ini";
inline constexpr const char* kRawPlugCountName = "RawPlugCount";

// Start modes: take the DirectX files as they are, check them against the filter registry,
// or rebuild them at once.
enum : int { kStartUseStored = 0, kStartVerify = 1, kStartRescan = 2 };

enum class TPlugKind { DirectX, DXi, Vst, Vsti };

struct TPlugEntry {
  std::string name;
  std::string value;
};

// What a combined index of a slot combo stands for.
struct TComboEntry {
  enum class TWhat { DirectX, Vst, AddItem, OutOfRange } what = TWhat::OutOfRange;
  int line = -1;  // line of the DirectX/DXi or VST/VSTi list
  TPlugEntry entry;
};

// The count of a "RawPlugCount=<digits>" trailer line. False when the name is not exactly
// "RawPlugCount" or the value is not a plain decimal number that fits an int.
bool ParseRawPlugCount(const std::string& line, int& count);

// The file name of path without its folder and its extension.
std::string PluginNameFromPath(const std::string& path);

class TPlugList {
 public:
  // Reads the lists from folder (the program's folder by default, ending in a separator),
  // checking or rebuilding the DirectX files as startMode says.
  TPlugList(int startMode, TPlugScannerFactory scannerFactory, std::string folder = std::string());
  ~TPlugList();
  TPlugList(const TPlugList&) = delete;
  TPlugList& operator=(const TPlugList&) = delete;

  // Scans the filter registry and rewrites both DirectX files.
  void Rescan();
  // Adds a VST (or VSTi) DLL unless its name is listed; returns its combined index. The name
  // is the DLL's file name unless one is given.
  int AddVstPlugin(const std::string& path, bool instrument, const std::string& name = std::string());
  // Removes line index of the VST (or VSTi) list; an emptied list leaves no file.
  void RemoveVstPlugin(int index, bool instrument);

  // The name of line index and the value of the first line with that name (case ignored).
  TPlugEntry EntryAt(const TStringList& list, int index) const;
  TPlugEntry EntryAt(TPlugKind kind, int index) const { return EntryAt(List(kind), index); }
  // The effect catalogue (instrument false) or the instrument catalogue at a combined index.
  TComboEntry ComboEntryAt(int combinedIndex, bool instrument) const;

  const TStringList& List(TPlugKind kind) const;
  const TStringList& DirectXList() const { return dxList_; }
  const TStringList& DXiList() const { return dxiList_; }
  const TStringList& VstList() const { return vstList_; }
  const TStringList& VstiList() const { return vstiList_; }

  int StartMode() const { return startMode_; }
  int DirectXCount() const { return dxCount_; }
  int DirectXCandidateCount() const { return dxCandidateCount_; }
  int DXiCount() const { return dxiCount_; }
  int DXiCandidateCount() const { return dxiCandidateCount_; }
  int VstCount() const { return vstCount_; }
  int VstiCount() const { return vstiCount_; }

  const std::string& Folder() const { return folder_; }
  std::string FilePath(const char* fileName) const { return folder_ + fileName; }

 private:
  void ReadVstList(const char* fileName, TStringList& list, int& count);
  bool VerifyStoredLists();

  TPlugScannerFactory scannerFactory_;
  std::string folder_;

  std::unique_ptr<IPlugScanner> scanner_;
  TStringList dxList_;
  TStringList dxiList_;
  int startMode_ = kStartVerify;
  int dxCount_ = 0;
  int dxCandidateCount_ = 0;
  int dxiCount_ = 0;
  int dxiCandidateCount_ = 0;
  TStringList vstList_;
  TStringList vstiList_;
  int vstCount_ = 0;
  int vstiCount_ = 0;
};

}  // namespace qf
