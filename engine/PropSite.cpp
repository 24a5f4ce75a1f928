/*
 * Hosts one property page of a DirectX filter. Construction asks the plug-in for its filter,
 * creates the page object, hands it this site and the filter, and reads its title and size; a
 * failure before the page is obtained leaves page_ null. Activating, applying, refreshing and
 * deactivating then act on page_ and do nothing without one, while active_ records whether the
 * page still has to be deactivated. The owner ends the site with Free, not delete.
 * FilterPropertyPages lists the class IDs a site can be built for.
 */
#include "engine/PropSite.h"

#include <dshow.h>

#include "base/Fpu.h"
#include "base/Guard.h"

namespace qf {

namespace {

void FreeTaskText(LPOLESTR& text) {
  if (text) CoTaskMemFree(text);
  text = nullptr;
}

}  // namespace

TPropSite::TPropSite(REFCLSID pageClassId, IUnknown* plugin) : pageClassId_(pageClassId) {
  // Taken before SetPageSite passes this object out, so a page that adds and releases a reference
  // cannot bring the count to zero.
  ComAddRef();
  ResetFpu();
  if (!plugin) return;
  GuardedCall([&] {
    if (FAILED(plugin->QueryInterface(IID_IBaseFilter, reinterpret_cast<void**>(&filter_))))
      filter_ = nullptr;
  });
  ResetFpu();
  if (!filter_) return;
  IUnknown* object = nullptr;
  GuardedCall([&] {
    if (FAILED(CoCreateInstance(pageClassId_, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                                reinterpret_cast<void**>(&object))))
      object = nullptr;
  });
  ResetFpu();
  if (!object) return;
  if (!GuardedCall([&] {
        if (FAILED(object->QueryInterface(IID_IPropertyPage, reinterpret_cast<void**>(&page_))))
          page_ = nullptr;
        object->Release();
      }))
    page_ = nullptr;
  ResetFpu();
  if (!page_) return;
  IUnknown* objects[1] = {filter_};
  GuardedCall([&] { page_->SetPageSite(this); });
  ResetFpu();
  GuardedCall([&] { page_->SetObjects(1, objects); });
  ResetFpu();
  active_ = false;
  pageInfo_.cb = sizeof(pageInfo_);
  // Filled in a local copy: if GetPageInfo raises, pageInfo_ keeps its null strings and zero size,
  // and the destructor has nothing half-written to free.
  PROPPAGEINFO info = {};
  info.cb = sizeof(info);
  if (GuardedCall([&] {
        if (FAILED(page_->GetPageInfo(&info))) info = PROPPAGEINFO{};
      }))
    pageInfo_ = info;
  ResetFpu();
}

void TPropSite::Free() {
  if (freed_) return;
  freed_ = true;
  // Runs while page_ is still set, since DeactivatePage does nothing without it.
  DeactivatePage();
  if (page_) {
    // The member is cleared before the Release, so a call back into the site meanwhile finds no
    // page.
    IPropertyPage* page = page_;
    page_ = nullptr;
    GuardedCall([&] { page->Release(); });
    ResetFpu();
  }
  if (filter_) {
    IBaseFilter* filter = filter_;
    filter_ = nullptr;
    GuardedCall([&] { filter->Release(); });
    ResetFpu();
  }
  ComRelease();  // the site's own reference; the object goes unless a page still holds it
}

TPropSite::~TPropSite() {
  FreeTaskText(pageInfo_.pszTitle);
  FreeTaskText(pageInfo_.pszDocString);
  FreeTaskText(pageInfo_.pszHelpFile);
}

void* TPropSite::GetInterface(REFIID iid) {
  if (iid == IID_IPropertyPageSite) return Iface<IPropertyPageSite>(this);
  return nullptr;
}

STDMETHODIMP TPropSite::OnStatusChange(DWORD) { return S_OK; }

STDMETHODIMP TPropSite::GetLocaleID(LCID* locale) {
  if (!locale) return E_POINTER;
  *locale = GetThreadLocale();
  return S_OK;
}

STDMETHODIMP TPropSite::GetPageContainer(IUnknown** container) {
  // Cleared so that a page which ignores the result holds null, not a stray pointer.
  if (container) *container = nullptr;
  return E_NOTIMPL;
}

STDMETHODIMP TPropSite::TranslateAccelerator(MSG*) { return S_FALSE; }

HRESULT TPropSite::ActivatePage(HWND parent, const RECT& rect) {
  HRESULT hr = S_OK;
  if (!active_ && page_) {
    ResetFpu();
    if (!GuardedCall([&] { hr = page_->Activate(parent, &rect, FALSE); })) hr = E_FAIL;
    ResetFpu();
    // Set even when Activate fails, so later calls go straight to Show, whose result replaces
    // Activate's.
    active_ = true;
  }
  if (!page_) return hr;
  if (!GuardedCall([&] { hr = page_->Show(SW_SHOW); })) hr = E_FAIL;
  ResetFpu();
  return hr;
}

HRESULT TPropSite::DeactivatePage() {
  if (!active_ || !page_) return S_OK;
  HRESULT hr = S_OK;
  ResetFpu();
  if (!GuardedCall([&] { hr = page_->Deactivate(); })) hr = S_OK;
  ResetFpu();
  active_ = false;
  // Makes the page drop its reference on this site, so the ComRelease in Free can be the last one.
  GuardedCall([&] { page_->SetPageSite(nullptr); });
  ResetFpu();
  return hr;
}

void TPropSite::ApplyPage() {
  if (!active_ || !page_) return;
  ResetFpu();
  GuardedCall([&] { page_->Apply(); });
  ResetFpu();
}

void TPropSite::RefreshObjects() {
  if (!active_ || !page_) return;
  IUnknown* objects[1] = {filter_};
  ResetFpu();
  GuardedCall([&] { page_->SetObjects(1, objects); });
  ResetFpu();
}

std::string TPropSite::Title() const {
  if (!pageInfo_.pszTitle) return std::string();
  int n = WideCharToMultiByte(CP_ACP, 0, pageInfo_.pszTitle, -1, nullptr, 0, nullptr, nullptr);
  // The count includes the terminator: a title of "EQ" gives 3, and the resize below cuts the
  // string to 2. A count of 1 is an empty title, 0 a failed conversion.
  if (n <= 1) return std::string();
  std::string s(size_t(n), '\0');
  WideCharToMultiByte(CP_ACP, 0, pageInfo_.pszTitle, -1, s.data(), n, nullptr, nullptr);
  s.resize(size_t(n - 1));
  return s;
}

CAUUID FilterPropertyPages(IUnknown* filter) {
  CAUUID pages = {0, nullptr};
  if (!filter) return pages;
  ISpecifyPropertyPages* specify = nullptr;
  GuardedCall([&] {
    if (FAILED(filter->QueryInterface(IID_ISpecifyPropertyPages,
                                      reinterpret_cast<void**>(&specify))))
      specify = nullptr;
  });
  ResetFpu();
  if (!specify) return pages;
  if (!GuardedCall([&] {
        if (FAILED(specify->GetPages(&pages))) pages = {0, nullptr};
      }))
    pages = {0, nullptr};
  GuardedCall([&] { specify->Release(); });
  ResetFpu();
  // A count without a list becomes 0, so a loop over cElems never reads through null.
  if (!pages.pElems) pages.cElems = 0;
  return pages;
}

}  // namespace qf
