// The plug-in window's transform groups: one optional group per track, set up from the
// track's kind and the window's formats, driven by the transport, and stored or restored as
// group settings records.
#include "ui/DXPluginHost.h"

#include <windows.h>
#include <dshow.h>

#include <algorithm>
#include <cstdio>

#include "audio/SampleConversion.h"
#include "catalogue/PlugList.h"
#include "engine/DS_SimpleDest.h"
#include "engine/DS_SimpleSource.h"
#include "engine/DxHelperProxy.h"
#include "engine/GroupSettingsRecord.h"
#include "engine/TransformGroup.h"
#include "forms/Application.h"
#include "forms/Label.h"
#include "forms/PageControl.h"
#include "appui/Language.h"
#if QF_HAVE_VST_HOST
#include "vst/DVstHost.h"
#endif

namespace qf {

namespace {

constexpr int kStrErrorCaption = 28;
constexpr int kStrDirectShowMissing = 15029;
// Load Group: a file that cannot be read, and plug-ins of a group that stay out of their slots.
constexpr int kStrGroupFileUnreadable = 15140;
constexpr int kStrGroupPluginMissing = 15141;
constexpr int kStrDirectShowMissingCaption = 15030;
constexpr int kQuietPeak = 16;
constexpr size_t kMinGroupFileBytes = 1352;

std::string LookUpText(int id, const std::string& def) { return LoadStrDef(id, def); }

// What the groups borrow from the window; there is one window per process.
TGroupHost& WindowGroupHost() {
  static TGroupHost host;
  return host;
}

bool IsOutputInsert(int track) { return track >= kFirstOutputInsertTrack && track < kFirstSynthTrack; }

bool HoldsVstSlot(TTransGraphGroup& group) {
  for (int s = 0; s < kGroupSlots; ++s)
    if (group.Slot(s) && group.Slot(s)->IsVst()) return true;
  return false;
}

// The record's own size word; 0 for a missing or shorter record.
int32_t RecordSizeWord(const uint8_t* record, size_t size) {
  if (!record || size < 4) return 0;
  return static_cast<int32_t>(uint32_t(record[0]) | uint32_t(record[1]) << 8 |
                              uint32_t(record[2]) << 16 | uint32_t(record[3]) << 24);
}

bool HoldsNothing(const TKeptSlots& kept) {
  for (const auto& k : kept)
    if (k) return false;
  return true;
}

// The whole file; false when it cannot be opened or read.
bool ReadGroupFileBytes(const std::string& fileName, std::vector<uint8_t>& contents) {
  contents.clear();
  FILE* f = std::fopen(fileName.c_str(), "rb");
  if (!f) return false;
  uint8_t chunk[8192];
  for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, f)) > 0;) contents.insert(contents.end(), chunk, chunk + n);
  const bool readAll = !std::ferror(f);
  std::fclose(f);
  return readAll;
}

}  // namespace

// Once per program run: COM for this thread, our two filters, and whether DirectShow can make
// a filter graph at all.
void TDXPluginHostForm::InitEngine() {
  EngineTextLookup = &LookUpText;
  TGroupHost& host = WindowGroupHost();
  host.VstHost = vstHost_.get();
  // Only paint messages: a click queued meanwhile (Process, say) must not start a run while a
  // group is half loaded.
  host.ProcessMessages = [] {
    MSG msg;
    for (int i = 0; i < 64 && PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE | PM_QS_PAINT); ++i) {
      TranslateMessage(&msg);
      DispatchMessageA(&msg);
    }
  };
  host.FindVstPath = [this](bool instrument, const std::string& name, std::string& path) {
    if (!plugList_) return false;
    const TStringList& list = instrument ? plugList_->VstiList() : plugList_->VstList();
    if (list.IndexOfName(name) < 0) return false;
    path = list.Values(name);
    return !path.empty();
  };
  if (DirectShowState != -1) return;
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  RegisterSimpleSourceClass();
  RegisterSimpleDestClass();
  IGraphBuilder* graph = nullptr;
  if (SUCCEEDED(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER,
                                 IID_IGraphBuilder, reinterpret_cast<void**>(&graph))) &&
      graph) {
    graph->Release();
    DirectShowState = 1;
    return;
  }
  DirectShowState = 0;
  Application->MessageBox(
      LoadMsgDef(kStrDirectShowMissing,
                 "Microsoft DirectX does not appear to be installed. You probably need to "
                 "(re)install Microsoft DirectX (https://www.microsoft.com/download)"),
      LoadCaptionDef(kStrDirectShowMissingCaption, "DirectShow Not Installed"), MB_OK);
}

void TDXPluginHostForm::SetUpTrackGroup(int track, int status) {
  TTransGraphGroup* g = tracks_[size_t(track - 1)].Group;
  if (!g) return;
  if (IsTrackInsert(track))
    g->SetFormat(trackFormat_, status, kSampleFormatFloat, 2, sampleRate_);
  else if (IsOutputInsert(track))
    g->SetFormat(kSampleFormatFloat, 2, outputFormat_, 2, sampleRate_);
  else
    g->SetFormat(kSampleFormatFloat, 2, kSampleFormatFloat, 2, sampleRate_);
}

TTransGraphGroup* TDXPluginHostForm::MakeTrackGroup(int track) {
  THostTrack& t = tracks_[size_t(track - 1)];
  auto* g = new TTransGraphGroup(track - 1, IsSynthTrack(track), &WindowGroupHost());
  t.Group = g;
  SetUpTrackGroup(track, t.Channels);
  g->KeepSlots(t.KeptSlots);
  t.KeptSlots = {};
  return g;
}

void TDXPluginHostForm::FreeTrackGroup(int track) {
  THostTrack& t = tracks_[size_t(track - 1)];
  if (!t.Group) return;
  if (currentGroup_ == t.Group) currentGroup_ = nullptr;
  // Slots the user did not change outlive the group that could not open them.
  t.KeptSlots = t.Group->KeptSlots();
  t.HadGroup = true;
  delete t.Group;
  t.Group = nullptr;
}

bool TDXPluginHostForm::EnsureTrackGroup(int track) {
  if (track < 1 || track > kTrackCount) return false;
  if (Track(track).Group) return true;
  if (Track(track).Channels == kChannelsUnavailable) return false;
  TTransGraphGroup* g = MakeTrackGroup(track);
  if (running_) g->Start(0, true, 0);
  FillTrackCombo();
  return true;
}

void TDXPluginHostForm::TrackGroupChannelsChange(int status, int track) {
  TTransGraphGroup* g = Track(track).Group;
  if (!g) return;
  const bool current = track == currentTrack_;
  if (status == kChannelsUnavailable) {
    if (current) CloseSlotEditor();
    if (running_) g->Stop();
    FreeTrackGroup(track);
    SyncControlsFromGroup();
    return;
  }
  if (current) CloseSlotEditor();
  const int32_t startTime = g->StartTime();
  const int64_t position = g->SamplePosition();
  if (running_) g->Stop();
  SetUpTrackGroup(track, status);
  if (current) ShowSlotEditor();
  if (running_) g->Start(startTime, false, position);
}

void TDXPluginHostForm::SetFormatAllGroups() {
  for (int p = 1; p <= kTrackCount; ++p) SetUpTrackGroup(p, Track(p).Channels);
}

void TDXPluginHostForm::StartAllGroups(int64_t startTime, bool resetEvents, int64_t samplePosition) {
  // An error while starting a group leaves the later tracks unstarted.
  try {
    for (int p = 1; p <= kTrackCount; ++p)
      if (TTransGraphGroup* g = Track(p).Group)
        g->Start(static_cast<int32_t>(startTime), resetEvents, samplePosition);
  } catch (...) {
  }
}

void TDXPluginHostForm::FlushSynthEvents() {
  for (int p = kFirstSynthTrack; p <= kTrackCount; ++p)
    if (TTransGraphGroup* g = Track(p).Group) g->FlushPendingEvents();
}

void TDXPluginHostForm::StopAllGroups() {
  for (int p = 1; p <= kTrackCount; ++p)
    if (TTransGraphGroup* g = Track(p).Group) g->Stop();
}

bool TDXPluginHostForm::ProcessGroupBlock(void* buffer, int track, int32_t& count, bool flush,
                                          bool& handled) {
  handled = false;
  TTransGraphGroup* g = Track(track).Group;
  if (!g || !g->Running()) return true;
  handled = true;
  const HRESULT hr = flush && IsSynthTrack(track) ? g->ProcessSynthBlock(buffer, count)
                                                  : g->ProcessBlock(buffer, count);
  return SUCCEEDED(hr);
}

bool TDXPluginHostForm::ProcessFlushBlock(void* buffer, int track, int32_t& count) {
  if (track < 1 || track > kTrackCount) return false;
  bool handled = false;
  const bool ok = ProcessGroupBlock(buffer, track, count, true, handled);
  if (handled) return ok;
  return ProcessTrackBlock(buffer, track, count);
}

void TDXPluginHostForm::FlushTails(int drainBlocks) {
  if (!running_ || trackFormat_ == 0 || outputFormat_ == 0) return;
  std::vector<uint8_t> buffer(kBlockBufferBytes);
  for (int p = 1; p <= kTrackCount; ++p) {
    TTransGraphGroup* g = Track(p).Group;
    if (!g || Track(p).Channels == kChannelsUnavailable || !HoldsVstSlot(*g)) continue;
    for (int n = 0; n <= drainBlocks; ++n) {
      int32_t bytes = kBlockBufferBytes;
      if (IsTrackInsert(p)) {
        if (trackFormat_ == kSampleFormatInt16) FillQuietInt16(buffer.data(), kBlockBufferBytes);
        else if (trackFormat_ == kSampleFormatInt24) FillQuietInt24(buffer.data(), kBlockBufferBytes);
        else FillDenormalGuard(buffer.data(), kBlockBufferBytes);
        const int bytesPerSample = trackFormat_ == kSampleFormatInt16   ? 2
                                   : trackFormat_ == kSampleFormatInt24 ? 3
                                                                        : 4;
        bytes = kBlockFrames * bytesPerSample * (Track(p).Channels == kChannelsStereo ? 2 : 1);
      } else {
        FillDenormalGuard(buffer.data(), kBlockBufferBytes);
      }
      // A plug-in in a helper stopped, or a slot did not start: what a drain gives is dropped
      // anyway.
      try {
        ProcessFlushBlock(buffer.data(), p, bytes);
#if QF_HAVE_VST_HOST
      } catch (const EVstError&) {
        break;
#endif
      } catch (const EDxHelperStopped&) {
        break;
      } catch (const ESlotNotStarted&) {
        break;
      }
      int32_t peak = 0;
      if (IsOutputInsert(p) && outputFormat_ == kSampleFormatInt16) PeakInt16(buffer.data(), bytes, peak);
      else if (IsOutputInsert(p) && outputFormat_ == kSampleFormatInt24) PeakInt24(buffer.data(), bytes, peak);
      else PeakFloat(buffer.data(), bytes, peak);
      if (peak <= kQuietPeak) break;
    }
  }
}

namespace {
constexpr int kStrEditorLost = 15200;
constexpr char kEditorLostNote[] = "EditorLost";
}  // namespace

// Tells the user why the sheet is empty, once.
void TDXPluginHostForm::ShowEditorLostNote(TTabSheet& sheet) {
  if (sheet.FindChild(kEditorLostNote)) return;
  auto* note = new TLabel(&sheet);
  note->Name = kEditorLostNote;
  note->SetAutoSize(false);
  note->SetAlignment(TAlignment::Center);  // the centred kind wraps its lines
  note->SetBounds(8, 8, std::max(100, sheet.ClientRect().Width() - 16), 60);
  note->SetCaption(LoadStrDef(kStrEditorLost,
                              "The plug-in's editor stopped answering and was closed. The plug-in "
                              "goes on working; choose it again in this slot for a new editor."));
}

void TDXPluginHostForm::IdleVstSlots() {
#if QF_HAVE_VST_HOST
  if (!vstHost_) return;
  TVstPlugIns& items = vstHost_->VstPlugIns();
  for (int n = 1; n < items.Count(); ++n) {
    TVstPlugIn& vst = items[n];
    if (!vst.Active()) continue;
    const int track = (n - 1) / 4 + 1;
    const int slot = (n - 1) % 4;
    if (track > kTrackCount) break;
    TTransGraphGroup* g = Track(track).Group;
    TTransGraph* s = g ? g->Slot(slot) : nullptr;
    if (!s || s->StopNoticed) continue;
    if (s->IdleAllowed) vst.Idle();
    if (Visible() && track == currentTrack_ && slot == editSlot_ && s->EditorIdleAllowed) {
      vst.EditIdle();
      if (vst.EditorLost() && s->EditorSheet) ShowEditorLostNote(*s->EditorSheet);
    }
    // A plug-in in a helper shows its editor's edits with the call after them: the capture
    // follows at once, not at the next turn.
    if (vst.Helper()) s->KeepStateCurrent();
  }
#endif
}

std::vector<uint8_t> TDXPluginHostForm::GetGroupSettings(int track) {
  std::vector<uint8_t> record;
  if (track < 1 || track > kTrackCount || !Track(track).Group) return record;
  Track(track).Group->SaveSettings(record);
  return record;
}

bool TDXPluginHostForm::ApplyGroupSettings(const uint8_t* record, size_t size, bool keepIndex,
                                           int track) {
  if (track < 1 || track > kTrackCount || Track(track).Channels == kChannelsUnavailable) return false;
  const bool empty = RecordSizeWord(record, size) == 0;
  const bool current = track == currentTrack_;
  THostTrack& t = tracks_[size_t(track - 1)];
  TTransGraphGroup* g = t.Group;
  const bool fresh = !g;
  if (!g) {
    if (empty) return true;
    g = MakeTrackGroup(track);
    if (running_) g->Start(g->StartTime(), false, g->SamplePosition());
    if (current) currentGroup_ = g;
  } else if (current) {
    // Only an existing group can have an editor open. Closing it lets pending messages run,
    // which may end the job and free this window or the group.
    CloseSlotEditor();
    if (DXPluginHostForm != this || Track(track).Group != g) return false;
  }
  const bool taken = empty || g->LoadSettings(record, size, keepIndex);
  if (empty) {
    FreeTrackGroup(track);
    t.KeptSlots = {};
  } else if (!taken && fresh) {
    // A refused record leaves the track as it was, without a group.
    const bool had = t.HadGroup;
    FreeTrackGroup(track);
    t.HadGroup = had;
  } else if (taken && g->CountActive() == 0 && HoldsNothing(g->KeptSlots())) {
    FreeTrackGroup(track);
  }
  // Showing the editor lets pending messages run, which may end the job and free this window:
  // nothing of the window is touched after it.
  SetTrackName(std::nullopt, track);
  if (current) {
    SyncControlsFromGroup();
    ShowSlotEditor();
  }
  return taken;
}

bool TDXPluginHostForm::LoadGroupFile(const std::string& fileName, int track) {
  std::vector<uint8_t> contents;
  if (!ReadGroupFileBytes(fileName, contents) || contents.size() < kMinGroupFileBytes) return false;
  return ApplyGroupSettings(contents.data(), contents.size(), false, track);
}

bool TDXPluginHostForm::LoadChosenGroupFile(const std::string& fileName, int track) {
  std::vector<uint8_t> contents;
  TGroupSettings settings;
  // A size word beyond the file's end: the file was cut short.
  if (!ReadGroupFileBytes(fileName, contents) || contents.size() < kMinGroupFileBytes ||
      RecordSizeWord(contents.data(), contents.size()) > int64_t(contents.size()) ||
      DecodeGroupSettings(contents.data(), contents.size(), settings) != TGroupSettingsResult::Ok) {
    Application->MessageBox(LoadStrDef(kStrGroupFileUnreadable,
                                       "The group file cannot be read; it is damaged or was "
                                       "written by another version:") +
                                "\n\n" + fileName,
                            LoadCaptionDef(kStrErrorCaption, "Error"), MB_OK | MB_ICONWARNING);
    return false;
  }
  if (!ApplyGroupSettings(contents.data(), contents.size(), false, track)) return false;
  // Applying lets pending messages run: the job may have ended meanwhile.
  if (DXPluginHostForm != this || !Track(track).Group) return true;
  std::string names;
  for (const auto& kept : Track(track).Group->KeptSlots())
    if (kept) names += "\n" + (kept->DisplayName.empty() ? kept->Kind : kept->DisplayName);
  if (!names.empty())
    Application->MessageBox(LoadStrDef(kStrGroupPluginMissing,
                                       "A plug-in of the group is not in this folder's plug-in "
                                       "list or could not be opened; its slot is left empty:") +
                                "\n" + names,
                            LoadCaptionDef(kStrErrorCaption, "Error"), MB_OK | MB_ICONWARNING);
  return true;
}

std::vector<std::string> TDXPluginHostForm::UnopenedPlugins(int track) {
  if (track < 1 || track > kTrackCount || !Track(track).Group) return {};
  return Track(track).Group->UnopenedPlugins();
}

bool TDXPluginHostForm::SaveGroupFile(const std::string& fileName, int track) {
  const std::vector<uint8_t> record = GetGroupSettings(track);
  if (record.size() < kMinGroupFileBytes) return false;
  return WriteGroupRecord(fileName, record);
}

bool TDXPluginHostForm::SaveLastGroupFile(const std::string& fileName, int track) {
  if (track < 1 || track > kTrackCount) return false;
  std::vector<uint8_t> record = GetGroupSettings(track);
  if (record.empty()) {
    const THostTrack& t = Track(track);
    // Never a chain this run: the file stays as it was.
    if (!t.HadGroup) return false;
    TTransGraphGroup emptied(track - 1, IsSynthTrack(track), &WindowGroupHost());
    emptied.KeepSlots(t.KeptSlots);
    emptied.SaveSettings(record);
  }
  if (record.size() < kMinGroupFileBytes) return false;
  return WriteGroupRecord(fileName, record);
}

bool TDXPluginHostForm::WriteGroupRecord(const std::string& fileName,
                                         const std::vector<uint8_t>& record) {
  // Written beside and moved over, so a failed write never leaves half a group behind.
  const std::string temporary = fileName + ".new";
  FILE* f = std::fopen(temporary.c_str(), "wb");
  if (!f) return false;
  bool written = std::fwrite(record.data(), 1, record.size(), f) == record.size();
  // The C runtime can report a clean close although its last flush failed.
  written = std::fflush(f) == 0 && !std::ferror(f) && written;
  const bool closed = std::fclose(f) == 0;
  if (!written || !closed ||
      !MoveFileExA(temporary.c_str(), fileName.c_str(), MOVEFILE_REPLACE_EXISTING)) {
    DeleteFileA(temporary.c_str());
    return false;
  }
  return true;
}

void TDXPluginHostForm::FreeAllGroups() {
  CloseSlotEditor();
  currentGroup_ = nullptr;
  for (int p = 1; p <= kTrackCount && size_t(p) <= tracks_.size(); ++p) FreeTrackGroup(p);
  FillTrackCombo();
  ShowSlotEditor();
}

}  // namespace qf
