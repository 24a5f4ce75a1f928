#pragma once
// A DirectX filter or DXi instrument as a slot holds it, whether it runs in a private graph of
// ours or in a helper process: the slot calls these operations and nothing else, as a VST slot
// calls its AEffect. Audio is the slot's interleaved format in and out. Windows only.

#include <windows.h>
#include <dshow.h>
#include <mmreg.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qf {

class TDxHelperProxy;
class TPageControl;

class TDxPlugin {
 public:
  virtual ~TDxPlugin() = default;  // frees the filter, its pages with it

  virtual const std::string& ClassIdString() const = 0;
  virtual bool IsInstrument() const = 0;
  // False once the plug-in stopped answering (only one in a helper can); a chunk then raises
  // its stop, every other operation answers as a slot without a plug-in would.
  virtual bool Alive() const = 0;
  virtual bool CheckAlive() = 0;  // also looks whether its process ended since the last call
  virtual const std::string& StopReason() const = 0;

  virtual bool Start(int64_t samplePosition) = 0;  // true: running
  virtual void Stop() = 0;
  // The dest writes into output, at most outputRoom bytes.
  virtual HRESULT ProcessChunk(const void* input, void* output, int32_t& byteCount,
                               int32_t outputRoom) = 0;
  virtual int64_t SourcePosition() const = 0;  // in frames
  // An instrument's MIDI input for the next chunk, with time 0.
  virtual void AddInstrumentEvent(int32_t message) = 0;
  virtual int PendingEvents() const = 0;  // those held here for the next chunk

  // The filter's IPersistStream state, edits on open pages applied first; empty when it
  // gives none. SetState answers what its Load did.
  virtual std::vector<uint8_t> GetState() = 0;
  virtual HRESULT SetState(const std::vector<uint8_t>& state) = 0;
  virtual bool HasStaticPresets() const = 0;  // IStaticFilterPreset
  virtual std::vector<std::string> BuiltInPresetNames() = 0;
  virtual HRESULT SelectBuiltInPreset(int index) = 0;  // index 0 or more

  // The property pages: PreparePages lists them and answers the largest (0 x 0 for none);
  // ShowPages lays them over the page control's display area, the first titled title, and
  // leaves the filter's state as it was; hiding applies their edits.
  virtual SIZE PreparePages() = 0;
  virtual bool ShowPages(const std::string& title, TPageControl* pageControl) = 0;
  virtual void HidePages() = 0;
  virtual void RefreshPages() = 0;  // open pages show the filter's settings again
  virtual bool PagesShown() const = 0;

  // The filter object in our process, null in a helper; the proxy of a helper, null here.
  virtual IBaseFilter* Filter() const = 0;
  virtual TDxHelperProxy* Helper() = 0;
};

// Opens the filter of the registry class ID text in our process, or in a helper where the
// plug-in modes say so; null when it does not open.
std::unique_ptr<TDxPlugin> OpenDxPlugin(const std::string& classIdText,
                                        const std::string& displayName,
                                        const WAVEFORMATEX& slotFormat, bool instrumentAllowed);

}  // namespace qf
