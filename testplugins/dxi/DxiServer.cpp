// The test plug-ins' COM server under other names, so this DLL's own registration can add
// the mark that tells hosts an instrument is a DXi.
#define DllRegisterServer QfTestServerRegister
#define DllUnregisterServer QfTestServerUnregister
#include "testplugins/dshow/TestServer.cpp"
#undef DllRegisterServer
#undef DllUnregisterServer

#include "testplugins/dxi/DxiTestIds.h"

namespace {

const CLSID* const kInstruments[] = {&qf::testplugins::CLSID_QfTestSynth,
                                     &qf::testplugins::CLSID_QfTestSynthRefusing};

std::string SynthKey(REFCLSID clsid) { return "MfxSoftSynths\\" + ClsidText(clsid); }

}  // namespace

extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE DllRegisterServer() {
  HRESULT hr = QfTestServerRegister();
  if (FAILED(hr)) return hr;
  for (const CLSID* c : kInstruments)
    if (!SetKeyValue(SynthKey(*c), nullptr, "QF Test Synth")) return SELFREG_E_CLASS;
  return S_OK;
}

extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE DllUnregisterServer() {
  for (const CLSID* c : kInstruments) RegDeleteTreeA(HKEY_CLASSES_ROOT, SynthKey(*c).c_str());
  return QfTestServerUnregister();
}
