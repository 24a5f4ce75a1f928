/*
 * Builds the DirectX effect and DXi instrument lists from DirectShow's registered audio filters.
 * The constructor loads the exclusion list, opens an enumeration on the filter mapper, counts the
 * candidates and, if asked, runs Scan, which rewinds the enumeration and lets ProbeNextCandidate
 * take one moniker at a time. Filters found only in the other registry view are collected
 * beforehand and added at the end of a scan. Both routes store "name=CLSID" lines in lists that
 * stay sorted. Messages and progress go through a TScanUi, given by the caller or taken from
 * Default.
 */
#include "catalogue/FilterMapper2Enum.h"

#include "base/Fpu.h"
#include "base/Platform.h"
#include "base/TextUtils.h"
#include "catalogue/FilterData.h"

#include <oleauto.h>
#include <uuids.h>

#include <stdexcept>
#include <utility>

namespace qf {

namespace {

// Clearing the pointer makes a second call harmless: the probe releases by hand and its holders'
// destructors then find null.
template <class T>
void ReleaseAndClear(T*& p) {
  if (p) {
    p->Release();
    p = nullptr;
  }
}

// Releases a COM interface at the end of a scope.
template <class T>
struct TComHolder {
  T* p = nullptr;
  ~TComHolder() { ReleaseAndClear(p); }
};

// The first call asks for the size, the second fills the string. With an explicit length no
// terminator is added, so n is exactly the text's bytes.
std::string WideToAnsi(const wchar_t* text, int length) {
  if (length <= 0) return std::string();
  int n = WideCharToMultiByte(CP_ACP, 0, text, length, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return std::string();
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_ACP, 0, text, length, &out[0], n, nullptr, nullptr);
  return out;
}

bool IsMissingValue(HRESULT hr) {
  return hr == E_INVALIDARG || hr == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
}

bool HasSoftSynthMark(const std::string& clsid, REGSAM view = 0) {
  HKEY key = nullptr;
  std::string path = "MfxSoftSynths\\" + clsid;
  if (RegOpenKeyExA(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ | view, &key) != ERROR_SUCCESS)
    return false;
  RegCloseKey(key);
  return true;
}

// The registry view that matches this process's pointer size: 8-byte pointers select the 64-bit
// view, and kOtherView is the opposite.
constexpr REGSAM kOwnView = sizeof(void*) == 8 ? KEY_WOW64_64KEY : KEY_WOW64_32KEY;
constexpr REGSAM kOtherView = sizeof(void*) == 8 ? KEY_WOW64_32KEY : KEY_WOW64_64KEY;

bool ClassInView(const std::string& clsid, REGSAM view) {
  HKEY key = nullptr;
  const std::string path = "CLSID\\" + clsid + "\\InprocServer32";
  if (RegOpenKeyExA(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ | view, &key) != ERROR_SUCCESS)
    return false;
  RegCloseKey(key);
  return true;
}

// A value of a key, as bytes; empty when missing.
std::string ReadValue(HKEY key, const char* name) {
  DWORD type = 0, size = 0;
  if (RegQueryValueExA(key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS || size == 0)
    return std::string();
  std::string bytes(size, '\0');
  if (RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(bytes.data()), &size) !=
      ERROR_SUCCESS)
    return std::string();
  bytes.resize(size);
  // Only text loses trailing zeros; in binary data such as FilterData they belong to the record
  // and its size.
  if (type == REG_SZ)
    while (!bytes.empty() && bytes.back() == '\0') bytes.pop_back();
  return bytes;
}

// In the plug-in lists a line is name and CLSID together, so two filters that share a name are
// both kept and only a full repeat is dropped.
void MakeSortedUnique(TStringList& list) {
  list.SetSorted(true);
  list.SetDuplicates(TDuplicates::dupIgnore);
}

}  // namespace

// A line break inside would split a list file's line, so it becomes a blank.
std::string ReadFilterProperty(IPropertyBag* bag, const wchar_t* name) {
  VARIANT value;
  VariantInit(&value);
  // Asks for text. The string slot must be one we own, here none: a bag may free what it is
  // handed, may leave it as it is, and we free whatever is there afterwards.
  value.vt = VT_BSTR;
  value.bstrVal = nullptr;
  ResetFpu();
  HRESULT hr = bag->Read(name, &value, nullptr);
  // Reset before hr is examined, so the early return and the throw get it too.
  ResetFpu();
  if (IsMissingValue(hr)) {
    VariantClear(&value);
    return std::string();
  }
  if (FAILED(hr)) {
    VariantClear(&value);
    char code[16];
    wsprintfA(code, "0x%08lX", static_cast<unsigned long>(hr));
    throw std::runtime_error(std::string("Reading a plugin property failed (") + code + ")");
  }
  std::string text;
  // A number, say, is converted in place; if vt is still not VT_BSTR afterwards, the text stays
  // empty.
  if (value.vt != VT_BSTR) VariantChangeType(&value, &value, 0, VT_BSTR);
  if (value.vt == VT_BSTR && value.bstrVal)
    text = WideToAnsi(value.bstrVal, static_cast<int>(SysStringLen(value.bstrVal)));
  VariantClear(&value);
  text = Trim(text);
  for (char& c : text) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  return text;
}

// Until the program installs its own: no progress window, plain message boxes.
std::unique_ptr<IScanProgress> TScanUi::CreateProgress() { return nullptr; }

void TScanUi::ShowError(const std::string& text, const std::string& caption) {
  MessageBoxA(GetActiveWindow(), text.c_str(), caption.c_str(), MB_OK);
}

void TScanUi::ProcessMessages() {
  MSG msg;
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_QUIT) {
      // PM_REMOVE took WM_QUIT off the queue, so it is posted again for the program's own message
      // loop, and this loop stops to leave it there.
      PostQuitMessage(static_cast<int>(msg.wParam));
      break;
    }
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
}

std::string TScanUi::Text(int, const std::string& english) { return english; }

namespace {
// Not owned: whoever passes it to SetDefault must keep it alive while scanners that took it exist.
TScanUi* gDefaultUi = nullptr;
}

TScanUi& TScanUi::Default() {
  static TScanUi plain;
  return gDefaultUi ? *gDefaultUi : plain;
}

// Null brings back the plain one. Scanners already made keep the interface they took in their
// constructor.
void TScanUi::SetDefault(TScanUi* ui) { gDefaultUi = ui; }

TFilterMapper2Enum::TFilterMapper2Enum(bool useExclusionList, bool showProgress, bool doScan,
                                       TScanUi* ui, std::string folder)
    : showProgress_(showProgress && doScan), ui_(ui ? ui : &TScanUi::Default()) {
  MakeSortedUnique(dxList_);
  MakeSortedUnique(dxiList_);
  std::string exclusionPath = (folder.empty() ? ExeFolder() : folder) + kExclusionListFile;
  if (FileExists(exclusionPath)) {
    // Sorted first, so each line lands at the end: linear however long the file is.
    TStringList read;
    if (!read.LoadFromFile(exclusionPath)) throw std::runtime_error("Cannot read file " + exclusionPath);
    read.Sort();
    MakeSortedUnique(exclusionList_);
    for (const std::string& line : read.Items()) exclusionList_.Add(line);
  } else {
    MakeSortedUnique(exclusionList_);
  }

  HRESULT hr = CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper2,
                                reinterpret_cast<void**>(&mapper_));
  if (FAILED(hr) || !mapper_) {
    mapper_ = nullptr;
    // The object stays usable without a mapper: the counts are 0 and ProbeNextCandidate answers
    // -1.
    ui_->ShowError("Failed creating IFilterMapper2 object.", "Error");
    return;
  }

  if (showProgress_) {
    progress_ = ui_->CreateProgress();
    if (progress_) progress_->StartProgress("Please wait, searching for plugins...");
  }

  // One pair of major type and subtype, hence the counts of 1 in the call; the same pair is asked
  // of an input and an output pin.
  GUID types[2] = {MEDIATYPE_Audio, MEDIASUBTYPE_WAVE};
  ResetFpu();
  hr = mapper_->EnumMatchingFilters(&enum_, 0, FALSE, 0, TRUE, 1, types, nullptr, nullptr, FALSE,
                                    TRUE, 1, types, nullptr, nullptr);
  ResetFpu();
  if (hr != S_OK) {
    FinishProgress();
    ReleaseAndClear(enum_);
    std::string text;
    if (hr == E_OUTOFMEMORY)
      text = ui_->Text(15058, "Windows funtion IFilterMapper2.EnumMatchingFilters failed due to insufficient memory (E_OUTOFMEMORY error).");
    else if (hr == E_POINTER)
      text = ui_->Text(15059, "Windows funtion IFilterMapper2.EnumMatchingFilters failed due to bad pointer (E_POINTER error).");
    else
      text = ui_->Text(15060, "Windows funtion IFilterMapper2.EnumMatchingFilters failed. Try re-installing the latest version of Microsoft DirectX.");
    ui_->ShowError(text, ui_->Text(15061, "Error"));
    return;
  }

  if (progress_) {
    progress_->StepProgress();
    progress_->SetProgressText("Counting candidate plugins...");
  }
  enum_->Reset();
  // CountCandidates must come first: it assigns candidateCount_, to which
  // CollectOtherMachineFilters adds. With 12 from the mapper and 3 from the other view the count
  // is 15.
  CountCandidates();
  CollectOtherMachineFilters();
  FinishProgress();

  if (doScan) Scan(useExclusionList);
}

TFilterMapper2Enum::~TFilterMapper2Enum() {
  FinishProgress();
  ReleaseAndClear(enum_);
  ReleaseAndClear(mapper_);
}

// Does nothing without a progress window, so the constructor, Scan and the destructor can call it
// on any path.
void TFilterMapper2Enum::FinishProgress() {
  if (!progress_) return;
  progress_->FinishProgress();
  progress_.reset();
}

void TFilterMapper2Enum::SetProgressText(const std::string& text) {
  if (showProgress_ && progress_) progress_->SetProgressText(text);
}

// Counts from the enumeration's current position and leaves it at the end, so a Reset belongs
// before it and before the next use.
int TFilterMapper2Enum::CountCandidates() {
  int count = 0;
  if (enum_) {
    for (;;) {
      IMoniker* moniker = nullptr;
      ResetFpu();
      HRESULT hr = enum_->Next(1, &moniker, nullptr);
      ResetFpu();
      if (moniker) moniker->Release();
      if (hr != S_OK) break;
      ++count;
    }
  }
  candidateCount_ = count;
  candidateCount2_ = count;
  return count;
}

// Adds to the lists without clearing them, so in a repeated scan only lines not yet held are new.
void TFilterMapper2Enum::Scan(bool useExclusionList) {
  if (showProgress_) {
    FinishProgress();
    progress_ = ui_->CreateProgress();
    if (progress_) progress_->StartProgress("Scanning candidate plugins...");
  }
  if (enum_) enum_->Reset();
  while (ProbeNextCandidate(useExclusionList) != -1) {
    if (showProgress_ && progress_) progress_->StepProgress();
  }
  AddOtherMachineFilters(useExclusionList);
  FinishProgress();
  dxList_.Sort();
  dxiList_.Sort();
  // The counts are set only here, so they keep their old values if a property read throws midway.
  dxCount_ = dxList_.Count();
  dxiCount_ = dxiList_.Count();
}

void TFilterMapper2Enum::CollectOtherMachineFilters() {
  otherFilters_.clear();
  HKEY instances = nullptr;
  // The DirectShow filter category's instances, as the other machine's mapper wrote them.
  if (RegOpenKeyExA(HKEY_CLASSES_ROOT,
                    "CLSID\\{083863F1-70DE-11D0-BD40-00A0C911CE86}\\Instance", 0,
                    KEY_READ | kOtherView, &instances) != ERROR_SUCCESS)
    return;
  for (DWORD i = 0;; ++i) {
    char sub[256];
    DWORD length = sizeof sub;
    if (RegEnumKeyExA(instances, i, sub, &length, nullptr, nullptr, nullptr, nullptr) !=
        ERROR_SUCCESS)
      break;
    HKEY key = nullptr;
    if (RegOpenKeyExA(instances, sub, 0, KEY_READ | kOtherView, &key) != ERROR_SUCCESS) continue;
    const std::string clsid = Trim(ReadValue(key, "CLSID"));
    std::string name = Trim(ReadValue(key, "FriendlyName"));
    for (char& c : name)
      if (c == '\r' || c == '\n') c = ' ';
    const std::string data = ReadValue(key, "FilterData");
    RegCloseKey(key);
    // One registered for our machine too is the mapper's, and runs here.
    if (clsid.empty() || name.empty() || ClassInView(clsid, kOwnView) ||
        !ClassInView(clsid, kOtherView) ||
        !FilterDataTakesAudio(reinterpret_cast<const uint8_t*>(data.data()), data.size()))
      continue;
    // Reached only with a CLSID and a name present, an in-process server registered in the other
    // view alone, and audio pins both ways.
    otherFilters_.push_back({clsid, name});
  }
  RegCloseKey(instances);
  candidateCount_ += static_cast<int>(otherFilters_.size());
  candidateCount2_ = candidateCount_;
}

void TFilterMapper2Enum::AddOtherMachineFilters(bool useExclusionList) {
  for (const TOtherFilter& f : otherFilters_) {
    if (f.clsid == kKsProxyClsid || (useExclusionList && IsExcluded(f.clsid))) continue;
    // The mark may stand in either view; one hit is enough to make the filter an instrument.
    const bool synth = HasSoftSynthMark(f.clsid) || HasSoftSynthMark(f.clsid, kOtherView);
    (synth ? dxiList_ : dxList_).Add(f.name + "=" + f.clsid);
  }
}

// Compares exactly, unlike IndexOfName, which ignores case. The name is the part before "=", so a
// line without "=" excludes no filter that has a CLSID.
bool TFilterMapper2Enum::IsExcluded(const std::string& clsid) const {
  for (int i = 0; i < exclusionList_.Count(); ++i) {
    if (exclusionList_.Names(i) == clsid) return true;
  }
  return false;
}

int TFilterMapper2Enum::ProbeNextCandidate(bool useExclusionList) {
  if (!enum_) return -1;
  TComHolder<IMoniker> moniker;
  ResetFpu();
  HRESULT hr = enum_->Next(1, &moniker.p, nullptr);
  ResetFpu();
  if (hr != S_OK || !moniker.p) return -1;

  int result = 0;
  TComHolder<IPropertyBag> bag;
  ResetFpu();
  hr = moniker.p->BindToStorage(nullptr, nullptr, IID_IPropertyBag, reinterpret_cast<void**>(&bag.p));
  ResetFpu();
  if (FAILED(hr) || !bag.p) {
    // A failed call's pointer is dropped so that the holder does not release it.
    bag.p = nullptr;
    SetProgressText("Plugin BindToStorage Error");
  } else {
    std::string clsid = ReadFilterProperty(bag.p, L"CLSID");
    if (clsid == kKsProxyClsid || (useExclusionList && IsExcluded(clsid))) {
      SetProgressText("Excluded Plugin " + clsid);
    } else {
      std::string name = ReadFilterProperty(bag.p, L"FriendlyName");
      if (clsid.empty() || name.empty()) {
        SetProgressText("Plugin CLSID or Name Invalid");
      } else {
        (HasSoftSynthMark(clsid) ? dxiList_ : dxList_).Add(name + "=" + clsid);
        SetProgressText(name);
        result = 1;
      }
    }
  }
  // Released by hand before messages run, so no handler called from ProcessMessages finds this
  // filter's interfaces still held here. If a property read throws, the holders do it instead.
  ReleaseAndClear(bag.p);
  ReleaseAndClear(moniker.p);
  ui_->ProcessMessages();
  return result;
}

// The folder is copied into the factory, ui only as a pointer, which must outlive the scanners. A
// null ui is resolved when each scanner is made, so a later SetDefault still takes effect.
TPlugScannerFactory FilterMapperScannerFactory(TScanUi* ui, std::string folder) {
  return [ui, folder](bool useExclusionList, bool showProgress, bool doScan) {
    return std::unique_ptr<IPlugScanner>(
        new TFilterMapper2Enum(useExclusionList, showProgress, doScan, ui, folder));
  };
}

}  // namespace qf
