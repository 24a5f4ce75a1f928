#pragma once
// A DirectX filter in a private graph of our process, App-Direct Source -> plug-in ->
// App-Direct Dest, its pages on tab sheets of the window's page control. Every call into the
// plug-in is guarded, except a chunk's: a fault there ends the job through the last-chance
// handler. Windows only.

#include "engine/DxPlugin.h"

#include <ocidl.h>

#include "dshow/DS_Headers.h"
#include "engine/DXI_Interfaces.h"

namespace qf {

class TSimpleSourceFilt;
class TSimpleDestFilt;
class TPropSite;
class TTabSheet;

constexpr int kMaxPropertyPages = 10;

class TDxLocalPlugin final : public TDxPlugin {
 public:
  // The steps a slot takes to build its graph; null when one of them fails.
  static std::unique_ptr<TDxLocalPlugin> Open(const std::string& classIdText,
                                              const WAVEFORMATEX& slotFormat,
                                              bool instrumentAllowed);
  ~TDxLocalPlugin() override;
  TDxLocalPlugin(const TDxLocalPlugin&) = delete;
  TDxLocalPlugin& operator=(const TDxLocalPlugin&) = delete;

  const std::string& ClassIdString() const override { return classIdString_; }
  bool IsInstrument() const override { return isInstrument_; }
  bool Alive() const override { return true; }
  bool CheckAlive() override { return true; }
  const std::string& StopReason() const override { return noReason_; }

  bool Start(int64_t samplePosition) override;
  void Stop() override;
  HRESULT ProcessChunk(const void* input, void* output, int32_t& byteCount,
                       int32_t outputRoom) override;
  int64_t SourcePosition() const override;
  void AddInstrumentEvent(int32_t message) override;
  int PendingEvents() const override { return dataQueue_ ? dataQueue_->Count() : 0; }

  std::vector<uint8_t> GetState() override;
  HRESULT SetState(const std::vector<uint8_t>& state) override;
  bool HasStaticPresets() const override { return staticPresets_ != nullptr; }
  std::vector<std::string> BuiltInPresetNames() override;
  HRESULT SelectBuiltInPreset(int index) override;

  SIZE PreparePages() override;
  bool ShowPages(const std::string& title, TPageControl* pageControl) override;
  void HidePages() override;
  void RefreshPages() override;
  bool PagesShown() const override { return !pageSheets_.empty(); }

  IBaseFilter* Filter() const override { return plugin_; }
  TDxHelperProxy* Helper() override { return nullptr; }

  // The pages the filter lists and the sites of those shown (at most 10).
  const CAUUID& PageList() const { return pageList_; }
  TPropSite* const (&PropSites() const)[kMaxPropertyPages + 1] { return propSites_; }

 private:
  explicit TDxLocalPlugin(const std::string& classIdText, const WAVEFORMATEX& slotFormat);
  bool Build(bool instrumentAllowed);
  bool ConnectPlugin(IPin* sourceOut, IPin* pluginIn, IPin* pluginOut, IPin* destIn);
  void ReleaseInstrumentAndPlugin();
  void ClosePages();
  void FreePropSites();

  const std::string name_;  // as the slot was given it: a fault caught in its calls is its crash
  const std::string noReason_;
  WAVEFORMATEX slotFormat_;
  IGraphBuilder* graph_ = nullptr;
  IMediaControl* mediaControl_ = nullptr;
  IMediaPosition* mediaPosition_ = nullptr;
  TSimpleSourceFilt* source_ = nullptr;
  TSimpleDestFilt* dest_ = nullptr;
  IBaseFilter* plugin_ = nullptr;
  IMfxSoftSynth* instrument_ = nullptr;
  TMfxHostSite* hostSite_ = nullptr;
  IUnknown* hostSiteUnknown_ = nullptr;
  TMfxDataQueue* dataQueue_ = nullptr;
  IMfxDataQueue* dataQueueInterface_ = nullptr;
  IStaticFilterPreset* staticPresets_ = nullptr;
  bool pluginInGraph_ = false;
  bool isInstrument_ = false;
  std::string classIdString_;
  TPropSite* propSites_[kMaxPropertyPages + 1] = {};
  CAUUID pageList_ = {0, nullptr};
  std::vector<TTabSheet*> pageSheets_;  // one per site, owned while shown
};

}  // namespace qf
