// Feeds outside bytes to the program or bank loader (FUZZ_BANK) of two live test instances:
// the parameter-form gain and the chunk-form effect. Aborts if a parameter index at or beyond
// numParams ever reaches a plug-in, if a file for another plug-in touches it, if a file for
// this one is refused, or if the whole-file check passes a file for another plug-in or one
// the loader refuses.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "QfVstTestPlugins.h"
#include "testplugins/vst/TestPluginQueries.h"
#include "vst/DVstHost.h"
#include "vst/DVstProgramFiles.h"

namespace {

class TSilentUi : public qf::IVstHostUi {
 public:
  void ShowReport(const std::string&) override {}
  void ShowCheck(const std::string&) override {}
  void* OpenWindow(const qf::TVstWindowRequest&) override { return nullptr; }
  void CloseWindow(void*) override {}
  bool SelectFile(const qf::TVstFileRequest&, std::string&) override { return false; }
  void CloseFileSelector(const std::string&) override {}
};

qf::TVstHost& Host() {
  static TSilentUi ui;
  static qf::TVstHost* host = [] {
    auto* h = new qf::TVstHost;
    h->SetUi(&ui);
    for (const char* path : {QF_VST_PLUGIN_GAIN, QF_VST_PLUGIN_CHUNK}) {
      qf::TVstPlugIn& p = h->VstPlugIns().Add();
      p.SetDLLFileName(path);
      p.SetActive(true);
      if (!p.Active()) std::abort();
    }
    return h;
  }();
  return *host;
}

// What a refused file must leave as it was: the loader's opcodes and every parameter.
struct TTouched {
  std::vector<intptr_t> Counts;
  std::vector<uint32_t> Params;
  bool operator==(const TTouched&) const = default;
};

TTouched Touched(qf::TVstPlugIn& p) {
  TTouched t;
  for (int32_t op : {qf::vst::effSetProgram, qf::vst::effSetProgramName, qf::vst::effSetChunk,
                     qf::vst::effBeginLoadBank, qf::vst::effBeginLoadProgram})
    t.Counts.push_back(p.VstDispatch(qf::vst::effVendorSpecific, qf::testvst::kQueryCount, op));
  for (int32_t j = 0; j < p.numParams(); ++j) {
    float v = p.GetParameter(j);
    uint32_t bits;
    std::memcpy(&bits, &v, 4);
    t.Params.push_back(bits);
  }
  return t;
}

// fxID at offset 16, big-endian; bytes the file lacks read as zero.
int32_t FileId(const uint8_t* data, size_t size) {
  uint32_t id = 0;
  for (size_t i = 16; i < 20; ++i) id = id << 8 | (i < size ? data[i] : 0u);
  return static_cast<int32_t>(id);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qf::TVstHost& host = Host();
  for (int i = 0; i < host.VstPlugIns().Count(); ++i) {
    qf::TVstPlugIn& p = host.VstPlugIns()[i];
    qf::TMemoryStream m;
    m.WriteBuffer(data, static_cast<int64_t>(size));
    const bool ours = FileId(data, size) == p.Effect()->uniqueID;
#ifdef FUZZ_BANK
    const std::string fault = qf::BankRecordFault(data, size, p.Effect()->uniqueID);
#else
    const std::string fault = qf::ProgramRecordFault(data, size, p.Effect()->uniqueID);
#endif
    if (fault.empty() && !ours) std::abort();
    const TTouched before = ours ? TTouched{} : Touched(p);
    bool refused = false;
    try {
#ifdef FUZZ_BANK
      p.LoadBankFromStream(m);
#else
      p.LoadProgramFromStream(m);
#endif
    } catch (const qf::EVstError&) {
      refused = true;
    }
    if (refused == ours) std::abort();
    // What the check of whole files lets through, the loader takes.
    if (fault.empty() && refused) std::abort();
    if (!ours && !(Touched(p) == before)) std::abort();
    if (p.VstDispatch(qf::vst::effVendorSpecific, qf::testvst::kQueryBadParamIndex) != 0)
      std::abort();
  }
  return 0;
}
