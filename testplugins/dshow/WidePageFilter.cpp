// "QF Test Wide Page": a pass-through filter whose one property page is larger than any
// screen, for the plug-in window's scroll bars.
#include <cstring>
#include <utility>

#include "testplugins/dshow/TestFilter.h"
#include "testplugins/dshow/TestPluginIds.h"
#include "testplugins/dshow/TestServer.h"

namespace qf::testplugins {
namespace {

// The empty Process leaves the samples as they came, and the base class's Deliveries passes each
// on once. Page can ignore its index because PageCount is 1.
class TWidePageFilter : public TTestFilter {
public:
  TWidePageFilter() : TTestFilter(CLSID_QfTestWidePage, true) {}
  void Process(BYTE*, long, const WAVEFORMATEX&) override {}
  int PageCount() override { return 1; }
  CLSID Page(int) override { return CLSID_QfTestWidePagePage; }
};

// A page far larger than any screen, which edits nothing.
class TWidePage : public TComObject, public IPropertyPage {
public:
  // The window goes first, in case the host drops the page without calling Deactivate.
  ~TWidePage() override {
    Deactivate();
    if (site_) site_->Release();
  }
  QF_COM_IUNKNOWN
  IUnknown* Identity() override { return static_cast<IPropertyPage*>(this); }

  STDMETHODIMP SetPageSite(IPropertyPageSite* site) override {
    // The new site is referenced before the old one is released, so setting the same site again
    // cannot drop its last reference in between. A null site just clears the field.
    if (site) site->AddRef();
    if (site_) site_->Release();
    site_ = site;
    return S_OK;
  }
  STDMETHODIMP Activate(HWND parent, LPCRECT rect, BOOL) override {
    // Created without WS_VISIBLE, so the page stays hidden until the host calls Show. The
    // rectangle holds edges, hence the subtractions for width and height.
    window_ = CreateWindowExA(0, "STATIC", "Wide page", WS_CHILD, rect->left, rect->top,
                              rect->right - rect->left, rect->bottom - rect->top, parent, nullptr,
                              nullptr, nullptr);
    return window_ ? S_OK : E_FAIL;
  }
  STDMETHODIMP Deactivate() override {
    if (window_) DestroyWindow(window_);
    // Clearing the handle makes a repeated call, such as the destructor's, do nothing, and stops
    // Show from using a destroyed window.
    window_ = nullptr;
    return S_OK;
  }
  STDMETHODIMP GetPageInfo(PROPPAGEINFO* info) override {
    if (!info) return E_POINTER;
    std::memset(info, 0, sizeof(*info));
    info->cb = sizeof(*info);
    const wchar_t title[] = L"Wide";
    // Five characters with the terminating zero, 10 bytes in all. The title comes from
    // CoTaskMemAlloc because the caller frees it with CoTaskMemFree.
    const size_t bytes = (wcslen(title) + 1) * sizeof(wchar_t);
    info->pszTitle = static_cast<LPOLESTR>(CoTaskMemAlloc(bytes));
    if (info->pszTitle) std::memcpy(info->pszTitle, title, bytes);
    info->size = {kWidePageWidth, kWidePageHeight};
    return S_OK;
  }
  STDMETHODIMP SetObjects(ULONG, IUnknown**) override { return S_OK; }
  STDMETHODIMP Show(UINT cmd) override {
    if (window_) ShowWindow(window_, cmd);
    return S_OK;
  }
  STDMETHODIMP Move(LPCRECT) override { return S_OK; }
  // S_FALSE means no unsaved changes, so the host has no reason to call Apply.
  STDMETHODIMP IsPageDirty() override { return S_FALSE; }
  STDMETHODIMP Apply() override { return S_OK; }
  STDMETHODIMP Help(LPCOLESTR) override { return E_NOTIMPL; }
  STDMETHODIMP TranslateAccelerator(MSG*) override { return S_FALSE; }

protected:
  void* GetInterface(REFIID iid) override {
    if (iid == IID_IPropertyPage) return Iface<IPropertyPage>(this);
    return nullptr;
  }

private:
  IPropertyPageSite* site_ = nullptr;
  HWND window_ = nullptr;
};

TComObject* CreatePage() { return new (std::nothrow) TWidePage(); }

// The page is marked false to stay out of the filter mapper, but it still gets its CLSID key,
// through which a host can create it by class ID.
const TTestClass kClasses[] = {
    {&CLSID_QfTestWidePage, "QF Test Wide Page", &CreateComObject<TWidePageFilter>, true},
    {&CLSID_QfTestWidePagePage, "QF Test Wide Page Page", &CreatePage, false},
};

}  // namespace

// The count must match the entries in kClasses, since the server loops run up to it.
const TTestServer gTestServer = {kClasses, 2};

}  // namespace qf::testplugins
