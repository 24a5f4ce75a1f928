/*
 * Implements the base effect that answers a host on its own and that derived effects override
 * piece by piece. The host holds only an AEffect record, whose function pointers lead to static
 * trampolines; these recover the C++ object and call its virtual methods. Dispatcher calls pass
 * through Receive first, which counts them and answers the test queries, and reach Dispatch only
 * if unanswered. Parameter values live per program, so selecting a program changes what the
 * parameter and audio methods read. Nothing may use the object or its record after effClose, which
 * deletes both.
 */
#include "testplugins/vst/TestPlugin.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#ifdef _WIN32
#include <windows.h>
#endif

namespace qf::testvst {

namespace {
TTestEffect* Self(AEffect* e) { return static_cast<TTestEffect*>(e->object); }

#if defined(__i386__) || defined(__x86_64__)
void ReadFpu(unsigned short& cw, unsigned int& mxcsr) {
  __asm__ __volatile__("fnstcw %0\n\tstmxcsr %1" : "=m"(cw), "=m"(mxcsr));
}
void LoadFpu(unsigned short cw, unsigned int mxcsr) {
  __asm__ __volatile__("fldcw %0\n\tldmxcsr %1" : : "m"(cw), "m"(mxcsr));
}
#else
// Without x86 control words the probe reports zeros, and loading them does nothing.
void ReadFpu(unsigned short& cw, unsigned int& mxcsr) { cw = 0, mxcsr = 0; }
void LoadFpu(unsigned short, unsigned int) {}
#endif
}  // namespace

void CopyText(void* buffer, const std::string& text, size_t max) {
  if (!buffer || max == 0) return;
  // max counts the terminator: "dB" with max 9 copies min(2, 8) = 2 characters and puts the zero
  // at index 2.
  size_t n = std::min(text.size(), max - 1);
  std::memcpy(buffer, text.data(), n);
  static_cast<char*>(buffer)[n] = 0;
}

void RaiseEscapingCppException() {
#ifdef _WIN32
  // What MSVC's _CxxThrowException raises: magic, object, throw info (and image base on x64).
  ULONG_PTR args[4] = {0x19930520, 0, 0, 0};
  // The argument count follows the pointer size, since only x64 passes the image base as a fourth.
  RaiseException(0xE06D7363, EXCEPTION_NONCONTINUABLE, sizeof(void*) == 8 ? 4 : 3, args);
#endif
  throw std::runtime_error("test plug-in exception");
}

TTestEffect::TTestEffect(audioMasterCallback host, const TTestConfig& config)
    : host_(host), config_(config) {
  effect_.magic = kEffectMagic;
  effect_.dispatcher = &DispatcherProc;
  effect_.process = &ProcessProc;
  effect_.processReplacing = &ProcessReplacingProc;
  effect_.setParameter = &SetParameterProc;
  effect_.getParameter = &GetParameterProc;
  effect_.numPrograms = config.numPrograms;
  effect_.numParams = config.numParams;
  effect_.numInputs = config.numInputs;
  effect_.numOutputs = config.numOutputs;
  effect_.flags = config.flags;
  effect_.initialDelay = config.initialDelay;
  effect_.uniqueID = config.uniqueID;
  effect_.version = config.version;
  effect_.ioRatio = 1;
  // Self casts this pointer back, so it must be stored as a TTestEffect*. It is set before the
  // constructor's CallHost, which already hands the record to the host.
  effect_.object = this;
  // At least one program exists even when the config reports 0, because Param indexes
  // programs_[program_] unchecked.
  for (int p = 0; p < std::max(config.numPrograms, 1); ++p) {
    char name[32];
    std::snprintf(name, sizeof name, "Program %d", p + 1);
    programs_.push_back({name, std::vector<float>(config.numParams, 0.5f)});
  }
  // The effect is not known to the host yet: it must answer all the same.
  hostVersionAtEntry_ = CallHost(audioMasterVersion);
}

VstIntPtr TTestEffect::CallHost(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr,
                                float opt) {
  return host_ ? host_(&effect_, opcode, index, value, ptr, opt) : 0;
}

VstIntPtr TTestEffect::Receive(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr,
                               float opt) {
  // Answered ahead of the counting, so a probe never shows up in counts_.
  if (opcode == effVendorSpecific && index == kQueryFpuProbe && ptr) {
    // Before anything else touches the FPU.
    auto* probe = static_cast<TFpuProbe*>(ptr);
    ReadFpu(probe->entryControlWord, probe->entryMxcsr);
    LoadFpu(probe->loadControlWord, probe->loadMxcsr);
    // A hostOpcode of -1 means no call back into the host.
    if (probe->hostOpcode != -1) CallHost(probe->hostOpcode);
    // Loaded again because the callback may have changed the words; the dispatcher is to return
    // with the probe's values in place.
    LoadFpu(probe->loadControlWord, probe->loadMxcsr);
    return 1;
  }
  // Counted before Dispatch, so an opcode whose override faults or never returns has still been
  // counted.
  if (opcode >= 0 && opcode < 128) ++counts_[opcode];
  if (opcode == effVendorSpecific) {
    switch (index) {
      case kQueryCount:
        return value >= 0 && value < 128 ? counts_[value] : -1;
      case kQueryHostVersionAtEntry:
        return hostVersionAtEntry_;
      case kQueryPatchInfo:
        if (ptr) std::memcpy(ptr, &lastPatchInfo_, sizeof lastPatchInfo_);
        return 1;
      case kQueryCallHost: {
        auto* a = static_cast<TCallHostArgs*>(ptr);
        // Without an argument block the host is called with zeros and a null pointer; value always
        // carries the opcode.
        return CallHost(static_cast<VstInt32>(value), a ? a->index : 0, a ? a->value : 0,
                        a ? a->ptr : nullptr, a ? a->opt : 0);
      }
      case kQuerySampleRate:
        return static_cast<VstIntPtr>(sampleRate_);
      case kQueryBlockSize:
        return blockSize_;
      case kQuerySetVendor:
        vendor_ = ptr ? static_cast<const char*>(ptr) : "";
        return 1;
      case kQueryBadParamIndex:
        return badParamIndex_;
      default:
        break;
    }
  }
  // Virtual, so a derived effect sees its own queries here, as well as those whose index is not
  // handled above.
  return Dispatch(opcode, index, value, ptr, opt);
}

VstIntPtr TTestEffect::Dispatch(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr,
                                float opt) {
  switch (opcode) {
    case effOpen:
      return 0;
    case effClose:
      // The record is a member and goes too. Receive only passes the result on afterwards,
      // touching no member.
      delete this;
      return 1;
    case effSetProgram:
      // An index out of range leaves the program as it was, which keeps program_ valid for the
      // unchecked lookups.
      if (value >= 0 && value < static_cast<VstIntPtr>(programs_.size()))
        program_ = static_cast<int>(value);
      return 0;
    case effGetProgram:
      return program_;
    case effSetProgramName:
      if (ptr) programs_[program_].name = static_cast<const char*>(ptr);
      return 0;
    case effGetProgramName:
      CopyText(ptr, programs_[program_].name, 64);
      return 0;
    case effGetParamLabel:
      CopyText(ptr, "dB", 9);
      return 0;
    case effGetParamDisplay: {
      if (index < 0 || index >= config_.numParams) return 0;
      char text[16];
      std::snprintf(text, sizeof text, "%.2f", Param(index));
      CopyText(ptr, text, 9);
      return 0;
    }
    case effGetParamName: {
      char text[16];
      std::snprintf(text, sizeof text, "Param %d", index);
      // At most 8 characters fit: index 100 gives "Param 100", cut to "Param 10".
      CopyText(ptr, text, 9);
      return 0;
    }
    case effGetParameterProperties: {
      // Parameter 1 says it moves in four integer steps; a VST 2 host's panel need not care.
      if (index != 1 || !ptr) return 0;
      auto* props = static_cast<VstParameterProperties*>(ptr);
      // Zeroing leaves the minimum at 0, so the integer range is 0 to 4.
      std::memset(props, 0, sizeof *props);
      props->flags = kVstParameterUsesIntegerMinMax | kVstParameterUsesIntStep;
      props->maxInteger = 4;
      props->stepInteger = 1;
      return 1;
    }
    case effSetSampleRate:
      sampleRate_ = opt;
      return 0;
    case effSetBlockSize:
      blockSize_ = value;
      return 0;
    case effGetProgramNameIndexed:
      if (index < 0 || index >= static_cast<VstInt32>(programs_.size())) return 0;
      CopyText(ptr, programs_[index].name, 25);
      return 1;
    case effGetPlugCategory:
      return config_.category;
    case effGetVendorString:
      CopyText(ptr, vendor_);
      return 1;
    case effGetProductString:
      CopyText(ptr, config_.product);
      return 1;
    case effGetVendorVersion:
      return 1000;
    case effGetVstVersion:
      return 2400;
    case effBeginLoadBank:
    case effBeginLoadProgram:
      // Bank and program share one record, so the later call wins; ptr must point to a whole
      // VstPatchChunkInfo.
      if (ptr) std::memcpy(&lastPatchInfo_, ptr, sizeof lastPatchInfo_);
      return 0;
    case effCanDo:
      return ptr && std::strcmp(static_cast<const char*>(ptr), "bypass") == 0 ? 1 : 0;
    default:
      return 0;
  }
}

void TTestEffect::ProcessReplacing(float** inputs, float** outputs, VstInt32 frames) {
  // Outputs without a matching input are silenced: with 1 input and 2 outputs, the second is
  // filled with 0.
  for (int c = 0; c < config_.numOutputs; ++c)
    for (VstInt32 i = 0; i < frames; ++i)
      outputs[c][i] = c < config_.numInputs ? inputs[c][i] : 0.0f;
}

void TTestEffect::Process(float** inputs, float** outputs, VstInt32 frames) {
  // Here such an output gets 0 added and keeps what it held.
  for (int c = 0; c < config_.numOutputs; ++c)
    for (VstInt32 i = 0; i < frames; ++i)
      outputs[c][i] += c < config_.numInputs ? inputs[c][i] : 0.0f;
}

void TTestEffect::SetParameter(VstInt32 index, float value) {
  // Writes to the current program only; an index out of range is ignored.
  if (index >= 0 && index < config_.numParams) programs_[program_].values[index] = value;
}

float TTestEffect::GetParameter(VstInt32 index) {
  return index >= 0 && index < config_.numParams ? Param(index) : 0.0f;
}

VstIntPtr QF_VSTCALL TTestEffect::DispatcherProc(AEffect* e, VstInt32 opcode, VstInt32 index,
                                                 VstIntPtr value, void* ptr, float opt) {
  return Self(e)->Receive(opcode, index, value, ptr, opt);
}
void QF_VSTCALL TTestEffect::ProcessProc(AEffect* e, float** in, float** out, VstInt32 frames) {
  Self(e)->Process(in, out, frames);
}
void QF_VSTCALL TTestEffect::ProcessReplacingProc(AEffect* e, float** in, float** out,
                                                  VstInt32 frames) {
  Self(e)->ProcessReplacing(in, out, frames);
}
void QF_VSTCALL TTestEffect::SetParameterProc(AEffect* e, VstInt32 index, float value) {
  Self(e)->SetParameter(index, value);
}
float QF_VSTCALL TTestEffect::GetParameterProc(AEffect* e, VstInt32 index) {
  return Self(e)->GetParameter(index);
}

}  // namespace qf::testvst
