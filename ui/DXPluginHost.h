#pragma once
// The plug-in window "DirectX/VST Window": the shell of the window, its table of 82 tracks and
// the operations through which the main window and the processing run drive it.
//
// A run uses track 1 only. Each track has a name, a channel status and an optional transform
// group; while a track has no group, ProcessTrackBlock converts its blocks to stereo floats
// itself, so a job without plug-ins passes through unchanged.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/GroupSettingsRecord.h"
#include "forms/Controls.h"
#include "forms/Form.h"
#include "forms/Forms.h"

namespace qf {

class TPlugList;
class TTransGraph;
class TTransGraphGroup;
class TVstHost;
class TVstPlugIn;
class TTabSheet;
enum class TPresetListMode;

// A list file that could not be read or written: it ends the run through the application's
// error handler, where other errors of a handler are swallowed.
class EListFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

constexpr int kTrackCount = 82;
constexpr int kFirstAuxTrack = 49;
constexpr int kFirstOutputInsertTrack = 51;
constexpr int kFirstSynthTrack = 67;

// Channel status of a track.
constexpr int kChannelsUnavailable = 0;
constexpr int kChannelsMono = 1;
constexpr int kChannelsStereo = 2;

// Kinds of track, by number.
inline bool IsTrackInsert(int track) { return track >= 1 && track < kFirstAuxTrack; }
inline bool IsSynthTrack(int track) { return track >= kFirstSynthTrack && track <= kTrackCount; }

struct THostTrack {
  std::string Name;
  int Channels = kChannelsMono;
  TTransGraphGroup* Group = nullptr;  // owned; none until a plug-in is assigned
  // The track has had a group during this run: a chain the user emptied is saved as empty.
  bool HadGroup = false;
  // Entries of a freed group's slots that could not be opened and that the user left alone;
  // the next group of the track, or the last group saved at close, takes them over.
  std::array<std::optional<TGroupSlotSettings>, 4> KeptSlots;
};

class TDXPluginHostForm : public TForm {
 public:
  TDXPluginHostForm(TForm* owner, int startMode);
  ~TDXPluginHostForm() override;

  // --- track table and processing interface ---
  void InitTracks();
  void BuildTrackNames();
  void FillTrackCombo();
  std::string TrackComboText(int track) const;

  // Stores the name when given, refreshes the track's combo text.
  void SetTrackName(const std::optional<std::string>& name, int track);
  // -1 hides, -2 shows, a track number selects it (or hides when it is already shown).
  void ShowTrackWindow(int track);
  void TrackNameComboChange();
  void SetTrackChannels(int status, int track);
  void SetSampleFormats(int trackFormat, int outputFormat, int sampleRate);
  void StartTransport(int64_t startTime, bool resetEvents, int64_t samplePosition);
  void StopTransport(int drainBlocks);
  // In place: raw input in, interleaved stereo floats out; count is bytes in and out.
  bool ProcessTrackBlock(void* buffer, int track, int32_t& count);
  void AdvanceTime(int64_t frames);
  void IdleUpdate();
  int GetActivePluginCount(int track) const;
  // The display names of the track's plug-ins that run in a helper which has stopped; a run
  // must not start with them.
  std::vector<std::string> StoppedPlugins(int track);

  // --- groups on tracks ---
  bool EnsureTrackGroup(int track);
  // Silent blocks through every chain with a VST plug-in until its tail has died away.
  void FlushTails(int drainBlocks);
  // As ProcessTrackBlock, but a synth track's running group renders the block.
  bool ProcessFlushBlock(void* buffer, int track, int32_t& count);
  // The track's group settings record; empty when the track has no group.
  std::vector<uint8_t> GetGroupSettings(int track);
  // A record of size bytes (missing or of size 0: the track's group is freed). False when the
  // record was refused, which leaves the track as it was.
  bool ApplyGroupSettings(const uint8_t* record, size_t size, bool keepIndex, int track);
  // False when the file is missing, unreadable, too small or refused.
  bool LoadGroupFile(const std::string& fileName, int track);
  // The same for a file the user chose: a file that cannot be read and plug-ins of the group
  // that could not be put into their slots are named in message boxes.
  bool LoadChosenGroupFile(const std::string& fileName, int track);
  // The plug-ins the track's last applied record named but could not open.
  std::vector<std::string> UnopenedPlugins(int track);
  // Writes the track's record when it has a group worth keeping.
  bool SaveGroupFile(const std::string& fileName, int track);
  // The same at close, for the last group: a chain that the user emptied is written as an
  // empty one (with the entries of slots that could not be opened); a track that never had a
  // group leaves the file as it is.
  bool SaveLastGroupFile(const std::string& fileName, int track);
  // The whole record to a file, or nothing when it cannot be written.
  bool WriteGroupRecord(const std::string& fileName, const std::vector<uint8_t>& record);
  void FreeAllGroups();

  // --- the chain as the user builds it ---
  // Fills the four slot combos from the catalogue; item 0 selected in each.
  void RefillPlugCombos();
  // The instrument catalogue (DXi, VSTi) or the effect catalogue, with the add item last.
  void FillSlotCombo(TComboBox& combo, bool instrument);
  // Puts the plug-in at a combined index into slot 1 to 4 of a track; false when the track's
  // group holds no plug-in afterwards (and is freed).
  bool SetSlotPlugin(int track, int slot, int combinedIndex);
  // The open dialog of "Add VST Plugin..."; the combined index of the added DLL, or -1.
  int BrowseForVstPlugin(bool instrument);
  // Tries a DLL in the probe instance and lists it; its combined index, or -1.
  int AddVstPluginFile(const std::string& path, bool instrument);
  // Lists a DLL (or a VST 3 class) that the probe accepted, under its file name or the name
  // given; its combined index.
  int AddVstEntry(const std::string& path, bool instrument,
                  const std::string& given = std::string());
  // Lists each audio class of a VST 3 bundle or module; the first of the list asked for, or -1.
  int AddVst3Module(const std::string& path, bool instrument);
  // Opens one VST 3 class in the probe and lets it go: whether it opened, and as an instrument.
  bool ProbeVst3Class(const std::string& value, bool& isSynth);
  void SyncControlsFromGroup();
  void SyncCombosFromGroup();
  // The combined index of what slot 1 to 4 of a track holds; 0 when the catalogue lacks it.
  int FindSlotComboIndex(int track, int slot) const;
  void SelectEditSlot(int slot);
  // After the filter registry or the exclusion list changed: rescan, refill the combos, reopen
  // the editor, and empty slots whose plug-in left the catalogue.
  void RefreshCatalogue();

  // The edit slot's editor in the page control, and the window laid out around it.
  void CloseSlotEditor();
  void ShowSlotEditor();
  // The VST programs of the edit slot, for the preset panel.
  void FillVstPresetCombo();

  // --- state the rest of the program reads ---
  int CurrentTrack() const { return currentTrack_; }
  TTransGraphGroup* CurrentGroup() const { return currentGroup_; }
  const THostTrack& Track(int track) const { return tracks_[size_t(track - 1)]; }
  int TrackFormat() const { return trackFormat_; }
  int OutputFormat() const { return outputFormat_; }
  int SampleRate() const { return sampleRate_; }
  bool Running() const { return running_; }
  int EditSlot() const { return editSlot_; }
  const std::vector<std::string>& TrackComboItems() const { return trackComboItems_; }
  int TrackComboIndex() const { return trackComboIndex_; }
  TPlugList* PlugList() const { return plugList_.get(); }
  int StartMode() const { return startMode_; }
  TVstHost* VstHost() const { return vstHost_.get(); }

  // --- controls ---
  TPaintBox BkGndPaintBox;
  TPanel PlugControlPanel;
  TPaintBox BkGndPaintBox2;
  TLabel Label1;
  TComboBox TrackNameCombo;
  TLabel Label2, Label4, Label6;
  TRadioButton EditSlot0Radio, EditSlot1Radio, EditSlot2Radio, EditSlot3Radio;
  TCheckBox BypassSlot0Check, BypassSlot1Check, BypassSlot2Check, BypassSlot3Check;
  TComboBox PlugName0Combo, PlugName1Combo, PlugName2Combo, PlugName3Combo;
  TButton OptionsButton, LoadGroupButton, SaveGroupButton, LoadPresetButton, SavePresetButton,
      DeletePresetButton;
  TPanel KnobPanel;
  TKnob Aux1Knob, Aux2Knob, PanKnob, TrimKnob;
  TLabel Aux1Label, Aux2Label, PanLabel, TrimLabel;
  TPageControl PlugPropPageControl;  // holds the edit slot's editor
  TPanel VSTPresetPanel;
  TButton LoadBankButton, SaveBankButton;
  TComboBox VSTPresetComboBox;
  TUpDown VSTPresetUpDown;
  TOpenDialog DXRegisterOpenDialog;
  TOpenDialog LoadGroupDialog;
  TSaveDialog SaveGroupDialog;

  // The rows by slot 0 to 3.
  TRadioButton& EditRadio(int slot);
  TCheckBox& BypassCheck(int slot);
  TComboBox& PlugCombo(int slot);

  // The window's own window procedure, captured at creation.
  WNDPROC SavedWindowProc() const { return savedWindowProc_; }
  const std::string& LastVstFolder() const { return lastVstFolder_; }

  // Handlers, public so that tests can run them as the controls do.
  void PlugName0ComboChange();
  void PlugNameComboChange(int slot);  // slots 1 to 3
  void EditSlotRadioClick(int slot);
  void BypassSlotCheckClick(int slot);
  void Aux1KnobChange();
  void Aux2KnobChange();
  void PanKnobChange();
  void TrimKnobChange();
  void LoadGroupButtonClick();
  void SaveGroupButtonClick();

 protected:
  // Every message: the FPU state loaded before and after, and an error in handling it swallowed.
  void WndProc(TMessage& m) override;

 private:
  void FormCreate();
  void FormShow();
  void FormHide();
  void FormClose(TCloseAction& action);
  void FormDestroy();
  void FormResize();
  void BkGndPaintBoxPaint();
  void BkGndPaintBox2Paint();
  void FocusRule();
  void LayOutControls();
  void LoadTexts();
  void CreateCatalogue();
  void ShowTrackCombo();
  void OptionsButtonClick();
  void RunDiagnosticTool();
  void RegisterDxPlugin();
  void UnregisterDxPlugin();
  void RemoveVstPluginEntry();
  // Lists the new classes of the standard VST 3 folders and says how many.
  void AddVst3Folder();
  void ChangePluginModes();
  void SyncAfterCatalogueChange();
  void LoadPresetButtonClick();
  void SavePresetButtonClick();
  void DeletePresetButtonClick();
  void LoadBankButtonClick();
  void SaveBankButtonClick();
  void VSTPresetComboBoxChange();
  void VSTPresetUpDownClick(TUDBtnType button);
  // The edit slot's object, and its VST instance when that holds a DLL.
  TTransGraph* EditSlotObject() const;
  TVstPlugIn* EditSlotVst() const;
  int ChooseVstProgram(TVstPlugIn* vst, TPresetListMode mode);
  // The entry at a combined index: plug-in name, display name and VST instance number.
  bool LookUpEntry(int combinedIndex, bool instrument, int vstInstance, std::string& plugin,
                   std::string& display, int& instance) const;
  void ReportNotSupported(const std::string& display);
  void ClearSlot(int slot);
  void SyncKnobsFromGroup();
  void ApplyBalance();
  // Scroll bars and position once the client size is set, as the layout rules say.
  void FitToScreen();
  // The client size around an editor of that size, with the anchor centred when there is room.
  void LayOutAround(TControl& anchor, int editorWidth, int editorHeight, int& pageLeft);
  void PlaceVstPresetPanel();
  void FitEditorArea();
  // The slot object's editor operations; they call into the plug-in.
  void PrepareSlotEditor(TTransGraph& slot, int& width, int& height);
  void ShowEditorOf(TTransGraph& slot);
  void HideEditorOf(TTransGraph& slot);
  void RestoreOwnWindowProc();
  // Runs a control's handler as the window's own message routine runs a message: FPU state
  // loaded around it, its errors swallowed, except a list file error, which ends the run.
  void Guard(const std::function<void()>& handler);
  // Group plumbing of the track table.
  void InitEngine();
  void SetUpTrackGroup(int track, int status);
  TTransGraphGroup* MakeTrackGroup(int track);
  void FreeTrackGroup(int track);
  void TrackGroupChannelsChange(int status, int track);
  void SetFormatAllGroups();
  void StartAllGroups(int64_t startTime, bool resetEvents, int64_t samplePosition);
  void FlushSynthEvents();
  void StopAllGroups();
  bool ProcessGroupBlock(void* buffer, int track, int32_t& count, bool flush, bool& handled);
  void IdleVstSlots();
  void ShowEditorLostNote(TTabSheet& sheet);
  // Slots whose helper stopped are shown so and told of once (when mayTell: not from inside
  // another of the window's handlers, nor under a modal dialog); the others' state is kept
  // current.
  void WatchHelperSlots(bool mayTell);
  void MarkStoppedSlots();
  void KeepOnScreen();

  int startMode_;
  bool updating_ = false;
  bool firstShowDone_ = false;
  int editSlot_ = 0;
  std::vector<THostTrack> tracks_;
  int currentTrack_ = kFirstAuxTrack;
  TTransGraphGroup* currentGroup_ = nullptr;
  // The track combo (disabled: a run never selects another track) as its items and selection.
  std::vector<std::string> trackComboItems_;
  int trackComboIndex_ = 0;
  std::unique_ptr<TPlugList> plugList_;
  std::unique_ptr<TVstHost> vstHost_;
  int trackFormat_ = 1;
  int outputFormat_ = 1;
  int sampleRate_ = 44100;
  bool running_ = false;
  WNDPROC savedWindowProc_ = nullptr;
  std::string lastVstFolder_;
  uint32_t lastIdleTime_ = 0;
  bool inIdle_ = false;
  int wndProcDepth_ = 0;  // messages of this window being handled, one inside another
};

// The plug-in window of the program, once CreateHostWindow has made it.
extern TDXPluginHostForm* DXPluginHostForm;

// Makes the plug-in window for owner (which frees it with FreeHostWindow) unless it exists; its
// catalogue starts in startMode.
TDXPluginHostForm* CreateHostWindow(TForm* owner, int startMode);
// Frees the plug-in window (and with it every group and plug-in).
void FreeHostWindow();

}  // namespace qf
