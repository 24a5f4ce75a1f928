#pragma once
// A DirectX filter (or DXi instrument) that runs in a helper process, in a private graph the
// helper builds as one here is built (TDxLocalPlugin); the slot sees it as either, a
// TDxPlugin. Audio crosses in the helper's section, states as bytes. A helper that faults
// or stops answering is ended; a chunk then raises EDxHelperStopped (the run's failure path),
// every other operation answers as a slot without a plug-in would. Windows only.

#include <windows.h>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/HelperSettings.h"
#include "base/PeMachine.h"
#include "engine/DxPlugin.h"
#include "wire/HelperBytes.h"
#include "wire/HelperLimits.h"
#include "wire/HelperTimer.h"

namespace qf {

namespace helper {
class THelperProcess;
}  // namespace helper

class EDxHelperStopped : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TDxHelperProxy final : public TDxPlugin {
 public:
  // Starts the helper for the machine and has it open the filter; null, with the reason in
  // error, when the helper cannot start or the filter does not open there.
  static std::unique_ptr<TDxHelperProxy> Open(const std::string& classIdText,
                                              const std::string& displayName, TPeMachine machine,
                                              const WAVEFORMATEX& slotFormat,
                                              bool instrumentAllowed, std::string& error);
  ~TDxHelperProxy() override;  // frees the filter in the helper and ends it
  TDxHelperProxy(const TDxHelperProxy&) = delete;
  TDxHelperProxy& operator=(const TDxHelperProxy&) = delete;

  bool IsInstrument() const override { return isInstrument_; }
  bool HasStaticPresets() const override { return hasStaticPresets_; }
  const std::string& ClassIdString() const override { return classId_; }
  bool Alive() const override { return alive_; }
  // Alive(), after asking whether the helper's process has ended since the last call.
  bool CheckAlive() override;
  const std::string& StopReason() const override { return stopReason_; }
  // What it was doing then ("a block", "its open"; "" between calls), and the two together as
  // the user is told.
  const std::string& StopOperation() const { return stopOperation_; }
  std::string StopText() const;
  unsigned long HelperProcessId() const;

  bool Start(int64_t samplePosition) override;  // true: running
  void Stop() override;
  // As a slot's chunk: the dest writes into output, at most outputRoom bytes.
  HRESULT ProcessChunk(const void* input, void* output, int32_t& byteCount,
                       int32_t outputRoom) override;
  int64_t SourcePosition() const override { return position_; }
  // The filter's IPersistStream state; empty when it gives none.
  std::vector<uint8_t> GetState() override;
  HRESULT SetState(const std::vector<uint8_t>& state) override;  // the filter's Load result
  std::vector<std::string> BuiltInPresetNames() override;
  HRESULT SelectBuiltInPreset(int index) override;
  void AddInstrumentEvent(int32_t message) override;
  int PendingEvents() const override { return 0; }  // each goes over as it comes
  // The filter's property pages in a frame of the helper's, owned by owner and laid over
  // area (screen pixels); false when it has none that open. Hiding applies their edits.
  bool ShowPages(const std::string& title, HWND owner, const RECT& area);
  void HidePages() override;
  void RefreshPages() override;  // the open pages show the filter's settings again
  // The largest of the filter's pages; 0 x 0 for none.
  SIZE PagesSize();
  bool PagesShown() const override { return pagesShown_; }
  // As a slot's pages: the frame over the page control's display area; under Wine a child
  // window of another process would not show.
  bool ShowPages(const std::string& title, TPageControl* pageControl) override;
  SIZE PreparePages() override { return PagesSize(); }
  IBaseFilter* Filter() const override { return nullptr; }
  TDxHelperProxy* Helper() override { return this; }

  static constexpr uint32_t kCallTimeoutMs = helper::kDispatchLimitMs;
  static constexpr uint32_t kOpenTimeoutMs = helper::kStartLimitMs;
  static constexpr uint32_t kMinBlockTimeoutMs = helper::kMinBlockLimitMs;
  uint32_t BlockTimeoutMs() const { return blockTimer_.LimitMs(); }

 private:
  TDxHelperProxy();
  // Sends the message area as a call; false when the helper is gone or was ended now.
  // Every call hears Cancel while a run has set its hook.
  bool Call(uint32_t spinMicros, uint32_t timeoutMs);
  // Alive and not waiting on the helper: a window's handler that runs during a wait finds the
  // message area the helper's, and its call does nothing.
  bool Free() const;
  void End(const std::string& reason);
  // The helper broke the rules when what is not empty: it is ended with that reason.
  bool Broke(const std::string& what);
  // The bytes of the answer in the message area; false (the helper ended if it broke a rule)
  // when they cannot be taken.
  bool Take(std::vector<uint8_t>& bytes, helper::TLentFrom& from);

  std::unique_ptr<helper::THelperProcess> helper_;
  std::string classId_;
  std::string name_;  // for the message that names the plug-in
  bool isInstrument_ = false;
  bool hasStaticPresets_ = false;
  bool alive_ = false;
  helper::TLentFrom lentFrom_{"QuillfoldDxState", 0};  // whose temporary sections we take
  helper::TLentFrom namesFrom_{"QuillfoldDxNames", 0};
  std::string stopReason_;
  std::string stopOperation_;
  int64_t position_ = 0;
  bool pagesShown_ = false;
  helper::TBlockTimer blockTimer_;
};

}  // namespace qf
