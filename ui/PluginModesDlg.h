#pragma once
// The dialog "Plug-in Modes", opened from the Options dialog: every plug-in of the catalogue
// with where it runs, in our process or in a helper process of its own. A plug-in built for
// the other machine always runs in a helper; its entry shows so and cannot be changed. OK
// keeps the choices in the registry, Cancel forgets them.

#include <string>
#include <vector>

#include "catalogue/PlugList.h"
#include "forms/Button.h"
#include "forms/ComboBox.h"
#include "forms/Form.h"
#include "forms/Label.h"
#include "forms/ListBox.h"
#include "forms/PaintBox.h"

namespace qf {

struct TPluginModeEntry {
  std::string name;  // as the catalogue lists it
  std::string key;   // the DLL path, or the class ID of a DirectX filter
  TPlugKind kind = TPlugKind::Vst;
  bool helper = false;
  bool fixed = false;  // built for the other machine: always a helper
  // For a name listed more than once: the machine and the DLL path or class ID that tell the
  // entries apart.
  std::string where;
};

// The catalogue's plug-ins, DirectX, DXi, VST and VSTi in that order, with their modes now.
std::vector<TPluginModeEntry> CatalogueModes(const TPlugList& list);
// The text of an entry in the dialog's list.
std::string ModeItemText(const TPluginModeEntry& entry);

class TPluginModesDlgForm : public TForm {
 public:
  explicit TPluginModesDlgForm(TForm* owner);

  void SetEntries(std::vector<TPluginModeEntry> entries);
  const std::vector<TPluginModeEntry>& Entries() const { return entries_; }

  void PluginListBoxClick();
  void ModeComboChange();

  TPaintBox BkGndPaintBox;
  TLabel ListLabel;
  TListBox PluginListBox;
  TLabel ModeLabel;
  TComboBox ModeCombo;
  TLabel FixedLabel;
  TButton OKBtn;
  TButton CancelBtn;

 private:
  void BkGndPaintBoxPaint();

  std::vector<TPluginModeEntry> entries_;
};

// Shows the dialog for the catalogue; on OK writes the changed modes. The keys whose mode
// changed (empty after Cancel); false when a mode could not be written.
bool EditPluginModes(TForm* owner, const TPlugList& list, std::vector<std::string>& changed);

}  // namespace qf
