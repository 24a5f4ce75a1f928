#pragma once
// The one IUnknown implementation behind every COM object of ours: a reference count, an
// interface table walked from the most derived class down, and a count of live objects so
// that tests (and DllCanUnloadNow) can tell whether anything is still alive.
//
// A class lists its interfaces by overriding GetInterface and chaining to its base; it
// answers the three IUnknown methods with QF_COM_IUNKNOWN, which only forwards here.
// Objects start with a count of 0 and delete themselves when Release brings it back to 0.

#ifdef _WIN32

#include <windows.h>
#include <objbase.h>
#include <unknwn.h>

#include <atomic>
#include <new>

namespace qf {

class TComObject {
public:
  TComObject() { LiveCounter().fetch_add(1); }
  TComObject(const TComObject&) = delete;
  TComObject& operator=(const TComObject&) = delete;
  virtual ~TComObject() { LiveCounter().fetch_sub(1); }

  ULONG ComAddRef() { return static_cast<ULONG>(InterlockedIncrement(&refCount_)); }

  ULONG ComRelease() {
    LONG n = InterlockedDecrement(&refCount_);
    if (n == 0) {
      // Guards against a destructor that hands itself out and drops it again.
      refCount_ = 1 << 24;
      delete this;
    }
    return static_cast<ULONG>(n);
  }

  HRESULT ComQueryInterface(REFIID iid, void** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    void* p = (iid == IID_IUnknown) ? static_cast<void*>(Identity()) : GetInterface(iid);
    if (!p) return E_NOINTERFACE;
    ComAddRef();
    *out = p;
    return S_OK;
  }

  // The object's IUnknown: the first interface it lists.
  virtual IUnknown* Identity() = 0;

  // Number of objects of this module that are alive now.
  static long LiveObjects() { return LiveCounter().load(); }

protected:
  // The interface for iid, or nullptr; derived classes check their own and chain to the base.
  virtual void* GetInterface(REFIID) { return nullptr; }

  LONG RefCount() const { return refCount_; }

private:
  static std::atomic<long>& LiveCounter() {
    static std::atomic<long> live{0};
    return live;
  }

  LONG refCount_ = 0;
};

// Casts to one interface, for GetInterface bodies: `if (iid == IID_IPin) return Iface<IPin>(this);`
template <class I, class T>
inline void* Iface(T* self) {
  return static_cast<void*>(static_cast<I*>(self));
}

// Counts module locks taken through IClassFactory::LockServer.
inline std::atomic<long>& ComServerLocks() {
  static std::atomic<long> locks{0};
  return locks;
}

// A class factory that makes objects with a creation function. Aggregation is refused.
// Used both for in-process registration (CoRegisterClassObject) and DllGetClassObject.
class TClassFactory : public TComObject, public IClassFactory {
public:
  // Returns a new object with a count of 0, or nullptr.
  using TCreate = TComObject* (*)();

  explicit TClassFactory(TCreate create) : create_(create) {}

  STDMETHODIMP QueryInterface(REFIID iid, void** out) override { return ComQueryInterface(iid, out); }
  STDMETHODIMP_(ULONG) AddRef() override { return ComAddRef(); }
  STDMETHODIMP_(ULONG) Release() override { return ComRelease(); }

  STDMETHODIMP CreateInstance(IUnknown* outer, REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    TComObject* obj = create_();
    if (!obj) return E_OUTOFMEMORY;
    IUnknown* unk = obj->Identity();
    unk->AddRef();
    HRESULT hr = unk->QueryInterface(iid, out);
    unk->Release();
    return hr;
  }

  STDMETHODIMP LockServer(BOOL lock) override {
    if (lock) ComServerLocks().fetch_add(1);
    else ComServerLocks().fetch_sub(1);
    return S_OK;
  }

  IUnknown* Identity() override { return static_cast<IClassFactory*>(this); }

protected:
  void* GetInterface(REFIID iid) override {
    if (iid == IID_IClassFactory) return Iface<IClassFactory>(this);
    return nullptr;
  }

private:
  TCreate create_;
};

// Creation function for a TClassFactory: `TClassFactory f(&CreateComObject<TMyFilter>);`
template <class T>
TComObject* CreateComObject() {
  return new (std::nothrow) T();
}

}  // namespace qf

// The three IUnknown methods of a class that derives from TComObject and COM interfaces.
#define QF_COM_IUNKNOWN                                                                      \
  STDMETHODIMP QueryInterface(REFIID iid, void** out) override { return ComQueryInterface(iid, out); } \
  STDMETHODIMP_(ULONG) AddRef() override { return ComAddRef(); }                             \
  STDMETHODIMP_(ULONG) Release() override { return ComRelease(); }

#endif  // _WIN32
