// A COM server that faults in its self-registration entry points, as a broken plug-in DLL
// would; nothing is written to the registry before the fault.
#include <windows.h>

extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE DllRegisterServer() {
  volatile int* nowhere = nullptr;
  *nowhere = 1;
  return S_OK;
}

extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE DllUnregisterServer() {
  volatile int* nowhere = nullptr;
  return HRESULT(*nowhere);
}
