#pragma once
// The list dialog several commands share: choose a DirectX preset to load or delete, a
// DirectX plug-in to un-register, a VST program to replace or rename, or a VST plug-in to
// remove from the catalogue. Each Run operation fills it, shows it modally and acts on OK.

#include <string>
#include <vector>

#include "catalogue/PlugScanner.h"
#include "forms/Button.h"
#include "forms/Form.h"
#include "forms/ListBox.h"
#include "forms/PaintBox.h"

namespace qf {

class TStringList;
class TTransGraph;

enum class TPresetListMode { Load = 1, Delete, Unregister, Replace, Rename, Remove };

class TLoadDeletePresetForm : public TForm {
 public:
  explicit TLoadDeletePresetForm(TForm* owner);

  // The mode's button text and caption; the list gets the focus and item selected.
  void SetMode(TPresetListMode mode, int selected = 0);
  TPresetListMode Mode() const { return mode_; }

  // The slot's registry presets, then its built-in ones; the chosen one reaches the plug-in
  // and its open page. False when nothing was loaded (a refused preset says why).
  bool RunLoadPreset(TTransGraph* slot);
  // Only the registry presets; true when one was deleted.
  bool RunDeletePreset(TTransGraph* slot);
  // Mode Replace or Rename over the VST program list; the chosen index or -1.
  int RunSelectVstProgram(TPresetListMode mode, const std::vector<std::string>& items, int index);
  // The VST names, then the VSTi names; the combined index or -1.
  int RunRemoveVstPlugin(const TStringList& vstList, const TStringList& vstiList);
  // Every DirectX effect, from a fresh scan without the exclusion list; true when one was
  // un-registered.
  bool RunUnregister(const TPlugScannerFactory& scannerFactory);

  TPaintBox BkGndPaintBox;
  TListBox PresetListBox;
  TButton LoadDeleteButton;
  TButton CancelButton;

 private:
  void FormCreate();
  void FormShow();
  void BkGndPaintBoxPaint();
  void PresetListBoxDblClick();
  void Fill(const std::vector<std::string>& items);
  // Shows the dialog; the chosen item on OK, else -1.
  int Choose();

  TPresetListMode mode_ = TPresetListMode::Load;
  int selected_ = 0;
};

}  // namespace qf
