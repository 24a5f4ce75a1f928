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
// "QF Test Many Pages": passes audio through and lists 12 property pages: page 0 is 300 x 200,
// page 1 350 x 150, pages 10 and 11 900 x 900, the others 120 x 40; page 2's class is not
// registered, so it cannot be created.
inline constexpr CLSID CLSID_QfTestManyPages = {
    0x5A1F0001, 0x7C3E, 0x4E8B, {0x9D, 0x2A, 0x0F, 0x51, 0xA0, 0x00, 0x00, 0x40}};
inline constexpr int kManyPagesCount = 12;
inline constexpr CLSID ManyPagesPage(int i) {
  return {0x5A1F0001, 0x7C3E, 0x4E8B, {0x9D, 0x2A, 0x0F, 0x51, 0xA0, 0x00, 0x02, static_cast<unsigned char>(i)}};
}

// "QF Test Wide Page": passes audio through; its one property page is 2000 x 1200.
inline constexpr CLSID CLSID_QfTestWidePage = {
    0x5A1F0001, 0x7C3E, 0x4E8B, {0x9D, 0x2A, 0x0F, 0x51, 0xA0, 0x00, 0x00, 0x41}};
inline constexpr CLSID CLSID_QfTestWidePagePage = {
    0x5A1F0001, 0x7C3E, 0x4E8B, {0x9D, 0x2A, 0x0F, 0x51, 0xA0, 0x00, 0x03, 0x00}};
inline constexpr int kWidePageWidth = 2000;
inline constexpr int kWidePageHeight = 1200;

// "QF Test Named Gain": in-place gain without property pages whose IPersistStream state holds
// a name of any length before the gain, so its state length varies. Loading takes the name
// first and refuses a state whose gain is missing or not finite, with the new name taken.
inline constexpr CLSID CLSID_QfTestNamedGain = {
    0x5A1F0001, 0x7C3E, 0x4E8B, {0x9D, 0x2A, 0x0F, 0x51, 0xA0, 0x00, 0x00, 0x42}};

// "QF Test No Start": passes audio through; its Pause reports a failure, so its graph never runs.
inline constexpr CLSID CLSID_QfTestNoStart = {
    0x5A1F0001, 0x7C3E, 0x4E8B, {0x9D, 0x2A, 0x0F, 0x51, 0xA0, 0x00, 0x00, 0x50}};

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

// The named gain filter's control: its gain through IQfTestGain, its name through this.
inline constexpr IID IID_IQfTestName = {
    0x5A1F0001, 0x7C3E, 0x4E8B, {0x9D, 0x2A, 0x0F, 0x51, 0xA0, 0x00, 0x01, 0x01}};

struct IQfTestName : public IUnknown {
  // Copies the name, cut to length - 1 characters, with its terminating zero.
  virtual HRESULT STDMETHODCALLTYPE GetName(char* name, LONG length) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetName(const char* name) = 0;
};

}  // namespace qf::testplugins
