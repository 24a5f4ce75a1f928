// "QF Test Gain": in-place gain with a property page, IPersistStream and built-in presets.
#include <cmath>
#include <cstdio>
#include <cwchar>

#include "testplugins/dshow/TestFilter.h"
#include "testplugins/dshow/TestPluginIds.h"
#include "testplugins/dshow/TestServer.h"

namespace qf::testplugins {
namespace {

// Stream layout: the tag "QFGN", then the gain as a little-endian double.
constexpr char kStateTag[4] = {'Q', 'F', 'G', 'N'};
// Four tag bytes plus eight for the double.
constexpr ULONG kStateBytes = 12;

// The gain is the only state: presets, the property page and a loaded stream all end up in gain_,
// which Process applies to the next buffer.
class TGainFilter : public TTestFilter,
                    public IPersistStream,
                    public IStaticFilterPreset,
                    public IQfTestGain {
public:
  TGainFilter() : TTestFilter(CLSID_QfTestGain, true) {}

  QF_COM_IUNKNOWN

  void Process(BYTE* data, long bytes, const WAVEFORMATEX& wf) override {
    // Read once per buffer, so a SetGain that arrives during the loop takes effect from the next
    // buffer and one block never mixes two gains.
    const double g = gain_;
    if (wf.wFormatTag == WAVE_FORMAT_IEEE_FLOAT) {
      auto* f = reinterpret_cast<float*>(data);
      // Float samples are not limited, so values beyond 1.0 pass on downstream.
      for (long i = 0, n = bytes / 4; i < n; ++i) f[i] = static_cast<float>(f[i] * g);
    } else {
      auto* s = reinterpret_cast<short*>(data);
      for (long i = 0, n = bytes / 2; i < n; ++i) {
        // Rounded and then limited before the cast, since a plain cast of a value beyond the short
        // range would not saturate. With gain 2, a sample of 20000 becomes 40000 and is stored as
        // 32767.
        double v = std::nearbyint(s[i] * g);
        s[i] = static_cast<short>(v > 32767 ? 32767 : v < -32768 ? -32768 : v);
      }
    }
  }
  int PageCount() override { return 1; }
  CLSID Page(int) override { return CLSID_QfTestGainPage; }

  // IPersist / IPersistStream
  STDMETHODIMP GetClassID(CLSID* clsid) override { return TBaseFilter::GetClassID(clsid); }
  STDMETHODIMP IsDirty() override { return dirty_ ? S_OK : S_FALSE; }
  // Size, tag and a finite value are all checked before gain_ is touched, so a failed load leaves
  // the current gain and the dirty flag as they were.
  STDMETHODIMP Load(IStream* stream) override {
    if (!stream) return E_POINTER;
    BYTE buf[kStateBytes];
    ULONG got = 0;
    HRESULT hr = stream->Read(buf, kStateBytes, &got);
    if (FAILED(hr)) return hr;
    // Read can succeed with fewer bytes than asked for, so the count is checked as well as the
    // result.
    if (got != kStateBytes || memcmp(buf, kStateTag, 4) != 0) return E_FAIL;
    double g;
    // Copied bytewise because the double starts at offset 4 of a byte buffer, where its alignment
    // is not guaranteed.
    memcpy(&g, buf + 4, 8);
    if (!std::isfinite(g)) return E_FAIL;
    gain_ = g;
    dirty_ = false;
    return S_OK;
  }
  // The dirty flag is cleared only after all 12 bytes are written and only if the caller asks, so
  // a failed save still reports unsaved changes.
  STDMETHODIMP Save(IStream* stream, BOOL clearDirty) override {
    if (!stream) return E_POINTER;
    BYTE buf[kStateBytes];
    memcpy(buf, kStateTag, 4);
    double g = gain_;
    memcpy(buf + 4, &g, 8);
    ULONG written = 0;
    HRESULT hr = stream->Write(buf, kStateBytes, &written);
    if (FAILED(hr)) return hr;
    if (written != kStateBytes) return STG_E_MEDIUMFULL;
    if (clearDirty) dirty_ = false;
    return S_OK;
  }
  STDMETHODIMP GetSizeMax(ULARGE_INTEGER* size) override {
    if (!size) return E_POINTER;
    size->QuadPart = kStateBytes;
    return S_OK;
  }

  // IStaticFilterPreset
  STDMETHODIMP GetPresetCount(LONG* count) override {
    if (!count) return E_POINTER;
    *count = kGainPresetCount;
    return S_OK;
  }
  STDMETHODIMP GetPresetName(LONG index, WCHAR* name, LONG length) override {
    if (!name || length <= 0) return E_POINTER;
    if (index < 0 || index >= kGainPresetCount) return E_INVALIDARG;
    // Cuts the name to length - 1 characters and always ends it with a zero.
    lstrcpynW(name, kGainPresetNames[index], length);
    return S_OK;
  }
  STDMETHODIMP SetPreset(LONG index) override {
    if (index < 0 || index >= kGainPresetCount) return E_INVALIDARG;
    // Goes through SetGain, so choosing a preset marks the state dirty just as a typed value does.
    return SetGain(kGainPresetValues[index]);
  }

  // IQfTestGain
  STDMETHODIMP GetGain(double* gain) override {
    if (!gain) return E_POINTER;
    *gain = gain_;
    return S_OK;
  }
  STDMETHODIMP SetGain(double gain) override {
    // Infinity and NaN are refused, the same rule Load applies, so a saved state can be loaded
    // again. Zero and negative gains are allowed.
    if (!std::isfinite(gain)) return E_INVALIDARG;
    gain_ = gain;
    dirty_ = true;
    return S_OK;
  }

protected:
  // The interfaces added here are tried first; other IDs go on to TTestFilter, which may answer
  // for property pages before asking its own base.
  void* GetInterface(REFIID iid) override {
    if (iid == IID_IPersistStream) return Iface<IPersistStream>(this);
    if (iid == IID_IStaticFilterPreset) return Iface<IStaticFilterPreset>(this);
    if (iid == IID_IQfTestGain) return Iface<IQfTestGain>(this);
    return TTestFilter::GetInterface(iid);
  }

private:
  volatile double gain_ = 1.0;
  bool dirty_ = false;
};

// The page: a label and an edit box with the gain; Apply hands the value to the filter.
class TGainPage : public TComObject, public IPropertyPage {
public:
  ~TGainPage() override {
    // The window goes first, which clears edit_, so the ShowGain call inside SetObjects finds
    // nothing to write to. SetObjects(0, nullptr) then gives back the reference to the filter.
    Deactivate();
    SetObjects(0, nullptr);
    if (site_) site_->Release();
  }

  QF_COM_IUNKNOWN
  IUnknown* Identity() override { return static_cast<IPropertyPage*>(this); }

  STDMETHODIMP SetPageSite(IPropertyPageSite* site) override {
    // AddRef comes before Release so that setting the same site again cannot drop its count to
    // zero in between. A null site just detaches the page.
    if (site) site->AddRef();
    if (site_) site_->Release();
    site_ = site;
    return S_OK;
  }
  // Builds the page's window hidden; Show makes it visible. A second call without Deactivate in
  // between is refused, and a null rectangle falls back to the page's default size at the parent's
  // origin.
  STDMETHODIMP Activate(HWND parent, LPCRECT rect, BOOL) override {
    if (window_) return E_UNEXPECTED;
    RegisterPageClass();
    // The last argument carries this page to PageProc, which stores it with the window during
    // WM_NCCREATE.
    window_ = CreateWindowExA(WS_EX_CONTROLPARENT, "QfTestGainPage", "", WS_CHILD,
                              rect ? rect->left : 0, rect ? rect->top : 0,
                              rect ? rect->right - rect->left : kWidth,
                              rect ? rect->bottom - rect->top : kHeight, parent, nullptr,
                              ModuleHandle(), this);
    if (!window_) return E_FAIL;
    CreateWindowExA(0, "STATIC", "Gain:", WS_CHILD | WS_VISIBLE, 8, 10, 40, 20, window_, nullptr,
                    ModuleHandle(), nullptr);
    edit_ = CreateWindowExA(WS_EX_CLIENTEDGE, "EDIT", "", WS_CHILD | WS_VISIBLE | WS_TABSTOP,
                            52, 8, 100, 22, window_, reinterpret_cast<HMENU>(kEditId),
                            ModuleHandle(), nullptr);
    // Fills the box when SetObjects came before Activate; in the other order, SetObjects does it.
    ShowGain();
    return S_OK;
  }
  STDMETHODIMP Deactivate() override {
    // Destroying the page window also destroys the label and edit box inside it, so both handles
    // are dropped together.
    if (window_) DestroyWindow(window_);
    window_ = edit_ = nullptr;
    return S_OK;
  }
  STDMETHODIMP GetPageInfo(PROPPAGEINFO* info) override {
    if (!info) return E_POINTER;
    memset(info, 0, sizeof(*info));
    info->cb = sizeof(*info);
    static const wchar_t kTitle[] = L"Gain";
    // The caller frees the title with CoTaskMemFree, so it needs its own COM allocation. The size
    // includes the final zero: 5 characters of 2 bytes, 10 in all.
    info->pszTitle = static_cast<LPOLESTR>(CoTaskMemAlloc(sizeof kTitle));
    if (info->pszTitle) memcpy(info->pszTitle, kTitle, sizeof kTitle);
    info->size.cx = kWidth;
    info->size.cy = kHeight;
    return S_OK;
  }
  // Releases the previous filter and takes the gain interface of the first object only.
  // QueryInterface returns it with a reference, which the page holds until the next SetObjects or
  // its destruction.
  STDMETHODIMP SetObjects(ULONG count, IUnknown** objects) override {
    if (gain_) gain_->Release();
    gain_ = nullptr;
    if (count > 0 && objects && objects[0])
      objects[0]->QueryInterface(IID_IQfTestGain, reinterpret_cast<void**>(&gain_));
    dirty_ = false;
    ShowGain();
    return S_OK;
  }
  STDMETHODIMP Show(UINT cmd) override {
    if (!window_) return E_UNEXPECTED;
    ShowWindow(window_, cmd);
    return S_OK;
  }
  STDMETHODIMP Move(LPCRECT rect) override {
    if (!window_ || !rect) return E_UNEXPECTED;
    MoveWindow(window_, rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top,
               TRUE);
    return S_OK;
  }
  STDMETHODIMP IsPageDirty() override { return dirty_ ? S_OK : S_FALSE; }
  // A clean page has nothing to send and succeeds. Text that does not start with a number gives
  // E_FAIL, and a value such as "inf" is parsed but refused by SetGain; in both cases the page
  // stays dirty.
  STDMETHODIMP Apply() override {
    if (!dirty_) return S_OK;
    if (!gain_ || !edit_) return E_UNEXPECTED;
    char text[64] = {};
    GetWindowTextA(edit_, text, sizeof text);
    char* end = nullptr;
    double g = strtod(text, &end);
    if (end == text) return E_FAIL;
    HRESULT hr = gain_->SetGain(g);
    if (SUCCEEDED(hr)) dirty_ = false;
    return hr;
  }
  STDMETHODIMP Help(LPCOLESTR) override { return E_NOTIMPL; }
  STDMETHODIMP TranslateAccelerator(MSG*) override { return S_FALSE; }

protected:
  void* GetInterface(REFIID iid) override {
    if (iid == IID_IPropertyPage) return Iface<IPropertyPage>(this);
    return nullptr;
  }

private:
  static constexpr int kWidth = 240, kHeight = 60, kEditId = 100;

  // Finds the module that holds this function from the function's own address, because
  // GetModuleHandle with a null name would return the host program instead. The reference count is
  // left unchanged, so no FreeLibrary is owed.
  static HINSTANCE ModuleHandle() {
    HMODULE m = nullptr;
    GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                           GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCSTR>(&ModuleHandle), &m);
    return m;
  }

  static void RegisterPageClass() {
    WNDCLASSA wc = {};
    // A class can be registered only once per module, so later pages reuse the one the first page
    // registered.
    if (GetClassInfoA(ModuleHandle(), "QfTestGainPage", &wc)) return;
    wc.lpfnWndProc = &PageProc;
    wc.hInstance = ModuleHandle();
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    wc.lpszClassName = "QfTestGainPage";
    RegisterClassA(&wc);
  }

  static LRESULT CALLBACK PageProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_NCCREATE) {
      auto* cs = reinterpret_cast<CREATESTRUCTA*>(lp);
      SetWindowLongPtrA(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
    } else if (msg == WM_COMMAND && LOWORD(wp) == kEditId && HIWORD(wp) == EN_CHANGE) {
      auto* page = reinterpret_cast<TGainPage*>(GetWindowLongPtrA(hwnd, GWLP_USERDATA));
      // Only edits by the user make the page dirty and notify the site; updating_ is set while
      // ShowGain writes the text itself.
      if (page && !page->updating_) {
        page->dirty_ = true;
        if (page->site_) page->site_->OnStatusChange(PROPPAGESTATUS_DIRTY);
      }
    }
    return DefWindowProcA(hwnd, msg, wp, lp);
  }

  void ShowGain() {
    if (!edit_ || !gain_) return;
    double g = 0;
    gain_->GetGain(&g);
    char text[64];
    // Shows six significant digits, so 0.123456789 appears as 0.123457. The filter keeps its full
    // value, since Apply sends nothing until the text is edited.
    snprintf(text, sizeof text, "%g", g);
    // SetWindowTextA sends EN_CHANGE before it returns, so the flag must surround the call.
    updating_ = true;
    SetWindowTextA(edit_, text);
    updating_ = false;
  }

  IPropertyPageSite* site_ = nullptr;
  IQfTestGain* gain_ = nullptr;
  HWND window_ = nullptr;
  HWND edit_ = nullptr;
  bool dirty_ = false;
  bool updating_ = false;
};

// The filter names its page by class ID, so the page needs an entry here to be created from that
// ID.
const TTestClass kClasses[] = {
    {&CLSID_QfTestGain, "QF Test Gain", &CreateComObject<TGainFilter>, true},
    {&CLSID_QfTestGainPage, "QF Test Gain Page", &CreateComObject<TGainPage>, false},
};

}  // namespace

// The count must match the number of entries in kClasses.
const TTestServer gTestServer = {kClasses, 2};

}  // namespace qf::testplugins
