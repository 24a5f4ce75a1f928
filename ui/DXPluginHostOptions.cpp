// The plug-in window's Options button: the Options dialog's commands carried out on the
// catalogue, the filter registry and the exclusion list.
#include "ui/DXPluginHost.h"

#include <windows.h>

#include <exception>
#include <string>
#include <vector>

#include "appui/Language.h"
#include "base/Fpu.h"
#include "base/Platform.h"
#include "catalogue/FilterMapper2Enum.h"
#include "catalogue/PlugList.h"
#include "catalogue/PluginRegistration.h"
#include "catalogue/Vst3Folder.h"
#include "engine/TransformGroup.h"
#include "forms/Application.h"
#include "ui/LoadDeletePreset.h"
#include "ui/OptionsDlg.h"
#include "ui/PlugDualListDlg.h"
#include "ui/PluginModesDlg.h"
#include "vst/DVstHost.h"
#include "vst/Vst3Entry.h"
#include "wire/HelperLaunch.h"

namespace qf {

namespace {

// Carries out the command picked in the Options dialog, once that dialog has closed. Commands that
// alter the set of plug-ins, such as registering, unregistering, editing the exclusions or
// removing a VST entry, end in SyncAfterCatalogueChange, either after a rescan or directly, so
// that combos, slots and editor follow the catalogue. Steps that change the list files run inside
// ListFileStep, which gives their failures one exception type. A change of plug-in modes renews
// the affected slots in all tracks instead.
constexpr char kDiagnosticTool[] = "DXDIAG.EXE";
constexpr char kOldDiagnosticTool[] = "C:\\WINDOWS\\SYSTEM\\DXDIAG.EXE";
constexpr size_t kMaxWarningLength = 500;

// Started on its own console and left running; nothing of ours is inherited.
bool StartDetached(const char* application, const std::string& commandLine) {
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  // CreateProcessA takes a non-const command line, so it is handed a copy it may write to.
  std::string line = commandLine;
  if (!CreateProcessA(application, &line[0], nullptr, nullptr, FALSE,
                      CREATE_NEW_CONSOLE | NORMAL_PRIORITY_CLASS, nullptr, nullptr, &startup,
                      &info))
    return false;
  // Closing the two handles does not end the new process; kept open, they would leak with each
  // start. True means only that the process was created.
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
  return true;
}

// The catalogue's file errors end the run; the window cannot go on with half-written lists.
template <typename F>
void ListFileStep(F&& step) {
  // An EListFileError passes through as it is; other standard exceptions are turned into one with
  // the same text. Guard swallows everything except EListFileError, so without the change of type
  // a failed list step would vanish there.
  try {
    step();
  } catch (const EListFileError&) {
    throw;
  } catch (const std::exception& e) {
    throw EListFileError(e.what());
  }
}

std::string UnregisterWarning() {
  const std::string br = "\r\n";
  std::string text = LoadStrDef(15039, "Please load KRV with a new empty sequence before UnRegistering plugins.") +
                     br + br +
                     LoadStrDef(15040, "BE CAREFUL-- Do not UnRegister DX Plugins you are not familiar with.") +
                     br + br +
                     LoadStrDef(15041, "Some Odd-Named plugins are owned by DirectX or other applications.") +
                     br +
                     LoadStrDef(15042, "UnRegistering such hidden plugins could cause DirectX or applications to malfunction.") +
                     br + br +
                     LoadStrDef(15043, "It may be risky to use KRV for UnRegistering Cakewalk plugins.") +
                     br + br +
                     LoadStrDef(15044, "If the plugin has an UnInstall option, you can remove it using Control Panel- Add/Remove Programs.");
  // The built-in texts and their line breaks come to 468 characters and fit. Longer texts loaded
  // in their place lose their end, which is the advice about Add/Remove Programs.
  if (text.size() > kMaxWarningLength) text.resize(kMaxWarningLength);
  return text;
}

}  // namespace

void TDXPluginHostForm::OptionsButtonClick() {
  FocusRule();
  int result;
  {
    TOptionsDlgForm dialog(this);
    result = dialog.ShowModal();
  }
  switch (result) {
    case orDiagnosticTool:
      RunDiagnosticTool();
      break;
    case orRegister:
      RegisterDxPlugin();
      break;
    case orScan:
      Application->ProcessMessages();
      RefreshCatalogue();
      break;
    case orEditExclusions: {
      if (Application->MessageBox(
              LoadStrDef(15037, "For safety, please load KRV with a new empty sequence before "
                                "editing the Exclusion List."),
              LoadStrDef(15038, "Note"), MB_OKCANCEL) != IDOK)
        break;
      bool saved = false;
      const std::string folder = plugList_ ? plugList_->Folder() : ExeFolder();
      ListFileStep([&] { saved = EditExclusionList(this, folder); });
      if (saved) RefreshCatalogue();
      break;
    }
    case orUnregister:
      UnregisterDxPlugin();
      break;
    case orRemoveVst:
      RemoveVstPluginEntry();
      break;
    case orPluginModes:
      ChangePluginModes();
      break;
    case orAddVst3Folder:
      AddVst3Folder();
      break;
    default:  // Save Default DXi Synths and Cancel
      break;
  }
}

void TDXPluginHostForm::RunDiagnosticTool() {
  // With no application path, Windows searches its usual folders for the name. The fixed path is
  // tried only when that start fails, and the message appears only when the file is not there
  // either.
  if (StartDetached(nullptr, kDiagnosticTool)) return;
  if (FileExists(kOldDiagnosticTool)) {
    StartDetached(kOldDiagnosticTool, std::string("\"") + kOldDiagnosticTool + "\"");
    return;
  }
  Application->MessageBox(LoadStrDef(15033, "Could not find Windows DirectX application- DXDIAG.EXE"),
                          LoadStrDef(15034, "File Path Error"), MB_OK);
}

void TDXPluginHostForm::RegisterDxPlugin() {
  if (!DXRegisterOpenDialog.Execute(this)) return;
  if (!RegisterPluginDll(DXRegisterOpenDialog.FileName)) {
    Application->MessageBox(
        LoadStrDef(15035, "Could not register this file. It may not be a DirectX audio plugin."),
        LoadStrDef(15036, "Failed to Register"), MB_OK);
    return;
  }
  // Lets waiting messages, such as repaints where the file dialog stood, be handled before the
  // rescan begins.
  Application->ProcessMessages();
  RefreshCatalogue();
}

void TDXPluginHostForm::UnregisterDxPlugin() {
  if (Application->MessageBox(UnregisterWarning(), LoadStrDef(15045, "Warning"), MB_OKCANCEL) !=
      IDOK)
    return;
  bool removed;
  {
    TLoadDeletePresetForm list(this);
    removed = list.RunUnregister(FilterMapperScannerFactory(nullptr, plugList_ ? plugList_->Folder() : std::string()));
  }
  // A rescan is needed only when something was unregistered; otherwise slots and editor stay
  // untouched.
  if (removed) RefreshCatalogue();
}

void TDXPluginHostForm::RemoveVstPluginEntry() {
  if (!plugList_) return;
  int r;
  {
    TLoadDeletePresetForm list(this);
    r = list.RunRemoveVstPlugin(plugList_->VstList(), plugList_->VstiList());
  }
  // A negative row means that no entry was chosen.
  if (r < 0) return;
  ListFileStep([&] {
    // The list shows the effects first and the instruments after them, in one numbering. With 4
    // effects, row 2 is effect 2 and row 5 is instrument 5 - 4 = 1.
    if (r < plugList_->VstCount())
      plugList_->RemoveVstPlugin(r, false);
    else
      plugList_->RemoveVstPlugin(r - plugList_->VstCount(), true);
  });
  SyncAfterCatalogueChange();
}

// A slot holding a plug-in whose mode changed opens it again where it now runs, with the
// settings it had, so that the next Preview or Process runs it there.
void TDXPluginHostForm::ChangePluginModes() {
  if (!plugList_) return;
  std::vector<std::string> changed;
  // A failure to store a mode is reported but does not end the method: plug-ins listed in changed
  // are still renewed.
  if (!EditPluginModes(this, *plugList_, changed))
    Application->MessageBox(
        LoadStrDef(15169, "The mode of a plug-in could not be kept in the registry."),
        LoadStrDef(28, "Error"), MB_OK);
  if (changed.empty()) return;
  // Compares without regard to case, since VST plug-ins are known here by their DLL path and
  // Windows paths ignore case.
  auto isChanged = [&changed](const std::string& key) {
    for (const std::string& k : changed)
      if (_stricmp(k.c_str(), key.c_str()) == 0) return true;
    return false;
  };
  // Must come before the renewal, which may replace the very instance whose editor is on show.
  CloseSlotEditor();
  std::vector<std::string> lost;
  for (THostTrack& track : tracks_) {
    TTransGraphGroup* group = track.Group;
    if (!group) continue;
    group->RenewSlots(
        [&](int i) {
          TTransGraph* slot = group->Slot(i);
          TVstPlugIn* vst = slot->IsVst() ? slot->VstInstance() : nullptr;
          // A VST slot is matched by its DLL path, any other slot by the name its group holds for
          // the plug-in.
          return isChanged(vst ? vst->DLLFileName() : group->PluginName(i));
        },
        lost);
  }
  // Reported after the walk over the tracks, so that no message box runs its message loop while
  // groups are being renewed.
  for (const std::string& name : lost) ReportNotSupported(name);
  SyncCombosFromGroup();
  SyncControlsFromGroup();
  ShowSlotEditor();
}

void TDXPluginHostForm::RefreshCatalogue() {
  if (plugList_) ListFileStep([&] { plugList_->Rescan(); });
  SyncAfterCatalogueChange();
}

// Slots whose plug-ins left the catalogue are emptied before the editor area is laid out
// again, so an emptied edit slot leaves no editor or program panel behind; a group left
// without plug-ins goes, as choosing "None" in its last slot does.
void TDXPluginHostForm::SyncAfterCatalogueChange() {
  CloseSlotEditor();
  // The combos need the new item lists first, as the next step selects items by their position in
  // the catalogue.
  RefillPlugCombos();
  SyncCombosFromGroup();
  if (currentGroup_ && currentGroup_->CountActive() == 0) {
    FreeTrackGroup(currentTrack_);
    SetTrackName(std::nullopt, currentTrack_);
  }
  SyncControlsFromGroup();
  ShowSlotEditor();
}

}  // namespace qf

namespace qf {

// Every audio class in the standard VST 3 folders that is not listed yet: each is tried in the
// probe as "Add VST Plugin..." does and listed under its class name, effects and instruments
// in their own lists; the other machine's modules are listed by a helper. The scan's cache
// keeps an unchanged folder from being opened again, refused modules too. What this scan
// refused is told in one box, one line per module, before the count.
void TDXPluginHostForm::AddVst3Folder() {
#if QF_HAVE_VST_HOST
  if (!vstHost_ || vstHost_->VstPlugIns().Count() < 1 || !plugList_) return;
  Application->ProcessMessages();
  // Without the other machine's helper beside the program, its modules are found but neither
  // listed nor remembered, so they are listed once the helper is there.
  const TPeMachine other =
      ProgramMachine() == TPeMachine::x86_64 ? TPeMachine::i386 : TPeMachine::x86_64;
  const bool helperThere = FileExists(ExeFolder() + helper::HelperProgramName(other));
  TVst3FolderScan scan(plugList_->Folder() + "\\" + kVst3CacheFile,
                       helperThere ? TVst3ClassLister(ListVst3Classes) : TVst3ClassLister());
  const std::vector<TVst3FoundModule> modules = scan.Scan(StandardVst3Folders());
  auto listed = [this](const std::string& value) {
    for (const TStringList* lines : {&plugList_->VstList(), &plugList_->VstiList()})
      for (int i = 0; i < lines->Count(); ++i)
        if (CompareText(lines->ValueFromIndex(i), value) == 0) return true;
    return false;
  };
  int added = 0;
  std::string refused;
  for (const TVst3FoundModule& m : modules) {
    bool refuse = m.opened && !m.fault.empty();
    for (const TVst3ClassInfo& c : m.classes) {
      const std::string value = Vst3EntryValue(m.path, c.cid);
      if (listed(value)) continue;
      bool isSynth = false;
      if (!ProbeVst3Class(value, isSynth)) {
        refuse = true;
        continue;
      }
      ListFileStep([&] { AddVstEntry(value, isSynth, c.name); });
      if (listed(value)) ++added;
    }
    if (refuse) refused += (refused.empty() ? "" : "\r\n") + m.path + " is not a valid VST plugin!";
  }
  if (!refused.empty())
    Application->MessageBox(refused, "Not a valid VST Plugin", MB_OK);
  RefillPlugCombos();
  SyncCombosFromGroup();
  Application->MessageBox(std::to_string(added) + " VST 3 plug-ins added.", "Add VST 3 Folder",
                          MB_OK);
#endif
}

}  // namespace qf
