#pragma once
// Class IDs of the DirectShow test plug-ins and the private interface of the gain filter.
// The DLL paths are given to tests by qf_use_dshow_test_plugins() in CMake.

#include <windows.h>
#include <unknwn.h>

namespace qf::testplugins {

// "QF Test Gain": in-place gain on float or 16-bit audio; property page, IPersistStream,
// built-in presets.
inline constexpr CLSID CLSID_QfTestGain = {
    0x5A1F0001, 0x7C3E, 0x4E8B, {0x9D, 0x2A, 0x0F, 0x51, 0xA0, 0x00, 0x00, 0x01}};
inline constexpr CLSID CLSID_QfTestGainPage = {
    0x5A1F0001, 0x7C3E, 0x4E8B, {0x9D, 0x2A, 0x0F, 0x51, 0xA0, 0x00, 0x00, 0x02}};
// "QF Test Stereo Only": accepts two channels only and swaps left and right.
inline constexpr CLSID CLSID_QfTestStereoOnly = {
    0x5A1F0001, 0x7C3E, 0x4E8B, {0x9D, 0x2A, 0x0F, 0x51, 0xA0, 0x00, 0x00, 0x03}};
// "QF Test No Pages": passes audio through and answers no ISpecifyPropertyPages.
inline constexpr CLSID CLSID_QfTestNoPages = {
    0x5A1F0001, 0x7C3E, 0x4E8B, {0x9D, 0x2A, 0x0F, 0x51, 0xA0, 0x00, 0x00, 0x04}};
// "QF Test Silent": takes every sample and delivers nothing.
inline constexpr CLSID CLSID_QfTestSilent = {
    0x5A1F0001, 0x7C3E, 0x4E8B, {0x9D, 0x2A, 0x0F, 0x51, 0xA0, 0x00, 0x00, 0x05}};
// "QF Test Twice": passes every sample on twice, so more comes out than went in.
inline constexpr CLSID CLSID_QfTestTwice = {
    0x5A1F0001, 0x7C3E, 0x4E8B, {0x9D, 0x2A, 0x0F, 0x51, 0xA0, 0x00, 0x00, 0x06}};

// Built-in presets of the gain filter, in order.
inline constexpr int kGainPresetCount = 3;
inline constexpr const wchar_t* kGainPresetNames[kGainPresetCount] = {L"Unity", L"Half", L"Double"};
inline constexpr double kGainPresetValues[kGainPresetCount] = {1.0, 0.5, 2.0};

// The gain filter's own control, used by its property page and by tests.
inline constexpr IID IID_IQfTestGain = {
    0x5A1F0001, 0x7C3E, 0x4E8B, {0x9D, 0x2A, 0x0F, 0x51, 0xA0, 0x00, 0x01, 0x00}};

struct IQfTestGain : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetGain(double* gain) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetGain(double gain) = 0;
};

}  // namespace qf::testplugins
