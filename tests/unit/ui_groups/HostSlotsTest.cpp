// The plug-in window's slot rows on a real window: plug-ins set by combined index, the catalogue
// deciding what a loaded group keeps, the knob law of synth tracks, and the window's own window
// procedure back after a plug-in has replaced it.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "QfVstTestPlugins.h"
#include "base/Platform.h"
#include "catalogue/PlugList.h"
#include "engine/GroupSettingsRecord.h"
#include "engine/TransformGroup.h"
#include "forms/Application.h"
#include "testplugins/dshow/TestPluginIds.h"
#include "testplugins/vst/TestPluginQueries.h"
#include "vst/DVstHost.h"
#include "tests/support/ComTestSupport.h"
#include "ui/DXPluginHost.h"

namespace qf {
namespace {

using test::CallServerExport;
using test::ClsidString;

// The class id as a string, which is the form a DirectX slot uses for its Kind in a settings
// record and PluginName returns for a filled slot.
const std::string kGain = ClsidString(testplugins::CLSID_QfTestGain);

// Stands in for a window procedure installed by a plug-in. It never calls the procedure it
// replaced, so the form's own message handling is cut off for as long as this one stays in place.
LRESULT CALLBACK ForeignProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  return DefWindowProcA(w, m, wp, lp);
}

// Answers the message boxes of one caption that the window shows on this thread, keeping
// their texts.
class TBoxAnswerer {
 public:
  // A timer without a window posts to this thread's queue, so the modal loop of the message box
  // itself dispatches Look while the caller is still blocked in the box. The caption and texts are
  // static and reset here, so only one answerer may exist at a time.
  explicit TBoxAnswerer(const char* caption) {
    caption_ = caption;
    texts_.clear();
    timer_ = SetTimer(nullptr, 0, 30, Look);
  }
  // For a timer without a window, the id that SetTimer returned is the only handle on it.
  ~TBoxAnswerer() { KillTimer(nullptr, timer_); }
  const std::vector<std::string>& Texts() const { return texts_; }

 private:
  // Returning TRUE moves the enumeration on to the next window of the thread; FALSE ends it once a
  // box has been answered, so one tick answers at most one box.
  static BOOL CALLBACK Answer(HWND w, LPARAM) {
    char text[512] = {};
    GetWindowTextA(w, text, sizeof text);
    if (!IsWindowVisible(w) || caption_ != text) return TRUE;
    // 0xFFFF is the control id of the text in a standard message box. Texts longer than 511
    // characters are cut to fit the buffer.
    GetDlgItemTextA(w, 0xFFFF, text, sizeof text);
    texts_.push_back(text);
    // Posted rather than sent, so the box closes from its own message loop after this callback has
    // returned.
    PostMessageA(w, WM_COMMAND, IDOK, 0);
    return FALSE;
  }
  static void CALLBACK Look(HWND, UINT, UINT_PTR, DWORD) {
    EnumThreadWindows(GetCurrentThreadId(), Answer, 0);
  }
  // Static because neither the timer callback nor the enumeration is given a pointer to the
  // object.
  static inline std::string caption_;
  static inline std::vector<std::string> texts_;
  UINT_PTR timer_;
};

// Gives each test a new window showing track 1, with the test plug-ins registered once for the
// whole suite. Registration has to come before SetUp, whose rescan can list only registered
// plug-ins. Tests name plug-ins by combined index: their position in the slot combos, DirectX
// entries first and VST entries after them.
class HostSlots : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    ASSERT_EQ(S_OK, CallServerExport(QF_DS_GAIN_DLL, "DllRegisterServer"));
    ASSERT_EQ(S_OK, CallServerExport(QF_DS_WIDEPAGE_DLL, "DllRegisterServer"));
  }
  static void TearDownTestSuite() {
    CallServerExport(QF_DS_GAIN_DLL, "DllUnregisterServer");
    CallServerExport(QF_DS_WIDEPAGE_DLL, "DllUnregisterServer");
  }
  void SetUp() override {
    Application->Initialize();
    // The catalogue is built afresh, so it lists the test gain.
    host = CreateHostWindow(nullptr, kStartRescan);
    ASSERT_NE(host, nullptr);
    ASSERT_EQ(DirectShowState, 1);
    host->SetTrackName(std::string("Non-Real-Time"), 1);
    host->ShowTrackWindow(1);
    gainIndex = host->PlugName0Combo.IndexOf("QF Test Gain");
    // Index 0 is "None" and -1 means not found, so only a positive index is the plug-in.
    ASSERT_GT(gainIndex, 0);
  }
  void TearDown() override {
    FreeHostWindow();
    // The VST list the tests added to goes, unless it was there before.
    if (!hadVstList) DeleteFileA((ExeFolder() + kVSTPluginListFile).c_str());
  }

  // Initialised when the fixture is constructed, before SetUp creates the window, so it tells
  // whether the list was there before the test ran.
  bool hadVstList = FileExists(ExeFolder() + kVSTPluginListFile);
  TDXPluginHostForm* host = nullptr;
  int gainIndex = -1;
};

TEST_F(HostSlots, CombosListTheCatalogueWithTheAddItemLast) {
  const TPlugList& list = *host->PlugList();
  for (int k = 0; k < 4; ++k) {
    SCOPED_TRACE(k);
    TComboBox& combo = host->PlugCombo(k);
    // The one item beyond the two counts is the add item at the end; "None" at index 0 is already
    // part of the counts.
    ASSERT_EQ(combo.ItemCount(), list.DirectXCount() + list.VstCount() + 1);
    EXPECT_EQ(combo.Item(0), "None");
    EXPECT_EQ(combo.Item(combo.ItemCount() - 1), "Add VST Plugin...");
    EXPECT_EQ(combo.ItemIndex(), 0);
    EXPECT_EQ(combo.Color(), clBlack);
    EXPECT_EQ(combo.Font().Color(), clLime);
    EXPECT_EQ(combo.Width(), 184);
  }
  EXPECT_FALSE(host->TrackNameCombo.Enabled());
  EXPECT_EQ(host->TrackNameCombo.Text(), "Non-Real-Time");
}

TEST_F(HostSlots, SetSlotPluginFillsTheSlotAndTheLastNoneFreesTheGroup) {
  // Tracks and slots count from 1 here, so track 0 and slot 5 are both out of range. Neither call
  // may leave a group behind.
  EXPECT_FALSE(host->SetSlotPlugin(0, 1, gainIndex));
  EXPECT_FALSE(host->SetSlotPlugin(1, 5, gainIndex));
  EXPECT_EQ(host->Track(1).Group, nullptr);

  // Slot 3 of this call is Slot(2) of the group: SetSlotPlugin counts from 1, while the group, the
  // edit slot and the combos count from 0.
  ASSERT_TRUE(host->SetSlotPlugin(1, 3, gainIndex));
  TTransGraphGroup* g = host->Track(1).Group;
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(host->CurrentGroup(), g);
  EXPECT_NE(g->Slot(2), nullptr);
  EXPECT_EQ(g->PluginName(2), kGain);
  EXPECT_EQ(host->EditSlot(), 2);
  EXPECT_TRUE(host->EditSlot2Radio.Checked());
  EXPECT_EQ(host->PlugName2Combo.ItemIndex(), gainIndex);
  EXPECT_EQ(host->TrackNameCombo.Text(), ">> Non-Real-Time <<");

  // False means the slot holds no plug-in afterwards, not that the call failed. It was the only
  // filled slot, so the group is freed and g must not be used from here on.
  EXPECT_FALSE(host->SetSlotPlugin(1, 3, 0));
  EXPECT_EQ(host->Track(1).Group, nullptr);
  EXPECT_EQ(host->CurrentGroup(), nullptr);
  EXPECT_EQ(host->EditSlot(), 0);
  EXPECT_TRUE(host->EditSlot0Radio.Checked());
  EXPECT_EQ(host->TrackNameCombo.Text(), "Non-Real-Time");
}

TEST_F(HostSlots, ComboChangesMoveTheEditSlotAndKeepBypassAcrossSwitches) {
  host->PlugName3Combo.SetItemIndex(gainIndex);
  // The handler takes the slot counted from 0. The first pick creates the group, and the second
  // must join the same one.
  host->PlugNameComboChange(3);
  host->PlugName0Combo.SetItemIndex(gainIndex);
  host->PlugName0ComboChange();
  TTransGraphGroup* g = host->CurrentGroup();
  ASSERT_NE(g, nullptr);
  EXPECT_NE(g->Slot(0), nullptr);
  EXPECT_NE(g->Slot(3), nullptr);
  EXPECT_EQ(host->EditSlot(), 0);

  // The edit slot is 0 at this point, so this also shows that a bypass box acts on its own row and
  // not on the slot being edited.
  host->BypassSlot3Check.SetChecked(true);  // runs its click handler
  EXPECT_TRUE(g->GetSlotBypass(3));
  host->EditSlot3Radio.SetChecked(true);
  EXPECT_EQ(host->EditSlot(), 3);
  // Slot 1 is empty; it can be chosen for editing all the same, and slot 3 keeps its plug-in and
  // bypass.
  host->EditSlot1Radio.SetChecked(true);
  EXPECT_EQ(host->EditSlot(), 1);
  EXPECT_TRUE(g->GetSlotBypass(3));
  EXPECT_TRUE(host->BypassSlot3Check.Checked());
  EXPECT_EQ(host->PlugName3Combo.ItemIndex(), gainIndex);
}

// A loaded slot stays open only if the catalogue has an entry with its display name. Slots 0 and 1
// hold the same plug-in, and only the name decides between them.
TEST_F(HostSlots, LoadedGroupLosesWhatTheCatalogueDoesNotList) {
  TGroupSettings s;
  s.Slots[0] = {kGain, "QF Test Gain", false, {}};
  s.Slots[1] = {kGain, "Renamed Gain", true, {}};  // opens, but no entry has its name
  s.Slots[2] = {kGain, "QF Test Gain", true, {}};
  const auto record = EncodeGroupSettings(s);
  host->ApplyGroupSettings(record.data(), record.size(), false, 1);
  TTransGraphGroup* g = host->Track(1).Group;
  ASSERT_NE(g, nullptr);
  EXPECT_NE(g->Slot(0), nullptr);
  EXPECT_EQ(g->Slot(1), nullptr);
  EXPECT_EQ(g->DisplayName(1), "None");
  EXPECT_NE(g->Slot(2), nullptr);
  // Slots count from 1 here too: slot 1 is Slots[0], and slot 2 is the emptied Slots[1], which
  // falls back to the index of "None".
  EXPECT_EQ(host->FindSlotComboIndex(1, 1), gainIndex);
  EXPECT_EQ(host->FindSlotComboIndex(1, 2), 0);
  EXPECT_EQ(host->FindSlotComboIndex(2, 1), 0);  // no group there
  EXPECT_EQ(host->PlugName1Combo.ItemIndex(), 0);
  EXPECT_EQ(host->PlugName2Combo.ItemIndex(), gainIndex);
  EXPECT_TRUE(host->BypassSlot2Check.Checked());
  EXPECT_FALSE(host->BypassSlot1Check.Checked());  // an emptied slot shows no bypass
  // Saved again, the emptied slot keeps what the record gave it.
  TGroupSettings saved;
  const auto back = host->GetGroupSettings(1);
  ASSERT_EQ(DecodeGroupSettings(back.data(), back.size(), saved), TGroupSettingsResult::Ok);
  EXPECT_EQ(saved.Slots[1].Kind, kGain);
  EXPECT_EQ(saved.Slots[1].DisplayName, "Renamed Gain");
  EXPECT_TRUE(saved.Slots[1].Bypass);
}

TEST_F(HostSlots, OwnWindowProcedureIsBackAfterPluginsReplacedIt) {
  const WNDPROC own = host->SavedWindowProc();
  ASSERT_NE(own, nullptr);
  ASSERT_EQ(host->CurrentWindowProc(), own);
  // The steps build on each other: step 1 needs the plug-in that step 0 set, and step 2 takes it
  // out again. The foreign procedure is installed anew each time, because the step before has just
  // restored the window's own.
  for (int step = 0; step < 3; ++step) {
    SCOPED_TRACE(step);
    SetWindowLongPtrA(host->Handle(), GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&ForeignProc));
    if (step == 0) host->SetSlotPlugin(1, 1, gainIndex);
    if (step == 1) host->ShowSlotEditor();
    if (step == 2) host->SetSlotPlugin(1, 1, 0);
    EXPECT_EQ(host->CurrentWindowProc(), own);
  }
}

TEST_F(HostSlots, EditorSwitchesKeepTheSlotsAndTheDeleteButtonFollowsTheKind) {
  const int vst = host->AddVstPluginFile(QF_VST_PLUGIN_GAIN, false);
  // VST entries follow the DirectX ones in the combined index, so the first possible VST index is
  // DirectXCount().
  ASSERT_GE(vst, host->PlugList()->DirectXCount());
  EXPECT_EQ(host->AddVstPluginFile(QF_VST_PLUGIN_GAIN, false), vst);  // listed: the same entry
  {
    // The refusal shows a message box that blocks the call until it is answered, so the answerer
    // has to exist before the call.
    TBoxAnswerer boxes("Plugin Not Supported");
    EXPECT_EQ(host->AddVstPluginFile(QF_VST_PLUGIN_SYNTH, false), -1);  // an instrument
    ASSERT_EQ(boxes.Texts().size(), 1u);
    EXPECT_EQ(boxes.Texts()[0].rfind(QF_VST_PLUGIN_SYNTH, 0), 0u) << boxes.Texts()[0];
  }
  EXPECT_EQ(host->AddVstPluginFile("Z:\\no\\such.dll", false), -1);
  ASSERT_TRUE(host->SetSlotPlugin(1, 1, gainIndex));
  EXPECT_EQ(host->DeletePresetButton.Caption(), "Delete Preset");
  EXPECT_FALSE(host->VSTPresetPanel.Visible());
  // The combos were filled before the VST file was added, so they are refilled to hold its index;
  // the sync then selects the entries of the group's slots again.
  host->RefillPlugCombos();
  host->SyncCombosFromGroup();
  ASSERT_TRUE(host->SetSlotPlugin(1, 2, vst));
  EXPECT_EQ(host->EditSlot(), 1);
  EXPECT_EQ(host->DeletePresetButton.Caption(), "Rename Pst");
  EXPECT_TRUE(host->VSTPresetPanel.Visible());
  EXPECT_TRUE(host->PlugPropPageControl.Visible());
  EXPECT_EQ(host->PlugPropPageControl.PageCount(), 1);
  // The preset panel sits on the page control's top, 2 pixels past its right edge.
  EXPECT_EQ(host->VSTPresetPanel.Top(), host->PlugPropPageControl.Top());
  EXPECT_EQ(host->VSTPresetPanel.Left() + host->VSTPresetPanel.Width(),
            host->PlugPropPageControl.Left() + host->PlugPropPageControl.Width() + 2);

  host->SelectEditSlot(0);
  EXPECT_EQ(host->DeletePresetButton.Caption(), "Delete Preset");
  EXPECT_FALSE(host->VSTPresetPanel.Visible());
  TTransGraphGroup* g = host->CurrentGroup();
  ASSERT_NE(g, nullptr);
  EXPECT_NE(g->Slot(0), nullptr);
  EXPECT_NE(g->Slot(1), nullptr);
  EXPECT_EQ(host->CurrentWindowProc(), host->SavedWindowProc());
}

TEST_F(HostSlots, EditorFaultCostsTheEditorNotTheSlotOrTheWindow) {
  const int vst = host->AddVstPluginFile(QF_VST_PLUGIN_EDITOR, false);
  ASSERT_GT(vst, 0);
  host->RefillPlugCombos();
  // Each round ends by emptying the slot, so the next opcode is tried on a newly loaded plug-in
  // and not on one that has already faulted.
  for (vst::VstInt32 opcode : {vst::effEditOpen, vst::effEditIdle, vst::effEditClose}) {
    SCOPED_TRACE(opcode);
    ASSERT_TRUE(host->SetSlotPlugin(1, 1, vst));
    TTransGraphGroup* g = host->CurrentGroup();
    ASSERT_NE(g, nullptr);
    TTransGraph* slot = g->Slot(0);
    ASSERT_NE(slot, nullptr);
    TVstPlugIn* instance = slot->VstInstance();
    ASSERT_NE(instance, nullptr);
    // Setting the plug-in has already brought up its editor, so the fault is armed only now and
    // strikes at the next open, idle or close.
    instance->VstDispatch(vst::effVendorSpecific, testvst::kQueryEditorFault, opcode);
    // Open again, idle, then away to another slot.
    host->SelectEditSlot(0);
    // Idle calls reach the plug-ins at most once per 10 ms, so without the wait this one could be
    // skipped and the effEditIdle fault never happen.
    Sleep(20);
    host->IdleUpdate();
    host->SelectEditSlot(2);
    host->SelectEditSlot(0);
    EXPECT_EQ(host->CurrentWindowProc(), host->SavedWindowProc());
    ASSERT_EQ(host->CurrentGroup(), g);
    EXPECT_EQ(g->Slot(0), slot);
    EXPECT_TRUE(instance->Active());
    // The slot still processes.
    host->SetSampleFormats(1, 1, 44100);
    host->StartTransport(0, true, 0);
    std::vector<uint8_t> block(32768, 0);
    // The count goes in as input bytes and comes back as output bytes in the same buffer, which
    // must therefore be sized for the output: 4096 16-bit mono samples become 4096 stereo float
    // frames, 4096 * 2 * 4 = 32768.
    int32_t bytes = 8192;
    EXPECT_TRUE(host->ProcessTrackBlock(block.data(), 1, bytes));
    EXPECT_EQ(bytes, 32768);
    host->StopTransport(0);
    EXPECT_FALSE(host->SetSlotPlugin(1, 1, 0));
  }
}

TEST_F(HostSlots, EditorLargerThanTheScreenGetsScrollBarsAndStaysOnIt) {
  const int wide = host->PlugName0Combo.IndexOf("QF Test Wide Page");
  ASSERT_GT(wide, 0);
  auto scrollBars = [&] {
    const LONG style = GetWindowLongA(host->Handle(), GWL_STYLE);
    return std::make_pair((style & WS_HSCROLL) != 0, (style & WS_VSCROLL) != 0);
  };
  EXPECT_EQ(scrollBars(), std::make_pair(false, false));
  ASSERT_TRUE(host->SetSlotPlugin(1, 1, wide));
  EXPECT_EQ(host->PlugPropPageControl.Width(), testplugins::kWidePageWidth + 8);
  EXPECT_EQ(host->PlugPropPageControl.Height(), testplugins::kWidePageHeight + 32);
  EXPECT_EQ(scrollBars(), std::make_pair(true, true));
  EXPECT_TRUE(host->AutoScroll);
  // With the position of 8, 8 below, this leaves a margin of 8 pixels on all four sides of the
  // screen.
  EXPECT_EQ(host->Width(), Screen.Width() - 16);
  EXPECT_EQ(host->Height(), Screen.Height() - 16);
  EXPECT_EQ(host->Left(), 8);
  EXPECT_EQ(host->Top(), 8);
  // The bars scroll the editor into view and back.
  const int pageLeft = host->PlugPropPageControl.Left();
  SendMessageA(host->Handle(), WM_HSCROLL, SB_PAGEDOWN, 0);
  const int scrolled = host->ScrollPosition().X;
  EXPECT_GT(scrolled, 0);
  // Scrolling moves the controls themselves, so Left falls by as much as the scroll position
  // grows.
  EXPECT_EQ(host->PlugPropPageControl.Left(), pageLeft - scrolled);
  SendMessageA(host->Handle(), WM_HSCROLL, SB_BOTTOM, 0);
  // At the far end the page control's right edge stops 8 pixels short of the client area's edge.
  EXPECT_EQ(host->PlugPropPageControl.Left() + host->PlugPropPageControl.Width() + 8,
            host->ClientWidth());
  SendMessageA(host->Handle(), WM_VSCROLL, SB_LINEDOWN, 0);
  EXPECT_EQ(host->ScrollPosition().Y, 16);
  // Back to the control panel alone: no scroll bars, and the window fits it again.
  EXPECT_FALSE(host->SetSlotPlugin(1, 1, 0));
  EXPECT_EQ(scrollBars(), std::make_pair(false, false));
  EXPECT_FALSE(host->AutoScroll);
  EXPECT_EQ(host->ClientWidth(), host->PlugControlPanel.Left() + host->PlugControlPanel.Width() + 8);
}

TEST_F(HostSlots, KnobsOfASynthTrackFollowTheBalanceLaw) {
  host->ShowTrackWindow(67);
  ASSERT_EQ(host->CurrentTrack(), 67);
  ASSERT_TRUE(host->EnsureTrackGroup(67));
  // The group was created without the window's track combo, so its change handler is run to make
  // the window take up the group and show the knobs.
  host->TrackNameComboChange();
  TTransGraphGroup* g = host->CurrentGroup();
  ASSERT_NE(g, nullptr);
  EXPECT_TRUE(host->KnobPanel.Visible());
  EXPECT_EQ(host->PlugControlPanel.Width(), 413);

  // Decibels to a factor: 10^(6/20), about 1.995.
  const double g6 = std::pow(10.0, 6 * 0.05);
  // Trim sets the gain of both sides, and pan only lowers the side it turns away from, by 1 -
  // |pan|/100. At 6 dB and pan 50 the left side gets 1.995 * 0.5 = 0.998 and the right stays at
  // 1.995; at pan 100 the left is silent.
  struct TCase {
    int trim, pan;
    double left, right;
  } cases[] = {{0, 0, 1.0, 1.0}, {6, 0, g6, g6}, {6, 50, g6 * 0.5, g6}, {6, -25, g6, g6 * 0.75},
               {-18, 100, 0.0, std::pow(10.0, -0.9)}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.trim << " dB, pan " << c.pan);
    host->TrimKnob.SetPosition(c.trim);
    host->PanKnob.SetPosition(c.pan);
    EXPECT_EQ(g->Trim, c.trim);
    EXPECT_DOUBLE_EQ(g->Pan, c.pan * 0.01);
    EXPECT_DOUBLE_EQ(g->MainLeftGain, c.left);
    EXPECT_DOUBLE_EQ(g->MainRightGain, c.right);
  }
  host->Aux1Knob.SetPosition(64);
  host->Aux2Knob.SetPosition(127);
  // The level is the square of the knob's share of 127, so the middle position 64 gives about
  // 0.254 and not one half.
  EXPECT_DOUBLE_EQ(g->Aux1Level, (64.0 / 127) * (64.0 / 127));
  EXPECT_DOUBLE_EQ(g->Aux2Level, 1.0);

  // Synchronising reads the knobs back from the group.
  g->Trim = -7.4;
  g->Pan = 0.333;
  g->Aux1Level = 0.25;
  // Knob positions are whole numbers, so the group's values are rounded: -7.4 shows as -7, and
  // 0.333 * 100 = 33.3 as 33. The aux knobs undo the square law with a root.
  host->SyncControlsFromGroup();
  EXPECT_EQ(host->TrimKnob.Position(), -7);
  EXPECT_EQ(host->PanKnob.Position(), 33);
  EXPECT_EQ(host->Aux1Knob.Position(), 64);  // sqrt(0.25) * 127 = 63.5, to even

  // On a track insert the knobs are hidden and change nothing.
  host->ShowTrackWindow(1);
  ASSERT_EQ(host->CurrentTrack(), 1);
  EXPECT_FALSE(host->KnobPanel.Visible());
  // Without the knob panel the control panel is 413 - 364 = 49 pixels narrower.
  EXPECT_EQ(host->PlugControlPanel.Width(), 364);
}

}  // namespace
}  // namespace qf
