#pragma once
// Filters entered straight into the real filter mapper, and a scanner user interface that
// records what it is asked to show. Tests that use them take the dshow_registry lock.

#include "catalogue/FilterMapper2Enum.h"

#include <windows.h>
#include <strmif.h>
#include <uuids.h>

#include <memory>
#include <string>
#include <vector>

namespace qf::test {

inline std::string ClsidText(const GUID& g) {
  wchar_t wide[40];
  StringFromGUID2(g, wide, 40);
  char text[40];
  WideCharToMultiByte(CP_ACP, 0, wide, -1, text, sizeof text, nullptr, nullptr);
  return text;
}

// A CLSID no real filter has, numbered so a test can make several.
inline GUID TestClsid(unsigned n) {
  return GUID{0x51F0C0DE, 0x7E57, 0x4A11, {0x9C, 0x3A, 0x00, 0x00, 0x00, 0x00, 0x00, static_cast<unsigned char>(n)}};
}

// Registers audio-in, audio-out filter entries (no server behind them: a scan only reads their
// entries) and removes them again, with any soft-synth mark, at the end.
class TFilterRegistrations {
 public:
  TFilterRegistrations() {
    CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper2,
                     reinterpret_cast<void**>(&mapper_));
  }
  ~TFilterRegistrations() {
    for (const GUID& g : registered_) Unregister(g);
    if (mapper_) mapper_->Release();
  }
  bool Ok() const { return mapper_ != nullptr; }

  bool Register(const GUID& clsid, const std::wstring& name, bool softSynth = false) {
    REGPINTYPES type = {&MEDIATYPE_Audio, &MEDIASUBTYPE_WAVE};
    REGFILTERPINS2 pins[2] = {};
    pins[0].nMediaTypes = 1;
    pins[0].lpMediaType = &type;
    pins[1].dwFlags = REG_PINFLAG_B_OUTPUT;
    pins[1].nMediaTypes = 1;
    pins[1].lpMediaType = &type;
    REGFILTER2 filter = {};
    filter.dwVersion = 2;
    filter.dwMerit = MERIT_DO_NOT_USE;
    filter.cPins2 = 2;
    filter.rgPins2 = pins;
    if (FAILED(mapper_->RegisterFilter(clsid, name.c_str(), nullptr, &CLSID_LegacyAmFilterCategory,
                                       nullptr, &filter)))
      return false;
    registered_.push_back(clsid);
    if (softSynth) {
      HKEY key = nullptr;
      std::string path = "MfxSoftSynths\\" + ClsidText(clsid);
      if (RegCreateKeyExA(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key,
                          nullptr) != ERROR_SUCCESS)
        return false;
      RegCloseKey(key);
    }
    return true;
  }

  void Unregister(const GUID& clsid) {
    mapper_->UnregisterFilter(&CLSID_LegacyAmFilterCategory, nullptr, clsid);
    RegDeleteKeyA(HKEY_CLASSES_ROOT, ("MfxSoftSynths\\" + ClsidText(clsid)).c_str());
  }

 private:
  IFilterMapper2* mapper_ = nullptr;
  std::vector<GUID> registered_;
};

// Records every progress call and message box, in order.
class TRecordingUi : public TScanUi {
 public:
  std::vector<std::string> events;
  int progressWindows = 0;

  std::unique_ptr<IScanProgress> CreateProgress() override {
    ++progressWindows;
    events.push_back("create");
    return std::make_unique<TProgress>(events);
  }
  void ShowError(const std::string& text, const std::string& caption) override {
    events.push_back("error " + caption + ": " + text);
  }

 private:
  struct TProgress : IScanProgress {
    explicit TProgress(std::vector<std::string>& e) : events(e) {}
    void StartProgress(const std::string& text) override { events.push_back("start " + text); }
    void SetProgressText(const std::string& text) override { events.push_back("text " + text); }
    void StepProgress() override { events.push_back("step"); }
    void FinishProgress() override { events.push_back("finish"); }
    std::vector<std::string>& events;
  };
};

}  // namespace qf::test
