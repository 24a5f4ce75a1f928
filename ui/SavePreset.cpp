/*
 * Asks for a name in a small modal dialog and hands it back to the caller. AskPresetName builds
 * the dialog, replaces its default caption and reads PresetName after OK. The name passes from the
 * edit box to PresetName in the OK handler, before the modal result is set.
 */
#include "ui/SavePreset.h"

#include "appui/ColorFade.h"
#include "appui/Language.h"

namespace qf {

TSavePresetDlg::TSavePresetDlg(TForm* owner)
    : TForm(owner),
      BkGndPaintBox(this),
      NewPresetNameLabel(this),
      NewPresetNameEdit(this),
      OKBtn(this),
      CancelBtn(this) {
  SetBorderStyle(TBorderStyle::Dialog);
  SetBorderIcons(0);
  SetPosition(TPosition::OwnerCenter);
  SetClientSize(257, 100);

  BkGndPaintBox.Name = "BkGndPaintBox";
  BkGndPaintBox.SetBounds(0, 0, 257, 100);
  BkGndPaintBox.SetEnabled(false);
  BkGndPaintBox.OnPaint = [this] { BkGndPaintBoxPaint(); };

  NewPresetNameLabel.Name = "NewPresetNameLabel";
  NewPresetNameLabel.SetBounds(12, 10, 233, 17);

  NewPresetNameEdit.Name = "NewPresetNameEdit";
  NewPresetNameEdit.SetBounds(12, 30, 233, 23);
  NewPresetNameEdit.SetTabStop(true);

  OKBtn.Name = "OKBtn";
  OKBtn.SetBounds(36, 64, 89, 25);
  OKBtn.SetTabStop(true);
  OKBtn.SetDefault(true);
  // The button gets no ModalResult here, because the text has to be copied before the dialog ends;
  // OKBtnClick sets the result.
  OKBtn.OnClick = [this] { OKBtnClick(); };

  CancelBtn.Name = "CancelBtn";
  CancelBtn.SetBounds(132, 64, 89, 25);
  CancelBtn.SetTabStop(true);
  CancelBtn.Cancel = true;
  CancelBtn.ModalResult = mrCancel;

  OnCreate = [this] { FormCreate(); };
  OnShow = [this] { FormShow(); };
  DoCreate();
}

void TSavePresetDlg::FormCreate() {
  ApplyLanguageFont(*this);
  SetCaption(LoadStrDef(15084, "Save Preset"));
  NewPresetNameLabel.SetCaption(LoadStrDef(15081, "New Preset Name"));
  NewPresetNameEdit.SetText(LoadStrDef(15093, "Untitled Preset"));
  OKBtn.SetCaption(LoadStrDef(15084, "Save Preset"));
  CancelBtn.SetCaption(LoadStrDef(15057, "Cancel"));
}

void TSavePresetDlg::FormShow() {
  // Typing replaces the suggested name.
  SetActiveControl(&NewPresetNameEdit);
  NewPresetNameEdit.SelectAll();
}

void TSavePresetDlg::BkGndPaintBoxPaint() { PaintDarkeningBackground(&BkGndPaintBox); }

void TSavePresetDlg::OKBtnClick() {
  // The text is taken as typed, without trimming or a test for emptiness, so a caller can receive
  // an empty name.
  PresetName = NewPresetNameEdit.Text();
  SetModalResult(mrOk);
}

bool AskPresetName(TForm* owner, const std::string& caption, std::string& name) {
  TSavePresetDlg dlg(owner);
  dlg.SetCaption(caption);
  // On Cancel name keeps the value the caller passed in.
  if (dlg.ShowModal() != mrOk) return false;
  name = dlg.PresetName;
  return true;
}

}  // namespace qf
