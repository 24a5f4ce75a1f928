#pragma once
// The Options dialog "DX/VST Options": a column of catalogue maintenance commands. It only
// answers which one was chosen, as its modal result; the plug-in window carries it out.

#include "forms/Button.h"
#include "forms/Form.h"
#include "forms/Label.h"
#include "forms/PaintBox.h"

namespace qf {

// The modal results of the Options dialog.
enum TOptionsResult : int {
  orDiagnosticTool = 1,
  orCancel = 2,
  orRegister = 3,
  orScan = 4,
  orUnregister = 5,
  orEditExclusions = 6,
  orSaveDefaults = 7,
  orRemoveVst = 8,
  orPluginModes = 9,
  orAddVst3Folder = 10,
};

class TOptionsDlgForm : public TForm {
 public:
  explicit TOptionsDlgForm(TForm* owner);

  TPaintBox BkGndPaintBox;
  TLabel CreditLabel1;
  TLabel CreditLabel2;
  TButton SaveDefaultsButton;
  TButton EditExcludeButton;
  TButton ScanForNewPlugins;
  TButton DXRegisterButton;
  TButton DXUnregisterButton;
  TButton DXVersionButton;
  TButton RemoveVSTPluginsButton;
  TButton PluginModesButton;
  TButton AddVst3FolderButton;
  TButton CancelButton;

 private:
  void BkGndPaintBoxPaint();
};

}  // namespace qf
