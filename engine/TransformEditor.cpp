// The editor operations of TTransGraph: property pages on tab sheets for a DirectX slot, the
// plug-in's own editor or the generic panel on one tab sheet for a VST slot.
#include <algorithm>

#include "base/Fpu.h"
#include "base/Guard.h"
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
// Pixels for the note that replaces a stopped plug-in's editor; the label inside gets 96 - 16 = 80
// of them.
constexpr int32_t kStoppedNoteHeight = 96;
constexpr int kStrStoppedMark = 15180;
constexpr int kStrStoppedNote = 15183;

}  // namespace

// Must run before ShowEditor, which uses the page control and the size left here. The size stays 0
// x 0 when there is no plug-in or no page control.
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
  if (PluginStopped()) {
    EditorWidth = kGenericPanelWidth;
    EditorHeight = kStoppedNoteHeight;
    return;
  }
  // dx_ needs no null check: OpenDirectX sets hasPlugin_ only once dx_ is filled, and
  // PrepareEditor has tested hasPlugin_.
  const SIZE size = dx_->PreparePages();
  EditorWidth = size.cx;
  EditorHeight = size.cy;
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
    // Each side is judged alone: a reported 1200 x 300 gives 640 x 300. ShowVstEditor measures
    // again once the editor is open.
    if (EditorWidth < 50 || EditorWidth > 1024) EditorWidth = 640;
    if (EditorHeight < 50 || EditorHeight > 800) EditorHeight = 480;
    return;
  }
  EditorWidth = kGenericPanelWidth;
  EditorHeight = GenericPanelHeight(vst->numParams());
  // Keeps 211 pixels of the screen's height free: on a screen 768 high, a panel of 700 is cut to
  // 557.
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
  if (PluginStopped()) {
    ShowStoppedNote();
    return;
  }
  dx_->ShowPages(displayName_, PageControl);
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
  // When the sheet is already there, only the size check below runs.
  if (PageControl && !EditorSheet) {
    EditorSheet = new TTabSheet(PageControl);
    EditorSheet->SetTabStop(false);
    EditorSheet->SetCaption(displayName_);
    editorContainer_ = new TVstEditorContainer(EditorSheet);
    // Set before ShowEdit, because HideVstEditor calls CloseEdit only when the plug-in has a
    // container.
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
    // The rectangle may differ once the editor is open. Here a side out of range becomes the upper
    // limit: 1200 x 300, prepared as 640 x 300, turns into 1024 x 300, and the page control into
    // 1032 x 332.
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
  // If an editor sheet was open when the plug-in stopped, it stays and no note is added.
  if (!PageControl || EditorSheet) return;
  const std::string stopped = EngineTextLookup(kStrStoppedMark, "(stopped)");
  EditorSheet = new TTabSheet(PageControl);
  EditorSheet->SetTabStop(false);
  EditorSheet->SetCaption(displayName_ + " " + stopped);
  stoppedLabel_ = new TLabel(EditorSheet);
  stoppedLabel_->SetAutoSize(false);
  // An 8 pixel margin on each side, within the size PrepareEditor left.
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
  // The plug-in's editor is closed while its container still exists, and an exception from
  // CloseEdit must not stop the rest of the teardown.
  if (vst && vst->EditorContainer()) {
    Sleep(kEditorSettleMs);
    try {
      vst->CloseEdit();
    } catch (...) {
    }
    Sleep(kEditorSettleMs);
    vst->SetEditorContainer(nullptr);
  }
  // The container and the label were created on the sheet, so they go before it.
  delete editorContainer_;
  editorContainer_ = nullptr;
  delete stoppedLabel_;
  stoppedLabel_ = nullptr;
  delete EditorSheet;
  EditorSheet = nullptr;
  // EditorIdleAllowed stays off, as no editor is left to idle.
  IdleAllowed = hasPlugin_;
}

void TTransGraph::HideDirectXEditor() {
  // Takes the settings while the pages are still open. When FreeDirectX calls, dx_ is already
  // gone, hence the null check below.
  CaptureState();
  if (dx_) dx_->HidePages();
  delete stoppedLabel_;
  stoppedLabel_ = nullptr;
  delete EditorSheet;
  EditorSheet = nullptr;
  // A second HideEditor now returns at once, and PrepareEditor must supply the page control again
  // before the next ShowEditor.
  PageControl = nullptr;
}

}  // namespace qf
