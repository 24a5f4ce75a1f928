#pragma once
// TPropSite: the site of one OLE property page of a DirectX plug-in, shown on a tab sheet of
// the plug-in window's page control. Every call into the page is guarded: a page that
// raises leaves its sheet empty, not the window broken. Windows only.

#ifdef _WIN32

#include <windows.h>
#include <dshow.h>
#include <ocidl.h>

#include <string>

#include "base/ComObject.h"

namespace qf {

class TPropSite : public TComObject, public IPropertyPageSite {
public:
  // Creates the page of pageClassId for the plug-in. The site holds one reference on itself
  // until Free, so the page's releasing its site never frees it early.
  TPropSite(REFCLSID pageClassId, IUnknown* plugin);
  // Deactivates the page, releases page and filter and drops the site's own reference.
  void Free();

  QF_COM_IUNKNOWN
  IUnknown* Identity() override { return static_cast<IPropertyPageSite*>(this); }

  // IPropertyPageSite
  STDMETHODIMP OnStatusChange(DWORD flags) override;
  STDMETHODIMP GetLocaleID(LCID* locale) override;
  STDMETHODIMP GetPageContainer(IUnknown** container) override;
  STDMETHODIMP TranslateAccelerator(MSG* message) override;

  // The page in a window: activated once, then shown. The rectangle is in the parent's
  // client pixels.
  HRESULT ActivatePage(HWND parent, const RECT& rect);
  HRESULT DeactivatePage();
  void ApplyPage();      // edits on the page reach the plug-in
  void RefreshObjects(); // the page shows the plug-in's settings again

  IPropertyPage* Page() const { return page_; }
  bool Active() const { return active_; }
  const CLSID& PageClassId() const { return pageClassId_; }
  const PROPPAGEINFO& PageInfo() const { return pageInfo_; }
  std::string Title() const;  // the page's title, in ANSI
  SIZE PageSize() const { return pageInfo_.size; }

protected:
  void* GetInterface(REFIID iid) override;

private:
  ~TPropSite() override;

  IPropertyPage* page_ = nullptr;
  CLSID pageClassId_;
  IBaseFilter* filter_ = nullptr;
  bool active_ = false;
  PROPPAGEINFO pageInfo_ = {};
  bool freed_ = false;
};

// The pages a filter lists through ISpecifyPropertyPages, asked under the guard; none (a
// null list) when it lists none or fails. The caller frees pElems with CoTaskMemFree.
CAUUID FilterPropertyPages(IUnknown* filter);

}  // namespace qf

#endif  // _WIN32
