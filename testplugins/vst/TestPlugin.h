#pragma once
// What every VST 2 test plug-in shares: the AEffect record with its trampolines, programs of
// parameter values, the standard answers, counters of every opcode received, and the
// vendor-specific queries the tests use to look inside (TestPluginQueries.h).

#include <cstdint>
#include <string>
#include <vector>

#include "testplugins/vst/TestPluginQueries.h"
#include "vst/VstAbi.h"

namespace qf::testvst {

using namespace qf::vst;

struct TTestConfig {
  VstInt32 uniqueID = 0;
  VstInt32 version = 1;
  int numPrograms = 1;
  int numParams = 0;
  int numInputs = 2;
  int numOutputs = 2;
  VstInt32 flags = effFlagsCanReplacing;
  VstInt32 initialDelay = 0;
  VstInt32 category = 1;  // kPlugCategEffect
  const char* product = "Test";
};

class TTestEffect {
 public:
  TTestEffect(audioMasterCallback host, const TTestConfig& config);
  virtual ~TTestEffect() = default;

  AEffect* Effect() { return &effect_; }

  // Counts the opcode, answers the queries, then hands on to Dispatch.
  VstIntPtr Receive(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt);

 protected:
  virtual VstIntPtr Dispatch(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt);
  virtual void ProcessReplacing(float** inputs, float** outputs, VstInt32 frames);
  virtual void Process(float** inputs, float** outputs, VstInt32 frames);  // adds
  virtual void SetParameter(VstInt32 index, float value);
  virtual float GetParameter(VstInt32 index);

  VstIntPtr CallHost(VstInt32 opcode, VstInt32 index = 0, VstIntPtr value = 0, void* ptr = nullptr,
                     float opt = 0);
  float Param(int index) const { return programs_[program_].values[index]; }

  struct TProgram {
    std::string name;
    std::vector<float> values;
  };
  std::vector<TProgram> programs_;
  int program_ = 0;
  AEffect effect_{};
  audioMasterCallback host_;
  TTestConfig config_;
  VstIntPtr hostVersionAtEntry_ = 0;
  VstPatchChunkInfo lastPatchInfo_{};
  int counts_[128] = {};
  float sampleRate_ = 0;
  VstIntPtr blockSize_ = 0;
  std::string vendor_ = "Quillfold Tests";
  int badParamIndex_ = 0;

 private:
  static VstIntPtr QF_VSTCALL DispatcherProc(AEffect* e, VstInt32 opcode, VstInt32 index,
                                             VstIntPtr value, void* ptr, float opt);
  static void QF_VSTCALL ProcessProc(AEffect* e, float** in, float** out, VstInt32 frames);
  static void QF_VSTCALL ProcessReplacingProc(AEffect* e, float** in, float** out, VstInt32 frames);
  static void QF_VSTCALL SetParameterProc(AEffect* e, VstInt32 index, float value);
  static float QF_VSTCALL GetParameterProc(AEffect* e, VstInt32 index);
};

// Copies text into a plug-in text buffer of the usual sizes (at most max - 1 characters).
void CopyText(void* buffer, const std::string& text, size_t max = 64);

// Raises an exception the way an MSVC-built plug-in's C++ throw does, and lets it escape.
[[noreturn]] void RaiseEscapingCppException();

}  // namespace qf::testvst

// Defines the plug-in's entry point; expr makes a TTestEffect* from `host`.
#if defined(_WIN32)
#define QF_TESTVST_ENTRY(expr)                                                                 \
  extern "C" __declspec(dllexport) qf::vst::AEffect* QF_VSTCALL QfVstMain(                     \
      qf::vst::audioMasterCallback host) {                                                     \
    qf::testvst::TTestEffect* fx = (expr);                                                     \
    return fx ? fx->Effect() : nullptr;                                                        \
  }
#else
// The exports the build asks for (ENTRY in CMakeLists.txt); "main" needs an assembler name.
#ifdef QF_TESTVST_EXPORT_MAIN
#define QF_TESTVST_MAIN_EXPORT                                                                 \
  extern "C" __attribute__((visibility("default"))) qf::vst::AEffect* QfVstMainAlias(          \
      qf::vst::audioMasterCallback host) __asm__("main");                                      \
  extern "C" qf::vst::AEffect* QfVstMainAlias(qf::vst::audioMasterCallback host) {              \
    return QfVstMain(host);                                                                    \
  }
#else
#define QF_TESTVST_MAIN_EXPORT
#endif
#ifdef QF_TESTVST_EXPORT_VSTPLUGINMAIN
#define QF_TESTVST_VSTPLUGINMAIN_EXPORT                                                        \
  extern "C" __attribute__((visibility("default"))) qf::vst::AEffect* VSTPluginMain(           \
      qf::vst::audioMasterCallback host) {                                                     \
    return QfVstMain(host);                                                                    \
  }
#else
#define QF_TESTVST_VSTPLUGINMAIN_EXPORT
#endif
#define QF_TESTVST_ENTRY(expr)                                                                 \
  extern "C" qf::vst::AEffect* QfVstMain(qf::vst::audioMasterCallback host) {                  \
    qf::testvst::TTestEffect* fx = (expr);                                                     \
    return fx ? fx->Effect() : nullptr;                                                        \
  }                                                                                            \
  QF_TESTVST_VSTPLUGINMAIN_EXPORT                                                              \
  QF_TESTVST_MAIN_EXPORT
#endif
