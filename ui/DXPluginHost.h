#pragma once
// The plug-in window "DirectX/VST Window": the shell of the window, its table of 82 tracks and
// the operations through which the main window and the processing run drive it.
//
// A run uses track 1 only. Each track has a name, a channel status and an optional transform
// group; while a track has no group, ProcessTrackBlock converts its blocks to stereo floats
// itself, so a job without plug-ins passes through unchanged.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "forms/Controls.h"
#include "forms/Form.h"
#include "forms/Forms.h"

namespace qf {

class TPlugList;
class TTransGraphGroup;
class TVstHost;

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

  // --- groups on tracks ---
  bool EnsureTrackGroup(int track);
  // Silent blocks through every chain with a VST plug-in until its tail has died away.
  void FlushTails(int drainBlocks);
  // As ProcessTrackBlock, but a synth track's running group renders the block.
  bool ProcessFlushBlock(void* buffer, int track, int32_t& count);
  // The track's group settings record; empty when the track has no group.
  std::vector<uint8_t> GetGroupSettings(int track);
  // A record of size bytes (missing or of size 0: the track's group is freed).
  void ApplyGroupSettings(const uint8_t* record, size_t size, bool keepIndex, int track);
  bool LoadGroupFile(const std::string& fileName, int track);
  // The plug-ins the track's last applied record named but could not open.
  std::vector<std::string> UnopenedPlugins(int track);
  // Writes the track's record when it has a group worth keeping.
  bool SaveGroupFile(const std::string& fileName, int track);
  void FreeAllGroups();

  // The window's side of the slot editor; nothing to show until a group holds a plug-in.
  void CloseSlotEditor();
  void ShowSlotEditor();
  void SyncControlsFromGroup();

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
  TPanel PlugPropPageControl;  // holds the edit slot's editor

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
  void FitWindowToPanel();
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
  uint32_t lastIdleTime_ = 0;
  bool inIdle_ = false;
};

// The plug-in window of the program, once CreateHostWindow has made it.
extern TDXPluginHostForm* DXPluginHostForm;

// Makes the plug-in window, owned by owner, unless it exists; its catalogue starts in startMode.
TDXPluginHostForm* CreateHostWindow(TForm* owner, int startMode);
// Frees the plug-in window (and with it every group and plug-in).
void FreeHostWindow();

}  // namespace qf
