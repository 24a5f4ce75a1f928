// "QF Test Many Pages": a pass-through filter with twelve property pages of several sizes,
// one of which cannot be created.
#include <cstdio>
#include <cstring>
#include <utility>

#include "testplugins/dshow/TestFilter.h"
#include "testplugins/dshow/TestPluginIds.h"
#include "testplugins/dshow/TestServer.h"

namespace qf::testplugins {
namespace {

// Leaves the audio untouched and reports every page ID, including that of page 2, which has no
// entry in kClasses. A host that creates the pages one by one therefore meets a failure between
// pages that work.
class TManyPagesFilter : public TTestFilter {
public:
  TManyPagesFilter() : TTestFilter(CLSID_QfTestManyPages, true) {}
  void Process(BYTE*, long, const WAVEFORMATEX&) override {}
  int PageCount() override { return kManyPagesCount; }
  CLSID Page(int i) override { return ManyPagesPage(i); }
};

// Page 0 is the taller and page 1 the wider of the first two, so an area that fits both must be
// 350 by 200, larger than either. Pages 10 and 11 are far bigger than the rest, and those between
// are small.
SIZE PageSize(int i) {
  if (i == 0) return {300, 200};
  if (i == 1) return {350, 150};
  if (i >= 10) return {900, 900};
  return {120, 40};
}

// A page that shows its number and edits nothing.
template <int Index>
class TNumberPage : public TComObject, public IPropertyPage {
public:
  ~TNumberPage() override {
    // Destroys the window if the host released the page without deactivating it.
    Deactivate();
    if (site_) site_->Release();
  }
  QF_COM_IUNKNOWN
  IUnknown* Identity() override { return static_cast<IPropertyPage*>(this); }

  STDMETHODIMP SetPageSite(IPropertyPageSite* site) override {
    // The new site gains its reference before the old one loses its own, which keeps the count
    // above zero when both are the same object.
    if (site) site->AddRef();
    if (site_) site_->Release();
    site_ = site;
    return S_OK;
  }
  STDMETHODIMP Activate(HWND parent, LPCRECT rect, BOOL) override {
    char text[32];
    std::snprintf(text, sizeof text, "Page %d", Index);
    // The system's STATIC class draws the text, so this page needs neither a window class of its
    // own nor a window procedure. The window starts hidden until Show is called.
    window_ = CreateWindowExA(0, "STATIC", text, WS_CHILD, rect->left, rect->top,
                              rect->right - rect->left, rect->bottom - rect->top, parent, nullptr,
                              nullptr, nullptr);
    return window_ ? S_OK : E_FAIL;
  }
  STDMETHODIMP Deactivate() override {
    if (window_) DestroyWindow(window_);
    // Clearing the handle makes a repeated Deactivate, such as the one in the destructor, do
    // nothing.
    window_ = nullptr;
    return S_OK;
  }
  STDMETHODIMP GetPageInfo(PROPPAGEINFO* info) override {
    if (!info) return E_POINTER;
    std::memset(info, 0, sizeof(*info));
    info->cb = sizeof(*info);
    wchar_t title[16];
    std::swprintf(title, 16, L"Page %d", Index);
    // Counts the final zero too: "Page 10" has 7 characters, so 8 times 2 gives 16 bytes. The
    // caller frees the copy.
    const size_t bytes = (wcslen(title) + 1) * sizeof(wchar_t);
    info->pszTitle = static_cast<LPOLESTR>(CoTaskMemAlloc(bytes));
    if (info->pszTitle) std::memcpy(info->pszTitle, title, bytes);
    info->size = PageSize(Index);
    return S_OK;
  }
  // The page edits nothing, so objects are accepted without keeping a reference, and the page is
  // never dirty.
  STDMETHODIMP SetObjects(ULONG, IUnknown**) override { return S_OK; }
  STDMETHODIMP Show(UINT cmd) override {
    if (window_) ShowWindow(window_, cmd);
    return S_OK;
  }
  STDMETHODIMP Move(LPCRECT) override { return S_OK; }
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

// One function per page number, all with the same signature, so that each can stand in the class
// table. When memory runs out it returns null instead of throwing.
template <int Index>
TComObject* CreatePage() {
  return new (std::nothrow) TNumberPage<Index>();
}

// The table below stores pointers to class IDs, so the IDs need lasting storage. With page 2
// absent, the index runs one behind the page number from page 3 on: kPageIds[2] is page 3 and
// kPageIds[10] is page 11.
const CLSID kPageIds[] = {ManyPagesPage(0), ManyPagesPage(1), ManyPagesPage(3), ManyPagesPage(4),
                          ManyPagesPage(5), ManyPagesPage(6), ManyPagesPage(7), ManyPagesPage(8),
                          ManyPagesPage(9), ManyPagesPage(10), ManyPagesPage(11)};

// Page 2 is left out: its class ID names nothing.
const TTestClass kClasses[] = {
    {&CLSID_QfTestManyPages, "QF Test Many Pages", &CreateComObject<TManyPagesFilter>, true},
    {&kPageIds[0], "QF Test Page 0", &CreatePage<0>, false},
    {&kPageIds[1], "QF Test Page 1", &CreatePage<1>, false},
    {&kPageIds[2], "QF Test Page 3", &CreatePage<3>, false},
    {&kPageIds[3], "QF Test Page 4", &CreatePage<4>, false},
    {&kPageIds[4], "QF Test Page 5", &CreatePage<5>, false},
    {&kPageIds[5], "QF Test Page 6", &CreatePage<6>, false},
    {&kPageIds[6], "QF Test Page 7", &CreatePage<7>, false},
    {&kPageIds[7], "QF Test Page 8", &CreatePage<8>, false},
    {&kPageIds[8], "QF Test Page 9", &CreatePage<9>, false},
    {&kPageIds[9], "QF Test Page 10", &CreatePage<10>, false},
    {&kPageIds[10], "QF Test Page 11", &CreatePage<11>, false},
};

}  // namespace

// One filter plus eleven pages; the count must follow kClasses.
const TTestServer gTestServer = {kClasses, 12};

}  // namespace qf::testplugins
