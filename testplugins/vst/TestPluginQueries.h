#pragma once
// The test plug-ins' answers to effVendorSpecific (50): index selects the query.

#include "vst/VstAbi.h"

namespace qf::testvst {

// value = an opcode below 128: how often the plug-in received it since effOpen's object was made.
constexpr qf::vst::VstInt32 kQueryCount = qf::vst::FourCC('c', 'n', 't', '?');
// What audioMasterVersion answered while the entry point ran.
constexpr qf::vst::VstInt32 kQueryHostVersionAtEntry = qf::vst::FourCC('h', 'v', 'e', 'r');
// ptr = VstPatchChunkInfo*: receives the last record of effBeginLoadProgram/effBeginLoadBank.
constexpr qf::vst::VstInt32 kQueryPatchInfo = qf::vst::FourCC('p', 'c', 'k', 'i');
// Calls the host back: value = opcode, ptr = a TCallHostArgs; answers the host's answer.
constexpr qf::vst::VstInt32 kQueryCallHost = qf::vst::FourCC('h', 'o', 's', 't');
// The sample rate received (times 1), the block size received.
constexpr qf::vst::VstInt32 kQuerySampleRate = qf::vst::FourCC('s', 'r', 'a', 't');
constexpr qf::vst::VstInt32 kQueryBlockSize = qf::vst::FourCC('b', 'l', 'k', 's');
// ptr = text: the vendor string the plug-in answers from now on.
constexpr qf::vst::VstInt32 kQuerySetVendor = qf::vst::FourCC('v', 'n', 'd', '=');
// How many setParameter calls came with an index outside 0 .. numParams - 1.
constexpr qf::vst::VstInt32 kQueryBadParamIndex = qf::vst::FourCC('b', 'a', 'd', 'p');
// The faulty plug-in: value selects the fault (1 access violation, 2 divide by zero,
// 3 illegal instruction).
constexpr qf::vst::VstInt32 kQueryFault = qf::vst::FourCC('f', 'l', 't', '#');

// The editor plug-in: value = (width << 16) | height: the editor takes that size and asks the
// host for it (audioMasterSizeWindow); answers the host's answer.
constexpr qf::vst::VstInt32 kQueryEditorResize = qf::vst::FourCC('e', 's', 'z', '=');
// The editor plug-in: value = effEditOpen, effEditIdle or effEditClose: the next call of that
// opcode faults (an access violation); 0 disarms.
constexpr qf::vst::VstInt32 kQueryEditorFault = qf::vst::FourCC('e', 'f', 'l', '#');
// The editor plug-in: the next call of that opcode never returns; 0 disarms.
constexpr qf::vst::VstInt32 kQueryEditorHang = qf::vst::FourCC('e', 'h', 'n', '#');
// The editor plug-in's window runs a procedure of the plug-in's own. How many messages it
// received, and whether it still ran it when effEditClose came (1), ran another (0), or no
// effEditClose found its window yet (-1).
constexpr qf::vst::VstInt32 kQueryEditorMessages = qf::vst::FourCC('e', 'm', 's', '?');
constexpr qf::vst::VstInt32 kQueryEditorOwnProcAtClose = qf::vst::FourCC('e', 'p', 'c', '?');

// ptr = a TFpuProbe: notes the x87 control word and MXCSR it was called with, loads the
// probe's own values, calls the host with hostOpcode (unless it is -1), loads them again and
// returns 1, so the host gets the FPU back changed, as from a careless plug-in.
constexpr qf::vst::VstInt32 kQueryFpuProbe = qf::vst::FourCC('f', 'p', 'u', '?');

struct TFpuProbe {
  unsigned short loadControlWord;
  unsigned int loadMxcsr;
  qf::vst::VstInt32 hostOpcode;
  unsigned short entryControlWord;  // out
  unsigned int entryMxcsr;          // out
};

struct TCallHostArgs {
  qf::vst::VstInt32 index;
  qf::vst::VstIntPtr value;
  void* ptr;
  float opt;
};

}  // namespace qf::testvst
