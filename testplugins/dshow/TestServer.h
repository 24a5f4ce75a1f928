#pragma once
// The COM server side of a test plug-in DLL: each DLL lists its classes in gTestServer and
// gets DllGetClassObject, DllCanUnloadNow, DllRegisterServer and DllUnregisterServer.
// Registering writes the class under HKCR\CLSID (InprocServer32 = this DLL) and, for a
// filter, a filter-mapper entry with an audio input and an audio output pin.

#include "base/ComObject.h"

namespace qf::testplugins {

struct TTestClass {
  const CLSID* clsid;
  const char* name;
  TClassFactory::TCreate create;
  bool isFilter;  // also enters the DirectShow filter registry
};

struct TTestServer {
  const TTestClass* classes;
  int count;
};

// Defined by each plug-in DLL.
extern const TTestServer gTestServer;

}  // namespace qf::testplugins
