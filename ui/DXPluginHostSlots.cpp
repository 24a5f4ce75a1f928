// The plug-in window's slot rows: the combos that choose each slot's plug-in, adding VST DLLs
// through the probe instance, the edit radios and bypass checks, the knobs of synth tracks,
// the group buttons, and the layout of the window around the edit slot's editor.
#include "ui/DXPluginHost.h"

#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>

#include "base/Fpu.h"
#include "base/PeMachine.h"
#include "base/Platform.h"
#include "catalogue/PlugList.h"
#include "catalogue/Vst3Folder.h"
#include "engine/TransformGraph.h"
#include "engine/TransformGroup.h"
#include "forms/Application.h"
#include "forms/PageControl.h"
#include "appui/Language.h"
#if QF_HAVE_VST_HOST
#include "vst/DVst3Module.h"
#include "vst/DVstHelperProxy.h"
#include "vst/DVstHost.h"
#include "vst/Vst3Entry.h"
#endif

namespace qf {

namespace {

constexpr char kCaption[] = "DirectX/VST Window";
// The ids below go to LoadStrDef together with an English text written at the call, so a new id
// needs both a number here and a text where it is used.
constexpr int kStrNone = 15026;
constexpr int kStrCannotConnect = 15027;
constexpr int kStrNotSupportedCaption = 15028;
constexpr int kStrDeletePreset = 15009;
constexpr int kStrInstrumentInEffectSlot = 15120;
constexpr int kStrStoppedMark = 15180;
constexpr int kStrStoppedCaption = 15181;
constexpr int kStrStoppedMessage = 15182;
constexpr int kStrInHelperMark = 15210;
constexpr int kStrSameNameListed = 15212;
constexpr int kStrSameNameAddAs = 15213;
constexpr int kStrSameNameCaption = 15214;
constexpr int kPanelWidth = 413;
constexpr int kPanelWidthWithoutKnobs = 364;
// SaveGroupButtonClick drops a record shorter than this without showing the save dialog, so no
// group file smaller than 1352 bytes comes from that button.
constexpr size_t kMinGroupFileBytes = 1352;
constexpr char kGroupFolder[] = "DX Settings";

// The name an empty slot carries. LookUpEntry writes it and FindSlotComboIndex and
// SyncCombosFromGroup compare against it, so all three must get the same string for a slot to
// count as empty.
std::string NoneName() { return LoadStrDef(kStrNone, "None"); }

#if QF_HAVE_VST_HOST
// The probe instance let go of the plug-in it tried, whatever state it is in.
void UnloadProbe(TVstPlugIn& probe) {
  // The editor goes before the plug-in and the plug-in before its module, since the later steps
  // take away code the earlier ones run. A throw skips the remaining steps, but the name and the
  // FPU state below are still reset.
  try {
    probe.CloseEdit();
    probe.Close();
    probe.Unload();
  } catch (...) {
    // A plug-in that fails while it is let go is gone all the same.
  }
  // An empty file name marks the probe as free: AddVstPluginFile tests it to decide whether there
  // is anything to unload.
  probe.SetDLLFileName(std::string());
  ResetFpu();
}
#endif

// Gives an empty string when the machine cannot be read, and AddVstEntry relies on that to leave
// the machine out of its question. Whatever is not x86_64 reads as "32-bit".
std::string MachineText(const std::string& path) {
  TPeMachine machine{};
  if (!VstEntryMachine(path, machine)) return std::string();
  return machine == TPeMachine::x86_64 ? "64-bit" : "32-bit";
}

// The separator is dropped: "C:\Vst\Echo.dll" gives "C:\Vst", and a name with no slash gives an
// empty string.
std::string FolderOf(const std::string& path) {
  const size_t slash = path.find_last_of("\\/");
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// The name with its extension replaced by ".tgs".
std::string WithGroupExtension(const std::string& path) {
  // A dot counts as the start of an extension only after the last separator. "C:\my.sets\rock"
  // therefore becomes "C:\my.sets\rock.tgs" instead of being cut inside the folder name, while
  // "C:\sets\rock.old" becomes "C:\sets\rock.tgs".
  const size_t slash = path.find_last_of("\\/:");
  const size_t dot = path.rfind('.');
  const bool hasExtension = dot != std::string::npos && (slash == std::string::npos || dot > slash);
  return (hasExtension ? path.substr(0, dot) : path) + ".tgs";
}

// Creates the folder beside the program on first use. The path is returned whether or not the
// creation succeeded, so a caller cannot take it as proof that the folder exists.
std::string GroupFolder() {
  const std::string folder = ExeFolder() + kGroupFolder;
  if (!DirectoryExists(folder)) CreateDirectoryA(folder.c_str(), nullptr);
  return folder;
}

// The balance law: a gain split by a pan into left and right.
void Balance(double gain, double pan, double& left, double& right) {
  // Only the side the pan turns away from is lowered, so the centre keeps both sides at full gain.
  // With gain 2 and pan 0.25 the left becomes 1.5 and the right stays 2; with pan -1 the right is
  // silent.
  left = gain;
  right = gain;
  if (pan > 0) left = gain * (1.0 - pan);
  if (pan < 0) right = gain * (1.0 + pan);
}

}  // namespace

// Only paint and sent messages: a click queued meanwhile (Process, say) must not start a run
// while the window is half laid out.
static void LetPendingMessagesRun() {
  MSG msg;
  // The count is capped because WM_PAINT keeps coming back until its window validates the painted
  // area; a plug-in window that does not do so would otherwise hold this loop for good.
  for (int i = 0; i < 64 && PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE | PM_QS_PAINT); ++i) {
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
}

// Called around the steps that run plug-in code, such as assigning, showing and hiding, so that a
// window procedure swapped during them does not stay on this window.
void TDXPluginHostForm::RestoreOwnWindowProc() { RestoreWindowProc(savedWindowProc_); }

// Runs a handler so that its exceptions end here, with the FPU state reset before and after.
// EListFileError is the exception let through: a failure to write the plug-in list has to reach
// the caller.
void TDXPluginHostForm::Guard(const std::function<void()>& handler) {
  ResetFpu();
  try {
    handler();
  } catch (const EListFileError&) {
    // The reset at the end of the function is not reached on a rethrow, so it is done here too.
    ResetFpu();
    throw;
  } catch (...) {
  }
  ResetFpu();
}

// ---- combos ----

void TDXPluginHostForm::FillSlotCombo(TComboBox& combo, bool instrument) {
  // The order of the items is a contract: DirectX entries, then VST entries, then the "Add" item.
  // LookUpEntry takes this combined index and FindSlotComboIndex returns it. With 5 DirectX and 3
  // VST entries, the VST ones are items 5 to 7 and "Add" is item 8.
  combo.ClearItems();
  if (!plugList_) {
    // Without a catalogue this is the sole item and there is no "Add" item, which is why the
    // change handlers test ItemCount() > 1 before they take the last item for it.
    combo.AddItem(NoneName());
  } else {
    const TStringList& dx = instrument ? plugList_->DXiList() : plugList_->DirectXList();
    const TStringList& vst = instrument ? plugList_->VstiList() : plugList_->VstList();
    const int dxCount = instrument ? plugList_->DXiCount() : plugList_->DirectXCount();
    const int vstCount = instrument ? plugList_->VstiCount() : plugList_->VstCount();
    for (int i = 0; i < dxCount; ++i) combo.AddItem(plugList_->EntryAt(dx, i).name);
    const std::string prefix = instrument ? "< VSTi > " : "< VST > ";
    for (int i = 0; i < vstCount; ++i) combo.AddItem(prefix + plugList_->EntryAt(vst, i).name);
    combo.AddItem(instrument ? "Add VSTi Plugin..." : "Add VST Plugin...");
  }
  combo.SetItemIndex(0);
}

// Leaves the four combos on item 0, so a caller with a group must follow with SyncCombosFromGroup
// to show the real choices. The flag is put back to its former value, not cleared, because
// SyncControlsFromGroup calls this while it is already set.
void TDXPluginHostForm::RefillPlugCombos() {
  const bool wasUpdating = updating_;
  updating_ = true;
  FillSlotCombo(PlugName0Combo, IsSynthTrack(currentTrack_));
  for (int k = 1; k < 4; ++k) FillSlotCombo(PlugCombo(k), false);
  for (int k = 0; k < 4; ++k) PlugCombo(k).SetItemIndex(0);
  updating_ = wasUpdating;
}

// Turns a combo index into what AssignSlot needs. The outputs are set to an empty slot first, so
// on false they still describe one, and the callers here go by the outputs alone. A DirectX entry
// keeps instance -1; a VST entry gets the number the caller reserved for the slot.
bool TDXPluginHostForm::LookUpEntry(int combinedIndex, bool instrument, int vstInstance,
                                    std::string& plugin, std::string& display,
                                    int& instance) const {
  plugin.clear();
  display = NoneName();
  instance = -1;
  if (!plugList_) return combinedIndex == 0;
  const TComboEntry e = plugList_->ComboEntryAt(combinedIndex, instrument);
  switch (e.what) {
    case TComboEntry::TWhat::DirectX:
      plugin = e.entry.value;
      display = e.entry.name;
      return true;
    case TComboEntry::TWhat::Vst:
      plugin = e.entry.value;
      display = e.entry.name;
      instance = vstInstance;
      return true;
    default:
      return false;
  }
}

void TDXPluginHostForm::ReportNotSupported(const std::string& display) {
  Application->MessageBox(
      LoadStrDef(kStrCannotConnect, "Sorry, Tessiva cannot make connection with") + " \"" +
          display + "\".",
      LoadStrDef(kStrNotSupportedCaption, "Plugin Not Supported"), MB_OK);
}

void TDXPluginHostForm::PlugName0ComboChange() {
  FocusRule();
  // The flag is set while code moves the combo; without this test such a move would count as the
  // user's choice and assign the plug-in again.
  if (updating_) return;
  TComboBox& combo = PlugName0Combo;
  if (combo.ItemIndex() == combo.ItemCount() - 1 && combo.ItemCount() > 1) {
    const int added = BrowseForVstPlugin(IsSynthTrack(currentTrack_));
    updating_ = true;
    // Nothing added: the slot keeps what it had.
    combo.SetItemIndex(added >= 0 ? added : FindSlotComboIndex(currentTrack_, 1));
    updating_ = false;
    // Ends before SetSlotPlugin, which would close the editor and assign the slot's plug-in anew
    // although nothing was chosen.
    if (added < 0) return;
  }
  if (!SetSlotPlugin(currentTrack_, 1, combo.ItemIndex())) {
    updating_ = true;
    combo.SetItemIndex(0);
    updating_ = false;
  }
}

// Puts a combo entry into a slot, counted from 1, of a track that need not be the one shown; the
// editor and controls follow only for the current track. False means an argument out of range, no
// group to be had, or a group left without an active slot, which is then freed.
bool TDXPluginHostForm::SetSlotPlugin(int track, int slot, int combinedIndex) {
  if (track < 1 || track > kTrackCount || slot < 1 || slot > 4) return false;
  const bool current = track == currentTrack_;
  // Must come before the slot changes: CloseSlotEditor finds the editor through currentGroup_ and
  // editSlot_, and both may point elsewhere, or at a replaced object, further down.
  if (current) CloseSlotEditor();
  if (!EnsureTrackGroup(track)) return false;
  TTransGraphGroup* group = Track(track).Group;
  if (current) {
    currentGroup_ = group;
    editSlot_ = slot - 1;
  }
  // Instruments fit only the first slot of a synth track. The flag must match the one the combo
  // was filled with, or the same index would pick an entry from another list.
  const bool instrument = slot == 1 && IsSynthTrack(track);
  std::string plugin, display;
  int instance = -1;
  // Four VST instances belong to a track, numbered from 1, so track 3 slot 2 has instance 10.
  // Instance 0 stays out of this range, as it is the probe.
  LookUpEntry(combinedIndex, instrument, (track - 1) * 4 + slot, plugin, display, instance);
  RestoreOwnWindowProc();
  const TTransGraph* held = group->Slot(slot - 1);
  if (held && held->PluginStopped() && plugin == group->PluginName(slot - 1)) {
    // The same plug-in chosen again: a fresh instance with what the stopped one had.
    if (!group->ReopenSlot(slot - 1)) ReportNotSupported(display);
  } else {
    group->AssignSlot(plugin, display, instance, slot - 1);
    // A slot still empty after a real plug-in was assigned means it could not be connected.
    // Choosing "None" leaves the slot empty too, but with an empty plugin value, and gives no
    // message.
    if (!group->Slot(slot - 1) && !plugin.empty()) ReportNotSupported(display);
  }
  RestoreOwnWindowProc();
  bool result = true;
  if (group->CountActive() < 1) {
    result = false;
    FreeTrackGroup(track);
    SetTrackName(std::nullopt, track);
  }
  if (current) {
    SyncControlsFromGroup();
    ShowSlotEditor();
  }
  return result;
}

// The counterpart of SetSlotPlugin for the three later combos of the current track, where k counts
// slots from 0. These take effects only, and they need a group whose input format is set;
// otherwise the combo falls back to item 0.
void TDXPluginHostForm::PlugNameComboChange(int k) {
  FocusRule();
  if (updating_ || k < 1 || k > 3) return;
  CloseSlotEditor();
  TComboBox& combo = PlugCombo(k);
  if (!EnsureTrackGroup(currentTrack_)) {
    updating_ = true;
    combo.SetItemIndex(0);
    updating_ = false;
  }
  currentGroup_ = Track(currentTrack_).Group;
  TTransGraphGroup* group = currentGroup_;
  if (group && group->InputFormat() != 0) {
    editSlot_ = k;
    // Becomes false when the user browsed and added nothing, so that the plug-in the slot holds is
    // neither replaced nor reopened.
    bool change = true;
    if (combo.ItemIndex() == combo.ItemCount() - 1 && combo.ItemCount() > 1) {
      const int added = BrowseForVstPlugin(false);
      updating_ = true;
      // Nothing added: the slot keeps what it had.
      combo.SetItemIndex(added >= 0 ? added : FindSlotComboIndex(currentTrack_, k + 1));
      updating_ = false;
      change = added >= 0;
    }
    if (change) {
      std::string plugin, display;
      int instance = -1;
      // The same numbering as in SetSlotPlugin, with k counted from 0: track 2 and k 3 give
      // instance 8, the last one of that track.
      LookUpEntry(combo.ItemIndex(), false, (currentTrack_ - 1) * 4 + k + 1, plugin, display,
                  instance);
      const TTransGraph* held = group->Slot(k);
      if (held && held->PluginStopped() && plugin == group->PluginName(k)) {
        if (!group->ReopenSlot(k)) ReportNotSupported(display);
      } else {
        group->AssignSlot(plugin, display, instance, k);
        if (!group->Slot(k) && !plugin.empty()) ReportNotSupported(display);
      }
    }
    if (group->CountActive() == 0) {
      FreeTrackGroup(currentTrack_);
      SetTrackName(std::nullopt, currentTrack_);
    }
  } else if (group) {
    updating_ = true;
    combo.SetItemIndex(0);
    updating_ = false;
  }
  // Reached on every path past the first check, because the editor was closed at the top and has
  // to be shown again even when nothing changed.
  SyncControlsFromGroup();
  ShowSlotEditor();
}

// ---- adding VST DLLs ----

int TDXPluginHostForm::BrowseForVstPlugin(bool instrument) {
#if QF_HAVE_VST_HOST
  // The host's plug-in folder is just the starting point; after a file is picked, its own folder
  // is remembered for the next time.
  if (lastVstFolder_.empty() && vstHost_) lastVstFolder_ = vstHost_->PlugInDir();
#endif
  Sleep(10);
  TOpenDialog dialog;
  dialog.DefaultExt = "dll";
  dialog.FileName = "*.dll;*.vst3";
  // A VST 3 bundle is a folder: the module in it, or a single-file module, is what is picked.
  dialog.Filter = "VST Plugins (*.dll;*.vst3)|*.dll;*.vst3";
  dialog.Title = "Select a VST plugin";
  dialog.Options = ofHideReadOnly | ofEnableSizing | ofFileMustExist;
  dialog.InitialDir = lastVstFolder_;
  if (!dialog.Execute(this)) return -1;
  lastVstFolder_ = FolderOf(dialog.FileName);
  const int result = AddVstPluginFile(dialog.FileName, instrument);
  if (result > 0) {
    RefillPlugCombos();
    SyncCombosFromGroup();
  }
  return result;
}

// Returns the combined combo index of the entry, or -1 when none was chosen. A VST 3 module goes
// to AddVst3Module; a DLL is opened in the probe to learn whether it is an instrument, and is
// listed only when that agrees with the slot it was offered for.
int TDXPluginHostForm::AddVstPluginFile(const std::string& path, bool instrument) {
#if QF_HAVE_VST_HOST
  TVst3ModuleFile vst3;
  const bool isVst3 = path.size() > 5 &&
                      CompareText(path.substr(path.size() - 5), ".vst3") == 0 &&
                      ResolveVst3Module(path, vst3);
  if (isVst3) return AddVst3Module(path, instrument);
#endif
  if (!FileExists(path)) return -1;
#if QF_HAVE_VST_HOST
  if (!vstHost_ || vstHost_->VstPlugIns().Count() < 1 || !plugList_) return -1;
  // Slots use instances from 1 up, so trying a file in instance 0 does not disturb a plug-in in
  // use.
  TVstPlugIn& probe = vstHost_->VstPlugIns()[0];
  auto unload = [&probe] {
    if (!probe.DLLFileName().empty()) UnloadProbe(probe);
  };
  unload();
  Sleep(10);
  probe.SetDLLFileName(path);
  // Opening can fail by a throw or by quietly staying inactive; both end in the same "not a valid
  // VST plugin" message.
  bool opened = false;
  try {
    probe.SetActive(true);
    opened = probe.Active();
  } catch (...) {
    opened = false;
  }
  ResetFpu();
  if (!opened) {
    try {
      probe.SetActive(false);
    } catch (...) {
    }
    // Cleared even when SetActive(false) threw, so the next file finds the probe marked free.
    probe.SetDLLFileName(std::string());
    Application->MessageBox(path + " is not a valid VST plugin!", "Not a valid VST Plugin", MB_OK);
    return -1;
  }
  const bool isSynth = probe.EffectOptions().Contains(TEffOption::eoIsSynth);
  int result = -1;
  // A failure to write the list is kept as text and thrown only after the probe is unloaded;
  // thrown at once, it would leave the tried plug-in loaded.
  std::string listError;
  if (isSynth == instrument) {
    try {
      result = AddVstEntry(path, instrument);
    } catch (const std::exception& e) {
      listError = e.what();
    }
  }
  unload();
  Sleep(10);
  if (!listError.empty()) throw EListFileError(listError);
  // An instrument offered for an effect slot would otherwise be dropped without a word.
  if (isSynth && !instrument)
    Application->MessageBox(path + " " + LoadStrDef(kStrInstrumentInEffectSlot,
                                                    "is a VST instrument (VSTi), not an effect, "
                                                    "so it cannot be used in this slot."),
                            LoadStrDef(kStrNotSupportedCaption, "Plugin Not Supported"), MB_OK);
  return result;
#else
  (void)instrument;
  return -1;
#endif
}

#if QF_HAVE_VST_HOST
// Each audio class of a VST 3 module is an entry of its own named by the class: effects in the
// VST list, instruments in the VSTi list, whichever list the user added from. Each class is
// opened in the probe first, as a DLL is.
bool TDXPluginHostForm::ProbeVst3Class(const std::string& value, bool& isSynth) {
  TVstPlugIn& probe = vstHost_->VstPlugIns()[0];
  // The value is a VST 3 entry, naming the module and one class in it, and it takes the place of a
  // DLL path.
  probe.SetDLLFileName(value);
  bool active = false;
  try {
    probe.SetActive(true);
    active = probe.Active();
  } catch (...) {
    active = false;
  }
  // The options have to be read while the plug-in is open, so this stands before UnloadProbe. An
  // inactive probe counts as no instrument.
  isSynth = active && probe.EffectOptions().Contains(TEffOption::eoIsSynth);
  UnloadProbe(probe);
  return active;
}

// Lists every class that opens and returns the index of the first one of the kind asked for, or
// -1. A module with two effects and one instrument, added from an effect slot, gets all three
// listed and the first effect chosen; the message about instruments appears only when no effect
// could be chosen.
int TDXPluginHostForm::AddVst3Module(const std::string& path, bool instrument) {
  if (!vstHost_ || vstHost_->VstPlugIns().Count() < 1 || !plugList_) return -1;
  // The other machine's module is listed by a helper, as its classes will run in one.
  std::vector<TVst3ClassInfo> classes;
  TVst3ModuleFile file;
  std::string fault;
  if (ResolveVst3Module(path, file)) classes = ListVst3Classes(file, fault);
  ResetFpu();
  int result = -1;
  bool instrumentOffered = false, opened = false;
  std::string listError;
  for (const TVst3ClassInfo& c : classes) {
    const std::string value = Vst3EntryValue(path, c.cid);
    bool isSynth = false;
    const bool active = ProbeVst3Class(value, isSynth);
    if (!active) continue;
    opened = true;
    // A list failure for one class does not stop the others. The last failure's text is thrown
    // after the loop, when no class is in the probe any more.
    try {
      const int index = AddVstEntry(value, isSynth, c.name);
      if (isSynth == instrument && result < 0) result = index;
    } catch (const std::exception& e) {
      listError = e.what();
    }
    if (isSynth && !instrument) instrumentOffered = true;
  }
  if (!listError.empty()) throw EListFileError(listError);
  if (!opened) {
    Application->MessageBox(path + " is not a valid VST plugin!", "Not a valid VST Plugin", MB_OK);
    return -1;
  }
  if (result < 0 && instrumentOffered)
    Application->MessageBox(path + " " + LoadStrDef(kStrInstrumentInEffectSlot,
                                                    "is a VST instrument (VSTi), not an effect, "
                                                    "so it cannot be used in this slot."),
                            LoadStrDef(kStrNotSupportedCaption, "Plugin Not Supported"), MB_OK);
  return result;
}
#endif

// Entries are found by the DLL's file name, so another DLL of a listed name (the other
// machine's build, say) would silently stand for the listed one: the user is told which entry
// is chosen and may list the other under a name of its own.
int TDXPluginHostForm::AddVstEntry(const std::string& path, bool instrument,
                                   const std::string& given) {
  const TStringList& lines = instrument ? plugList_->VstiList() : plugList_->VstList();
  const int first = instrument ? plugList_->DXiCount() : plugList_->DirectXCount();
  const std::string name = given.empty() ? PluginNameFromPath(path) : given;
  // Remembers the first entry of the same name but lets the loop go on, since a later line may
  // hold this very path, and that one is returned without a question.
  int listed = -1;
  for (int i = 0; i < lines.Count(); ++i) {
    if (CompareText(lines.ValueFromIndex(i), path) == 0) return first + i;  // this very DLL
    if (lines.Names(i) == name && listed < 0) listed = i;
  }
  if (listed < 0) return plugList_->AddVstPlugin(path, instrument, given);
  const std::string other = lines.ValueFromIndex(listed);
  const std::string machine = MachineText(path);
  // The machine tells the two apart when it differs: a 64-bit "Echo" beside a listed 32-bit one is
  // offered as "Echo (64-bit)". With the same or an unknown machine it is "Echo (2)". If the
  // offered name is taken, the loop below tries "Echo (3)", "Echo (4)" and so on.
  std::string own = name + " (" + (machine != MachineText(other) && !machine.empty() ? machine : "2") + ")";
  for (int n = 3; lines.IndexOfName(own) >= 0; ++n) own = name + " (" + std::to_string(n) + ")";
  const std::string built = machine.empty() ? std::string() : " (" + machine + ")";
  const std::string text =
      "\"" + name + "\" " +
      LoadStrDef(kStrSameNameListed,
                 "is already listed, from the DLL below. Plug-ins are listed by their file name, "
                 "so that entry is chosen:") +
      "\n" + other + "\n\n" + path + built + "\n" +
      LoadStrDef(kStrSameNameAddAs, "is another DLL of that name. List it too, under the name") +
      " \"" + own + "\"?";
  if (Application->MessageBox(text, LoadStrDef(kStrSameNameCaption, "Plugin Already Listed"),
                              MB_YESNO | MB_ICONINFORMATION) != IDYES)
    return first + listed;
  return plugList_->AddVstPlugin(path, instrument, own);
}

// ---- synchronising the controls with the group ----

void TDXPluginHostForm::SyncControlsFromGroup() {
  const bool synth = IsSynthTrack(currentTrack_);
  const int width = synth ? kPanelWidth : kPanelWidthWithoutKnobs;
  PlugControlPanel.SetWidth(width);
  BkGndPaintBox2.SetWidth(width);
  KnobPanel.SetVisible(synth);
  // Held over the whole refresh, because the checks, radios, knobs and combos set here have
  // handlers that would write back into the group.
  const bool wasUpdating = updating_;
  updating_ = true;
  if (synth) SyncKnobsFromGroup();
  if (currentGroup_) {
    EditRadio(editSlot_).SetChecked(true);
    // The order matters: refilling leaves every combo on item 0, and the sync then selects what
    // the group holds.
    RefillPlugCombos();
    SyncCombosFromGroup();
    // After the combos: a slot whose plug-in the catalogue lacks has just been emptied.
    for (int k = 0; k < 4; ++k)
      BypassCheck(k).SetChecked(currentGroup_ && currentGroup_->GetSlotBypass(k));
  } else {
    for (int k = 0; k < 4; ++k) BypassCheck(k).SetChecked(false);
    EditSlot0Radio.SetChecked(true);
    for (int k = 0; k < 4; ++k) PlugCombo(k).SetItemIndex(0);
    editSlot_ = 0;
    RefillPlugCombos();
  }
  updating_ = wasUpdating;
}

// Needs a current group; SyncCombosFromGroup tests for one before it calls this.
void TDXPluginHostForm::ClearSlot(int slot) { currentGroup_->EmptySlot(slot); }

// Finds each slot's item by its display name. This is more than a refresh of controls: a slot
// whose name leads to item 0 is emptied in the group as well, so calling it with an incomplete
// catalogue unloads plug-ins.
void TDXPluginHostForm::SyncCombosFromGroup() {
  if (!currentGroup_) return;
  const bool wasUpdating = updating_;
  updating_ = true;
  const int slot1 = FindSlotComboIndex(currentTrack_, 1);
  PlugName0Combo.SetItemIndex(slot1);
  if (slot1 == 0 && currentGroup_) ClearSlot(0);
  for (int k = 1; k < 4 && currentGroup_; ++k) {
    TComboBox& combo = PlugCombo(k);
    combo.SetItemIndex(0);
    const std::string name = currentGroup_->DisplayName(k);
    if (!name.empty() && name != NoneName() && plugList_) {
      const TStringList& dx = plugList_->DirectXList();
      const TStringList& vst = plugList_->VstList();
      bool matched = false;
      for (int i = 0; i < plugList_->DirectXCount(); ++i) {
        if (plugList_->EntryAt(dx, i).name == name) {
          combo.SetItemIndex(i);
          matched = true;
          break;
        }
      }
      // Slot 2 looks among the VST entries only without a DirectX match; a VST match wins in
      // slots 3 and 4.
      if (k >= 2 || !matched) {
        for (int i = 0; i < plugList_->VstCount(); ++i) {
          if (plugList_->EntryAt(vst, i).name == name) {
            // VST items follow the DirectX ones, so the position is shifted by their count.
            combo.SetItemIndex(plugList_->DirectXCount() + i);
            break;
          }
        }
      }
    }
    if (combo.ItemIndex() == 0) ClearSlot(k);
  }
  // Comes last because it rewrites the text of the selected items, and the matching above goes by
  // names without the mark.
  MarkStoppedSlots();
  updating_ = wasUpdating;
}

// The stopped plug-in's item reads so in its slot's combo, the mark first, where the narrow
// combo shows it; choosing the item again reopens the plug-in.
void TDXPluginHostForm::MarkStoppedSlots() {
  if (!currentGroup_) return;
  const std::string mark = LoadStrDef(kStrStoppedMark, "(stopped)") + " ";
  for (int k = 0; k < 4; ++k) {
    const TTransGraph* slot = currentGroup_->Slot(k);
    TComboBox& combo = PlugCombo(k);
    const int i = combo.ItemIndex();
    if (!slot || !slot->PluginStopped() || i <= 0) continue;
    const std::string text = combo.Item(i);
    // The item carries the mark already, so a repeated call does not put a second one before it.
    if (text.compare(0, mark.size(), mark) == 0) continue;
    const bool wasUpdating = updating_;
    updating_ = true;
    // The text is replaced by removing the item and inserting it at the same index, which keeps
    // the combined index valid for LookUpEntry. The selection is then set again, under updating_
    // so that the handler does not reopen the plug-in.
    combo.DeleteItem(i);
    combo.InsertItem(i, mark + text);
    combo.SetItemIndex(i);
    updating_ = wasUpdating;
  }
}

// Visits the slots of all tracks, not just the one shown. A working plug-in has its kept state
// refreshed, which is what a reopened one later gets; a stopped one is noticed once and reported.
// When the user may not be told now, the slot stays unnoticed and a later call reports it.
void TDXPluginHostForm::WatchHelperSlots(bool mayTell) {
  if (!Visible()) return;
  // The window is disabled while a modal dialog stands over it, and a message then would come up
  // in the middle of that dialog.
  mayTell = mayTell && IsWindowEnabled(Handle());
  // Names and reasons are copied as text and shown after the walk, because a message box runs its
  // own message loop, during which groups and slots may change.
  std::vector<std::pair<std::string, std::string>> told;  // name, why
  bool editSlotStopped = false;
  for (int p = 1; p <= kTrackCount; ++p) {
    TTransGraphGroup* g = Track(p).Group;
    for (int k = 0; g && k < 4; ++k) {
      TTransGraph* slot = g->Slot(k);
      if (!slot) continue;
      if (!slot->CheckPluginStopped()) {
        slot->KeepStateCurrent();
        continue;
      }
      if (slot->StopNoticed || !mayTell) continue;
      // Set before any message is shown, so that a call made from inside the message box does not
      // report the same stop again.
      slot->StopNoticed = true;
      slot->IdleAllowed = false;
      slot->EditorIdleAllowed = false;
      told.emplace_back(g->DisplayName(k), slot->StopReason());
      if (p == currentTrack_ && k == editSlot_) editSlotStopped = true;
    }
  }
  if (told.empty()) return;
  if (editSlotStopped && Visible()) {
    // The editor belongs to a plug-in that is gone; building it again shows the slot in its
    // stopped form, without the VST preset panel.
    CloseSlotEditor();
    ShowSlotEditor();
  }
  MarkStoppedSlots();
  for (const auto& [name, why] : told)
    Application->MessageBox(
        LoadStrDef(kStrStoppedMessage,
                   "The plug-in stopped working. Its slot keeps the settings it had last; to "
                   "open it again with them, choose it again in its slot.") +
            "\n\n\"" + name + "\" (" + why + ")",
        LoadStrDef(kStrStoppedCaption, "Plugin Stopped"), MB_OK | MB_ICONWARNING);
}

// Gives the display names of a track's stopped plug-ins, or nothing for a track out of range.
// StopNoticed is left alone, so WatchHelperSlots still makes its own report.
std::vector<std::string> TDXPluginHostForm::StoppedPlugins(int track) {
  std::vector<std::string> names;
  if (track < 1 || track > kTrackCount) return names;
  TTransGraphGroup* g = Track(track).Group;
  for (int k = 0; g && k < 4; ++k)
    if (TTransGraph* slot = g->Slot(k); slot && slot->CheckPluginStopped())
      names.push_back(g->DisplayName(k));
  return names;
}

// The reverse of LookUpEntry: from a slot's display name back to its combined index. Item 0 stands
// for a bad argument, a missing group, an empty slot and a name not in the lists alike. DirectX
// entries are searched first, so they win when a VST entry has the same name.
int TDXPluginHostForm::FindSlotComboIndex(int track, int slot) const {
  if (track < 1 || track > kTrackCount || slot < 1 || slot > 4 || !plugList_) return 0;
  const TTransGraphGroup* group = Track(track).Group;
  if (!group) return 0;
  const std::string& name = group->DisplayName(slot - 1);
  if (name.empty() || name == NoneName()) return 0;
  const bool instrument = slot == 1 && IsSynthTrack(track);
  const TStringList& dx = instrument ? plugList_->DXiList() : plugList_->DirectXList();
  const TStringList& vst = instrument ? plugList_->VstiList() : plugList_->VstList();
  const int dxCount = instrument ? plugList_->DXiCount() : plugList_->DirectXCount();
  const int vstCount = instrument ? plugList_->VstiCount() : plugList_->VstCount();
  for (int i = 0; i < dxCount; ++i)
    if (plugList_->EntryAt(dx, i).name == name) return i;
  for (int i = 0; i < vstCount; ++i)
    if (plugList_->EntryAt(vst, i).name == name) return dxCount + i;
  return 0;
}

// ---- edit radios and bypass checks ----

void TDXPluginHostForm::EditSlotRadioClick(int k) {
  FocusRule();
  if (updating_) return;
  SelectEditSlot(k);
  SyncControlsFromGroup();
}

void TDXPluginHostForm::SelectEditSlot(int k) {
  if (!Visible()) return;
  if (k < 0 || k > 3) k = 0;
  if (!currentGroup_) return;
  // The old editor is found through editSlot_, so it must be closed before that changes; otherwise
  // the wrong slot would be asked to hide.
  CloseSlotEditor();
  editSlot_ = k;
  ShowSlotEditor();
}

void TDXPluginHostForm::BypassSlotCheckClick(int k) {
  FocusRule();
  if (!currentGroup_ || updating_) return;
  currentGroup_->SetSlotBypass(k, BypassCheck(k).Checked());
  // Reads the checks back from the group, so they show what it holds and not merely what was
  // clicked.
  SyncControlsFromGroup();
}

// ---- knobs of synth tracks ----

void TDXPluginHostForm::SyncKnobsFromGroup() {
  // Called with updating_ set. Without that, the knob handlers would write the rounded positions
  // back and shift the stored levels a little at each refresh.
  if (!currentGroup_) {
    for (TKnob* knob : {&TrimKnob, &PanKnob, &Aux1Knob, &Aux2Knob}) knob->SetPosition(0);
    return;
  }
  TrimKnob.SetPosition(int(std::nearbyint(currentGroup_->Trim)));
  PanKnob.SetPosition(int(std::nearbyint(currentGroup_->Pan * 100.0)));
  // Undoes the square taken in Aux1KnobChange: a level of 0.25 has the root 0.5, which is 63.5 on
  // the knob's scale and rounds to 64.
  Aux1Knob.SetPosition(int(std::nearbyint(std::sqrt(currentGroup_->Aux1Level) * 127.0)));
  Aux2Knob.SetPosition(int(std::nearbyint(std::sqrt(currentGroup_->Aux2Level) * 127.0)));
}

// The main gains from trim and pan; the aux sends are split by the same law when they are
// mixed, which no processing path of a run does.
void TDXPluginHostForm::ApplyBalance() {
  // Trim is in decibels: 0 gives a gain of 1, 6 about 2, and -20 gives 0.1. The caller must have
  // made sure there is a current group.
  const double gain = std::pow(10.0, currentGroup_->Trim * 0.05);
  Balance(gain, currentGroup_->Pan, currentGroup_->MainLeftGain, currentGroup_->MainRightGain);
}

void TDXPluginHostForm::TrimKnobChange() {
  if (updating_ || !IsSynthTrack(currentTrack_) || !currentGroup_) return;
  currentGroup_->Trim = TrimKnob.Position();
  ApplyBalance();
}

void TDXPluginHostForm::PanKnobChange() {
  if (updating_ || !IsSynthTrack(currentTrack_) || !currentGroup_) return;
  // The knob counts in hundredths, so position -50 is pan -0.5, which halves the right gain.
  currentGroup_->Pan = PanKnob.Position() * 0.01;
  ApplyBalance();
}

void TDXPluginHostForm::Aux1KnobChange() {
  if (updating_ || !IsSynthTrack(currentTrack_) || !currentGroup_) return;
  const double level = double(Aux1Knob.Position()) / 127.0;
  // Squaring gives finer control at the low end: position 64 of 127, about half way, yields a
  // level of about 0.25. SyncKnobsFromGroup takes the root to get back.
  currentGroup_->Aux1Level = level * level;
}

void TDXPluginHostForm::Aux2KnobChange() {
  if (updating_ || !IsSynthTrack(currentTrack_) || !currentGroup_) return;
  const double level = double(Aux2Knob.Position()) / 127.0;
  currentGroup_->Aux2Level = level * level;
}

// ---- group buttons ----

void TDXPluginHostForm::LoadGroupButtonClick() {
  FocusRule();
  LoadGroupDialog.InitialDir = GroupFolder();
  if (!LoadGroupDialog.Execute(this)) return;
  LoadChosenGroupFile(LoadGroupDialog.FileName, currentTrack_);
}

void TDXPluginHostForm::SaveGroupButtonClick() {
  FocusRule();
  const std::vector<uint8_t> record = GetGroupSettings(currentTrack_);
  if (!Track(currentTrack_).Group) {
    Application->MessageBox("No Plugins are assigned to this group, so there is nothing to Save.",
                            "Group is Empty", MB_OK);
    return;
  }
  if (record.size() < kMinGroupFileBytes) return;
  SaveGroupDialog.InitialDir = GroupFolder();
  if (!SaveGroupDialog.Execute(this)) return;
  WriteGroupRecord(WithGroupExtension(SaveGroupDialog.FileName), record);
}

// ---- the editor and the layout around it ----

void TDXPluginHostForm::PrepareSlotEditor(TTransGraph& slot, int& width, int& height) {
  // The size is read after PrepareEditor, so that the window can be laid out before the editor is
  // shown.
  slot.PrepareEditor(&PlugPropPageControl);
  width = slot.EditorWidth;
  height = slot.EditorHeight;
}

void TDXPluginHostForm::ShowEditorOf(TTransGraph& slot) {
  slot.ShowEditor();
  // A plug-in in a helper looks like one here: its sheet says where it runs.
  bool helped = slot.DxHelper() != nullptr;
#if QF_HAVE_VST_HOST
  helped = helped || (slot.VstInstance() && slot.VstInstance()->Helper());
#endif
  if (!helped || slot.PluginStopped() || PlugPropPageControl.PageCount() < 1) return;
  // First, where a VST slot's bank bar leaves the tab in sight.
  TTabSheet* sheet = PlugPropPageControl.Pages(0);
  sheet->SetCaption(LoadStrDef(kStrInHelperMark, "Helper:") + " " + sheet->Caption());
}

void TDXPluginHostForm::HideEditorOf(TTransGraph& slot) { slot.HideEditor(); }

// Hides the edit slot's editor and shrinks the page control, leaving editSlot_ and the plug-in as
// they are. Code that replaces the slot or selects another calls this first and ShowSlotEditor
// afterwards.
void TDXPluginHostForm::CloseSlotEditor() {
  if (!Visible()) return;
  // Controls are placed in unscrolled client pixels.
  ScrollTo(0, 0);
  TTransGraph* slot = currentGroup_ ? currentGroup_->Slot(editSlot_) : nullptr;
  if (slot) {
    // Disabled and hidden before messages run, so that the editor takes no input while it is being
    // torn down. ShowSlotEditor enables the control again at its end.
    PlugPropPageControl.SetEnabled(false);
    PlugPropPageControl.Hide();
    LetPendingMessagesRun();
    RestoreOwnWindowProc();
    try {
      HideEditorOf(*slot);
    } catch (...) {
      // The editor is lost; the slot and the window stay.
    }
    ResetFpu();
    RestoreOwnWindowProc();
    PlugControlPanel.SetLeft(8);
    PlugPropPageControl.SetBounds(8, PlugPropPageControl.Top(), 8, 8);
    LetPendingMessagesRun();
  }
  SetCaption(kCaption);
  LetPendingMessagesRun();
}

// Leaves 16 pixels free on each axis: on a screen 1920 wide the window gets at most 1904. An axis
// that had to be cut gets a scroll bar, and the position is corrected last, when the size is
// final.
void TDXPluginHostForm::FitToScreen() {
  bool horizontal = false, vertical = false;
  if (Width() > Screen.Width() - 16) {
    SetBounds(Left(), Top(), Screen.Width() - 16, Height());
    horizontal = true;
  }
  if (Height() > Screen.Height() - 16) {
    SetBounds(Left(), Top(), Width(), Screen.Height() - 16);
    vertical = true;
  }
  SetScrollBars(horizontal, vertical);
  AutoScroll = horizontal || vertical;
  KeepOnScreen();
}

// Wide enough for the editor and the control panel, which is centred when there is room.
void TDXPluginHostForm::LayOutAround(TControl& anchor, int editorWidth, int editorHeight,
                                     int& pageLeft) {
  // With a panel 413 wide at 8, the minimum is 429. An editor 300 wide asks for 324, so the client
  // becomes 429 and the page goes to (429 - 300 - 8) / 2 = 60. An editor 600 wide gives a client
  // of 624, the page stays at 8 and the panel is centred at 105.
  const int minimum = anchor.Left() + anchor.Width() + 8;
  int clientWidth = editorWidth + 24;
  pageLeft = 8;
  if (clientWidth < minimum) {
    clientWidth = minimum;
    pageLeft = (clientWidth - editorWidth - 8) / 2;
  }
  if (anchor.Left() + anchor.Width() + 9 < clientWidth)
    anchor.SetLeft((clientWidth - anchor.Width()) / 2);
  // The 40 is the 32 pixels the page control adds to the editor's height in ShowSlotEditor, and a
  // margin of 8 below.
  SetClientSize(clientWidth, PlugPropPageControl.Top() + editorHeight + 40);
  FitToScreen();
}

void TDXPluginHostForm::PlaceVstPresetPanel() {
  const TRect page = PlugPropPageControl.BoundsRect();
  const int panelWidth = VSTPresetPanel.Width();
  // The panel lies over the tab row at its right end, 2 pixels past the page: a page ending at 608
  // and a panel 300 wide give 310. A panel as wide as the page or wider is centred on it instead.
  const int left = panelWidth < page.Width() ? page.Right + 2 - panelWidth
                                             : page.Left + (page.Width() - panelWidth) / 2;
  VSTPresetPanel.SetBounds(left, page.Top, panelWidth, VSTPresetPanel.Height());
}

// A VST editor took another size on its own and its sheet followed: the window is laid out
// around the editor again, as when it was shown at that size.
void TDXPluginHostForm::FitEditorArea() {
  if (!Visible() || !PlugPropPageControl.Visible()) return;
  TTransGraph* slot = EditSlotObject();
  if (!slot || !slot->IsVst() || !slot->EditorSheet) return;
  const TRect client = slot->EditorSheet->ClientRect();
  // Ends the matter when the size is already known. As the new size is stored before the layout, a
  // call caused by that layout stops here instead of starting another.
  if (client.Width() == slot->EditorWidth && client.Height() == slot->EditorHeight) return;
  slot->EditorWidth = client.Width();
  slot->EditorHeight = client.Height();
  ScrollTo(0, 0);
  // LayOutAround measures the needed width from the panel's left edge, so a panel still centred
  // from the last layout would make the window too wide.
  PlugControlPanel.SetLeft(8);
  PlugPropPageControl.SetLeft(8);
  int left = 8;
  LayOutAround(PlugControlPanel, slot->EditorWidth, slot->EditorHeight, left);
  PlugPropPageControl.SetLeft(left);
  BkGndPaintBox.SetBounds(0, 0, ClientWidth(), ClientHeight());
  BkGndPaintBox.Invalidate();
  PlaceVstPresetPanel();
  VSTPresetPanel.BringToFront();
}

// Builds the window around the edit slot's editor in a fixed order: prepare it to learn its size,
// lay out the window, show the editor, then fit again if a VST editor changed size on opening.
// With no plug-in in the slot, the window closes up around the control panel.
void TDXPluginHostForm::ShowSlotEditor() {
  if (!Visible()) return;
  ScrollTo(0, 0);
  TTransGraph* slot = currentGroup_ ? currentGroup_->Slot(editSlot_) : nullptr;
  if (slot) {
    PlugPropPageControl.Hide();
    LetPendingMessagesRun();
    PlugControlPanel.SetLeft(8);
    PlugPropPageControl.SetBounds(8, PlugPropPageControl.Top(), 8, 8);
    int w = 0, h = 0;
    try {
      PrepareSlotEditor(*slot, w, h);
    } catch (...) {
      // A failed preparation counts as an editor of no size, so the window still gets a proper
      // layout.
      w = h = 0;
    }
    ResetFpu();
    auto layOut = [this](TControl& anchor, int editorWidth, int editorHeight, int& pageLeft) {
      LayOutAround(anchor, editorWidth, editorHeight, pageLeft);
    };
    // Sized first, so that the resizes of the layout see the scroll bars it needs.
    PlugPropPageControl.SetBounds(8, PlugPropPageControl.Top(), w + 8, h + 32);
    int pageLeft = 8;
    layOut(PlugControlPanel, w, h, pageLeft);
    BkGndPaintBox.SetBounds(0, 0, ClientWidth(), ClientHeight());
    BkGndPaintBox.Invalidate();
    PlugPropPageControl.SetLeft(pageLeft);
    try {
      ShowEditorOf(*slot);
    } catch (...) {
      // The editor is lost; the slot and the window stay.
    }
    ResetFpu();
    RestoreOwnWindowProc();
    LetPendingMessagesRun();
    PlugPropPageControl.Show();
    LetPendingMessagesRun();
    if (slot->IsVst() && !slot->PluginStopped()) {
      // A VST editor may settle on its real size only once it is open. This second layout is
      // anchored on the page control, and the position LayOutAround returns then replaces the one
      // it gave the anchor.
      if (slot->EditorWidth != w || slot->EditorHeight != h) {
        PlugPropPageControl.SetLeft(8);
        int left = 8;
        layOut(PlugPropPageControl, slot->EditorWidth, slot->EditorHeight, left);
        PlugPropPageControl.SetLeft(left);
      }
      FillVstPresetCombo();
      // A VST 3 plug-in has no banks, and its program names are its own: the unit info that
      // lists them offers a host no way to set one.
      const TVstPlugIn* vst = EditSlotVst();
      std::string modulePath;
      vst3::TTuid cid{};
      // Without a plug-in to ask, the buttons stay enabled as for VST 2.
      const bool vst2 = !vst || !ParseVst3EntryValue(vst->DLLFileName(), modulePath, cid);
      LoadBankButton.SetEnabled(vst2);
      SaveBankButton.SetEnabled(vst2);
      DeletePresetButton.SetEnabled(vst2);
      PlaceVstPresetPanel();
      VSTPresetPanel.Show();
      VSTPresetPanel.BringToFront();
      // For a VST slot the delete button renames a program, as DeletePresetButtonClick does, so
      // its caption has to change with the slot.
      DeletePresetButton.SetCaption("Rename Pst");
    } else {
      // Taken for a DirectX plug-in and also for a stopped VST one, which has no programs to show.
      // The button gets back the caption and state a VST slot may have changed.
      VSTPresetPanel.Hide();
      VSTPresetComboBox.ClearItems();
      DeletePresetButton.SetEnabled(true);
      DeletePresetButton.SetCaption(LoadStrDef(kStrDeletePreset, "Delete Preset"));
    }
    LetPendingMessagesRun();
    PlugPropPageControl.SetEnabled(true);
    PlugPropPageControl.Repaint();
  } else {
    VSTPresetPanel.Hide();
    VSTPresetComboBox.ClearItems();
    DeletePresetButton.SetEnabled(true);
    DeletePresetButton.SetCaption(LoadStrDef(kStrDeletePreset, "Delete Preset"));
    PlugControlPanel.SetLeft(8);
    PlugPropPageControl.Hide();
    PlugPropPageControl.SetBounds(8, PlugPropPageControl.Top(), 8, 8);
    // The page control was just shrunk to 8 by 8, so the client area ends shortly below the
    // control panel.
    SetClientSize(PlugControlPanel.Left() + PlugControlPanel.Width() + 8,
                  PlugPropPageControl.Top() + PlugPropPageControl.Height() + 8);
    FitToScreen();
    BkGndPaintBox.SetBounds(0, 0, ClientWidth(), ClientHeight());
    BkGndPaintBox.Invalidate();
  }
  RestoreOwnWindowProc();
  SetCaption(kCaption);
  LetPendingMessagesRun();
}

}  // namespace qf
