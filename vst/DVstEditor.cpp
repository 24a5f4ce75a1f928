#include "vst/DVstEditor.h"

#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

#include "base/Guard.h"
#include "base/TextUtils.h"
#include "forms/Label.h"
#include "forms/PageControl.h"
#include "forms/ScrollBox.h"
#include "forms/TrackBar.h"
#include "vst/DVstHost.h"
#include "vst/Vst3Entry.h"

namespace qf {

namespace {

constexpr int kBarMax = 200;

std::string Numbered(const char* prefix, int n) { return prefix + std::to_string(n); }

// Parameter value to the position of a bar of 0..top: nearest, halves to even, kept to the
// range (NaN gives 0).
int BarPosition(float value, int top) {
  const double scaled = std::nearbyint(static_cast<double>(value) * top);
  if (!(scaled > 0)) return 0;
  return scaled > top ? top : static_cast<int>(scaled);
}

TFont PanelFont(bool bold) {
  TFont f;
  f.SetName("MS Sans Serif");
  f.SetSize(8);
  f.SetStyle(bold ? unsigned(fsBold) : 0u);
  return f;
}

// Gives the window and all below it the default window procedure, so no message reaches the
// code of a plug-in that faulted.
BOOL CALLBACK Quarantine(HWND window, LPARAM) {
  // Windows that belong to our own controls keep their procedure, since it is not the plug-in's
  // code.
  if (!TControl::FromHandle(window)) {
    SetWindowLongPtrA(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&DefWindowProcA));
    ShowWindow(window, SW_HIDE);
  }
  // TRUE keeps EnumChildWindows going to the next window.
  return TRUE;
}

}  // namespace

int GenericPanelHeight(int numParams) {
  if (numParams < 0) numParams = 0;
  // Two parameters share a row and an odd last one gets its own: 5 parameters take 2 rows, the 16
  // extra pixels and 1 more row.
  return (numParams / 2) * kGenericPanelRowHeight + 16 + (numParams % 2 ? kGenericPanelRowHeight : 0);
}

// ---- TVstEditorContainer

TVstEditorContainer::TVstEditorContainer(TWinControl* control, bool ownsControl)
    : control_(control), ownsControl_(ownsControl) {}

TVstEditorContainer::~TVstEditorContainer() {
  // Without ownership the control must stay alive as long as this container is used, as only the
  // pointer is held.
  if (ownsControl_) delete control_;
}

int TVstEditorContainer::ClientWidth() const { return control_ ? control_->ClientRect().Width() : 0; }
int TVstEditorContainer::ClientHeight() const { return control_ ? control_->ClientRect().Height() : 0; }

unsigned EditorResizedMessage() {
  static const UINT message = RegisterWindowMessageA("QuillfoldEditorResized");
  return message;
}

void TVstEditorContainer::SetClientSize(int width, int height) {
  if (!control_ || width < 0 || height < 0) return;
  if (auto* sheet = dynamic_cast<TTabSheet*>(control_)) {
    TPageControl* pages = sheet->PageControl();
    TRect c = sheet->ClientRect();
    pages->SetBounds(pages->Left(), pages->Top(), pages->Width() + width - c.Width(),
                     pages->Height() + height - c.Height());
  } else {
    TRect c = control_->ClientRect();
    control_->SetBounds(control_->Left(), control_->Top(), control_->Width() + width - c.Width(),
                        control_->Height() + height - c.Height());
  }
  // Posted: the plug-in asked from inside its own code, where the window must not change.
  if (HWND root = GetAncestor(static_cast<HWND>(control_->Handle()), GA_ROOT))
    PostMessageA(root, EditorResizedMessage(), 0, 0);
}

void* TVstEditorContainer::WindowHandle() const { return control_ ? control_->Handle() : nullptr; }

// ---- TVstPlugIn: editor and generic panel

namespace {
TWinControl* ContainerControl(IVstEditorContainer* container) {
  // A null container, or one of another class, gives null, and the panel methods then do nothing.
  auto* c = dynamic_cast<TVstEditorContainer*>(container);
  return c ? c->Control() : nullptr;
}
}  // namespace

void TVstPlugIn::ShowEdit(IVstEditorContainer* container) {
  if (!container) return;
  if (!container_) container_ = container;
  if (HasOwnEditor()) {
    if (editVisible_) throw EVstError("Editor is already open!");
    EditOpen(container->WindowHandle());
    EditIdle();
    EditGetRect();
  } else if (TWinControl* owner = ContainerControl(container)) {
    const int params = std::max(0, numParams_);
    std::string modulePath;
    vst3::TTuid cid{};
    const bool vst3 = ParseVst3EntryValue(loadedPath_, modulePath, cid);
    auto* box = new TScrollBox(owner);
    box->Name = "SBox";
    box->SetBorder(false);
    box->SetColor(clBtnFace);
    box->SetTabStop(false);
    box->SetBounds(0, 0, kGenericPanelWidth, GenericPanelHeight(params));
    box->SetAlign(TAlign::Client);
    for (int n = 0; n < params; ++n) {
      const int column = n % 2, rowTop = (n / 2) * kGenericPanelRowHeight;
      const int labelLeft = column ? 214 : 10;
      auto* value = new TLabel(box);
      value->Name = Numbered("LbL", n);
      value->Tag = n;
      value->SetAutoSize(false);
      value->SetColor(clWhite);
      value->SetFont(PanelFont(false));
      value->SetBounds(labelLeft, rowTop + 34, 188, 13);
      value->SetCaption("");
      auto* bar = new TTrackBar(box);
      bar->Name = Numbered("ParamBar", n);
      bar->Tag = n;
      bar->SetBounds(column ? 208 : 4, rowTop + 17, 200, 17);
      bar->SetPosition(0);
      // A VST 3 parameter of N steps gets a bar of N + 1 places, each written as k / N. Only
      // a VST 3 slot is asked: a VST 2 plug-in's panel is the 0..200 bar whatever the
      // plug-in would answer, as hosts have always shown it.
      const int steps = vst3 ? ParamSteps(n) : 0;
      bar->SetParams(0, 0, steps > 0 ? steps : kBarMax);
      bar->SetFrequency(10);
      bar->SetTickStyle(TTickStyle::None);
      bar->SetLineSize(1);
      bar->SetPageSize(10);
      bar->SetThumbLength(14);
      bar->SetTabStop(true);
      // The bar shows the value before it gets its handler: showing a value never writes it.
      float v = 0;
      if (!GuardedCall([&] { v = GetParameter(n); })) NoteFault();
      bar->SetPosition(BarPosition(v, bar->Max()));
      bar->OnChange = [this, bar] { ParamBarChange(*bar); };
      ShowParamValue(n);
      auto* name = new TLabel(box);
      name->Name = Numbered("LbP", n);
      name->Tag = n;
      name->SetAutoSize(false);
      name->SetFont(PanelFont(true));
      name->SetBounds(labelLeft, rowTop + 4, 188, 13);
      name->SetCaption("Parameter " + std::to_string(n) + ": " + GetParamName(n));
    }
  }
  if (OnShowEdit) OnShowEdit(*this);
}

void TVstPlugIn::ParamBarChange(TTrackBar& bar) {
  const int n = static_cast<int>(bar.Tag);
  const float top = static_cast<float>(std::max(bar.Max(), 1));
  const float value = static_cast<float>(bar.Position()) / top;
  if (!GuardedCall([&] { SetParameter(n, value); })) NoteFault();
  ShowParamValue(n);
  if (OnHandEdit) OnHandEdit(*this, false);
}

void TVstPlugIn::UpdateParamBar(TTrackBar& bar) {
  const int n = static_cast<int>(bar.Tag);
  float v = 0;
  if (!GuardedCall([&] { v = GetParameter(n); })) NoteFault();
  // Following the plug-in is no move of the user's: the bar's handler would write the
  // rounded position back over the value it shows.
  TNotifyEvent handler = std::move(bar.OnChange);
  bar.OnChange = nullptr;
  bar.SetPosition(BarPosition(v, bar.Max()));
  bar.OnChange = std::move(handler);
  ShowParamValue(n);
}

int TVstPlugIn::ParamSteps(int n) {
  vst::VstParameterProperties props{};
  if (VstDispatch(vst::effGetParameterProperties, n, 0, &props) == 0) return 0;
  const vst::VstInt32 wanted =
      vst::kVstParameterUsesIntegerMinMax | vst::kVstParameterUsesIntStep;
  if ((props.flags & wanted) != wanted || props.stepInteger <= 0) return 0;
  const int64_t steps = (int64_t(props.maxInteger) - props.minInteger) / props.stepInteger;
  // A float parameter tells 2^24 steps apart; a bar with more would not move it.
  return steps > 0 ? static_cast<int>(std::min<int64_t>(steps, int64_t(1) << 24)) : 0;
}

void TVstPlugIn::ShowParamValue(int n) {
  TWinControl* owner = ContainerControl(container_);
  if (!owner) return;
  if (auto* label = dynamic_cast<TLabel*>(owner->FindChild(Numbered("LbL", n))))
    label->SetCaption(" Value: " + GetParamDisplay(n) + "    <" + Trim(GetParamLabel(n)) + ">");
}

void TVstPlugIn::RefreshGenericPanel() {
  TWinControl* owner = ContainerControl(container_);
  if (!owner) return;
  for (int n = 0; n < numParams_; ++n)
    if (auto* bar = dynamic_cast<TTrackBar*>(owner->FindChild(Numbered("ParamBar", n))))
      UpdateParamBar(*bar);
}

void TVstPlugIn::FreeGenericPanel() {
  TWinControl* owner = ContainerControl(container_);
  if (!owner) return;
  for (int n = 0; n < numParams_; ++n)
    for (const char* prefix : {"LbL", "ParamBar", "LbP"}) delete owner->FindChild(Numbered(prefix, n));
  if (auto* box = dynamic_cast<TWinControl*>(owner->FindChild("SBox"))) {
    // Whatever else the panel still holds goes with it.
    std::vector<TControl*> rest = box->Controls();
    // rest is a copy, so the loop is not disturbed when a deletion changes the box's own list.
    for (TControl* c : rest) delete c;
    delete box;
  }
}

void TVstPlugIn::DropFaultedEditor(bool askToClose) {
  // The windows are cut off before the close call below, provided the parent still exists.
  // EnumChildWindows reaches nested children too, but not the parent itself.
  if (editorParent_ && IsWindow(static_cast<HWND>(editorParent_)))
    EnumChildWindows(static_cast<HWND>(editorParent_), Quarantine, 0);
  // Its windows no longer run its code, so closing cannot fault in them.
  if (askToClose) VstDispatch(vst::effEditClose);
  // The state is reset whether or not the close was sent, so that a later ShowEdit does not meet
  // the "already open" error.
  editVisible_ = false;
  editOpenSent_ = false;
  editorParent_ = nullptr;
}

}  // namespace qf
