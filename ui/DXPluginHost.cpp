#include "ui/DXPluginHost.h"

#include <windows.h>

#include <algorithm>

#include "audio/SampleConversion.h"
#include "base/Fpu.h"
#include "catalogue/FilterMapper2Enum.h"
#include "catalogue/PlugList.h"
#include "engine/TransformGroup.h"
#include "forms/Application.h"
#include "appui/ColorFade.h"
#include "appui/Language.h"
// The VST host joins once its library is part of the build (qf_vst).
#if QF_HAVE_VST_HOST
#include "vst/DVstHost.h"
#else
namespace qf {
class TVstHost {};
}  // namespace qf
#endif

namespace qf {

TDXPluginHostForm* DXPluginHostForm = nullptr;

namespace {

constexpr char kCaption[] = "DirectX/VST Window";
constexpr int kPanelWidth = 413;
constexpr int kPanelHeightPixels = 162;
constexpr int kPanelWidthWithoutKnobs = 364;

// String IDs of the track table.
constexpr int kStrTrackInsert = 15021;
constexpr int kStrAux = 15022;
constexpr int kStrOutputInsert = 15023;
constexpr int kStrMidi = 15024;
constexpr int kStrUnavailable = 15025;
constexpr int kStrTrack = 15000;
constexpr int kStrSelectTrack = 15011;

#if QF_HAVE_VST_HOST
// The window's stored settings of its VST host; item 0 probes DLLs, items 1 to 4 are track 1's
// slots, and so on.
void SetUpVstHost(TVstHost& host) {
  host.Language = TVstLanguage::kvlEnglish;
  host.ParameterQuantization = 0;
  host.SetTempo(120);
  host.SetVstVersion(2300);
  host.VendorVersion = 0;
  host.ManageIdleAutomaticly = false;
  host.SetPlugInDir("C:\\Program Files\\Steinberg\\Vstplugins");
  TVstTimeInfo& time = host.VstTimeInfo();
  time.SetSampleRate(44100);
  time.SetTempo(120);
  using F = TVstTimeInfoFlag;
  time.SetFlags({F::vtiNanosValid, F::vtiPpqPosValid, F::vtiTempoValid, F::vtiBarsValid,
                 F::vtiCyclePosValid, F::vtiTimeSigValid, F::vtiSmpteValid, F::vtiClockValid});
  using C = THostCanDo;
  host.SetCanDos({C::hcdSendVstEvents, C::hcdSendVstMidiEvent, C::hcdSendVstTimeInfo,
                  C::hcdReceiveVstEvents, C::hcdReceiveVstMidiEvent, C::hcdReceiveVstTimeInfo,
                  C::hcdReportConnectionChanges, C::hcdAcceptIOChanges, C::hcdSizeWindow,
                  C::hcdAsyncProcessing, C::hcdOffline, C::hcdSupplyIdle, C::hcdEditFile,
                  C::hcdStartStopProcess});
  host.VstPlugIns().Clear();
  for (int i = 0; i < 10; ++i) host.VstPlugIns().Add().SetDisplayName("None");
  host.SetBlockSize(kBlockFrames);
}
#endif

}  // namespace

TDXPluginHostForm* CreateHostWindow(TForm* owner, int startMode) {
  if (!DXPluginHostForm) {
    DXPluginHostForm = new TDXPluginHostForm(owner, startMode);
    DXPluginHostForm->DoCreate();
  }
  return DXPluginHostForm;
}

void FreeHostWindow() {
  if (!DXPluginHostForm) return;
  TDXPluginHostForm* form = DXPluginHostForm;
  DXPluginHostForm = nullptr;
  form->Free();
}

TDXPluginHostForm::TDXPluginHostForm(TForm* owner, int startMode)
    : TForm(owner),
      BkGndPaintBox(this),
      PlugControlPanel(this),
      BkGndPaintBox2(&PlugControlPanel),
      Label1(&PlugControlPanel),
      PlugPropPageControl(this),
      startMode_(startMode) {
  SetBorderStyle(TBorderStyle::ToolWindow);
  SetBorderIcons(biSystemMenu);
  SetCaption(kCaption);
  SetBounds(8, 105, kPanelWidth + 16, kPanelHeightPixels + 40);
  SetShowHint(true);

  BkGndPaintBox.SetBounds(0, 0, kPanelWidth + 16, kPanelHeightPixels + 40);
  BkGndPaintBox.OnPaint = [this] { BkGndPaintBoxPaint(); };
  PlugControlPanel.SetBounds(8, 8, kPanelWidth, kPanelHeightPixels);
  PlugControlPanel.SetBevelOuter(TBevelCut::Lowered);
  BkGndPaintBox2.SetBounds(0, 0, kPanelWidth, kPanelHeightPixels);
  BkGndPaintBox2.OnPaint = [this] { BkGndPaintBox2Paint(); };
  Label1.SetBounds(8, 8, 60, 13);
  Label1.SetCaption("Track");
  PlugPropPageControl.SetBounds(8, kPanelHeightPixels + 16, 8, 8);
  PlugPropPageControl.Hide();

  OnCreate = [this] { FormCreate(); };
  OnShow = [this] { FormShow(); };
  OnHide = [this] { FormHide(); };
  OnClose = [this](TCloseAction& action) { FormClose(action); };
  OnDestroy = [this] { FormDestroy(); };
  OnResize = [this] { FormResize(); };
}

TDXPluginHostForm::~TDXPluginHostForm() {
  if (DXPluginHostForm == this) DXPluginHostForm = nullptr;
}

void TDXPluginHostForm::FormCreate() {
  ApplyLanguageFont(*this);
  Label1.SetCaption(LoadStrDef(kStrTrack, "Track"));
  Label1.SetHint(LoadStrDef(kStrSelectTrack, "Select a Track"));
  SetCaption(kCaption);
  // The program's default from here on: every floating-point exception masked.
  ResetFpu();

  firstShowDone_ = false;

  InitTracks();
  BuildTrackNames();
  FillTrackCombo();
  trackFormat_ = kSampleFormatInt16;
  outputFormat_ = kSampleFormatInt16;
  sampleRate_ = 44100;
  updating_ = false;
  running_ = false;

  vstHost_ = std::make_unique<TVstHost>();
#if QF_HAVE_VST_HOST
  SetUpVstHost(*vstHost_);
#endif
  lastIdleTime_ = 0;
  inIdle_ = false;
  // COM, our filters and the DirectShow test; then the catalogue, which asks the filter mapper.
  InitEngine();
  if (!plugList_) {
    try {
      plugList_ = std::make_unique<TPlugList>(startMode_, FilterMapperScannerFactory());
    } catch (...) {
      plugList_.reset();
    }
  }
}

void TDXPluginHostForm::WndProc(TMessage& m) {
  ResetFpu();
  try {
    TForm::WndProc(m);
  } catch (...) {
    // A plug-in's editor or a handler failed on this message; the window carries on.
  }
  ResetFpu();
}

void TDXPluginHostForm::FocusRule() {
  if (!Visible() || !Enabled()) return;
  SetActiveControl(nullptr);
  if (!Active()) Activate();
}

void TDXPluginHostForm::FormShow() {
  FocusRule();
  if (!firstShowDone_) {
    firstShowDone_ = true;
    PlugControlPanel.SetLeft(8);
    PlugPropPageControl.Hide();
    PlugPropPageControl.SetBounds(8, PlugPropPageControl.Top(), 8, 8);
    SetBounds(8, 105, Width(), Height());
    FitWindowToPanel();
  }
  SyncControlsFromGroup();
  ShowSlotEditor();
}

void TDXPluginHostForm::FormHide() {
  FocusRule();
  CloseSlotEditor();
}

void TDXPluginHostForm::FormClose(TCloseAction& action) {
  FocusRule();
  CloseSlotEditor();
  action = TCloseAction::Hide;
}

void TDXPluginHostForm::FormDestroy() {
  CloseSlotEditor();
  currentGroup_ = nullptr;
  FreeAllGroups();
  plugList_.reset();
  vstHost_.reset();
}

void TDXPluginHostForm::FormResize() {
  BkGndPaintBox.SetBounds(0, 0, ClientWidth(), ClientHeight());
  BkGndPaintBox.Invalidate();
}

void TDXPluginHostForm::KeepOnScreen() {
  int left = Left(), top = Top();
  left = std::min(left, Screen.Width() - 8 - Width());
  top = std::min(top, Screen.Height() - 8 - Height());
  left = std::max(left, 8);
  top = std::max(top, 8);
  if (left != Left() || top != Top()) SetBounds(left, top, Width(), Height());
}

// Without an editor the window is just the control panel with its margins.
void TDXPluginHostForm::FitWindowToPanel() {
  int width = std::min(PlugControlPanel.Left() + PlugControlPanel.Width() + 8, Screen.Width() - 16);
  int height = std::min(PlugPropPageControl.Top() + PlugPropPageControl.Height() + 8,
                        Screen.Height() - 16);
  SetClientSize(width, height);
  KeepOnScreen();
  BkGndPaintBox.SetBounds(0, 0, ClientWidth(), ClientHeight());
  BkGndPaintBox.Invalidate();
}

void TDXPluginHostForm::CloseSlotEditor() {
  if (!Visible()) return;
  // A group's editor is closed here once tracks can hold groups.
  SetCaption(kCaption);
  Application->ProcessMessages();
}

void TDXPluginHostForm::ShowSlotEditor() {
  if (!Visible()) return;
  // Without a group or an editor: the control panel alone.
  PlugControlPanel.SetLeft(8);
  PlugPropPageControl.Hide();
  PlugPropPageControl.SetBounds(8, PlugPropPageControl.Top(), 8, 8);
  FitWindowToPanel();
  SetCaption(kCaption);
  Application->ProcessMessages();
}

void TDXPluginHostForm::SyncControlsFromGroup() {
  // A run's track is a track insert: no knob panel.
  int width = IsSynthTrack(currentTrack_) ? kPanelWidth : kPanelWidthWithoutKnobs;
  PlugControlPanel.SetWidth(width);
  BkGndPaintBox2.SetWidth(width);
  updating_ = true;
  if (!currentGroup_) editSlot_ = 0;
  updating_ = false;
}

void TDXPluginHostForm::BkGndPaintBoxPaint() {
  FocusRule();
  TCanvas& c = BkGndPaintBox.Canvas();
  TColor face = ColorToRGB(clBtnFace);
  auto lighter = [](unsigned channel) { return channel >= 223 ? 255u : channel + 32; };
  TColor light = lighter(face & 0xFF) | (lighter((face >> 8) & 0xFF) << 8) |
                 (lighter((face >> 16) & 0xFF) << 16);
  for (int y = 0; y < BkGndPaintBox.Height(); ++y) {
    c.Pen.Color = (y % 2 == 0) ? face : light;
    c.MoveTo(0, y);
    c.LineTo(BkGndPaintBox.Width(), y);
  }
}

void TDXPluginHostForm::BkGndPaintBox2Paint() {
  FocusRule();
  TColor face = ColorToRGB(clBtnFace);
  auto darker = [](unsigned channel) { return channel >= 32 ? channel - 32 : 0u; };
  TColor dark = darker(face & 0xFF) | (darker((face >> 8) & 0xFF) << 8) |
                (darker((face >> 16) & 0xFF) << 16);
  FadeBackground(&BkGndPaintBox2, dark, face, 50);
}

// ---- track table ----

void TDXPluginHostForm::InitTracks() {
  tracks_.assign(kTrackCount, THostTrack{});
  for (int p = 1; p <= kTrackCount; ++p) {
    tracks_[size_t(p - 1)].Channels = p < kFirstAuxTrack ? kChannelsMono : kChannelsStereo;
  }
  currentTrack_ = kFirstAuxTrack;
  currentGroup_ = nullptr;
  editSlot_ = 0;
}

void TDXPluginHostForm::BuildTrackNames() {
  for (int p = 1; p <= kTrackCount; ++p) {
    std::string& name = tracks_[size_t(p - 1)].Name;
    if (p < kFirstAuxTrack) {
      name = LoadStrDef(kStrTrackInsert, "Track Insert") + " " + std::to_string(p);
    } else if (p < kFirstOutputInsertTrack) {
      name = LoadStrDef(kStrAux, "Aux") + " " + std::to_string(p - kFirstAuxTrack + 1);
    } else if (p < kFirstSynthTrack) {
      name = LoadStrDef(kStrOutputInsert, "Output Insert") + " " +
             std::to_string(p - kFirstOutputInsertTrack + 1);
    } else {
      name = "Synth " + std::to_string(p - kFirstSynthTrack + 1);
      if (p == kTrackCount) name += " (Default)";
    }
  }
}

std::string TDXPluginHostForm::TrackComboText(int track) const {
  const THostTrack& t = Track(track);
  if (t.Group) return ">> " + t.Name + " <<";
  if (t.Channels == kChannelsUnavailable) {
    return t.Name + " " +
           (track >= kFirstAuxTrack ? LoadStrDef(kStrUnavailable, "[Unavailable]")
                                    : LoadStrDef(kStrMidi, "[MIDI]"));
  }
  return t.Name;
}

void TDXPluginHostForm::FillTrackCombo() {
  trackComboItems_.clear();
  for (int p = 1; p <= kTrackCount; ++p) trackComboItems_.push_back(TrackComboText(p));
  trackComboIndex_ = currentTrack_ - 1;
}

void TDXPluginHostForm::SetTrackName(const std::optional<std::string>& name, int track) {
  if (track < 1 || track > kTrackCount) return;
  if (name) tracks_[size_t(track - 1)].Name = *name;
  trackComboItems_[size_t(track - 1)] = TrackComboText(track);
  trackComboIndex_ = currentTrack_ - 1;
  if (TTransGraphGroup* g = tracks_[size_t(track - 1)].Group) g->SetGroupIndex(track - 1);
}

void TDXPluginHostForm::ShowTrackWindow(int track) {
  if (IsIconic(Handle())) ShowWindow(Handle(), SW_RESTORE);
  if (track == -1) {
    if (Visible()) {
      CloseSlotEditor();
      Hide();
    }
  } else if (track == -2) {
    if (!Visible()) Show();
  } else if (!Visible()) {
    trackComboIndex_ = track - 1;
    TrackNameComboChange();
    Show();
  } else if (track != currentTrack_) {
    trackComboIndex_ = track - 1;
    TrackNameComboChange();
  } else {
    CloseSlotEditor();
    Hide();
  }
}

void TDXPluginHostForm::TrackNameComboChange() {
  FocusRule();
  CloseSlotEditor();
  int chosen = std::clamp(trackComboIndex_ + 1, 1, kTrackCount);
  if (Track(chosen).Channels == kChannelsUnavailable) {
    if (Track(currentTrack_).Channels != kChannelsUnavailable) {
      chosen = currentTrack_;
    } else {
      chosen = 1;
      for (int p = 1; p <= kTrackCount; ++p) {
        if (Track(p).Channels != kChannelsUnavailable) {
          chosen = p;
          break;
        }
      }
    }
  }
  currentTrack_ = chosen;
  trackComboIndex_ = chosen - 1;
  currentGroup_ = Track(chosen).Group;
  SyncControlsFromGroup();
  ShowSlotEditor();
}

void TDXPluginHostForm::SetTrackChannels(int status, int track) {
  if (track < 1 || track > kTrackCount) return;
  if (status == kChannelsMono && track >= kFirstAuxTrack) return;
  TrackGroupChannelsChange(status, track);
  tracks_[size_t(track - 1)].Channels = status;
  if (status == kChannelsUnavailable && track == currentTrack_) TrackNameComboChange();
  SetTrackName(std::nullopt, track);
}

void TDXPluginHostForm::SetSampleFormats(int trackFormat, int outputFormat, int sampleRate) {
  if (trackFormat == trackFormat_ && outputFormat == outputFormat_ && sampleRate == sampleRate_) {
    return;
  }
  trackFormat_ = trackFormat;
  outputFormat_ = outputFormat;
  sampleRate_ = sampleRate;
#if QF_HAVE_VST_HOST
  if (vstHost_) vstHost_->VstTimeInfo().SetSampleRate(double(sampleRate));
#endif
  bool insert = IsTrackInsert(currentTrack_);
  if (insert) CloseSlotEditor();
  SetFormatAllGroups();
  if (insert) ShowSlotEditor();
}

void TDXPluginHostForm::StartTransport(int64_t startTime, bool resetEvents, int64_t samplePosition) {
  if (running_) StopTransport(100);
  if (startTime == -1) startTime = int64_t(GetTickCount());
  running_ = true;
#if QF_HAVE_VST_HOST
  if (vstHost_) vstHost_->StartTransport(double(samplePosition));
#else
  (void)samplePosition;
#endif
  StartAllGroups(startTime, resetEvents, samplePosition);
}

void TDXPluginHostForm::StopTransport(int drainBlocks) {
  if (!running_) return;
  FlushSynthEvents();
  if (drainBlocks > 0) FlushTails(drainBlocks);
  running_ = false;
#if QF_HAVE_VST_HOST
  if (vstHost_) vstHost_->StopTransport();
#endif
  StopAllGroups();
}

bool TDXPluginHostForm::ProcessTrackBlock(void* buffer, int track, int32_t& count) {
  if (track < 1 || track > kTrackCount) return false;
  bool handled = false;
  const bool ok = ProcessGroupBlock(buffer, track, count, false, handled);
  if (handled) return ok;
  if (IsTrackInsert(track)) {
    if (trackFormat_ == kSampleFormatInt16) {
      Int16ToFloat(buffer, buffer, count);
    } else if (trackFormat_ == kSampleFormatInt24) {
      Int24ToFloat(buffer, buffer, count);
    }
    if (Track(track).Channels == kChannelsMono) MonoToStereo32(buffer, buffer, count);
  }
  return true;
}

void TDXPluginHostForm::AdvanceTime(int64_t frames) {
  if (!vstHost_) return;
  while (frames > 0) {
    int64_t step = std::min<int64_t>(frames, 65535);
#if QF_HAVE_VST_HOST
    vstHost_->AdvancePosition(uint16_t(step));
#endif
    frames -= step;
  }
}

void TDXPluginHostForm::IdleUpdate() {
  if (inIdle_) return;
  inIdle_ = true;
  uint32_t now = GetTickCount();
  if (now - lastIdleTime_ >= 10) {
    IdleVstSlots();
    lastIdleTime_ = now;
  }
  inIdle_ = false;
}

int TDXPluginHostForm::GetActivePluginCount(int track) const {
  if (track < 1 || track > kTrackCount || !Track(track).Group) return 0;
  return Track(track).Group->ActiveCount();
}

}  // namespace qf
