// The preset buttons of the plug-in window and its VST program panel: registry presets of a
// DirectX plug-in, programs and banks of a VST plug-in in ".fxp" and ".fxb" files, the state
// of a VST 3 class in ".vstpreset" files.
#include "ui/DXPluginHost.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <optional>

#include "appui/Language.h"
#include "base/Fpu.h"
#include "base/Guard.h"
#include "base/Streams.h"
#include "engine/TransformGroup.h"
#include "forms/Application.h"
#include "ui/LoadDeletePreset.h"
#include "ui/SavePreset.h"
#include "vst/DVst3Effect.h"
#include "vst/DVst3Preset.h"
#include "vst/DVstHost.h"
#include "vst/DVstProgramFiles.h"
#include "vst/Vst3Entry.h"

namespace qf {

namespace {

constexpr char kProgramFilter[] = "VST Preset files (*.fxp)|*.fxp";
constexpr char kBadProgramFile[] = "This Preset file is not for this plugin (or file is corrupted)!";
constexpr char kBadBankFile[] = "This Bank file is not for this plugin (or file is corrupted)!";
constexpr char kLoadPresetError[] = "Load Preset Error";
constexpr char kVst3PresetFilter[] = "VST 3 Preset files (*.vstpreset)|*.vstpreset";
constexpr char kVst3OtherPlugin[] = "This Preset file is for another plugin!";
constexpr char kVst3NoBanks[] =
    "A VST 3 plugin has no banks: its settings are saved and loaded with Save Preset and Load "
    "Preset.";
constexpr char kVst3NoRename[] = "A VST 3 plugin names its presets itself: they cannot be renamed.";

// The class a slot's VST 3 plug-in is of; false for a VST 2 plug-in.
bool Vst3ClassOf(const TVstPlugIn& vst, vst3::TTuid& cid) {
  std::string modulePath;
  return ParseVst3EntryValue(vst.DLLFileName(), modulePath, cid);
}

std::string FolderOf(const std::string& path) {
  const size_t slash = path.find_last_of("\\/");
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// Room beyond the 255 characters taken, for plug-ins that write past the customary length.
std::string ProgramNameAt(TVstPlugIn& vst, int index) {
  char name[512] = {};
  vst.GetProgramNameIndexed(-1, index, name);
  return std::string(name, strnlen(name, 255));
}

// The plug-in's answer, and the name it gave.
vst::VstIntPtr ProgramNameAt(TVstPlugIn& vst, int index, std::string* name) {
  char text[256] = {};
  const vst::VstIntPtr answer = vst.GetProgramNameIndexed(-1, index, text);
  text[sizeof text - 1] = '\0';
  *name = text;
  return answer;
}

// Makes a program current to read its name: the generic panel is not refreshed for it, since
// the walk ends on the program it started from.
void SelectQuietly(TVstPlugIn& vst, int program) {
  if (vst.Active()) vst.VstDispatch(vst::effSetProgram, 0, program);
}

std::vector<uint8_t> ChunkOf(TVstPlugIn& vst, bool isProgram) {
  void* data = nullptr;
  const int32_t size = vst.GetChunk(&data, isProgram);
  std::vector<uint8_t> bytes;
  if (data && size > 0)
    GuardedCall([&] {
      const auto* p = static_cast<const uint8_t*>(data);
      bytes.assign(p, p + size);
    });
  return bytes;
}

// The whole state goes through the adapter's chunk, so a plug-in in a helper is served the same.
bool SaveVst3Preset(TVstPlugIn& vst, const vst3::TTuid& cid, const std::string& path,
                    std::string& why) {
  TVst3Preset preset;
  preset.classId = cid;
  const std::vector<uint8_t> chunk = ChunkOf(vst, false);
  if (!TVst3Effect::ReadStateChunk(chunk.data(), chunk.size(), preset.component,
                                   preset.controller)) {
    why = "the plugin gave no state";
    return false;
  }
  try {
    SaveVst3PresetFile(path, preset);
  } catch (const std::exception& e) {
    why = e.what();
    return false;
  }
  return true;
}

// What keeps the file from loading: "" when it loaded, else the message for the user.
const char* LoadVst3Preset(TVstPlugIn& vst, const vst3::TTuid& cid, const std::string& path) {
  TVst3Preset preset;
  vst3::TTuid fileClass{};
  try {
    TMemoryStream data;
    data.LoadFromFile(path);
    const std::vector<uint8_t>& bytes = data.Bytes();
    // Decoded for the class it names, so that a whole file of another plug-in is told apart
    // from a damaged one.
    if (bytes.size() < 40 ||
        !ParseVst3ClassText(std::string(bytes.begin() + 8, bytes.begin() + 40), fileClass))
      return kBadProgramFile;
    preset = DecodeVst3Preset(bytes.data(), bytes.size(), fileClass);
  } catch (const std::exception&) {
    return kBadProgramFile;
  }
  if (!SameTuid(fileClass.bytes, cid)) return kVst3OtherPlugin;
  if (!vst.Effect()) return kBadProgramFile;
  // As the chunk record a group keeps, so that the panel follows as it does for a group.
  const std::vector<uint8_t> chunk = TVst3Effect::StateChunk(preset.component, preset.controller);
  TMemoryStream record;
  auto put32 = [&record](uint32_t v) {
    const uint8_t b[4] = {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
    record.Write(b, 4);
  };
  record.Write("CcnK", 4);
  put32(static_cast<uint32_t>(52 + chunk.size()));
  record.Write("FPCh", 4);
  put32(1);
  put32(static_cast<uint32_t>(vst.Effect()->uniqueID));
  put32(static_cast<uint32_t>(vst.Effect()->version));
  put32(static_cast<uint32_t>(vst.numParams()));
  char name[28] = {};
  const std::string current = vst.ProgramName();
  std::memcpy(name, current.data(), std::min<size_t>(current.size(), 24));
  record.Write(name, 28);
  put32(static_cast<uint32_t>(chunk.size()));
  record.Write(chunk.data(), chunk.size());
  try {
    vst.LoadProgramFromStream(record);
  } catch (const std::exception&) {
    return kBadProgramFile;
  }
  return "";
}

// What a walk through the programs may cost a plug-in: on many, selecting a program loads its
// stored values over the edits of the current one; a chunk plug-in may keep more than its
// parameters show. Taken before the walk and put back after it, only where something changed.
struct TProgramSnapshot {
  std::string name;
  std::vector<float> values;
  bool chunks = false;
  std::vector<uint8_t> bank, program;

  static TProgramSnapshot Take(TVstPlugIn& vst) {
    TProgramSnapshot s;
    s.name = vst.ProgramName();
    for (int j = 0; j < vst.numParams(); ++j) {
      float v = 0;
      GuardedCall([&] { v = vst.GetParameter(j); });
      s.values.push_back(v);
    }
    s.chunks = vst.EffectOptions().Contains(TEffOption::eoProgramChunks);
    if (s.chunks) {
      s.bank = ChunkOf(vst, false);
      s.program = ChunkOf(vst, true);
    }
    return s;
  }

  void Restore(TVstPlugIn& vst, int current) const {
    SelectQuietly(vst, current);
    if (chunks) {
      if (!bank.empty() && ChunkOf(vst, false) != bank) {
        vst.SetChunk(bank.data(), static_cast<int32_t>(bank.size()), false);
        SelectQuietly(vst, current);
      }
      if (!program.empty() && ChunkOf(vst, true) != program)
        vst.SetChunk(program.data(), static_cast<int32_t>(program.size()), true);
    }
    for (int j = 0; j < static_cast<int>(values.size()); ++j) {
      float now = 0;
      GuardedCall([&] { now = vst.GetParameter(j); });
      if (std::memcmp(&now, &values[j], sizeof now) != 0)
        GuardedCall([&] { vst.SetParameter(j, values[j]); });
    }
    if (vst.ProgramName() != name) vst.SetProgramName(name);
  }
};

std::vector<std::string> ComboItems(const TComboBox& combo) {
  std::vector<std::string> items;
  for (int i = 0; i < combo.ItemCount(); ++i) items.push_back(combo.Item(i));
  return items;
}

void ShowError(const std::string& text) {
  Application->MessageBox(text, LoadStrDef(28, "Error"), MB_OK | MB_ICONERROR);
}

std::string SystemText(HRESULT hr) {
  char* text = nullptr;
  FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                     FORMAT_MESSAGE_IGNORE_INSERTS,
                 nullptr, static_cast<DWORD>(hr), 0, reinterpret_cast<char*>(&text), 0, nullptr);
  std::string s = text ? text : "";
  if (text) LocalFree(text);
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
  if (s.empty()) {
    char code[32];
    std::snprintf(code, sizeof code, "error 0x%08lX", static_cast<unsigned long>(hr));
    s = code;
  }
  return s;
}

}  // namespace

TTransGraph* TDXPluginHostForm::EditSlotObject() const {
  return currentGroup_ ? currentGroup_->Slot(editSlot_) : nullptr;
}

TVstPlugIn* TDXPluginHostForm::EditSlotVst() const {
  TTransGraph* slot = EditSlotObject();
  // A stopped plug-in has no programs to show or load until it is reopened.
  if (!slot || slot->VstInstanceNumber() < 1 || !vstHost_ || slot->PluginStopped()) return nullptr;
  const int n = slot->VstInstanceNumber();
  if (n >= vstHost_->VstPlugIns().Count()) return nullptr;
  TVstPlugIn& vst = vstHost_->VstPlugIns()[n];
  return vst.DLLFileName().empty() ? nullptr : &vst;
}

// ---- DirectX presets, and the VST program files behind the same buttons ----

void TDXPluginHostForm::SavePresetButtonClick() {
  FocusRule();
  TTransGraph* slot = EditSlotObject();
  if (!slot) {
    Application->MessageBox("No Plugin is selected, so there is nothing to Save.",
                            "No Plugin Selected", MB_OK);
    return;
  }
  if (slot->VstInstanceNumber() < 1) {
    std::string name;
    if (!AskPresetName(this, "Save Preset", name)) return;
    const HRESULT hr = slot->SavePreset(name);
    if (hr == S_FALSE)
      Application->MessageBox("This plugin does not give its settings, so there is nothing to Save.",
                              "Save Preset", MB_OK);
    else if (FAILED(hr))
      ShowError("The Preset \"" + name + "\" could not be saved: " + SystemText(hr));
    return;
  }
  TVstPlugIn* vst = EditSlotVst();
  if (!vst) return;
  Sleep(10);
  vst3::TTuid cid{};
  if (Vst3ClassOf(*vst, cid)) {
    TSaveDialog dialog;
    dialog.DefaultExt = "vstpreset";
    const int selected = VSTPresetComboBox.ItemIndex();
    dialog.FileName = selected >= 0 ? ProgramNameAt(*vst, selected) + ".vstpreset" : "*.vstpreset";
    dialog.Filter = kVst3PresetFilter;
    dialog.Title = "Save a VST Preset";
    dialog.InitialDir = FolderOf(vst->DLLFileName());
    if (!dialog.Execute(this)) return;
    std::string why;
    if (!SaveVst3Preset(*vst, cid, dialog.FileName, why))
      ShowError("The Preset file " + dialog.FileName + " could not be saved: " + why);
    ResetFpu();
    return;
  }
  TSaveDialog dialog;
  dialog.DefaultExt = "fxp";
  const int selected = VSTPresetComboBox.ItemIndex();
  dialog.FileName = selected >= 0 ? ProgramNameAt(*vst, selected) + ".fxp" : "*.fxp";
  dialog.Filter = kProgramFilter;
  dialog.Title = "Save a VST Preset";
  dialog.InitialDir = FolderOf(vst->DLLFileName());
  if (!dialog.Execute(this)) return;
  try {
    vst->SaveProgramFile(dialog.FileName);
  } catch (const std::exception& e) {
    ShowError("The Preset file " + dialog.FileName + " could not be saved: " + e.what());
  }
  ResetFpu();
}

// The program a command works on: the one shown, or the user's choice when there are several;
// -1 when the user cancels.
int TDXPluginHostForm::ChooseVstProgram(TVstPlugIn* vst, TPresetListMode mode) {
  const int shown = std::max(VSTPresetComboBox.ItemIndex(), 0);
  if (vst->numPrograms() <= 1) return shown;
  TLoadDeletePresetForm list(this);
  return list.RunSelectVstProgram(mode, ComboItems(VSTPresetComboBox), shown);
}

void TDXPluginHostForm::LoadPresetButtonClick() {
  FocusRule();
  TTransGraph* slot = EditSlotObject();
  if (!slot) return;
  if (slot->VstInstanceNumber() < 1) {
    TLoadDeletePresetForm list(this);
    list.RunLoadPreset(slot);
    return;
  }
  TVstPlugIn* vst = EditSlotVst();
  if (!vst) return;
  vst3::TTuid cid{};
  if (Vst3ClassOf(*vst, cid)) {
    // A VST 3 preset is the plug-in's whole state, not one program of a bank.
    Sleep(10);
    TOpenDialog dialog;
    dialog.FileName = "*.vstpreset";
    dialog.InitialDir = FolderOf(vst->DLLFileName());
    dialog.DefaultExt = "vstpreset";
    dialog.Options |= ofFileMustExist;
    dialog.Filter = kVst3PresetFilter;
    dialog.Title = "Select a Preset";
    if (!dialog.Execute(this)) return;
    const std::string refused = LoadVst3Preset(*vst, cid, dialog.FileName);
    ResetFpu();
    if (!refused.empty()) {
      Application->MessageBox(refused, kLoadPresetError, MB_OK);
      return;
    }
    FillVstPresetCombo();
    slot->CaptureState();
    slot->NoteStateChange();
    return;
  }
  const int program = ChooseVstProgram(vst, TPresetListMode::Replace);
  if (program < 0) return;
  Sleep(10);
  TOpenDialog dialog;
  dialog.FileName = "*.fxp";
  dialog.InitialDir = FolderOf(vst->DLLFileName());
  dialog.DefaultExt = "fxp";
  dialog.Options |= ofFileMustExist;
  dialog.Filter = kProgramFilter;
  dialog.Title = "Select a Preset";
  if (!dialog.Execute(this)) return;
  // The whole file is checked before the program is switched, so a refused one changes nothing.
  TMemoryStream data;
  bool loaded = false;
  try {
    data.LoadFromFile(dialog.FileName);
    if (vst->Effect() &&
        ProgramRecordFault(data.Memory(), data.Bytes().size(), vst->Effect()->uniqueID).empty()) {
      vst->SetProgramNr(program);
      data.SetPosition(0);
      vst->LoadProgramFromStream(data);
      loaded = true;
    }
  } catch (const std::exception&) {
    loaded = false;
  }
  ResetFpu();
  if (!loaded) {
    Application->MessageBox(kBadProgramFile, kLoadPresetError, MB_OK);
    return;
  }
  FillVstPresetCombo();
  slot->CaptureState();
  slot->NoteStateChange();
}

void TDXPluginHostForm::DeletePresetButtonClick() {
  FocusRule();
  TTransGraph* slot = EditSlotObject();
  if (!slot) return;
  if (slot->VstInstanceNumber() < 1) {
    TLoadDeletePresetForm list(this);
    list.RunDeletePreset(slot);
    return;
  }
  // "Rename Pst": the chosen program takes the current settings under the new name.
  TVstPlugIn* vst = EditSlotVst();
  if (!vst) return;
  if (vst3::TTuid cid{}; Vst3ClassOf(*vst, cid)) {
    Application->MessageBox(kVst3NoRename, "VST 3", MB_OK);
    return;
  }
  const int program = ChooseVstProgram(vst, TPresetListMode::Rename);
  if (program < 0) return;
  std::string name;
  if (!AskPresetName(this, "Rename VST Preset", name)) return;
  try {
    TMemoryStream current;
    vst->SaveProgramToStream(current);
    vst->SetProgramNr(program);
    current.SetPosition(0);
    vst->LoadProgramFromStream(current);
    vst->SetProgramName(name);
  } catch (const std::exception& e) {
    ShowError(std::string("The program could not be renamed: ") + e.what());
  }
  ResetFpu();
  FillVstPresetCombo();
  slot->NoteStateChange();
}

// ---- banks ----

void TDXPluginHostForm::SaveBankButtonClick() {
  FocusRule();
  TVstPlugIn* vst = EditSlotVst();
  if (!vst) return;
  if (vst3::TTuid cid{}; Vst3ClassOf(*vst, cid)) {
    Application->MessageBox(kVst3NoBanks, "VST 3", MB_OK);
    return;
  }
  Sleep(10);
  TSaveDialog dialog;
  dialog.DefaultExt = "fxb";
  dialog.FileName = "*.fxb";
  dialog.Filter = "VST Bank files (*.fxb)|*.fxb";
  dialog.Title = "Save a VST Preset Bank";
  dialog.InitialDir = FolderOf(vst->DLLFileName());
  if (!dialog.Execute(this)) return;
  // Writing a parameter bank walks through every program; the plug-in goes back to the one
  // the user had, so that a save changes nothing.
  int current = -1;
  try {
    current = vst->ProgramNr();
    vst->SaveBankFile(dialog.FileName);
  } catch (const std::exception& e) {
    ShowError("The Bank file " + dialog.FileName + " could not be saved: " + e.what());
  }
  try {
    if (current >= 0 && vst->ProgramNr() != current) vst->SetProgramNr(current);
  } catch (const std::exception&) {
  }
  ResetFpu();
}

void TDXPluginHostForm::LoadBankButtonClick() {
  FocusRule();
  TVstPlugIn* vst = EditSlotVst();
  if (!vst) return;
  if (vst3::TTuid cid{}; Vst3ClassOf(*vst, cid)) {
    Application->MessageBox(kVst3NoBanks, "VST 3", MB_OK);
    return;
  }
  Sleep(10);
  TOpenDialog dialog;
  dialog.FileName = "*.fxb";
  dialog.InitialDir = FolderOf(vst->DLLFileName());
  dialog.DefaultExt = "fxb";
  dialog.Options |= ofFileMustExist;
  dialog.Filter = "VST Preset Bank files (*.fxb)|*.fxb";
  dialog.Title = "Select a VST Bank";
  if (!dialog.Execute(this)) return;
  bool loaded = true;
  try {
    vst->LoadBankFile(dialog.FileName);
  } catch (const std::exception&) {
    loaded = false;
  }
  ResetFpu();
  if (!loaded) {
    Application->MessageBox(kBadBankFile, kLoadPresetError, MB_OK);
    return;
  }
  try {
    vst->SetProgramNr(0);
  } catch (const std::exception&) {
  }
  ResetFpu();
  FillVstPresetCombo();
  if (TTransGraph* slot = EditSlotObject()) slot->NoteStateChange();
}

// ---- the program panel ----

void TDXPluginHostForm::FillVstPresetCombo() {
  VSTPresetComboBox.ClearItems();
  TVstPlugIn* vst = EditSlotVst();
  if (!vst || !vst->Effect()) return;
  std::vector<std::string> items;
  int current = 0;
  try {
    const int n = vst->numPrograms();
    current = std::max(0, std::min(vst->ProgramNr(), n - 1));
    // A plug-in that answers for its programs by index is asked that way; one that does not
    // (or whose names by index are not its program names) is asked program by program.
    std::string atCurrent;
    const bool indexed = ProgramNameAt(*vst, current, &atCurrent) > 0 || atCurrent == vst->ProgramName();
    std::optional<TProgramSnapshot> before;
    if (!indexed) before = TProgramSnapshot::Take(*vst);
    auto nameOf = [&](int k) {
      if (indexed) return ProgramNameAt(*vst, k);
      SelectQuietly(*vst, k);
      return vst->ProgramName();
    };
    try {
      if (n < 1) {
        std::string name = nameOf(0);
        items.push_back(name.empty() ? "Preset #0" : name);
      } else {
        for (int k = 0; k < n; ++k) {
          char number[16];
          std::snprintf(number, sizeof number, "%03d: ", k + 1);
          items.push_back(number + nameOf(k));
        }
      }
    } catch (const std::exception&) {
      // A plug-in that cannot name its programs leaves the list as far as it got.
    }
    if (before) before->Restore(*vst, current);
  } catch (const std::exception&) {
  }
  ResetFpu();
  for (const std::string& item : items) VSTPresetComboBox.AddItem(item);
  VSTPresetUpDown.SetMax(std::max(0, VSTPresetComboBox.ItemCount() - 1));
  VSTPresetUpDown.SetPosition(current);
  VSTPresetComboBox.SetItemIndex(current);
}

void TDXPluginHostForm::VSTPresetComboBoxChange() {
  FocusRule();
  TVstPlugIn* vst = EditSlotVst();
  if (!vst) return;
  // A click on the arrows taken by the messages let run below steps from the chosen program,
  // not from the one before it.
  VSTPresetUpDown.SetPosition(VSTPresetComboBox.ItemIndex());
  Application->ProcessMessages();
  lastIdleTime_ = 0;  // the next idle call reaches the plug-in at once
  Application->ProcessMessages();
  const int program = VSTPresetComboBox.ItemIndex();
  try {
    vst->SetProgramNr(program);
  } catch (const std::exception&) {
  }
  ResetFpu();
  if (TTransGraph* slot = EditSlotObject()) slot->NoteStateChange();
  VSTPresetUpDown.SetPosition(program);
  Application->ProcessMessages();
  lastIdleTime_ = 0;
  Application->ProcessMessages();
}

void TDXPluginHostForm::VSTPresetUpDownClick(TUDBtnType) {
  FocusRule();
  VSTPresetComboBox.SetItemIndex(VSTPresetUpDown.Position());
  VSTPresetComboBoxChange();
}

}  // namespace qf
