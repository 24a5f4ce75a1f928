/*
 * Serves the classes listed in gTestServer to COM. The class table drives everything:
 * DllGetClassObject searches it by class ID and wraps the matching create function in a factory,
 * while registering and unregistering walk it entry by entry. Registry values go through
 * SetKeyValue, and filters also pass through WithMapper, which lends a filter mapper to one
 * callback. DllMain has to store the module handle first, because registration derives the DLL
 * path from it. Other servers include this source with the two registration names redefined as
 * macros and use ClsidText and SetKeyValue themselves, so changes here reach them too.
 */
#include "testplugins/dshow/TestServer.h"

#include <dshow.h>
#include <olectl.h>

#include <new>
#include <string>

#include <cstdio>

using namespace qf;
using namespace qf::testplugins;

namespace {

HMODULE gModule = nullptr;

// Gives the braced upper-case form used for registry keys, such as
// {5A1F0001-7C3E-4E8B-9D2A-0F51A0000006}. That is 38 characters plus the terminating zero, so 40
// bytes hold it.
std::string ClsidText(REFCLSID clsid) {
  char s[40];
  snprintf(s, sizeof s, "{%08lX-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
           static_cast<unsigned long>(clsid.Data1), clsid.Data2, clsid.Data3, clsid.Data4[0],
           clsid.Data4[1], clsid.Data4[2], clsid.Data4[3], clsid.Data4[4], clsid.Data4[5],
           clsid.Data4[6], clsid.Data4[7]);
  return s;
}

// Creates the key or opens an existing one. A null valueName writes the key's default value.
bool SetKeyValue(const std::string& key, const char* valueName, const std::string& value) {
  HKEY k;
  if (RegCreateKeyExA(HKEY_CLASSES_ROOT, key.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &k,
                      nullptr) != ERROR_SUCCESS)
    return false;
  // The size of a REG_SZ value counts its terminating zero, hence the + 1.
  LONG r = RegSetValueExA(k, valueName, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                          static_cast<DWORD>(value.size() + 1));
  RegCloseKey(k);
  return r == ERROR_SUCCESS;
}

HRESULT WithMapper(HRESULT (*action)(IFilterMapper2*, const TTestClass&), const TTestClass& c) {
  HRESULT init = CoInitialize(nullptr);
  IFilterMapper2* mapper = nullptr;
  HRESULT hr = CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER,
                                IID_IFilterMapper2, reinterpret_cast<void**>(&mapper));
  if (SUCCEEDED(hr)) {
    hr = action(mapper, c);
    mapper->Release();
  }
  // S_FALSE from CoInitialize also needs a matching CoUninitialize, and SUCCEEDED covers it. If
  // the thread already runs in another apartment mode, init is a failure that must not be
  // balanced, yet the mapper can still be created. The mapper is released before this point, while
  // COM is still up.
  if (SUCCEEDED(init)) CoUninitialize();
  return hr;
}

HRESULT RegisterInMapper(IFilterMapper2* mapper, const TTestClass& c) {
  static const REGPINTYPES types[] = {{&MEDIATYPE_Audio, &MEDIASUBTYPE_NULL}};
  REGFILTERPINS pins[2] = {};
  pins[0].strName = const_cast<LPWSTR>(L"Input");
  pins[0].bOutput = FALSE;
  pins[0].clsConnectsToFilter = &GUID_NULL;
  pins[0].nMediaTypes = 1;
  pins[0].lpMediaType = types;
  // The output pin shares the input's media type list and differs just in name and direction.
  pins[1] = pins[0];
  pins[1].strName = const_cast<LPWSTR>(L"Output");
  pins[1].bOutput = TRUE;
  REGFILTER2 rf = {};
  // Version 1 selects the REGFILTERPINS layout that cPins and rgPins fill in below.
  rf.dwVersion = 1;
  // Never picked by the graph's own intelligent connect.
  rf.dwMerit = MERIT_DO_NOT_USE;
  rf.cPins = 2;
  rf.rgPins = pins;
  WCHAR name[128];
  MultiByteToWideChar(CP_ACP, 0, c.name, -1, name, 128);
  return mapper->RegisterFilter(*c.clsid, name, nullptr, &CLSID_LegacyAmFilterCategory, nullptr,
                                &rf);
}

HRESULT UnregisterFromMapper(IFilterMapper2* mapper, const TTestClass& c) {
  // Category and null instance must match those in RegisterInMapper, or the entry is not found.
  return mapper->UnregisterFilter(&CLSID_LegacyAmFilterCategory, nullptr, *c.clsid);
}

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) {
    gModule = instance;
    DisableThreadLibraryCalls(instance);
  }
  return TRUE;
}

extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID clsid,
                                                                         REFIID iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  for (int i = 0; i < gTestServer.count; ++i) {
    const TTestClass& c = gTestServer.classes[i];
    if (*c.clsid != clsid) continue;
    auto* factory = new (std::nothrow) TClassFactory(c.create);
    if (!factory) return E_OUTOFMEMORY;
    // This reference holds the factory across QueryInterface and is dropped afterwards, so on
    // success the caller's own reference keeps it alive.
    factory->AddRef();
    HRESULT hr = factory->QueryInterface(iid, out);
    factory->Release();
    return hr;
  }
  return CLASS_E_CLASSNOTAVAILABLE;
}

extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE DllCanUnloadNow() {
  // Unloading has to wait for both counts: a client may hold a server lock without any object
  // alive.
  return TComObject::LiveObjects() == 0 && ComServerLocks().load() == 0 ? S_OK : S_FALSE;
}

extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE DllRegisterServer() {
  char path[MAX_PATH];
  DWORD n = GetModuleFileNameA(gModule, path, MAX_PATH);
  // A path that does not fit comes back cut with n equal to MAX_PATH; registering it would point
  // COM at the wrong file.
  if (n == 0 || n >= MAX_PATH) return E_FAIL;
  for (int i = 0; i < gTestServer.count; ++i) {
    const TTestClass& c = gTestServer.classes[i];
    std::string key = "CLSID\\" + ClsidText(*c.clsid);
    if (!SetKeyValue(key, nullptr, c.name) || !SetKeyValue(key + "\\InprocServer32", nullptr, path) ||
        !SetKeyValue(key + "\\InprocServer32", "ThreadingModel", "Both"))
      return SELFREG_E_CLASS;
    if (c.isFilter) {
      HRESULT hr = WithMapper(&RegisterInMapper, c);
      if (FAILED(hr)) return hr;
    }
  }
  return S_OK;
}

// Goes on after a failure so that the remaining classes are still removed. A key that is already
// gone counts as success, so a second run also returns S_OK.
extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE DllUnregisterServer() {
  HRESULT result = S_OK;
  for (int i = 0; i < gTestServer.count; ++i) {
    const TTestClass& c = gTestServer.classes[i];
    if (c.isFilter) WithMapper(&UnregisterFromMapper, c);
    std::string key = "CLSID\\" + ClsidText(*c.clsid);
    LONG r = RegDeleteTreeA(HKEY_CLASSES_ROOT, key.c_str());
    if (r != ERROR_SUCCESS && r != ERROR_FILE_NOT_FOUND) result = SELFREG_E_CLASS;
  }
  return result;
}
