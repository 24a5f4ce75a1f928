#include "ui/OptionsDlg.h"

#include "appui/ColorFade.h"
#include "appui/Language.h"

namespace qf {

namespace {

constexpr int kWidth = 241;
constexpr int kButtonWidth = 201;
constexpr int kButtonHeight = 25;
constexpr int kButtonPitch = 31;
constexpr int kFirstButtonTop = 52;
constexpr int kHeight = kFirstButtonTop + 10 * kButtonPitch + 6;

}  // namespace

TOptionsDlgForm::TOptionsDlgForm(TForm* owner)
    : TForm(owner),
      BkGndPaintBox(this),
      CreditLabel1(this),
      CreditLabel2(this),
      SaveDefaultsButton(this),
      EditExcludeButton(this),
      ScanForNewPlugins(this),
      DXRegisterButton(this),
      DXUnregisterButton(this),
      DXVersionButton(this),
      RemoveVSTPluginsButton(this),
      PluginModesButton(this),
      AddVst3FolderButton(this),
      CancelButton(this) {
  SetCaption("DX/VST Options");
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

  CreditLabel1.Name = "CreditLabel1";
  CreditLabel1.SetBounds(8, 10, kWidth - 16, 16);
  CreditLabel1.SetAlignment(TAlignment::Center);
  CreditLabel1.SetCaption("Quillfold plug-in host");
  CreditLabel2.Name = "CreditLabel2";
  CreditLabel2.SetBounds(8, 28, kWidth - 16, 16);
  CreditLabel2.SetAlignment(TAlignment::Center);
  CreditLabel2.SetCaption("DirectX and VST plug-in maintenance");

  struct TRow {
    TButton* button;
    const char* name;
    const char* caption;
    const char* hint;
    int result;
  };
  const TRow rows[] = {
      {&SaveDefaultsButton, "SaveDefaultsButton", "Save Default DXi Synths",
       "Save Plugin Default Settings", orSaveDefaults},
      {&EditExcludeButton, "EditExcludeButton", "Edit DX Exclusion List...",
       "This allows you  to edit (add or remove) plugins from the exclusion list.",
       orEditExclusions},
      {&ScanForNewPlugins, "ScanForNewPlugins", "Scan for New DX Plugins...",
       "Rebuild the Plugin List", orScan},
      {&DXRegisterButton, "DXRegisterButton", "Register a New DX Plugin...",
       "Register a Plugin with Windows", orRegister},
      {&DXUnregisterButton, "DXUnregisterButton", "Un-Register a DX Plugin...",
       "Un-Register a Plugin with Windows", orUnregister},
      {&DXVersionButton, "DXVersionButton", "Run DirectX Diagnostic Tool...",
       "Run Windows DXDIAG.EXE program", orDiagnosticTool},
      {&RemoveVSTPluginsButton, "RemoveVSTPluginsButton", "Remove VST Plugin (from list)...",
       "Remove VST/VSTi Plugins from list", orRemoveVst},
      {&PluginModesButton, "PluginModesButton", "Plug-in Modes...",
       "Choose which plug-ins run in a helper process of their own", orPluginModes},
      {&AddVst3FolderButton, "AddVst3FolderButton", "Add VST 3 Folder...",
       "List every VST 3 plug-in installed in the standard VST3 folder", orAddVst3Folder},
      {&CancelButton, "CancelButton", "Cancel", "Exit this dialog", orCancel},
  };
  int top = kFirstButtonTop;
  for (const TRow& r : rows) {
    r.button->Name = r.name;
    r.button->SetBounds((kWidth - kButtonWidth) / 2, top, kButtonWidth, kButtonHeight);
    r.button->SetCaption(r.caption);
    r.button->SetHint(r.hint);
    r.button->SetTabStop(true);
    r.button->ModalResult = r.result;
    top += kButtonPitch;
  }
  CancelButton.Cancel = true;

  OnCreate = [this] { ApplyLanguageFont(*this); };
  DoCreate();
}

void TOptionsDlgForm::BkGndPaintBoxPaint() {
  // clBtnFace names a system colour rather than holding channel values, so it is resolved to real
  // RGB before the bytes are taken apart.
  const TColor face = ColorToRGB(clBtnFace);
  // Takes 32 off a channel and stops at 0: 240 becomes 208 and 20 becomes 0. Without the test the
  // unsigned subtraction would wrap to a huge value and spill into the other channels.
  auto darker = [](unsigned channel) { return channel >= 32 ? channel - 32 : 0u; };
  // Each byte is shifted down, darkened and put back in its own place, so the channel order of the
  // colour does not matter here.
  const TColor dark = darker(face & 0xFF) | (darker((face >> 8) & 0xFF) << 8) |
                      (darker((face >> 16) & 0xFF) << 16);
  FadeBackground(&BkGndPaintBox, dark, face, 50);
}

}  // namespace qf
