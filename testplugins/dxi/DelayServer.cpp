// The delay plug-ins' COM server: the test server under other names, so this DLL's own
// registration can mark the instrument as a DXi.
#define DllRegisterServer QfTestServerRegister
#define DllUnregisterServer QfTestServerUnregister
#include "testplugins/dshow/TestServer.cpp"
#undef DllRegisterServer
#undef DllUnregisterServer

#include "testplugins/dxi/DxiTestIds.h"

namespace {

std::string SynthKey() {
  return "MfxSoftSynths\\" + ClsidText(qf::testplugins::CLSID_QfTestSynthDelay);
}

}  // namespace

extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE DllRegisterServer() {
  HRESULT hr = QfTestServerRegister();
  if (FAILED(hr)) return hr;
  return SetKeyValue(SynthKey(), nullptr, "QF Test Synth Delay") ? S_OK : SELFREG_E_CLASS;
}

extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE DllUnregisterServer() {
  RegDeleteTreeA(HKEY_CLASSES_ROOT, SynthKey().c_str());
  return QfTestServerUnregister();
}
