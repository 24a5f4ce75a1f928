#pragma once
// What the two App-Direct filters share: the types their pins accept and offer, owned format
// copies, the one-pin filter frame that holds the stream and connection formats, the pin
// that hands connection events to the filter's hooks, and the in-process class registration.
// Each filter adds its own pin identity, hooks and block path on top. The out-of-line parts
// are defined in DS_SimpleSource.cpp, which every build of the dest filter links as well.

#include <cstdint>
#include <new>

#include "dshow/DS_AMFilter.h"

namespace qf {

// Which conversions lie between a stream format and a connection format.
struct TSimpleConversion {
  bool int16ToFloat = false;
  bool floatToInt16 = false;
  bool mixDown = false;
  bool duplicate = false;

  bool Any() const { return int16ToFloat || floatToInt16 || mixDown || duplicate; }
};

// S_OK for WAVEFORMATEX with 1 or 2 channels, IEEE float 32-bit or PCM 16-bit; else S_FALSE.
HRESULT SimpleCheckMediaType(const TAM_Media_Type* mt);
// Position 0 the stream format, 1 channels toggled, 2 sample type toggled, 3 both;
// VFW_S_NO_MORE_ITEMS otherwise (or without a stream format).
HRESULT SimpleGetMediaType(const WAVEFORMATEX* stream, int position, TAM_Media_Type* mt);
// An owned copy of 18 + cbSize bytes (nullptr for nullptr), freed with FreeWaveFormat.
WAVEFORMATEX* CopyWaveFormat(const WAVEFORMATEX* wf);
void FreeWaveFormat(WAVEFORMATEX* wf);
// The first 18 bytes of a media type's format block as a new owned format (the rest of a
// shorter block is zero).
WAVEFORMATEX* WaveFormatFromMediaType(const TAM_Media_Type* mt);
// Bytes of one sample of a format: 4 for IEEE float, else 2.
inline int SimpleSampleBytes(const WAVEFORMATEX* wf) {
  return wf->wFormatTag == WAVE_FORMAT_IEEE_FLOAT ? 4 : 2;
}

// The pin of an App-Direct filter: TBase is TBaseOutputPin or TBaseInputPin, kSide the
// indicator its hooks pass to the filter. It takes one reference on itself when made.
template <class TBase, class TFilt, int kSide>
class TSimplePin : public TBase {
public:
  TSimplePin(const char* objectName, TFilt* filter, TCritSec* lock, LPCWSTR pinName)
      : TBase(objectName, filter, lock, nullptr, pinName), owner_(filter) {
    this->AddRef();
  }

  HRESULT CheckMediaType(const TAM_Media_Type* mt) override { return SimpleCheckMediaType(mt); }

  HRESULT SetMediaType(const TAM_Media_Type* mt) override {
    TBase::SetMediaType(mt);
    if (owner_) owner_->OnSetMediaType(kSide, mt);
    return S_OK;
  }

  HRESULT CheckConnect(IPin* peer) override {
    // A pin whose filter is gone has nothing to connect for.
    if (!owner_) return E_UNEXPECTED;
    HRESULT hr = owner_->OnCheckConnect(kSide, peer);
    if (FAILED(hr)) return hr;
    return TBase::CheckConnect(peer);
  }

  HRESULT BreakConnect() override {
    if (owner_) owner_->OnBreakConnect(kSide);
    return TBase::BreakConnect();
  }

  HRESULT CompleteConnect(IPin* peer) override { return TBase::CompleteConnect(peer); }

  HRESULT GetMediaType(int position, TAM_Media_Type* mt) override {
    TAutoLock l(this->lock_);
    return SimpleGetMediaType(owner_ ? owner_->StreamFormat() : nullptr, position, mt);
  }

  // Called as the filter lets go of the pin; a peer may keep the pin after that.
  void ForgetOwner() { owner_ = nullptr; }

protected:
  TFilt* owner_;
};

// The filter frame of an App-Direct filter TFilt with its one pin TPin and class ID kClsid.
// The hooks stay in TFilt, so they follow the base's slots there.
template <class TFilt, class TPin, const CLSID& kClsid>
class TSimpleFilter : public TBaseFilter {
public:
  ~TSimpleFilter() override {
    // A derived filter releases the pin in its own destructor; past that, its hooks are
    // gone and the pin must not reach them while it breaks its connection.
    if (pin_) pin_->ForgetOwner();
    ReleasePin();
    FreeWaveFormat(streamFormat_);
    FreeWaveFormat(connectionFormat_);
    streamFormat_ = connectionFormat_ = nullptr;
  }

  // Arguments are ignored: the filter uses its own lock field and class ID.
  HRESULT InitFilter(TCritSec**, REFCLSID) override {
    AddRef();
    HRESULT hr = TBaseFilter::InitFilter(&ownLock_, kClsid);
    reserved_[0] = reserved_[1] = reserved_[2] = 0;
    conversion_ = TSimpleConversion{};
    return hr;
  }

  int GetPinCount() override { return 1; }

  TBasePin* GetPin(int index) override {
    if (!pin_) pin_ = new (std::nothrow) TPin(static_cast<TFilt*>(this), lock_);
    return index == 0 ? pin_ : nullptr;
  }

  void SetStreamFormat(const WAVEFORMATEX* wf) {
    FreeWaveFormat(streamFormat_);
    FreeWaveFormat(connectionFormat_);
    streamFormat_ = CopyWaveFormat(wf);
    connectionFormat_ = CopyWaveFormat(wf);
  }

  const WAVEFORMATEX* StreamFormat() const { return streamFormat_; }
  const WAVEFORMATEX* ConnectionFormat() const { return connectionFormat_; }
  const TSimpleConversion& Conversion() const { return conversion_; }

  // The object behind a COM pointer of ours, counted; nullptr for anyone else's.
  static TFilt* FromUnknown(IUnknown* unk) {
    void* p = nullptr;
    if (!unk || FAILED(unk->QueryInterface(kClsid, &p))) return nullptr;
    return static_cast<TFilt*>(p);
  }

protected:
  void* GetInterface(REFIID iid) override {
    if (iid == kClsid) return static_cast<void*>(static_cast<TFilt*>(this));
    return TBaseFilter::GetInterface(iid);
  }

  // Breaks the pin's connection while the hooks still exist, then drops the pin; called
  // from each filter's destructor.
  void ReleasePin() {
    if (!pin_) return;
    pin_->DetachFilter();
    pin_->ForgetOwner();
    pin_->Release();
    pin_ = nullptr;
  }

  // The start of OnSetMediaType: the connection format becomes the type's, and the flags
  // are cleared. False when either format is missing, so there is nothing to compare.
  bool TakeConnectionFormat(const TAM_Media_Type* mt) {
    FreeWaveFormat(connectionFormat_);
    connectionFormat_ = WaveFormatFromMediaType(mt);
    conversion_ = TSimpleConversion{};
    return streamFormat_ && connectionFormat_;
  }

  int32_t reserved_[3] = {};
  TCritSec* ownLock_ = nullptr;
  TPin* pin_ = nullptr;
  WAVEFORMATEX* streamFormat_ = nullptr;
  WAVEFORMATEX* connectionFormat_ = nullptr;
  TSimpleConversion conversion_;
};

// A filter's class factory, registered with COM for this process (after CoInitialize on
// the thread). Repeated registering and revoking are harmless.
class TSimpleClassRegistration {
public:
  HRESULT Register(REFCLSID clsid, TClassFactory::TCreate create);
  void Revoke();

private:
  TClassFactory* factory_ = nullptr;
  DWORD cookie_ = 0;
};

}  // namespace qf
