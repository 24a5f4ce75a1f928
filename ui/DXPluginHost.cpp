/*
 * Drives the tool window in which a user picks and edits four plug-in slots for a track, and
 * passes that track's audio to its group. FormCreate builds the catalogue, track table, VST host
 * and engine, and FormDestroy takes them down in turn. Tracks are numbered from 1 but stored from
 * 0, and currentTrack_, trackComboIndex_ and currentGroup_ change together in
 * TrackNameComboChange. A run goes through StartTransport, ProcessTrackBlock and AdvanceTime to
 * StopTransport. Between messages IdleUpdate does the upkeep, and a timer handled in WndProc does
 * part of it when no message comes; inIdle_ keeps the two apart.
 */
#include "ui/DXPluginHost.h"

#include <windows.h>

#include <algorithm>
#include <exception>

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
#include "vst/DVstEditor.h"
#include "vst/DVstHost.h"
#include "ui/ModalVstHostUi.h"
#else
namespace qf {
// Without the VST library the form still creates and frees its host, which needs a complete type.
// Calls on the host's members are therefore kept under QF_HAVE_VST_HOST.
class TVstHost {};
}  // namespace qf
#endif

namespace qf {

// The one host window, or null. CreateHostWindow sets it; FreeHostWindow and the destructor clear
// it.
TDXPluginHostForm* DXPluginHostForm = nullptr;

namespace {

constexpr char kCaption[] = "DirectX/VST Window";
constexpr UINT_PTR kHelperWatchTimer = 0x5157;  // apart from the forms library's own timers
// Also the pace at which a helper's editor is given idle calls while nothing else happens,
// which is when the host learns of the edits made in it.
constexpr UINT kHelperWatchMs = 25;
// The editor is shown once the window is: OnShow comes before it is visible.
constexpr UINT kShowEditorMessage = WM_APP + 0x51;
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
  host.SetUi(&ModalVstHostUi());
  host.Language = TVstLanguage::kvlEnglish;
  host.ParameterQuantization = 0;
  host.SetTempo(120);
  host.SetVstVersion(2300);
  host.VendorVersion = 0;
  // The form paces the idle work itself, from IdleUpdate.
  host.ManageIdleAutomaticly = false;
  host.SetPlugInDir("C:\\Program Files\\Steinberg\\Vstplugins");
  TVstTimeInfo& time = host.VstTimeInfo();
  // Must equal the sampleRate_ that FormCreate starts with: SetSampleFormats returns early when
  // nothing differs, so a first call with 44100 would not correct another value here.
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
  // Items are found by their index, so the list is emptied first: the first one added has to be
  // item 0, the probe.
  host.VstPlugIns().Clear();
  for (int i = 0; i < 10; ++i) host.VstPlugIns().Add().SetDisplayName("None");
  host.SetBlockSize(kBlockFrames);
}
#endif

}  // namespace

// Returns the existing window if there is one; owner and startMode then have no effect. The
// pointer is set before DoCreate, so code that runs during creation finds the window, and
// FreeHostWindow can still free it if creation throws.
TDXPluginHostForm* CreateHostWindow(TForm* owner, int startMode) {
  if (!DXPluginHostForm) {
    DXPluginHostForm = new TDXPluginHostForm(owner, startMode);
    DXPluginHostForm->DoCreate();
  }
  return DXPluginHostForm;
}

// Clears the global before Free, so code that runs while the form is torn down sees no window
// rather than a half-destroyed one. Without a window, or on a second call, it does nothing.
void FreeHostWindow() {
  if (!DXPluginHostForm) return;
  TDXPluginHostForm* form = DXPluginHostForm;
  DXPluginHostForm = nullptr;
  form->Free();
}

// The main window frees this window, but it is not its owner in Win32's sense: an owned window
// stays above its owner, and the main window, always on top, must stay above this one with its
// level meter.
TDXPluginHostForm::TDXPluginHostForm(TForm* /*owner*/, int startMode)
    : TForm(nullptr),
      BkGndPaintBox(this),
      PlugControlPanel(this),
      BkGndPaintBox2(&PlugControlPanel),
      Label1(&PlugControlPanel),
      TrackNameCombo(&PlugControlPanel),
      Label2(&PlugControlPanel),
      Label4(&PlugControlPanel),
      Label6(&PlugControlPanel),
      EditSlot0Radio(&PlugControlPanel),
      EditSlot1Radio(&PlugControlPanel),
      EditSlot2Radio(&PlugControlPanel),
      EditSlot3Radio(&PlugControlPanel),
      BypassSlot0Check(&PlugControlPanel),
      BypassSlot1Check(&PlugControlPanel),
      BypassSlot2Check(&PlugControlPanel),
      BypassSlot3Check(&PlugControlPanel),
      PlugName0Combo(&PlugControlPanel),
      PlugName1Combo(&PlugControlPanel),
      PlugName2Combo(&PlugControlPanel),
      PlugName3Combo(&PlugControlPanel),
      OptionsButton(&PlugControlPanel),
      LoadGroupButton(&PlugControlPanel),
      SaveGroupButton(&PlugControlPanel),
      LoadPresetButton(&PlugControlPanel),
      SavePresetButton(&PlugControlPanel),
      DeletePresetButton(&PlugControlPanel),
      KnobPanel(&PlugControlPanel),
      Aux1Knob(&KnobPanel),
      Aux2Knob(&KnobPanel),
      PanKnob(&KnobPanel),
      TrimKnob(&KnobPanel),
      Aux1Label(&KnobPanel),
      Aux2Label(&KnobPanel),
      PanLabel(&KnobPanel),
      TrimLabel(&KnobPanel),
      PlugPropPageControl(this),
      VSTPresetPanel(this),
      LoadBankButton(&VSTPresetPanel),
      SaveBankButton(&VSTPresetPanel),
      VSTPresetComboBox(&VSTPresetPanel),
      VSTPresetUpDown(&VSTPresetPanel, TUDOrientation::udHorizontal),
      startMode_(startMode) {
  SetBorderStyle(TBorderStyle::ToolWindow);
  SetBorderIcons(biSystemMenu);
  SetCaption(kCaption);
  SetBounds(8, 105, kPanelWidth + 16, kPanelHeightPixels + 40);
  SetShowHint(true);
  LayOutControls();

  // The handlers are attached after the layout, so the SetBounds above cannot run FormResize on
  // controls that have no bounds yet.
  OnCreate = [this] { FormCreate(); };
  OnShow = [this] { FormShow(); };
  OnHide = [this] { FormHide(); };
  OnPaint = [this] { FocusRule(); };
  OnClose = [this](TCloseAction& action) { FormClose(action); };
  OnDestroy = [this] { FormDestroy(); };
  OnResize = [this] { FormResize(); };
}

// The comparison matters when the pointer has moved on: after FreeHostWindow it is already null,
// and another window's pointer must not be cleared.
TDXPluginHostForm::~TDXPluginHostForm() {
  if (DXPluginHostForm == this) DXPluginHostForm = nullptr;
}

// Out-of-range slots are clamped, not refused: -1 gives slot 0's control and 7 gives slot 3's, so
// the reference is valid for any int. BypassCheck and PlugCombo work the same way.
TRadioButton& TDXPluginHostForm::EditRadio(int slot) {
  TRadioButton* r[] = {&EditSlot0Radio, &EditSlot1Radio, &EditSlot2Radio, &EditSlot3Radio};
  return *r[std::clamp(slot, 0, 3)];
}

TCheckBox& TDXPluginHostForm::BypassCheck(int slot) {
  TCheckBox* c[] = {&BypassSlot0Check, &BypassSlot1Check, &BypassSlot2Check, &BypassSlot3Check};
  return *c[std::clamp(slot, 0, 3)];
}

TComboBox& TDXPluginHostForm::PlugCombo(int slot) {
  TComboBox* c[] = {&PlugName0Combo, &PlugName1Combo, &PlugName2Combo, &PlugName3Combo};
  return *c[std::clamp(slot, 0, 3)];
}

// Slot rows on the left, the button column beside them, the knob panel at the right edge.
void TDXPluginHostForm::LayOutControls() {
  BkGndPaintBox.SetBounds(0, 0, kPanelWidth + 16, kPanelHeightPixels + 40);
  BkGndPaintBox.OnPaint = [this] { BkGndPaintBoxPaint(); };
  PlugControlPanel.SetBounds(8, 8, kPanelWidth, kPanelHeightPixels);
  PlugControlPanel.SetBevelOuter(TBevelCut::Lowered);
  BkGndPaintBox2.SetBounds(0, 0, kPanelWidth, kPanelHeightPixels);
  BkGndPaintBox2.OnPaint = [this] { BkGndPaintBox2Paint(); };

  Label1.SetBounds(8, 10, 34, 13);
  Label1.SetCaption("Track");
  TrackNameCombo.SetBounds(44, 6, 216, 21);
  TrackNameCombo.SetEnabled(false);
  TrackNameCombo.OnChange = [this] {
    // ShowTrackCombo sets updating_ while it rewrites the list and the selection. A change
    // reported then is not the user's choice and must not close the editor or switch tracks.
    if (updating_) return;
    // TrackNameComboChange reads the choice from trackComboIndex_, not from the control, so
    // ShowTrackWindow can take the same path by setting the index itself.
    trackComboIndex_ = TrackNameCombo.ItemIndex();
    Guard([&] { TrackNameComboChange(); });
  };

  Label2.SetBounds(8, 33, 24, 13);
  Label2.SetCaption("Edit");
  Label4.SetBounds(34, 33, 38, 13);
  Label4.SetCaption("Bypass");
  Label6.SetBounds(76, 33, 60, 13);
  Label6.SetCaption("Plugin");
  for (TLabel* l : {&Label1, &Label2, &Label4, &Label6}) l->SetAutoSize(true);
  for (int k = 0; k < 4; ++k) {
    // Rows start at y 50, 77, 104 and 131; the last combo, 21 high, ends at 152 and so stays
    // inside the panel's 162.
    const int y = 50 + 27 * k;
    EditRadio(k).SetBounds(12, y + 3, 16, 16);
    EditRadio(k).OnClick = [this, k] { Guard([&] { EditSlotRadioClick(k); }); };
    BypassCheck(k).SetBounds(44, y + 3, 16, 16);
    BypassCheck(k).OnClick = [this, k] { Guard([&] { BypassSlotCheckClick(k); }); };
    TComboBox& combo = PlugCombo(k);
    combo.SetBounds(76, y, 184, 21);
    combo.SetColor(clBlack);
    TFont f = combo.Font();
    f.SetColor(clLime);
    combo.SetFont(f);
    combo.OnChange = [this, k] {
      Guard([&] { k == 0 ? PlugName0ComboChange() : PlugNameComboChange(k); });
    };
  }
  TrackNameCombo.SetColor(clBlack);
  TFont trackFont = TrackNameCombo.Font();
  trackFont.SetColor(clLime);
  TrackNameCombo.SetFont(trackFont);
  // Agrees with editSlot_, which InitTracks sets to 0.
  EditSlot0Radio.SetChecked(true);

  TButton* buttons[] = {&OptionsButton,    &LoadGroupButton,  &SaveGroupButton,
                        &LoadPresetButton, &SavePresetButton, &DeletePresetButton};
  const char* captions[] = {"Options",     "Load Group",  "Save Group",
                            "Load Preset", "Save Preset", "Delete Preset"};
  // The buttons start at y 6, 31 and so on to 131, the last ending at 154. The column spans x 268
  // to 356, clear of the knob panel at 364.
  for (int i = 0; i < 6; ++i) {
    buttons[i]->SetBounds(268, 6 + 25 * i, 88, 23);
    buttons[i]->SetCaption(captions[i]);
  }
  OptionsButton.OnClick = [this] { Guard([&] { OptionsButtonClick(); }); };
  LoadGroupButton.OnClick = [this] { Guard([&] { LoadGroupButtonClick(); }); };
  SaveGroupButton.OnClick = [this] { Guard([&] { SaveGroupButtonClick(); }); };
  LoadPresetButton.OnClick = [this] { Guard([&] { LoadPresetButtonClick(); }); };
  SavePresetButton.OnClick = [this] { Guard([&] { SavePresetButtonClick(); }); };
  DeletePresetButton.OnClick = [this] { Guard([&] { DeletePresetButtonClick(); }); };

  // From x 364 to the panel's right edge: a panel 364 wide hides it.
  KnobPanel.SetBounds(kPanelWidthWithoutKnobs, 1, kPanelWidth - kPanelWidthWithoutKnobs - 1,
                      kPanelHeightPixels - 2);
  KnobPanel.SetBevelOuter(TBevelCut::None);
  TKnob* knobs[] = {&Aux1Knob, &Aux2Knob, &PanKnob, &TrimKnob};
  TLabel* labels[] = {&Aux1Label, &Aux2Label, &PanLabel, &TrimLabel};
  const char* knobCaptions[] = {"Aux 1", "Aux 2", "Pan", "Trim"};
  // Knob and label repeat every 40 pixels. The fourth label starts at 28 + 120 = 148 and ends at
  // 160, exactly the knob panel's height, so a larger step would cut it off.
  for (int i = 0; i < 4; ++i) {
    knobs[i]->SetBounds(10, 2 + 40 * i, 28, 26);
    labels[i]->SetBounds(0, 28 + 40 * i, 48, 12);
    labels[i]->SetAlignment(TAlignment::Center);
    labels[i]->SetCaption(knobCaptions[i]);
  }
  Aux1Knob.SetMin(0);
  Aux1Knob.SetMax(127);
  Aux2Knob.SetMin(0);
  Aux2Knob.SetMax(127);
  PanKnob.SetMin(-100);
  PanKnob.SetMax(100);
  PanKnob.SetPosition(0);
  // 18 dB at the knob's minimum end, -18 dB at its maximum end.
  TrimKnob.SetMin(18);
  TrimKnob.SetMax(-18);
  TrimKnob.SetPosition(0);
  Aux1Knob.OnChange = [this] { Guard([&] { Aux1KnobChange(); }); };
  Aux2Knob.OnChange = [this] { Guard([&] { Aux2KnobChange(); }); };
  PanKnob.OnChange = [this] { Guard([&] { PanKnobChange(); }); };
  TrimKnob.OnChange = [this] { Guard([&] { TrimKnobChange(); }); };
  KnobPanel.Hide();

  // The editor area starts empty, 8 by 8 at y 178, which leaves 8 pixels below the control panel's
  // bottom edge at 170. FormShow sizes the window from these bounds.
  PlugPropPageControl.SetBounds(8, kPanelHeightPixels + 16, 8, 8);
  PlugPropPageControl.Hide();

  VSTPresetPanel.SetBevelOuter(TBevelCut::Lowered);
  VSTPresetPanel.SetBounds(8, kPanelHeightPixels + 16, 292, 27);
  LoadBankButton.SetBounds(3, 3, 64, 21);
  LoadBankButton.SetCaption("Load Bank");
  LoadBankButton.OnClick = [this] { Guard([&] { LoadBankButtonClick(); }); };
  SaveBankButton.SetBounds(69, 3, 64, 21);
  SaveBankButton.SetCaption("Save Bank");
  SaveBankButton.OnClick = [this] { Guard([&] { SaveBankButtonClick(); }); };
  VSTPresetComboBox.SetBounds(136, 3, 118, 21);
  VSTPresetComboBox.SetColor(clBlack);
  TFont presetFont = VSTPresetComboBox.Font();
  presetFont.SetColor(clLime);
  VSTPresetComboBox.SetFont(presetFont);
  VSTPresetComboBox.OnChange = [this] { Guard([&] { VSTPresetComboBoxChange(); }); };
  VSTPresetUpDown.SetBounds(256, 4, 32, 19);
  VSTPresetUpDown.SetMin(0);
  VSTPresetUpDown.SetWrap(false);
  VSTPresetUpDown.OnClick = [this](TUDBtnType b) { Guard([&] { VSTPresetUpDownClick(b); }); };
  VSTPresetPanel.Hide();

  // Adds to this dialog's default options, while the two group dialogs below have theirs replaced.
  DXRegisterOpenDialog.Options |= ofFileMustExist;
  LoadGroupDialog.Options = ofHideReadOnly | ofEnableSizing | ofFileMustExist;
  SaveGroupDialog.Options = ofHideReadOnly | ofEnableSizing | ofOverwritePrompt;
}

// Puts the string table's texts over the English ones from LayOutControls; each lookup carries its
// English text beside the ID. The knob labels are not looked up and keep the texts they were given
// there.
void TDXPluginHostForm::LoadTexts() {
  Label1.SetCaption(LoadStrDef(kStrTrack, "Track"));
  TrackNameCombo.SetHint(LoadStrDef(kStrSelectTrack, "Select a Track"));
  Label1.SetHint(TrackNameCombo.Hint());
  Label2.SetCaption(LoadStrDef(15002, "Edit"));
  Label4.SetCaption(LoadStrDef(15003, "Bypass"));
  Label6.SetCaption(LoadStrDef(15004, "Plugin"));
  for (int k = 0; k < 4; ++k) {
    EditRadio(k).SetHint(LoadStrDef(15018, "Edit this Plugin"));
    BypassCheck(k).SetHint(LoadStrDef(15019, "Bypass this Plugin"));
    PlugCombo(k).SetHint(LoadStrDef(15020, "Select a DirectX Plugin"));
  }
  struct {
    TButton& button;
    int text;
    const char* englishText;
    int hint;
    const char* englishHint;
  } const buttons[] = {
      {OptionsButton, 15001, "Options", 15012, "Open DirectX Options Dialog"},
      {LoadGroupButton, 15005, "Load Group", 15013, "Load current Group of Plugins/Settings"},
      {SaveGroupButton, 15006, "Save Group", 15014, "Save current Group of Plugins/Settings"},
      {LoadPresetButton, 15007, "Load Preset", 15015, "Load a Plugin Preset"},
      {SavePresetButton, 15008, "Save Preset", 15016, "Save current Plugin settings as a Preset"},
      {DeletePresetButton, 15009, "Delete Preset", 15017, "Delete a Plugin Preset"},
  };
  for (const auto& b : buttons) {
    b.button.SetCaption(LoadStrDef(b.text, b.englishText));
    b.button.SetHint(LoadStrDef(b.hint, b.englishHint));
  }
  // Filters are pairs of shown text and pattern divided by bars; this one has two pairs, and *.ax
  // comes first.
  DXRegisterOpenDialog.Filter = LoadStrDef(15078, "DirectX Plugin (*.ax)") + "|*.ax|" +
                                LoadStrDef(15079, "DirectX Plugin (*.dll)") + "|*.dll";
  DXRegisterOpenDialog.Title = LoadStrDef(15080, "Select a DirectX audio plugin to register");
  const std::string groupFilter = LoadStrDef(15075, "TransGroup Settings (*.tgs)") + "|*.tgs";
  LoadGroupDialog.Filter = groupFilter;
  LoadGroupDialog.Title = LoadStrDef(15076, "Load TransGroup Settings As...");
  SaveGroupDialog.Filter = groupFilter;
  SaveGroupDialog.Title = LoadStrDef(15077, "Save TransGroup Settings As...");
  LoadGroupDialog.FileName.clear();
  SaveGroupDialog.FileName.clear();
}

void TDXPluginHostForm::FormCreate() {
  ApplyLanguageFont(*this);
  LoadTexts();
  SetCaption(kCaption);
  // The program's default from here on: every floating-point exception masked.
  ResetFpu();

  firstShowDone_ = false;
  // The window is made whole before a catalogue error goes on to the application's handler,
  // which ends the run and frees the window.
  std::exception_ptr catalogueError;
  try {
    CreateCatalogue();
  } catch (...) {
    catalogueError = std::current_exception();
  }

  // These three depend on their order: InitTracks replaces the table with nameless entries,
  // BuildTrackNames fills in the names, and FillTrackCombo makes the combo's texts from both.
  InitTracks();
  BuildTrackNames();
  FillTrackCombo();
  trackFormat_ = kSampleFormatInt16;
  outputFormat_ = kSampleFormatInt16;
  sampleRate_ = 44100;
  updating_ = false;
  running_ = false;

  if (!vstHost_) vstHost_ = std::make_unique<TVstHost>();
#if QF_HAVE_VST_HOST
  SetUpVstHost(*vstHost_);
#endif
  // COM, our filters and the DirectShow test.
  InitEngine();
  savedWindowProc_ = CurrentWindowProc();
  lastIdleTime_ = 0;
  inIdle_ = false;
  if (catalogueError) std::rethrow_exception(catalogueError);
}

// The catalogue through the program's scan screen: a rescan shows the progress window and
// its texts come from the string table. COM must be up for the filter mapper.
void TDXPluginHostForm::CreateCatalogue() {
  // FormCreate calls this before InitEngine, so COM has to be started here. Starting it again on
  // the same thread in the same mode is allowed and answers S_FALSE.
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  plugList_ = CreatePlugList(startMode_);
}

// Takes the form's messages, handling three itself and passing the rest to TForm. The
// floating-point state is reset on entry and again on every way out, so a mode changed by plug-in
// code during one message does not reach the handler or the code after it.
void TDXPluginHostForm::WndProc(TMessage& m) {
  ResetFpu();
  // Counts nested calls, and the destructor counts down on return and on throw alike. A timer
  // message from the main loop sees depth 1; one dispatched by a dialog's loop inside a click
  // handler sees 2, and WatchHelperSlots is then told that it is not outermost.
  struct TDepth {
    int& depth;
    ~TDepth() { --depth; }
  } depth{++wndProcDepth_};
  try {
#if QF_HAVE_VST_HOST
    if (m.Msg == EditorResizedMessage()) {
      FitEditorArea();
      m.Result = 0;
      ResetFpu();
      return;
    }
#endif
    if (m.Msg == kShowEditorMessage) {
      // FormShow has already called ShowSlotEditor once. Only if the editor area is still not
      // visible is the editor closed and opened again; if the window was hidden after the message
      // was posted, nothing is opened.
      if (Visible() && !PlugPropPageControl.Visible()) {
        CloseSlotEditor();
        ShowSlotEditor();
      }
      m.Result = 0;
      ResetFpu();
      return;
    }
    if (m.Msg == WM_TIMER && m.WParam == kHelperWatchTimer) {
      // Idle turns come only after messages: a helper that ends while nothing happens would
      // go unnoticed until the user did something. A run hides the window and is not watched.
      if (!inIdle_ && Visible()) {
        // Shared with IdleUpdate, so neither starts inside the other. The guard clears the flag
        // even if WatchHelperSlots throws: the catch below swallows the error, and a flag left set
        // would stop this watch and IdleUpdate for good.
        inIdle_ = true;
        struct TIdleGuard {
          bool& flag;
          ~TIdleGuard() { flag = false; }
        } guard{inIdle_};
        WatchHelperSlots(wndProcDepth_ == 1);
      }
      m.Result = 0;
      ResetFpu();
      return;
    }
    TForm::WndProc(m);
  } catch (...) {
    // A plug-in's editor or a handler failed on this message; the window carries on.
  }
  ResetFpu();
}

// Takes the focus from the form's controls and makes the window active. A hidden window is left
// alone, and so is a disabled one, which would otherwise take the activation from the modal dialog
// that disabled it.
void TDXPluginHostForm::FocusRule() {
  if (!Visible() || !Enabled()) return;
  SetActiveControl(nullptr);
  if (!Active()) Activate();
}

void TDXPluginHostForm::FormShow() {
  FocusRule();
  // Runs at every show. Setting a timer again with the same window and ID replaces the old one, so
  // timers do not pile up.
  SetTimer(Handle(), kHelperWatchTimer, kHelperWatchMs, nullptr);
  if (!firstShowDone_) {
    firstShowDone_ = true;
    PlugControlPanel.SetLeft(8);
    PlugPropPageControl.Hide();
    PlugPropPageControl.SetBounds(8, PlugPropPageControl.Top(), 8, 8);
    SetBounds(8, 105, Width(), Height());
    // With the bounds from LayOutControls this gives 8 + 413 + 8 = 429 wide and 178 + 8 + 8 = 194
    // high, limited to the screen less 16 pixels.
    SetClientSize(std::min(PlugControlPanel.Left() + PlugControlPanel.Width() + 8, Screen.Width() - 16),
                  std::min(PlugPropPageControl.Top() + PlugPropPageControl.Height() + 8,
                           Screen.Height() - 16));
    KeepOnScreen();
    RefillPlugCombos();
    BkGndPaintBox.SetBounds(0, 0, ClientWidth(), ClientHeight());
    const int itemHeight = std::max(1, TrackNameCombo.ItemHeight());
    // Half as many rows as fit on the screen below one combo. With a screen 1080 high, a combo of
    // 21 and items of 13, that is 1059 / 13 = 81, then 40. The two max calls prevent a division by
    // zero and a list without rows.
    const int rows = std::max(1, (Screen.Height() - TrackNameCombo.Height()) / itemHeight / 2);
    TrackNameCombo.SetDropDownCount(rows);
    for (int k = 0; k < 4; ++k) PlugCombo(k).SetDropDownCount(rows);
  }
  SyncControlsFromGroup();
  ShowSlotEditor();
  // Shown again after its close box: the editor that closed with it comes back.
  if (currentGroup_) PostMessageA(Handle(), kShowEditorMessage, 0, 0);
}

void TDXPluginHostForm::FormHide() {
  FocusRule();
  CloseSlotEditor();
}

// The close box only hides the window: tracks, groups and the VST host stay as they are until
// FormDestroy.
void TDXPluginHostForm::FormClose(TCloseAction& action) {
  FocusRule();
  CloseSlotEditor();
  action = TCloseAction::Hide;
}

// Goes from user to used. The timer stops first, so no watch runs on slots being freed; the editor
// closes while its group still exists; currentGroup_ is cleared before the groups go; and the
// catalogue and the VST host, whose items serve as slots, outlive the groups.
void TDXPluginHostForm::FormDestroy() {
  FocusRule();
  KillTimer(Handle(), kHelperWatchTimer);
  CloseSlotEditor();
  currentGroup_ = nullptr;
  FreeAllGroups();
  plugList_.reset();
  vstHost_.reset();
}

// Turns on a scroll bar where the editor area and its margins do not fit: 8 pixels on both sides,
// and 8 below. An area 300 wide needs a client width of 316; one 100 high at y 178 needs a client
// height of 286.
void TDXPluginHostForm::FormResize() {
  const bool horizontal = ClientWidth() - 16 < PlugPropPageControl.Width();
  const bool vertical = !(ClientHeight() - 8 >= PlugPropPageControl.Top() + PlugPropPageControl.Height());
  SetScrollBars(horizontal, vertical);
  AutoScroll = vertical || horizontal;
  BkGndPaintBox.SetBounds(0, 0, ClientWidth(), ClientHeight());
  BkGndPaintBox.Invalidate();
}

void TDXPluginHostForm::KeepOnScreen() {
  int left = Left(), top = Top();
  // The right and bottom limits come first and the left and top limits last, so a window larger
  // than the screen still shows its top left corner: 900 wide on a screen of 800 gives -108, then
  // 8.
  left = std::min(left, Screen.Width() - 8 - Width());
  top = std::min(top, Screen.Height() - 8 - Height());
  left = std::max(left, 8);
  top = std::max(top, 8);
  if (left != Left() || top != Top()) SetBounds(left, top, Width(), Height());
}

void TDXPluginHostForm::BkGndPaintBoxPaint() {
  FocusRule();
  TCanvas& c = BkGndPaintBox.Canvas();
  TColor face = ColorToRGB(clBtnFace);
  // Stops at 255, since a sum beyond one byte would carry into the next colour channel: 192
  // becomes 224, while 223 and above become 255.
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
  // The channels are unsigned, so below 32 a plain subtraction would wrap to a huge value; 40
  // becomes 8 and 20 becomes 0.
  auto darker = [](unsigned channel) { return channel >= 32 ? channel - 32 : 0u; };
  TColor dark = darker(face & 0xFF) | (darker((face >> 8) & 0xFF) << 8) |
                (darker((face >> 16) & 0xFF) << 16);
  FadeBackground(&BkGndPaintBox2, dark, face, 50);
}

// ---- track table ----

void TDXPluginHostForm::InitTracks() {
  // Overwrites the entries and their Group pointers without freeing a group, so it has to run
  // while no track has one.
  tracks_.assign(kTrackCount, THostTrack{});
  for (int p = 1; p <= kTrackCount; ++p) {
    tracks_[size_t(p - 1)].Channels = p < kFirstAuxTrack ? kChannelsMono : kChannelsStereo;
  }
  currentTrack_ = kFirstAuxTrack;
  currentGroup_ = nullptr;
  editSlot_ = 0;
}

// Tests the ranges in ascending order, so each branch needs only its upper bound, and numbering
// restarts at 1 in each range: track kFirstAuxTrack is "Aux 1". The stored name carries no marks;
// TrackComboText adds those.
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
  // A group takes precedence over the channel status: such a track shows as ">> Track Insert 3 <<"
  // even when unavailable. Without a group, an unavailable insert track is marked as MIDI and a
  // later track as unavailable.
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
  ShowTrackCombo();
}

// The track combo shows the table's texts and the current track.
void TDXPluginHostForm::ShowTrackCombo() {
  // The old value is restored at the end, not simply false, so a caller that is itself updating
  // stays protected.
  const bool wasUpdating = updating_;
  updating_ = true;
  if (TrackNameCombo.ItemCount() != int(trackComboItems_.size())) {
    TrackNameCombo.ClearItems();
    for (const std::string& text : trackComboItems_) TrackNameCombo.AddItem(text);
  } else {
    for (int i = 0; i < int(trackComboItems_.size()); ++i) {
      if (TrackNameCombo.Item(i) == trackComboItems_[size_t(i)]) continue;
      // Only texts that changed are replaced, at the same index, so positions still match track
      // numbers. Deleting the selected item drops the selection, which is why it is set again
      // after the loop.
      TrackNameCombo.DeleteItem(i);
      TrackNameCombo.InsertItem(i, trackComboItems_[size_t(i)]);
    }
  }
  TrackNameCombo.SetItemIndex(trackComboIndex_);
  updating_ = wasUpdating;
}

// Without a name the stored one is kept and only the combo's text is made anew, as
// SetTrackChannels needs after a status change. FillTrackCombo must have run before, since the
// text is written by index. The group is given its index from 0: track 5 gives 4.
void TDXPluginHostForm::SetTrackName(const std::optional<std::string>& name, int track) {
  if (track < 1 || track > kTrackCount) return;
  if (name) tracks_[size_t(track - 1)].Name = *name;
  trackComboItems_[size_t(track - 1)] = TrackComboText(track);
  trackComboIndex_ = currentTrack_ - 1;
  ShowTrackCombo();
  if (TTransGraphGroup* g = tracks_[size_t(track - 1)].Group) g->SetGroupIndex(track - 1);
}

// Works as a toggle. -1 hides the window and -2 shows it on its current track. A track number
// shows that track or switches to it, and hides the window if that track is already on view: with
// 5 showing, 6 switches and 5 hides.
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
    // The track is chosen before Show, so that FormShow already fills the controls from the new
    // track's group.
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
  // The editor belongs to the old track's group, so it closes before currentGroup_ moves on.
  CloseSlotEditor();
  int chosen = std::clamp(trackComboIndex_ + 1, 1, kTrackCount);
  // An unavailable track is not entered: the current one stays, or if that is unavailable too, the
  // first usable track is taken. If there is none, track 1 is kept so that the number remains
  // valid.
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
  ShowTrackCombo();
  // Null for a track without plug-ins; the calls below run in that case too.
  currentGroup_ = Track(chosen).Group;
  SyncControlsFromGroup();
  ShowSlotEditor();
}

void TDXPluginHostForm::SetTrackChannels(int status, int track) {
  if (track < 1 || track > kTrackCount) return;
  // Tracks from kFirstAuxTrack on start as stereo and cannot be made mono; such a request changes
  // nothing.
  if (status == kChannelsMono && track >= kFirstAuxTrack) return;
  // The group hears of the change while Channels still holds the old status. The new one must be
  // stored before TrackNameComboChange, which reads it to move off a track that has become
  // unavailable.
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
  // An insert track's editor is closed while the groups change format and reopened afterwards; on
  // other tracks it stays open. The answer is kept, so closing and reopening go together.
  bool insert = IsTrackInsert(currentTrack_);
  if (insert) CloseSlotEditor();
  SetFormatAllGroups();
  if (insert) ShowSlotEditor();
}

// A start during a run first stops the old one, draining up to 100 blocks of tails. A startTime of
// -1 means now, in GetTickCount's milliseconds.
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
  // Pending events and tails are flushed while running_ is still true and the VST host and groups
  // are still started. With drainBlocks at 0 the tails are skipped; a stop without a run does
  // nothing.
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
  // Once a group has taken the block, its result stands and no conversion follows. Otherwise only
  // insert tracks are converted; other tracks' buffers are left as they are and the call succeeds.
  if (handled) return ok;
  if (IsTrackInsert(track)) {
    // Converts in place, so the buffer needs room for the result: a 16-bit mono sample of 2 bytes
    // ends as two 32-bit floats, 8 bytes. Widening to float comes first because MonoToStereo32
    // works on 32-bit samples. Any other format is taken as it stands.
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
    // AdvancePosition takes 16 bits, so a longer stretch goes in parts: 100000 frames become 65535
    // and 34465. Cast whole, 65536 would advance by 0.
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
  // At most one turn every 10 ms. The unsigned difference stays right when the tick count wraps:
  // from 0xFFFFFFFA to 6 is 12.
  if (now - lastIdleTime_ >= 10) {
    // This runs outside WndProc, so outermost is depth 0 here, where the timer branch, itself
    // inside WndProc, tests for 1.
    WatchHelperSlots(wndProcDepth_ == 0);
    IdleVstSlots();
    lastIdleTime_ = now;
  }
  inIdle_ = false;
}

int TDXPluginHostForm::GetActivePluginCount(int track) const {
  // The range is tested before Track is asked for the entry; a bad number and a track without a
  // group both count as 0.
  if (track < 1 || track > kTrackCount || !Track(track).Group) return 0;
  return Track(track).Group->ActiveCount();
}

}  // namespace qf
