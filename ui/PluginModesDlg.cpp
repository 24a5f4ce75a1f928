/*
 * Lets the user choose which plug-ins run in the process and which in a helper, and stores the
 * choices that changed. EditPluginModes takes a snapshot of the modes with CatalogueModes, gives
 * the form a copy of it and, after OK, compares that copy with the snapshot index by index. The
 * form edits just its own entries_, so Cancel has nothing to undo. Row i of the list box stands
 * for entries_[i]; the click and change handlers and the final comparison all rest on that order
 * staying as CatalogueModes made it.
 */
#include "ui/PluginModesDlg.h"

#include <windows.h>

#include <algorithm>

#include "appui/ColorFade.h"
#include "appui/Language.h"
#include "base/HelperSettings.h"
#include "base/PeMachine.h"
#include "base/StringList.h"
#include "forms/Application.h"
#include "ui/PlugDualListDlg.h"
#include "vst/DVstHelperProxy.h"

namespace qf {

namespace {

constexpr int kWidth = 417;
constexpr int kHeight = 335;
// These are item indexes of ModeCombo, so they must follow the order of the AddItem calls in the
// constructor.
constexpr int kModeInProcess = 0;
constexpr int kModeHelper = 1;

std::string InProcessText() { return LoadStrDef(15163, "In-process"); }
std::string HelperText() { return LoadStrDef(15164, "Helper"); }

const char* KindText(TPlugKind kind) {
  switch (kind) {
    case TPlugKind::DirectX: return "DirectX";
    case TPlugKind::DXi: return "DXi";
    case TPlugKind::Vst: return "VST";
    case TPlugKind::Vsti: return "VSTi";
  }
  return "";
}

bool IsDirectX(TPlugKind kind) { return kind == TPlugKind::DirectX || kind == TPlugKind::DXi; }

}  // namespace

// Works in two passes: the first collects the entries with their modes, the second clears where
// for names that occur once, which is not known until the whole catalogue has been read.
std::vector<TPluginModeEntry> CatalogueModes(const TPlugList& list) {
  std::vector<TPluginModeEntry> entries;
  for (TPlugKind kind : {TPlugKind::DirectX, TPlugKind::DXi, TPlugKind::Vst, TPlugKind::Vsti}) {
    const TStringList& lines = list.List(kind);
    for (int i = 0; i < lines.Count(); ++i) {
      TPluginModeEntry e;
      e.kind = kind;
      if (IsDirectX(kind)) {
        SplitAtLastEquals(lines[i], e.name, e.key);  // a friendly name may hold "="
      } else {
        e.name = lines.Names(i);
        e.key = lines.ValueFromIndex(i);
      }
      if (e.name.empty() || e.key.empty()) continue;  // "None=" and broken lines
      bool known = false;
      TPeMachine machine = ProgramMachine();
      if (IsDirectX(kind)) {
        known = DxRegisteredMachine(e.key, machine);
        // When the machine cannot be found, known is false and the entry is not fixed, so the
        // stored choice decides. A fixed entry does not ask for the stored choice at all.
        e.fixed = known && machine != ProgramMachine();
        e.helper = e.fixed || DxHelperChosen(e.key);
      } else {
        // A VST 3 class runs where its module's machine says.
        known = VstEntryMachine(e.key, machine);
        e.fixed = known && machine != ProgramMachine();
        e.helper = e.fixed || VstHelperChosen(e.key);
      }
      // An entry of known machine reads like "64-bit, " followed by its key; one of unknown
      // machine has the key alone.
      e.where = (known ? std::string(machine == TPeMachine::x86_64 ? "64-bit" : "32-bit") + ", "
                       : std::string()) +
                e.key;
      entries.push_back(std::move(e));
    }
  }
  // Only a name listed twice needs them; the others read as the catalogue names them.
  for (TPluginModeEntry& e : entries) {
    // The inner loop also meets the entry itself, so a unique name counts 1 and a shared one 2 or
    // more. The kind is not compared: a DirectX and a VST plug-in of the same name both keep their
    // where.
    int same = 0;
    for (const TPluginModeEntry& other : entries)
      same += CompareText(other.name, e.name) == 0 ? 1 : 0;
    if (same < 2) e.where.clear();
  }
  return entries;
}

std::string ModeItemText(const TPluginModeEntry& e) {
  // fixed is tested before helper because a fixed entry has helper set too. With the default
  // texts, a VST named Echo reads "Echo (VST): In-process".
  std::string mode = e.fixed ? LoadStrDef(15165, "Helper, always (built for the other machine)")
                             : e.helper ? HelperText() : InProcessText();
  return e.name + " (" + KindText(e.kind) + (e.where.empty() ? "" : ", " + e.where) + "): " + mode;
}

TPluginModesDlgForm::TPluginModesDlgForm(TForm* owner)
    : TForm(owner),
      BkGndPaintBox(this),
      ListLabel(this),
      PluginListBox(this),
      ModeLabel(this),
      ModeCombo(this),
      FixedLabel(this),
      OKBtn(this),
      CancelBtn(this) {
  SetCaption(LoadStrDef(15161, "Plug-in Modes"));
  SetBorderStyle(TBorderStyle::Dialog);
  SetBorderIcons(0);
  SetFormStyle(TFormStyle::StayOnTop);
  SetPosition(TPosition::OwnerCenter);
  SetShowHint(true);
  SetClientSize(kWidth, kHeight);

  BkGndPaintBox.Name = "BkGndPaintBox";
  BkGndPaintBox.SetBounds(0, 0, kWidth, kHeight);
  BkGndPaintBox.SetEnabled(false);
  BkGndPaintBox.OnPaint = [this] { BkGndPaintBoxPaint(); };

  ListLabel.Name = "ListLabel";
  ListLabel.SetBounds(8, 8, kWidth - 16, 16);
  ListLabel.SetCaption(LoadStrDef(15162, "Where each plug-in of the catalogue runs:"));
  PluginListBox.Name = "PluginListBox";
  PluginListBox.SetBounds(8, 26, kWidth - 16, 200);
  PluginListBox.SetTabStop(true);
  PluginListBox.OnClick = [this] { PluginListBoxClick(); };

  ModeLabel.Name = "ModeLabel";
  ModeLabel.SetBounds(8, 240, 200, 16);
  ModeLabel.SetCaption(LoadStrDef(15166, "Mode of the selected plug-in:"));
  ModeCombo.Name = "ModeCombo";
  ModeCombo.SetBounds(216, 236, 193, 21);
  ModeCombo.SetTabStop(true);
  ModeCombo.AddItem(InProcessText());
  ModeCombo.AddItem(HelperText());
  ModeCombo.SetHint(LoadStrDef(15167, "In a helper process, a hang or a crash of the plug-in "
                                      "costs only the plug-in, not the program"));
  ModeCombo.OnChange = [this] { ModeComboChange(); };

  FixedLabel.Name = "FixedLabel";
  FixedLabel.SetBounds(8, 266, kWidth - 16, 16);
  FixedLabel.SetCaption(LoadStrDef(
      15168, "A plug-in built for the other machine always runs in a helper."));

  OKBtn.Name = "OKBtn";
  OKBtn.SetBounds(114, 300, 89, 25);
  OKBtn.SetCaption("OK");
  OKBtn.SetTabStop(true);
  OKBtn.SetDefault(true);
  // The buttons have no click handler: their ModalResult closes the dialog and is what
  // EditPluginModes gets from ShowModal.
  OKBtn.ModalResult = mrOk;
  CancelBtn.Name = "CancelBtn";
  CancelBtn.SetBounds(214, 300, 89, 25);
  CancelBtn.SetCaption("Cancel");
  CancelBtn.SetTabStop(true);
  CancelBtn.Cancel = true;
  CancelBtn.ModalResult = mrCancel;

  // Set just before DoCreate, when the controls already have their captions and bounds, so that
  // the handler is in place for the form's creation.
  OnCreate = [this] { ApplyLanguageFont(*this); };
  DoCreate();
}

void TPluginModesDlgForm::BkGndPaintBoxPaint() { PaintDarkeningBackground(&BkGndPaintBox); }

// Takes its own copy, so the caller's list stays as it was for the later comparison.
void TPluginModesDlgForm::SetEntries(std::vector<TPluginModeEntry> entries) {
  entries_ = std::move(entries);
  PluginListBox.ClearItems();
  for (const TPluginModeEntry& e : entries_) PluginListBox.AddItem(ModeItemText(e));
  // No row chosen: the combo shows a mode only for the plug-in the user picks.
  PluginListBox.SetItemIndex(-1);
  // Called directly to leave the combo blank and disabled, whatever it showed for earlier entries.
  PluginListBoxClick();
}

void TPluginModesDlgForm::PluginListBoxClick() {
  const int i = PluginListBox.ItemIndex();
  if (i < 0 || i >= int(entries_.size())) {
    ModeCombo.SetItemIndex(-1);
    ModeCombo.SetEnabled(false);
    return;
  }
  const TPluginModeEntry& e = entries_[size_t(i)];
  ModeCombo.SetItemIndex(e.helper ? kModeHelper : kModeInProcess);
  // A fixed entry still shows Helper in the combo, but greyed.
  ModeCombo.SetEnabled(!e.fixed);
}

void TPluginModesDlgForm::ModeComboChange() {
  const int i = PluginListBox.ItemIndex();
  const int mode = ModeCombo.ItemIndex();
  // A combo without a choice gives -1, which the assignment below would otherwise store as
  // in-process.
  if (i < 0 || i >= int(entries_.size()) || mode < 0) return;
  TPluginModeEntry& e = entries_[size_t(i)];
  if (e.fixed) return;
  e.helper = mode == kModeHelper;
  // Replacing the item's text loses the selection; it is put back.
  PluginListBox.DeleteItem(i);
  PluginListBox.InsertItem(i, ModeItemText(e));
  PluginListBox.SetItemIndex(i);
}

// Cancel counts as success and returns true with changed empty. After OK a failed write does not
// stop the loop, so false can come together with keys in changed: those that were stored.
bool EditPluginModes(TForm* owner, const TPlugList& list, std::vector<std::string>& changed) {
  changed.clear();
  const std::vector<TPluginModeEntry> before = CatalogueModes(list);
  TPluginModesDlgForm dialog(owner);
  dialog.SetEntries(before);
  // Centred on its owner, but whole on the screen: beside a small plug-in window at the
  // screen's edge, half of the list would lie off it.
  if (owner) {
    RECT area;
    GetWindowRect(owner->Handle(), &area);
    const int w = dialog.Width(), h = dialog.Height();
    // For an owner from 0 to 200 and a dialog 420 wide this gives 0 + (200 - 420) / 2 = -110,
    // which the clamp below turns into 0.
    const int left = area.left + (area.right - area.left - w) / 2;
    const int top = area.top + (area.bottom - area.top - h) / 2;
    // The position must no longer be OwnerCenter, or showing the form would centre it again and
    // lose the bounds set here.
    dialog.SetPosition(TPosition::Designed);
    // The inner max keeps the upper limit from falling below 0, as std::clamp needs; a dialog
    // larger than the screen then starts at 0.
    dialog.SetBounds(std::clamp(left, 0, std::max(0, Screen.Width() - w)),
                     std::clamp(top, 0, std::max(0, Screen.Height() - h)), w, h);
  }
  if (dialog.ShowModal() != mrOk) return true;
  bool written = true;
  const std::vector<TPluginModeEntry>& after = dialog.Entries();
  for (size_t i = 0; i < after.size() && i < before.size(); ++i) {
    const TPluginModeEntry& e = after[i];
    // Compared with the snapshot, so a mode switched there and back again is neither written nor
    // reported.
    if (e.fixed || e.helper == before[i].helper) continue;
    const bool ok = IsDirectX(e.kind) ? SetDxHelperChosen(e.key, e.helper)
                                      : SetVstHelperChosen(e.key, e.helper);
    if (ok)
      changed.push_back(e.key);
    else
      written = false;
  }
  return written;
}

}  // namespace qf
