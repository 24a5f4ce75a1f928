/*
 * Takes the processing window from layout through start-up to close. Start-up is spread over
 * FormCreate, FormShow and FormPaint, and ShowState steps from 0 to 1 to 2 so that the last two do
 * their work once. The global PlaybackForm doubles as a sign of life: after a modal box or a load
 * that lets messages run, the start-up code compares it with this and returns if the window has
 * gone. Cancel, a failed job load and an exception that reaches the application handler all go
 * through Close, so FormClose stops the preview, writes the result, saves the plug-in group and
 * frees the plug-in window.
 */
#include "job/PlaybackUnit.h"

#include <windows.h>

#include <memory>
#include <optional>
#include <string>

#include "appui/Language.h"
#include "appui/Progress.h"
#include "audio/SampleConversion.h"
#include "audio/WaveFile.h"
#include "base/HelperSettings.h"
#include "base/PeMachine.h"
#include "base/Platform.h"
#include "catalogue/PlugList.h"
#include "job/Input.h"
#include "job/JobFileHelpers.h"
#include "ui/DXPluginHost.h"
#include "vst/DVstHelperProxy.h"
#include "vst/Vst3Entry.h"

namespace qf {

// Set by the constructor and cleared by the destructor. Comparing it with this reads no member, so
// the test still works when the form has been destroyed.
TPlaybackForm* PlaybackForm = nullptr;
// Stays 0 unless something fails; FormClose sets 1 when the result file cannot be written.
int QuillfoldExitCode = 0;

namespace {

// String table IDs. Those given to LoadMsgDef or LoadCaptionDef come with an English fallback at
// the call; those given to LoadStr have none there.
constexpr int kStrError = 28;
constexpr int kStrCancel = 271;
constexpr int kStrPreview = 3006;
constexpr int kStrStop = 3008;
constexpr int kStrProcess = 3014;
constexpr int kStrProblemWritingOutput = 3063;
constexpr int kStrPlaybackLoc = 4412;
constexpr int kStrNonRealTime = 15103;
constexpr int kStrMainCaption = 15104;
constexpr int kStrPlayPreviewHint = 15105;
constexpr int kStrStopPreviewHint = 15106;
constexpr int kStrCancelHint = 15107;
constexpr int kStrProcessHint = 15108;
constexpr int kStrLastGroupPluginMissing = 15114;
constexpr int kStrOfferHelper = 15115;
constexpr int kStrOfferHelperCrashed = 15160;
constexpr int kStrConfirm = 15090;
constexpr int kJapanese = 10;
// Sixteen buffers of 32768 bytes make 524288 bytes of preview audio, allocated once in FormCreate.
constexpr int kPreviewBufferCount = 16;
constexpr int kPreviewBufferBytes = 32768;
// A run's plug-in window gets its catalogue in this start mode.
constexpr int kRunStartMode = 1;
// Joined directly to ExeFolder(), so that path has to end with a separator. FormPaint loads this
// file and FormClose saves it.
constexpr char kLastGroupFile[] = "LastQuillfoldGroup.tgs";

}  // namespace

// ---- the window ----

TPlaybackForm::TPlaybackForm()
    : TForm(nullptr),
      PlayPreviewButton(this),
      StopButton(this),
      CancelButton(this),
      Process(this),
      Label2(this),
      SongLocationScroll(this, TScrollBarKind::Horizontal),
      VUPanel(this),
      Label3(&VUPanel),
      Label4(&VUPanel),
      Label6(&VUPanel),
      Label7(&VUPanel),
      Label8(&VUPanel),
      Label9(&VUPanel),
      Label10(&VUPanel),
      Label11(&VUPanel),
      Label12(&VUPanel),
      Label13(&VUPanel),
      VUPaintBox(&VUPanel) {
  PlaybackForm = this;
  SetBorderStyle(TBorderStyle::ToolWindow);
  SetBorderIcons(biSystemMenu);
  SetFormStyle(TFormStyle::StayOnTop);
  SetShowHint(true);
  TFont font;
  font.SetName("MS Sans Serif");
  font.SetHeight(-11);
  SetFont(font);
  SetCaption("DirectX Non-Real-Time Processing");
  SetBounds(201, 185, Width(), Height());
  // SetBounds above only places the window and keeps its current size; the size comes from here,
  // as the client area the control coordinates below are laid out for.
  SetClientSize(385, 93);

  auto button = [this](TButton& b, int left, const char* caption, const char* hint) {
    b.SetBounds(left, 6, 57, 19);
    b.SetCaption(caption);
    b.SetHint(hint);
  };
  button(PlayPreviewButton, 8, "Preview", "Play Preview");
  button(StopButton, 72, "Stop", "Stop Preview");
  button(CancelButton, 256, "Cancel", "Cancel without Processing");
  button(Process, 320, "Process", "Process Selection and Save Changes to Disk");
  PlayPreviewButton.OnClick = [this] { PlayPreviewButtonClick(); };
  StopButton.OnClick = [this] { StopButtonClick(); };
  CancelButton.OnClick = [this] { CancelButtonClick(); };
  Process.OnClick = [this] { ProcessClick(); };

  Label2.SetBounds(8, 34, 71, 13);
  Label2.SetCaption("Playback Loc");

  SongLocationScroll.SetBounds(80, 34, 297, 16);
  SongLocationScroll.SetHint("Preview Playback Location");
  SongLocationScroll.SetParams(0, 0, 1001);
  SongLocationScroll.LargeChange = 50;
  SongLocationScroll.SetPageSize(0);
  SongLocationScroll.OnChange = [this] { SongLocationScrollChange(); };

  VUPanel.SetBounds(8, 58, 369, 33);
  VUPanel.SetHint("Audio Level");
  VUPanel.SetBevelInner(TBevelCut::Space);
  VUPanel.SetBevelOuter(TBevelCut::Lowered);
  TLabel* scale[] = {&Label3, &Label4, &Label6, &Label7, &Label8, &Label9, &Label10, &Label11};
  const char* marks[] = {"-24", "-21", "-18", "-15", "-12", "-9", "-6", "-3"};
  for (int i = 0; i < 8; ++i) {
    // Marks stand 36 pixels apart for 3 dB each: "-24" (i = 0) starts at 8 and "-3" (i = 7) at 8 +
    // 252 = 260. The two labels after the loop have their own places and widths.
    scale[i]->SetBounds(8 + 36 * i, 3, 25, 13);
    scale[i]->SetAlignment(TAlignment::Center);
    scale[i]->SetCaption(marks[i]);
  }
  Label12.SetBounds(305, 3, 29, 13);
  Label12.SetAlignment(TAlignment::Center);
  Label12.SetCaption("0 VU");
  Label13.SetBounds(334, 3, 29, 13);
  Label13.SetAlignment(TAlignment::Right);
  Label13.SetCaption("CLIP");
  VUPaintBox.SetBounds(4, 17, 359, 12);
  VUPaintBox.SetColor(clGray);
  VUPaintBox.OnPaint = [this] { VUPaintBoxPaint(); };

  // The way back to a plug-in window that the user closed.
  AddSystemMenuItem("&Plug-ins", [this] { PluginsMenuClick(); });

  OnCreate = [this] { FormCreate(); };
  OnShow = [this] { FormShow(); };
  OnPaint = [this] { FormPaint(); };
  OnClose = [this](TCloseAction& action) { FormClose(action); };
  OnDestroy = [this] { FormDestroy(); };
}

TPlaybackForm::~TPlaybackForm() {
  // The test keeps a form that is going away from clearing the pointer of another form that has
  // since taken its place.
  if (PlaybackForm == this) PlaybackForm = nullptr;
}

// The exception handler is installed first, so that it already covers LoadJob. When the job cannot
// be loaded, the window closes before the language, buffers and meter are set up, so the closing
// code must cope without them.
void TPlaybackForm::FormCreate() {
  Application->OnException = [this](const std::exception& e) { AppException(e); };
  overviewOpen_ = false;
  if (!LoadJob()) {
    Close();
    return;
  }
  InitLanguage();
  // Until a run sets this to true, closing the window counts as a job without success, and
  // FormClose then calls SpareInputsFromCleanup.
  JobSucceeded = false;
  ShowState = 0;
  WaveInfo.reset();
  PreviewState = 0;
  if (LanguageIndex == kJapanese) ApplyLanguageFont(*this);

  // A language's own help file when there is one, else the English one.
  Application->HelpFile = ChooseHelpFile(ExeFolder(), LanguageIndex);

  PreviewBuffers.assign(kPreviewBufferCount, std::vector<uint8_t>(kPreviewBufferBytes));
  PreviewHeaders.assign(kPreviewBufferCount, WAVEHDR{});
  VUDisplay = std::make_unique<TVUDisplay>();

  // The constructor's English captions are replaced here because the language is known only after
  // InitLanguage.
  PlayPreviewButton.SetCaption(LoadStr(kStrPreview));
  StopButton.SetCaption(LoadStr(kStrStop));
  CancelButton.SetCaption(LoadStr(kStrCancel));
  Process.SetCaption(LoadStr(kStrProcess));
  Label2.SetCaption(LoadStr(kStrPlaybackLoc));
  SetCaption(LoadStr(kStrMainCaption));
  PlayPreviewButton.SetHint(LoadStr(kStrPlayPreviewHint));
  StopButton.SetHint(LoadStr(kStrStopPreviewHint));
  CancelButton.SetHint(LoadStr(kStrCancelHint));
  Process.SetHint(LoadStr(kStrProcessHint));
}

// Only the first show does anything; a later one finds ShowState at 1 or more and returns. The
// plug-in window is created here, while the last group waits for the first paint.
void TPlaybackForm::FormShow() {
  if (ShowState >= 1) return;
  ShowState = 1;
  // No click is taken until the first paint has restored the last group: a job must not run,
  // nor the plug-in window go, while that is half done.
  SetEnabled(false);
  TDXPluginHostForm* host = CreateHostWindow(this, kRunStartMode);
  // A catalogue that cannot be read has ended the run, and the plug-in window with it.
  if (!host) return;
  // Needs the plug-in window created above, which it uses without a null check. A failure does not
  // stop start-up: the user has seen the message, and WaveInfo stays null as the sign that there
  // is no input to preview.
  OpenPreviewInput();
  IgnoreScrollChange = false;
  host->SetTrackName(LoadStr(kStrNonRealTime), 1);
  host->ShowTrackWindow(1);
  // Assigned after OpenPreviewInput, so that an error box shown there does not yet bring idle
  // calls to AppIdle.
  Application->OnIdle = [this](bool& done) { AppIdle(done); };
  QueuedBytes = 0;
  SeekHoldBytes = 0;
  PlayPos = 0;
}

// ShowState goes to 2 before the work starts, because the boxes and the group loading below let
// messages run, and another paint would otherwise start the same work again.
void TPlaybackForm::FormPaint() {
  if (ShowState > 1) return;
  // The window stays at its place, above the plug-in window, so its meter stays in sight.
  ShowState = 2;
  // Before the last group opens, so that its slots already run where the user chose.
  OfferHelpersForHungPlugins();
  // The user may have closed the window while an offer was on screen; from then on no member may
  // be touched.
  if (PlaybackForm != this) return;
  const bool restored =
      DXPluginHostForm && DXPluginHostForm->LoadGroupFile(ExeFolder() + kLastGroupFile, 1);
  // Loading lets pending messages run: the job may have ended meanwhile.
  if (PlaybackForm != this) return;
  // Undoes the SetEnabled(false) of FormShow, whether or not a group was restored. Without it the
  // window would stay deaf to clicks when there is no last group.
  SetEnabled(true);
  if (!restored || !DXPluginHostForm) return;
  ReportUnopenedPlugins(DXPluginHostForm->UnopenedPlugins(1));
}

void TPlaybackForm::PluginsMenuClick() {
  TDXPluginHostForm* host = DXPluginHostForm;
  if (!host) return;
  host->ShowTrackWindow(-2);
  host->Activate();
}

void TPlaybackForm::ReportUnopenedPlugins(const std::vector<std::string>& names) {
  // Modal, so Process cannot be pressed before the user has read it: a job must not run
  // without a plug-in of its chain unnoticed.
  const std::string text =
      LoadMsgDef(kStrLastGroupPluginMissing,
                 "A plug-in of the last group could not be opened; its slot is left empty:");
  for (const std::string& name : names) {
    Application->MessageBox(text + "\n\n" + name, LoadCaptionDef(kStrError, "Error"),
                            MB_OK | MB_ICONWARNING, this);
    // Checked after each box, since the form, and the plug-in window with it, can go while one is
    // open.
    if (PlaybackForm != this) return;
  }
}

// A plug-in that hung or crashed in our process during the last run is offered a helper
// process once, by the first start whose catalogue lists it: a VST entry by its DLL, a
// DirectX or DXi entry by its class.
void TPlaybackForm::OfferHelpersForHungPlugins() {
  // Without a catalogue the method leaves before TakePluginTroubles, so the recorded troubles are
  // not taken and can still be offered at a later start.
  const TPlugList* list = DXPluginHostForm ? DXPluginHostForm->PlugList() : nullptr;
  if (!list) return;
  // The catalogue's name of the entry whose value is key, or nothing.
  auto nameIn = [](const TStringList& l, const std::string& key) -> std::optional<std::string> {
    for (int i = 0; i < l.Count(); ++i) {
      const std::string& line = l[i];
      // Splits at the last '=', so a name may contain one but a value may not: "A=B=C:\x.dll"
      // gives the name "A=B" and the value "C:\x.dll". A line without '=' is skipped, and case is
      // ignored in the comparison.
      const size_t eq = line.rfind('=');
      if (eq != std::string::npos && _stricmp(line.c_str() + eq + 1, key.c_str()) == 0)
        return line.substr(0, eq);
    }
    return std::nullopt;
  };
  auto listedIn = [&](const TStringList& l, const std::string& key) {
    return nameIn(l, key).has_value();
  };
  auto isVst = [&](const std::string& key) {
    return listedIn(list->VstList(), key) || listedIn(list->VstiList(), key);
  };
  auto isDirectX = [&](const std::string& key) {
    return listedIn(list->DirectXList(), key) || listedIn(list->DXiList(), key);
  };
  auto listed = [&](const std::string& key) { return isVst(key) || isDirectX(key); };
  struct TOffer {
    std::string key;
    TPluginTrouble trouble;
  };
  std::vector<TOffer> offers;
  // Hangs are collected before crashes and a key already present is dropped, ignoring case. A
  // plug-in recorded under both is therefore asked about once, with the hang question.
  for (TPluginTrouble trouble : {TPluginTrouble::Hang, TPluginTrouble::Crash})
    for (const std::string& key : TakePluginTroubles(trouble, listed)) {
      bool seen = false;
      for (const TOffer& o : offers) seen |= _stricmp(o.key.c_str(), key.c_str()) == 0;
      if (!seen) offers.push_back({key, trouble});
    }
  const std::string question =
      LoadMsgDef(kStrOfferHelper,
                 "This plug-in stopped answering during the last run, which was ended as failed. "
                 "Run it in a helper process of its own from now on, where a hang or a crash "
                 "costs only the plug-in?");
  const std::string crashQuestion =
      LoadMsgDef(kStrOfferHelperCrashed,
                 "This plug-in crashed inside the program during the last run. Run it in a "
                 "helper process of its own from now on, where a hang or a crash costs only the "
                 "plug-in?");
  for (const TOffer& o : offers) {
    const bool vst = isVst(o.key);
    TPeMachine machine;
    // A VST entry whose machine type cannot be determined is passed over without a question.
    // DirectX entries skip this test, because their key is a class and not a module.
    if (vst && !VstEntryMachine(o.key, machine)) continue;
    const std::string& text = o.trouble == TPluginTrouble::Hang ? question : crashQuestion;
    // A class ID alone tells the user little.
    std::string named = o.key;
    // Builds the name for the box. A DirectX or DXi entry shows its catalogue name and key, a VST3
    // entry its catalogue name and the module path parsed from the key, and another VST entry just
    // its key.
    std::string modulePath;
    vst3::TTuid cid{};
    if (!vst)
      named = nameIn(list->DirectXList(), o.key).value_or(
                  nameIn(list->DXiList(), o.key).value_or(std::string())) +
              " " + o.key;
    else if (ParseVst3EntryValue(o.key, modulePath, cid))
      named = nameIn(list->VstList(), o.key).value_or(
                  nameIn(list->VstiList(), o.key).value_or(std::string())) +
              " " + modulePath;
    const int answer = Application->MessageBox(text + "\n\n" + named,
                                               LoadCaptionDef(kStrConfirm, "Confirm"),
                                               MB_YESNO | MB_ICONQUESTION, this);
    // The answer is stored before the test below, so a Yes counts even if the window went while
    // the box was open. A No stores nothing.
    if (answer == IDYES) {
      if (vst)
        SetVstHelperChosen(o.key, true);
      else
        SetDxHelperChosen(o.key, true);
    }
    if (PlaybackForm != this) return;
  }
}

// Checks the first input in order: readable, PCM, mono, 16 or 24 bit. WaveInfo stays set only when
// all of them pass; the sample width and block size are changed only then too.
bool TPlaybackForm::OpenPreviewInput() {
  WaveInfo = std::make_unique<TWaveInfo>();
  const std::string input = GetInputName(1);
  // Returns false itself so that each check can report, drop WaveInfo and leave in one statement.
  auto fail = [this, &input](int id, const char* fallback) {
    RunError(id, fallback, input);
    WaveInfo.reset();
    return false;
  };
  if (!WaveInfo->OpenWave(input, FileOffsets[1])) {
    return fail(kStrErrorReadingInputWave, "Error reading Input WAVE file.");
  }
  if (!WaveInfo->IsPcm()) {
    return fail(kStrWaveMustBePcm, "Input WAVE file must be WAVE_FORMAT_PCM.");
  }
  if (WaveInfo->Channels() != 1) return fail(kStrWaveMustBeMono, "Input WAVE file must be Mono.");
  const int bits = WaveInfo->BitsPerSample();
  if (bits != 16 && bits != 24) {
    return fail(kStrWaveMustBe16Or24Bit, "Input WAVE file must be 16 or 24 bit.");
  }
  TDXPluginHostForm* host = DXPluginHostForm;
  host->SetTrackChannels(kChannelsMono, 1);
  BytesPerSample = bits / 8;
  const int code = BytesPerSample == 2 ? kSampleFormatInt16 : kSampleFormatInt24;
  host->SetSampleFormats(code, code, int(WaveInfo->SampleRate()));
  // Depends on BytesPerSample set just above, so the two must change together. A 24-bit input
  // gives 24 / 8 = 3 bytes a sample and a block of 3 * kBlockFrames bytes.
  BlockBytes = BytesPerSample * kBlockFrames;
  return true;
}

// The detail, such as the input's file name, follows the message after a blank line and is left
// out when empty. Outside a run there may be no progress window, hence the null test.
void TPlaybackForm::RunError(int id, const std::string& fallback, const std::string& detail) {
  // The progress window stays up between files; no message of the run shows behind it.
  if (progress_) progress_->FinishProgress();
  std::string text = LoadMsgDef(id, fallback.c_str());
  if (!detail.empty()) text += "\n\n" + detail;
  Application->MessageBox(text, LoadCaptionDef(kStrError, "Error"), MB_OK);
}

void TPlaybackForm::FormClose(TCloseAction& action) {
  action = TCloseAction::Free;
  // Never reset, so the closing work runs once per process. The boxes below let messages run, and
  // a second close arriving then would write the result and save the group again.
  static bool closing = false;
  if (closing) return;
  closing = true;
  // Comes first, so that the device is done with the preview buffers before FormDestroy frees
  // them.
  StopPreview();
  if (!JobSucceeded) SpareInputsFromCleanup();
  // A failed write is reported and changes the exit code, but the close goes on, so the group is
  // still saved and the plug-in window freed.
  if (!WriteOutputFile()) {
    QuillfoldExitCode = 1;
    Application->MessageBox(LoadMsgDef(kStrProblemWritingOutput, "Problem writing Output.txt"),
                            LoadCaptionDef(kStrError, "Error"), MB_OK);
  }
  if (DXPluginHostForm) {
    // Must precede FreeHostWindow, since the group is read from the plug-in window. It is saved
    // after a cancelled or failed job as well.
    DXPluginHostForm->SaveLastGroupFile(ExeFolder() + kLastGroupFile, 1);
    FreeHostWindow();
  }
}

// Frees what FormCreate set up. The language library is released here and not in FormClose, which
// may still have to load the text of an error box.
void TPlaybackForm::FormDestroy() {
  PreviewBuffers.clear();
  PreviewHeaders.clear();
  VUDisplay.reset();
  FreeLanguageLibrary();
}

// The user sees the error first, then the window closes by the same path as Cancel, so a result is
// still written.
void TPlaybackForm::AppException(const std::exception& e) {
  Application->ShowException(e);
  CancelButtonClick();
}

// Needs no clean-up of its own, because Close leads to FormClose, which does all of it.
void TPlaybackForm::CancelButtonClick() { Close(); }

}  // namespace qf
