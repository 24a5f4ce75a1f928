#pragma once
// DirectShow declarations the platform headers do not carry, on top of them.

#include <windows.h>
#include <mmreg.h>
#include <dshow.h>

namespace qf {

// The published AM_MEDIA_TYPE record under our own name.
using TAM_Media_Type = AM_MEDIA_TYPE;
using TPinInfo = PIN_INFO;
using TFilterInfo = FILTER_INFO;

}  // namespace qf

// Built-in presets of a plug-in filter.
// {36A22460-0CC9-11D0-8574-00A0C9053912}
inline constexpr IID IID_IStaticFilterPreset = {
    0x36A22460, 0x0CC9, 0x11D0, {0x85, 0x74, 0x00, 0xA0, 0xC9, 0x05, 0x39, 0x12}};

struct IStaticFilterPreset : public IUnknown {
  // Number of built-in presets.
  virtual HRESULT STDMETHODCALLTYPE GetPresetCount(LONG* count) = 0;
  // Name of preset index (0-based) into a buffer of length wide characters.
  virtual HRESULT STDMETHODCALLTYPE GetPresetName(LONG index, WCHAR* name, LONG length) = 0;
  // Makes preset index the filter's current setting.
  virtual HRESULT STDMETHODCALLTYPE SetPreset(LONG index) = 0;
};

// Wine's sample grabber filter, which passes samples through in place.
// {C1F400A0-3F08-11D3-9F0B-006008039E37}
inline constexpr CLSID CLSID_QfSampleGrabber = {
    0xC1F400A0, 0x3F08, 0x11D3, {0x9F, 0x0B, 0x00, 0x60, 0x08, 0x03, 0x9E, 0x37}};
