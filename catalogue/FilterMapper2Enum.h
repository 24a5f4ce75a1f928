#pragma once
// The DirectX plug-in scanner: asks DirectShow's filter mapper for every registered filter
// that takes audio in and gives audio out, and sorts each into the DirectX effect list or the
// DXi instrument list (a "MfxSoftSynths" registry mark), or skips it. "DXPlugExclude.ini"
// beside the program names filters to leave out, by exact CLSID.

#include "base/StringList.h"
#include "catalogue/PlugList.h"
#include "catalogue/PlugScanner.h"

#include <windows.h>
#include <ocidl.h>
#include <strmif.h>

#include <memory>
#include <string>
#include <vector>

namespace qf {

inline constexpr const char* kExclusionListFile = "DXPlugExclude.ini";
// The kernel-streaming proxy: skipped in every scan.
inline constexpr const char* kKsProxyClsid = "{17CCA71B-ECD7-11D0-B908-00A0C9223196}";

// The progress window a scan shows.
class IScanProgress {
 public:
  virtual ~IScanProgress() = default;
  virtual void StartProgress(const std::string& text) = 0;  // the bar goes to 0
  virtual void SetProgressText(const std::string& text) = 0;
  virtual void StepProgress() = 0;  // without letting messages run
  virtual void FinishProgress() = 0;
};

// What the scanner needs of the user interface. The plain one shows no progress window and
// plain message boxes; the program installs one on its progress window (CreatePlugList), and
// tests pass their own.
class TScanUi {
 public:
  virtual ~TScanUi() = default;
  virtual std::unique_ptr<IScanProgress> CreateProgress();
  virtual void ShowError(const std::string& text, const std::string& caption);
  virtual void ProcessMessages();
  // A localised text by its string ID.
  virtual std::string Text(int id, const std::string& english);

  // What scanners made without a user interface use.
  static TScanUi& Default();
  static void SetDefault(TScanUi* ui);
};

class TFilterMapper2Enum : public IPlugScanner {
 public:
  // The progress display is on only when both showProgress and doScan are. Reads the
  // exclusion list from folder (the program's folder by default).
  TFilterMapper2Enum(bool useExclusionList, bool showProgress, bool doScan, TScanUi* ui = nullptr,
                     std::string folder = std::string());
  ~TFilterMapper2Enum() override;
  TFilterMapper2Enum(const TFilterMapper2Enum&) = delete;
  TFilterMapper2Enum& operator=(const TFilterMapper2Enum&) = delete;

  int CountCandidates();
  void Scan(bool useExclusionList) override;
  // -1 when the enumeration is exhausted or absent, 0 for a skipped candidate, 1 for one
  // added to a list. Throws when a property cannot be read for a reason other than absence.
  int ProbeNextCandidate(bool useExclusionList);

  void SetShowProgress(bool on) override { showProgress_ = on; }
  bool ShowProgress() const { return showProgress_; }
  bool HasFilterMapper() const { return mapper_ != nullptr; }
  bool HasEnumeration() const { return enum_ != nullptr; }

  int CandidateCount() const override { return candidateCount_; }
  int DirectXCount() const override { return dxCount_; }
  const std::string& DirectXLine(int index) const override { return dxList_[index]; }
  int DXiCount() const override { return dxiCount_; }
  const std::string& DXiLine(int index) const override { return dxiList_[index]; }
  const TStringList& DirectXList() const { return dxList_; }
  const TStringList& DXiList() const { return dxiList_; }
  const TStringList& ExclusionList() const { return exclusionList_; }

 private:
  void SetProgressText(const std::string& text);
  void FinishProgress();
  bool IsExcluded(const std::string& clsid) const;
  // Audio filters registered only in the other machine's registry view, which our mapper
  // does not see; they run in a helper of that machine.
  void CollectOtherMachineFilters();
  void AddOtherMachineFilters(bool useExclusionList);

  struct TOtherFilter {
    std::string clsid, name;
  };
  std::vector<TOtherFilter> otherFilters_;
  IFilterMapper2* mapper_ = nullptr;
  IEnumMoniker* enum_ = nullptr;
  TStringList dxList_;
  TStringList dxiList_;
  TStringList exclusionList_;
  int dxCount_ = 0;
  int candidateCount_ = 0;
  int dxiCount_ = 0;
  int candidateCount2_ = 0;
  bool showProgress_ = false;

  TScanUi* ui_;
  std::unique_ptr<IScanProgress> progress_;
};

// A filter's property from its moniker's bag, as trimmed text; a missing value, or one that is
// not text, reads as empty. Throws when the read fails for another reason.
std::string ReadFilterProperty(IPropertyBag* bag, const wchar_t* name);

// Scanners on the real filter mapper, for the catalogue.
TPlugScannerFactory FilterMapperScannerFactory(TScanUi* ui = nullptr, std::string folder = std::string());

// The catalogue of the program: its lists beside the executable, scanned on the real filter
// mapper with the program's progress window, texts and message boxes, which every scanner
// made afterwards uses too. The plug-in window makes its one catalogue here. (In qf_catalogue,
// with the program's windows.)
std::unique_ptr<TPlugList> CreatePlugList(int startMode);

}  // namespace qf
