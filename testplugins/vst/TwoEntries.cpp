// Exports VSTPluginMain and an older "main" that makes another effect (uniqueID 'QfLm'), so
// a test can see which entry point the host called.
#include "testplugins/vst/TestPlugin.h"

QF_TESTVST_ENTRY(new qf::testvst::TTestEffect(host, {qf::vst::FourCC('Q', 'f', 'V', 'm')}))

#ifdef _WIN32
// Exported as "main" by the module definition.
extern "C" __declspec(dllexport) qf::vst::AEffect* QF_VSTCALL QfVstLegacyMain(
    qf::vst::audioMasterCallback host);
#else
extern "C" __attribute__((visibility("default"))) qf::vst::AEffect* QfVstLegacyMain(
    qf::vst::audioMasterCallback host) __asm__("main");
#endif

extern "C" qf::vst::AEffect* QF_VSTCALL QfVstLegacyMain(qf::vst::audioMasterCallback host) {
  return (new qf::testvst::TTestEffect(host, {qf::vst::FourCC('Q', 'f', 'L', 'm')}))->Effect();
}
