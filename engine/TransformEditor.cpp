// The editor operations of TTransGraph: property pages on tab sheets for a DirectX slot, the
// plug-in's own editor or the generic panel on one tab sheet for a VST slot.
#include <algorithm>

#include "base/Fpu.h"
#include "base/Guard.h"
#include "engine/DxHelperProxy.h"
#include "engine/PropSite.h"
#include "engine/TransformGraph.h"
#include "engine/TransformGroup.h"
#include "forms/Application.h"
#include "forms/Label.h"
#include "forms/PageControl.h"
#include "vst/DVstEditor.h"
#include "vst/DVstHost.h"

namespace qf {

namespace {

// Keeps the window's idle routine away from a VST editor while it is built or torn down.
constexpr DWORD kEditorSettleMs = 20;
constexpr int32_t kStoppedNoteHeight = 96;
constexpr int kStrStoppedMark = 15180;
constexpr int kStrStoppedNote = 15183;

int PageCountShown(const CAUUID& pages) {
  return std::min<int>(static_cast<int>(pages.cElems), kMaxPropertyPages);
}

void FreePageList(CAUUID& pages) {
  if (pages.cElems > 0 && pages.pElems) CoTaskMemFree(pages.pElems);
  pages = {0, nullptr};
}

}  // namespace

void TTransGraph::PrepareEditor(TPageControl* pageControl) {
  PageControl = pageControl;
  EditorWidth = 0;
  EditorHeight = 0;
  ResetFpu();
  if (!hasPlugin_ || !pageControl) return;
  if (IsVst())
    PrepareVstEditor();
  else
    PrepareDirectXEditor();
}

void TTransGraph::PrepareDirectXEditor() {
  const TGuardOwner owner(&openedName_);
  // Pages of an earlier preparation that was never shown go first.
  FreePropSites();
  FreePageList(PageList);
  if (dxHelper_ && PluginStopped()) {
    EditorWidth = kGenericPanelWidth;
    EditorHeight = kStoppedNoteHeight;
    return;
  }
  if (dxHelper_) {
    // Room for the helper's frame, which is laid over the sheet area.
    const SIZE size = dxHelper_->PagesSize();
    EditorWidth = size.cx;
    EditorHeight = size.cy;
    return;
  }
  ISpecifyPropertyPages* specify = nullptr;
  GuardedCall([&] {
    if (FAILED(plugin_->QueryInterface(IID_ISpecifyPropertyPages,
                                       reinterpret_cast<void**>(&specify))))
      specify = nullptr;
  });
  ResetFpu();
  if (!specify) return;
  CAUUID pages = {0, nullptr};
  if (!GuardedCall([&] {
        if (FAILED(specify->GetPages(&pages))) pages = {0, nullptr};
      }))
    pages = {0, nullptr};
  GuardedCall([&] { specify->Release(); });
  ResetFpu();
  if (!pages.pElems) pages.cElems = 0;
  PageList = pages;
  for (int i = 0; i < PageCountShown(PageList); ++i) {
    auto* site = new TPropSite(PageList.pElems[i], plugin_);
    PropSites[i] = site;
    EditorWidth = std::max<int32_t>(EditorWidth, site->PageSize().cx);
    EditorHeight = std::max<int32_t>(EditorHeight, site->PageSize().cy);
  }
}

void TTransGraph::PrepareVstEditor() {
  TVstPlugIn* vst = vstInstance_;
  if (!vst) return;
  if (PluginStopped()) {
    EditorWidth = kGenericPanelWidth;
    EditorHeight = kStoppedNoteHeight;
    return;
  }
  if (vst->EffectOptions().Contains(TEffOption::eoHasEditor)) {
    TVstPlugIn::TRect r = vst->GetEditRect();
    EditorWidth = r.right - r.left;
    EditorHeight = r.bottom - r.top;
    if (EditorWidth < 50 || EditorWidth > 1024) EditorWidth = 640;
    if (EditorHeight < 50 || EditorHeight > 800) EditorHeight = 480;
    return;
  }
  EditorWidth = kGenericPanelWidth;
  EditorHeight = GenericPanelHeight(vst->numParams());
  if (Screen.Height() < EditorHeight + 211) EditorHeight = Screen.Height() - 211;
}

void TTransGraph::ShowEditor() {
  if (!hasPlugin_) return;
  if (IsVst())
    ShowVstEditor();
  else
    ShowDirectXEditor();
}

void TTransGraph::ShowDirectXEditor() {
  const TGuardOwner owner(&openedName_);
  if (dxHelper_ && PluginStopped()) {
    ShowStoppedNote();
    return;
  }
  if (dxHelper_) {
    // The helper lays a frame of its own over the sheet area: under Wine a child window of
    // another process would not show.
    if (!PageControl || dxHelper_->PagesShown()) return;
    const TRect d = PageControl->DisplayRect();
    POINT corner = {d.Left, d.Top};
    ClientToScreen(PageControl->Handle(), &corner);
    const RECT area = {corner.x, corner.y, corner.x + d.Width(), corner.y + d.Height()};
    dxHelper_->ShowPages(displayName_, GetAncestor(PageControl->Handle(), GA_ROOT), area);
    return;
  }
  const int n = PageCountShown(PageList);
  CaptureState();
  if (PageControl && pageSheets_.empty()) {
    for (int i = 0; i < n; ++i) {
      TPropSite* site = PropSites[i];
      if (!site) continue;
      auto* sheet = new TTabSheet(PageControl);
      sheet->SetTabStop(false);
      sheet->SetCaption(i == 0 ? displayName_ : site->Title());
      pageSheets_.push_back(sheet);
      // The page lies on its sheet, whose client area is the page control's display area.
      TRect d = PageControl->DisplayRect();
      RECT r = {0, 0, d.Width(), d.Height()};
      site->ActivatePage(sheet->Handle(), r);
    }
  }
  ApplyState();
  for (int i = 0; i < n; ++i)
    if (PropSites[i]) PropSites[i]->RefreshObjects();
}

void TTransGraph::ShowVstEditor() {
  TVstPlugIn* vst = vstInstance_;
  if (!vst) return;
  if (PluginStopped()) {
    ShowStoppedNote();
    return;
  }
  IdleAllowed = false;
  EditorIdleAllowed = false;
  Sleep(kEditorSettleMs);
  if (PageControl && !EditorSheet) {
    EditorSheet = new TTabSheet(PageControl);
    EditorSheet->SetTabStop(false);
    EditorSheet->SetCaption(displayName_);
    editorContainer_ = new TVstEditorContainer(EditorSheet);
    vst->SetEditorContainer(editorContainer_);
    try {
      vst->ShowEdit(editorContainer_);
    } catch (const EVstError&) {
      // "Editor is already open!": the editor stays as it is.
    }
  }
  if (vst->EffectOptions().Contains(TEffOption::eoHasEditor)) {
    TVstPlugIn::TRect r = vst->GetEditRect();
    int w = r.right - r.left, h = r.bottom - r.top;
    if (w != EditorWidth || h != EditorHeight) {
      if (w < 50 || w > 1024) w = 1024;
      if (h < 50 || h > 768) h = 768;
      EditorWidth = w;
      EditorHeight = h;
      if (PageControl)
        PageControl->SetBounds(PageControl->Left(), PageControl->Top(), w + 8, h + 32);
    }
  }
  Sleep(kEditorSettleMs);
  IdleAllowed = true;
  EditorIdleAllowed = true;
}

// In place of the editor: what happened and how to get the plug-in back.
void TTransGraph::ShowStoppedNote() {
  IdleAllowed = false;
  EditorIdleAllowed = false;
  if (!PageControl || EditorSheet) return;
  const std::string stopped = EngineTextLookup(kStrStoppedMark, "(stopped)");
  EditorSheet = new TTabSheet(PageControl);
  EditorSheet->SetTabStop(false);
  EditorSheet->SetCaption(displayName_ + " " + stopped);
  stoppedLabel_ = new TLabel(EditorSheet);
  stoppedLabel_->SetAutoSize(false);
  stoppedLabel_->SetBounds(8, 8, EditorWidth - 16, EditorHeight - 16);
  stoppedLabel_->SetCaption(
      EngineTextLookup(kStrStoppedNote,
                       "This plug-in stopped working, so it no longer\nprocesses or shows its "
                       "editor. Choose it again in its\nslot to open it with the settings it had "
                       "last.") +
      "\n(" + StopReason() + ")");
}

void TTransGraph::HideEditor() {
  if (!PageControl) return;
  if (IsVst())
    HideVstEditor();
  else
    HideDirectXEditor();
}

void TTransGraph::HideVstEditor() {
  IdleAllowed = false;
  EditorIdleAllowed = false;
  TVstPlugIn* vst = vstInstance_;
  if (vst && vst->EditorContainer()) {
    Sleep(kEditorSettleMs);
    try {
      vst->CloseEdit();
    } catch (...) {
    }
    Sleep(kEditorSettleMs);
    vst->SetEditorContainer(nullptr);
  }
  delete editorContainer_;
  editorContainer_ = nullptr;
  delete stoppedLabel_;
  stoppedLabel_ = nullptr;
  delete EditorSheet;
  EditorSheet = nullptr;
  IdleAllowed = hasPlugin_;
}

void TTransGraph::HideDirectXEditor() {
  const TGuardOwner owner(&openedName_);
  if (dxHelper_) {
    CaptureState();
    dxHelper_->HidePages();
    delete stoppedLabel_;
    stoppedLabel_ = nullptr;
    delete EditorSheet;
    EditorSheet = nullptr;
    PageControl = nullptr;
    return;
  }
  const int n = PageCountShown(PageList);
  CaptureState();
  for (int index = static_cast<int>(pageSheets_.size()) - 1; index >= 0; --index) {
    TPropSite* site = index < n ? PropSites[index] : nullptr;
    if (site) {
      site->DeactivatePage();
      site->Free();
      PropSites[index] = nullptr;
    }
    delete pageSheets_[size_t(index)];
  }
  pageSheets_.clear();
  // Sites that never got a sheet hold the plug-in too.
  FreePropSites();
  PageControl = nullptr;
  FreePageList(PageList);
  ApplyState();
}

void TTransGraph::FreePropSites() {
  for (TPropSite*& site : PropSites) {
    if (site) site->Free();
    site = nullptr;
  }
}

}  // namespace qf
