// Feeds outside bytes to the program or bank loader (FUZZ_BANK) of two live test instances:
// the parameter-form gain and the chunk-form effect. Aborts if a parameter index at or beyond
// numParams ever reaches a plug-in.
#include <cstdlib>

#include "QfVstTestPlugins.h"
#include "testplugins/vst/TestPluginQueries.h"
#include "vst/DVstHost.h"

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qf::TVstHost& host = Host();
  for (int i = 0; i < host.VstPlugIns().Count(); ++i) {
    qf::TVstPlugIn& p = host.VstPlugIns()[i];
    qf::TMemoryStream m;
    m.WriteBuffer(data, static_cast<int64_t>(size));
    try {
#ifdef FUZZ_BANK
      p.LoadBankFromStream(m);
#else
      p.LoadProgramFromStream(m);
#endif
    } catch (const qf::EVstError&) {
    }
    if (p.VstDispatch(qf::vst::effVendorSpecific, qf::testvst::kQueryBadParamIndex) != 0)
      std::abort();
  }
  return 0;
}
