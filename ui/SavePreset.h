#pragma once
// The preset-name dialog: a name for a new DirectX preset, or for a VST program to rename.
// Its caller sets the caption and reads PresetName after ShowModal answered mrOk.

#include <string>

#include "forms/Button.h"
#include "forms/Edit.h"
#include "forms/Form.h"
#include "forms/Label.h"
#include "forms/PaintBox.h"

namespace qf {

class TSavePresetDlg : public TForm {
 public:
  explicit TSavePresetDlg(TForm* owner);

  // The edited name, once "Save Preset" closed the dialog.
  std::string PresetName;

  TPaintBox BkGndPaintBox;
  TLabel NewPresetNameLabel;
  TEdit NewPresetNameEdit;
  TButton OKBtn;
  TButton CancelBtn;

 private:
  void FormCreate();
  void FormShow();
  void BkGndPaintBoxPaint();
  void OKBtnClick();
};

// Shows the dialog modally with caption; true and the name on OK.
bool AskPresetName(TForm* owner, const std::string& caption, std::string& name);

}  // namespace qf
