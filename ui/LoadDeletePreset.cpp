/*
 * Runs one list dialog in six modes, and the operations share one path. SetMode comes first and
 * stores the row to preselect along with the texts; Fill then loads the list and applies that row;
 * Choose shows the form and turns the outcome into an index or -1. The operation maps that index
 * back through the same order it used to fill the list, so the order of the rows must not change
 * in between. Load, delete and un-register go on to act on the choice, while the VST operations
 * only hand the index back.
 */
#include "ui/LoadDeletePreset.h"

#include "appui/ColorFade.h"
#include "appui/Language.h"
#include "base/StringList.h"
#include "catalogue/PluginRegistration.h"
#include "engine/TransformGraph.h"
#include "forms/Application.h"
#include "ui/PlugDualListDlg.h"

namespace qf {

TLoadDeletePresetForm::TLoadDeletePresetForm(TForm* owner)
    : TForm(owner),
      BkGndPaintBox(this),
      PresetListBox(this),
      LoadDeleteButton(this),
      CancelButton(this) {
  SetBorderStyle(TBorderStyle::Dialog);
  SetBorderIcons(0);
  SetPosition(TPosition::OwnerCenter);
  SetClientSize(265, 292);

  BkGndPaintBox.Name = "BkGndPaintBox";
  BkGndPaintBox.SetBounds(0, 0, 265, 292);
  BkGndPaintBox.SetEnabled(false);
  BkGndPaintBox.OnPaint = [this] { BkGndPaintBoxPaint(); };

  PresetListBox.Name = "PresetListBox";
  PresetListBox.SetBounds(8, 8, 249, 241);
  PresetListBox.SetTabStop(true);
  PresetListBox.OnDblClick = [this] { PresetListBoxDblClick(); };

  LoadDeleteButton.Name = "LoadDeleteButton";
  // The two buttons sit centred as a pair: 36 to 133 and 140 to 229, which leaves 36 on either
  // side of the 265 width.
  LoadDeleteButton.SetBounds(36, 258, 97, 25);
  LoadDeleteButton.SetTabStop(true);
  LoadDeleteButton.SetDefault(true);
  LoadDeleteButton.ModalResult = mrOk;

  CancelButton.Name = "CancelButton";
  CancelButton.SetBounds(140, 258, 89, 25);
  CancelButton.SetTabStop(true);
  CancelButton.Cancel = true;
  CancelButton.ModalResult = mrCancel;

  // The handlers are assigned before DoCreate so that FormCreate is already in place when the
  // creation event is raised.
  OnCreate = [this] { FormCreate(); };
  OnShow = [this] { FormShow(); };
  DoCreate();
}

void TLoadDeletePresetForm::FormCreate() {
  ApplyLanguageFont(*this);
  // General texts that stand only until SetMode replaces the caption and the action button's text.
  SetCaption(LoadStrDef(15083, "Load/Delete Preset"));
  LoadDeleteButton.SetCaption(LoadStrDef(15082, "Load/Delete"));
  CancelButton.SetCaption(LoadStrDef(15057, "Cancel"));
}

void TLoadDeletePresetForm::SetMode(TPresetListMode mode, int selected) {
  mode_ = mode;
  selected_ = selected;
  std::string button, caption;
  // There is no default case, so a new mode needs its own branch here; without one both strings
  // stay empty and the dialog loses its caption and button text.
  switch (mode) {
    case TPresetListMode::Load:
      button = caption = LoadStrDef(15085, "Load Preset");
      break;
    case TPresetListMode::Delete:
      button = caption = LoadStrDef(15088, "Delete Preset");
      break;
    case TPresetListMode::Unregister:
      button = LoadStrDef(15086, "Un-Register");
      caption = LoadStrDef(15087, "Un-Register DX Plugin");
      break;
    case TPresetListMode::Replace:
      button = "Select";
      caption = "Select Preset To Replace";
      break;
    case TPresetListMode::Rename:
      button = "Select";
      caption = "Select Preset To Rename";
      break;
    case TPresetListMode::Remove:
      button = "Remove";
      caption = "Select Plugin To Remove From List";
      break;
  }
  LoadDeleteButton.SetCaption(button);
  SetCaption(caption);
  PresetListBox.SetItemIndex(selected_);
}

void TLoadDeletePresetForm::FormShow() {
  SetActiveControl(&PresetListBox);
  PresetListBox.SetItemIndex(selected_);
}

void TLoadDeletePresetForm::BkGndPaintBoxPaint() { PaintDarkeningBackground(&BkGndPaintBox); }

// Ends the dialog with the same result as the action button, so Choose treats both alike and still
// checks that a row is selected.
void TLoadDeletePresetForm::PresetListBoxDblClick() { SetModalResult(mrOk); }

void TLoadDeletePresetForm::Fill(const std::vector<std::string>& items) {
  PresetListBox.ClearItems();
  for (const std::string& item : items) PresetListBox.AddItem(item);
  // The selection is set again because the rows SetMode applied it to have just been replaced;
  // this is why SetMode has to run before Fill.
  PresetListBox.SetItemIndex(selected_);
}

// OK with no row selected, as with an empty list, gives -1 just like Cancel, so callers need only
// one test before they index their own vector.
int TLoadDeletePresetForm::Choose() {
  if (ShowModal() != mrOk) return -1;
  const int i = PresetListBox.ItemIndex();
  return i >= 0 && i < PresetListBox.ItemCount() ? i : -1;
}

bool TLoadDeletePresetForm::RunLoadPreset(TTransGraph* slot) {
  if (!slot) return false;
  SetMode(TPresetListMode::Load);
  std::vector<std::string> items = slot->RegistryPresetNames();
  // Taken before the built-in names are appended, since it marks where they start. With 3 registry
  // presets and 2 built-in ones, row 2 is the last registry preset and row 4 is built-in number 1.
  const int registryCount = static_cast<int>(items.size());
  for (std::string& name : slot->BuiltInPresetNames()) items.push_back(std::move(name));
  Fill(items);
  const int i = Choose();
  if (i < 0) return false;
  bool loaded = true;
  if (i < registryCount) {
    // Registry presets are loaded by name but built-in ones by number, so a name found in both
    // groups still leads to the row that was picked.
    const HRESULT hr = slot->LoadPreset(items[size_t(i)]);
    if (FAILED(hr)) {
      loaded = false;
      const std::string text =
          hr == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)
              ? "The Preset \"" + items[size_t(i)] + "\" is no longer there."
              : "The Preset \"" + items[size_t(i)] +
                    "\" does not fit this plugin (or is corrupted), so nothing was loaded.";
      Application->MessageBox(text, "Load Preset Error", MB_OK | MB_ICONERROR);
    }
  } else {
    slot->SelectBuiltInPreset(i - registryCount);
  }
  // Reached after a refused preset too; only the return value tells the two outcomes apart.
  slot->RefreshPages();
  Application->ProcessMessages();
  return loaded;
}

bool TLoadDeletePresetForm::RunDeletePreset(TTransGraph* slot) {
  if (!slot) return false;
  SetMode(TPresetListMode::Delete);
  const std::vector<std::string> items = slot->RegistryPresetNames();
  Fill(items);
  const int i = Choose();
  if (i < 0 || items.empty()) return false;
  const HRESULT hr = slot->DeletePreset(items[size_t(i)]);
  if (FAILED(hr)) {
    Application->MessageBox("The Preset \"" + items[size_t(i)] + "\" could not be deleted.",
                            LoadStrDef(28, "Error"), MB_OK | MB_ICONERROR);
    return false;
  }
  // A success code other than S_OK returns false without a message, so true means that a preset
  // was really deleted.
  return hr == S_OK;
}

int TLoadDeletePresetForm::RunSelectVstProgram(TPresetListMode mode,
                                               const std::vector<std::string>& items, int index) {
  SetMode(mode, index);
  Fill(items);
  return Choose();
}

// The caller splits the result at vstList.Count(): with 4 VST and 2 VSTi entries, index 5 is VSTi
// entry 1.
int TLoadDeletePresetForm::RunRemoveVstPlugin(const TStringList& vstList,
                                              const TStringList& vstiList) {
  SetMode(TPresetListMode::Remove);
  std::vector<std::string> items;
  for (int i = 0; i < vstList.Count(); ++i) items.push_back(vstList.Names(i));
  for (int i = 0; i < vstiList.Count(); ++i) items.push_back(vstiList.Names(i));
  Fill(items);
  return Choose();
}

bool TLoadDeletePresetForm::RunUnregister(const TPlugScannerFactory& scannerFactory) {
  SetMode(TPresetListMode::Unregister);
  std::unique_ptr<IPlugScanner> scanner;
  try {
    // Only the scan is guarded: an exception from it is shown and ends the operation before the
    // list appears.
    scanner = scannerFactory(false, true, true);
  } catch (const std::exception& e) {
    Application->MessageBox(e.what(), LoadStrDef(28, "Error"), MB_OK | MB_ICONERROR);
    return false;
  }
  if (!scanner) return false;
  // Parallel vectors: the list shows the names, and the chosen row picks the class ID at the same
  // index, so both must grow together.
  std::vector<std::string> names, classIds;
  for (int i = 0; i < scanner->DirectXCount(); ++i) {
    // A friendly name may hold "=" itself; the class ID never does.
    std::string name, classId;
    SplitAtLastEquals(scanner->DirectXLine(i), name, classId);
    names.push_back(name);
    classIds.push_back(classId);
  }
  Fill(names);
  const int i = Choose();
  if (i < 0) return false;
  const std::string question =
      LoadStrDef(15089, "Are you sure you want to Un-Register") + " \"" + names[size_t(i)] + "\"?";
  if (Application->MessageBox(question, LoadStrDef(15090, "Confirm"), MB_OKCANCEL) != IDOK)
    return false;
  std::string dll;
  // The class ID serves only to find the DLL; the un-registering itself works on that file's path.
  if (!FindPluginServerDll(classIds[size_t(i)], dll)) return false;
  if (!UnregisterPluginDll(dll)) {
    Application->MessageBox("Could not Un-Register " + dll + ".", LoadStrDef(28, "Error"),
                            MB_OK | MB_ICONERROR);
    return false;
  }
  Application->MessageBox(LoadStrDef(15091, "Plugin was successfully Un-Registered."),
                          LoadStrDef(15092, "Success"), MB_OK);
  return true;
}

}  // namespace qf
