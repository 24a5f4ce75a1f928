#pragma once
// Class IDs and the probe interface of the DXi test instrument and the crashing filter.

#include <windows.h>
#include <unknwn.h>

namespace qf::testplugins {

// "QF Test Synth": a DXi instrument. It adds 0.25 to every sample per sounding note and
// records what the host told it.
inline constexpr CLSID CLSID_QfTestSynth = {
    0x5A1F0002, 0x7C3E, 0x4E8B, {0x9D, 0x2A, 0x0F, 0x51, 0xA0, 0x00, 0x00, 0x01}};
// "QF Test Synth Refusing": the same instrument, but it does not accept the host site.
inline constexpr CLSID CLSID_QfTestSynthRefusing = {
    0x5A1F0002, 0x7C3E, 0x4E8B, {0x9D, 0x2A, 0x0F, 0x51, 0xA0, 0x00, 0x00, 0x02}};
// "QF Test Crash": an effect whose Receive writes through a null pointer.
inline constexpr CLSID CLSID_QfTestCrash = {
    0x5A1F0002, 0x7C3E, 0x4E8B, {0x9D, 0x2A, 0x0F, 0x51, 0xA0, 0x00, 0x00, 0x03}};
// "QF Test Crash Save": passes audio through; saving its settings writes through a null pointer.
inline constexpr CLSID CLSID_QfTestCrashSave = {
    0x5A1F0002, 0x7C3E, 0x4E8B, {0x9D, 0x2A, 0x0F, 0x51, 0xA0, 0x00, 0x00, 0x04}};
// "QF Test Hang": an effect whose Receive never returns (in the crash filter's DLL).
inline constexpr CLSID CLSID_QfTestHang = {
    0x5A1F0002, 0x7C3E, 0x4E8B, {0x9D, 0x2A, 0x0F, 0x51, 0xA0, 0x00, 0x00, 0x05}};

constexpr int kProbeMaxEvents = 256;

struct TSynthProbe {
  LONG Connects;
  LONG Disconnects;
  LONG HostTicksPerQuarter;  // what the host site answered at Connect
  LONG Starts;
  LONG LastStartMs;
  LONG Stops;
  LONG LastStopMs;
  LONG InputCalls;
  LONG Blocks;         // samples received
  LONG FramesReceived;
  LONG EventCount;
  // Each event as it was read from the queue, with the number of the block it came before.
  LONG EventTime[kProbeMaxEvents];
  LONG EventMessage[kProbeMaxEvents];
  LONG EventBlock[kProbeMaxEvents];
};

inline constexpr IID IID_IQfTestSynthProbe = {
    0x5A1F0002, 0x7C3E, 0x4E8B, {0x9D, 0x2A, 0x0F, 0x51, 0xA0, 0x00, 0x01, 0x00}};

struct IQfTestSynthProbe : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetProbe(TSynthProbe* probe) = 0;
};

}  // namespace qf::testplugins

namespace qf::testplugins {

// "QF Test Delay": a DirectX effect with memory: out = in + the sum over k = 1..6 of
// level^k x in k x 22050 frames earlier, per channel: a tail of three seconds at 44100 Hz
// that ends in exact silence. Its level (0.5 at first) is set through IQfTestDelay only: it
// has no IPersistStream, so no host can save it.
inline constexpr CLSID CLSID_QfTestDelay = {
    0x5A1F0002, 0x7C3E, 0x4E8B, {0x9D, 0x2A, 0x0F, 0x51, 0xA0, 0x00, 0x00, 0x10}};
// "QF Test Synth Delay": a DXi instrument with the same echoes on its input; its level is
// also its IPersistStream state (a 4-byte float).
inline constexpr CLSID CLSID_QfTestSynthDelay = {
    0x5A1F0002, 0x7C3E, 0x4E8B, {0x9D, 0x2A, 0x0F, 0x51, 0xA0, 0x00, 0x00, 0x11}};
inline constexpr int kTestDelayFrames = 22050;
inline constexpr int kTestDelayTaps = 6;

inline constexpr IID IID_IQfTestDelay = {
    0x5A1F0002, 0x7C3E, 0x4E8B, {0x9D, 0x2A, 0x0F, 0x51, 0xA0, 0x00, 0x01, 0x10}};

struct IQfTestDelay : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE SetLevel(float level) = 0;
};

}  // namespace qf::testplugins
