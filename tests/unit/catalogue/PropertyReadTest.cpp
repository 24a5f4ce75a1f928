// Reading a filter's properties through bags that answer the way real ones may.
#include "catalogue/FilterMapper2Enum.h"

#include <gtest/gtest.h>

#include <oleauto.h>

#include <stdexcept>

namespace qf {
namespace {

// A bag that answers one way and notes what the caller handed it.
class TFakeBag : public IPropertyBag {
 public:
  TFakeBag(HRESULT answer, const wchar_t* writes) : answer_(answer), writes_(writes) {}

  STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (iid != IID_IUnknown && iid != IID_IPropertyBag) return E_NOINTERFACE;
    *out = static_cast<IPropertyBag*>(this);
    AddRef();
    return S_OK;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++refs_; }
  STDMETHODIMP_(ULONG) Release() override { return --refs_; }

  STDMETHODIMP Read(LPCOLESTR, VARIANT* value, IErrorLog*) override {
    handedType = value->vt;
    handedString = value->vt == VT_BSTR ? value->bstrVal : nullptr;
    if (writes_) {
      value->vt = VT_BSTR;
      value->bstrVal = SysAllocString(writes_);
    }
    return answer_;
  }
  STDMETHODIMP Write(LPCOLESTR, VARIANT*) override { return E_NOTIMPL; }

  ULONG Refs() const { return refs_; }
  VARTYPE handedType = 0xdead;
  BSTR handedString = reinterpret_cast<BSTR>(0xdeadbeef);

 private:
  ULONG refs_ = 1;
  HRESULT answer_;
  const wchar_t* writes_;
};

// VariantInit promises only vt = VT_EMPTY, and Windows before 8.1 leaves the rest as it was;
// Wine's clears all 16 bytes, which would hide a string slot left unset. While alive, this
// points the program's import of VariantInit at one that keeps to the promise.
class TPromisedVariantInit {
 public:
  TPromisedVariantInit() {
    void* real = reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("oleaut32.dll"), "VariantInit"));
    auto* base = reinterpret_cast<BYTE*>(GetModuleHandleA(nullptr));
    auto* nt = reinterpret_cast<IMAGE_NT_HEADERS*>(base + reinterpret_cast<IMAGE_DOS_HEADER*>(base)->e_lfanew);
    const auto& imports = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    for (auto* d = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress); real && d->Name; ++d) {
      for (auto* t = reinterpret_cast<IMAGE_THUNK_DATA*>(base + d->FirstThunk); t->u1.Function; ++t) {
        if (reinterpret_cast<void*>(t->u1.Function) == real) slot_ = reinterpret_cast<void**>(&t->u1.Function);
      }
    }
    if (slot_) {
      real_ = real;
      Write(reinterpret_cast<void*>(&TypeOnly));
    }
  }
  ~TPromisedVariantInit() {
    if (slot_) Write(real_);
  }
  bool Installed() const { return slot_ != nullptr; }

 private:
  static void WINAPI TypeOnly(VARIANTARG* value) { value->vt = VT_EMPTY; }
  void Write(void* target) {
    DWORD old = 0;
    VirtualProtect(slot_, sizeof *slot_, PAGE_READWRITE, &old);
    *slot_ = target;
    VirtualProtect(slot_, sizeof *slot_, old, &old);
  }
  void** slot_ = nullptr;
  void* real_ = nullptr;
};

// Leaves a pattern where the next call's locals will lie, so nothing read uninitialised
// happens to look empty.
__attribute__((noinline)) void DirtyTheStack() {
  volatile unsigned char junk[8192];
  for (size_t i = 0; i < sizeof junk; ++i) junk[i] = 0xA5;
}

TEST(ReadFilterProperty, BagsThatWriteNothingLeaveNoStringToFree) {
  struct Case {
    const char* what;
    HRESULT answer;
    const wchar_t* writes;  // nullptr: the bag leaves the value alone
    bool throws;
    const char* text;
  } cases[] = {
      {"failure, nothing written", E_FAIL, nullptr, true, ""},
      {"failure, a string written", E_UNEXPECTED, L"half done", true, ""},
      {"S_OK, nothing written", S_OK, nullptr, false, ""},
      {"missing value", HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), nullptr, false, ""},
      {"missing value, a string written", E_INVALIDARG, L"stale", false, ""},
      {"text with blanks and a line end", S_OK, L"  QF Filter\r\n", false, "QF Filter"},
  };
  TPromisedVariantInit promised;
  ASSERT_TRUE(promised.Installed());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TFakeBag bag(c.answer, c.writes);
    std::string text = "unset";
    bool threw = false;
    DirtyTheStack();
    try {
      text = ReadFilterProperty(&bag, L"FriendlyName");
    } catch (const std::runtime_error&) {
      threw = true;
    }
    // The value handed in asks for text and holds no string the caller does not own.
    EXPECT_EQ(bag.handedType, VT_BSTR);
    EXPECT_EQ(bag.handedString, nullptr);
    EXPECT_EQ(threw, c.throws);
    if (!c.throws) {
      EXPECT_EQ(text, c.text);
    }
    EXPECT_EQ(bag.Refs(), 1u);
  }
}

}  // namespace
}  // namespace qf
