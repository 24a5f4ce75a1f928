// Slot editors in real windows: a DirectX plug-in's property page on a tab sheet, a VST
// plug-in's own editor, and the generic parameter panel, each operated from outside.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "QfVstTestPlugins.h"
#include "base/ComObject.h"
#include "base/TextUtils.h"
#include "engine/DxLocalPlugin.h"
#include "engine/PropSite.h"
#include "engine/TransformGraph.h"
#include "forms/Forms.h"
#include "testplugins/vst/TestPluginQueries.h"
#include "tests/support/WindowShot.h"
#include "tests/unit/engine/EngineTestUtil.h"
#include "vst/DVstEditor.h"
#include "vst/DVstHost.h"

namespace qf::test {
namespace {

using testplugins::CLSID_QfTestGain;

// No message loop runs during a test, so posted messages and repaints are handled when this is
// called. Five passes give messages posted by earlier handlers a chance to run too.
void Pump() {
  for (int i = 0; i < 5; ++i) Application->ProcessMessages();
}

// The pages of a slot whose filter runs in our process.
const TDxLocalPlugin& Pages(const TTransGraph& slot) {
  return static_cast<const TDxLocalPlugin&>(*slot.DxPlugin());
}

// Names longer than 63 characters are cut. The zeroed buffer makes a failed call return an empty
// string.
std::string ClassOf(HWND w) {
  char name[64] = {};
  GetClassNameA(w, name, sizeof name);
  return name;
}

// For a window of the same process GetWindowText sends WM_GETTEXT, so this also reads what is
// typed in an edit control, up to 255 characters.
std::string TextOf(HWND w) {
  char text[256] = {};
  GetWindowTextA(w, text, sizeof text);
  return text;
}

// Carries the wanted class into the enumeration callback and the match back out, through the
// callback's one LPARAM.
struct TFound {
  const char* className;
  HWND window;
};

// Returning FALSE ends the enumeration, so the first match is the one kept.
BOOL CALLBACK MatchClass(HWND w, LPARAM p) {
  auto* f = reinterpret_cast<TFound*>(p);
  if (ClassOf(w) != f->className) return TRUE;
  f->window = w;
  return FALSE;
}

// EnumChildWindows also visits children of children, so the window may lie at any depth below
// parent. The result is null when none matches.
HWND FindDescendant(HWND parent, const char* className) {
  TFound found{className, nullptr};
  EnumChildWindows(parent, MatchClass, reinterpret_cast<LPARAM>(&found));
  return found.window;
}

// GetWindowRect gives screen coordinates. Mapping from the null window, which stands for the
// screen, treats the rectangle as two points and makes both corners relative to the parent's
// client area.
TRect InParent(HWND w) {
  RECT r;
  GetWindowRect(w, &r);
  MapWindowPoints(nullptr, GetParent(w), reinterpret_cast<POINT*>(&r), 2);
  return {r.left, r.top, r.right, r.bottom};
}

// The gain in the test filter's persisted state: "QFGN", then a double.
double GainInState(const TStateRecord& state) {
  // Stays at -1 when the state is shorter than 4 + 8 bytes or has another tag, so a missing gain
  // cannot pass for a real one. The double sits at offset 4, hence memcpy instead of a cast.
  double g = -1;
  if (state.size() >= 12 && std::memcmp(state.data(), "QFGN", 4) == 0) std::memcpy(&g, state.data() + 4, 8);
  return g;
}

// A window with the page control where the plug-in window puts it, laid out as it does.
class EditorWindow {
public:
  // The form must be declared before the page control, which takes its address here; it is then
  // also destroyed after it.
  EditorWindow() : pages(&form) {
    form.SetCaption("Editor test");
    form.SetBounds(20, 20, 600, 500);
    pages.SetBounds(8, 8, 8, 8);
  }
  // Call it after PrepareEditor, which sets the sizes read here. The page control gets 8 extra
  // pixels of width and 32 of height, and the form keeps a margin of 8 around it: a 240 x 60
  // editor gives 248 x 92 inside a client area of 264 x 108.
  void LayOut(const TTransGraph& slot) {
    pages.SetBounds(8, 8, slot.EditorWidth + 8, slot.EditorHeight + 32);
    form.SetClientSize(slot.EditorWidth + 24, slot.EditorHeight + 48);
    form.Show();
  }
  TForm form;
  TPageControl pages;
};

// ---- DirectX

class DirectXEditor : public ::testing::Test {
protected:
  // The slot and window are locals of the test body and are gone before TearDown, so a COM object
  // still counted there has a leaked reference.
  void SetUp() override { liveBefore_ = TComObject::LiveObjects(); }
  void TearDown() override { EXPECT_EQ(TComObject::LiveObjects(), liveBefore_); }
  long liveBefore_ = 0;
};

TEST_F(DirectXEditor, PageEditReachesTheCapturedStateAndTheProcessedOutput) {
  EditorWindow window;
  auto slot = std::make_unique<TTransGraph>(ClsidString(CLSID_QfTestGain), "QF Test Gain",
                                            FloatFormat(2, 44100), false, -1, nullptr);
  ASSERT_TRUE(slot->HasPlugin());
  slot->PrepareEditor(&window.pages);
  // The page reports 240 x 60.
  EXPECT_EQ(slot->EditorWidth, 240);
  EXPECT_EQ(slot->EditorHeight, 60);
  window.LayOut(*slot);
  slot->ShowEditor();
  Pump();
  ASSERT_EQ(window.pages.PageCount(), 1);
  TTabSheet* sheet = window.pages.Pages(0);
  EXPECT_EQ(sheet->Caption(), "QF Test Gain");
  EXPECT_FALSE(sheet->TabStop());
  HWND edit = FindDescendant(sheet->Handle(), "Edit");
  ASSERT_NE(edit, nullptr);
  EXPECT_EQ(TextOf(edit), "1");
  // The page lies on its sheet at the sheet's own origin, filling it.
  HWND page = GetParent(edit);
  EXPECT_EQ(GetParent(page), sheet->Handle());
  EXPECT_TRUE(IsWindowVisible(page));
  EXPECT_TRUE(IsWindowVisible(edit));
  EXPECT_EQ(InParent(page).Left, 0);
  EXPECT_EQ(InParent(page).Top, 0);
  EXPECT_EQ(InParent(page).Width(), sheet->ClientRect().Width());
  Sleep(300);
  Pump();
  SaveWindowShot(window.form.Handle(), "directx-page");

  // The user types a new gain; nothing presses Apply.
  SetFocus(edit);
  SendMessageA(edit, EM_SETSEL, 0, -1);
  for (char c : std::string("0.25")) SendMessageA(edit, WM_CHAR, WPARAM(c), 1);
  EXPECT_EQ(TextOf(edit), "0.25");
  TStateRecord state;
  slot->GetState(state);
  EXPECT_EQ(GainInState(state), 0.25);

  slot->Start(0);
  auto block = Ramp(2 * 4096, 0.8f);
  const auto input = block;
  int32_t bytes = static_cast<int32_t>(block.size() * 4);
  ASSERT_EQ(S_OK, slot->ProcessChunk(block.data(), block.data(), bytes));
  for (size_t i = 0; i < block.size(); ++i) ASSERT_EQ(block[i], input[i] * 0.25f) << i;
  slot->Stop();

  // Hiding keeps what was applied; the sheet and the page go.
  slot->HideEditor();
  EXPECT_EQ(window.pages.PageCount(), 0);
  EXPECT_EQ(slot->PageControl, nullptr);
  EXPECT_EQ(Pages(*slot).PageList().cElems, 0u);
  for (TPropSite* site : Pages(*slot).PropSites()) EXPECT_EQ(site, nullptr);
  slot->GetState(state);
  EXPECT_EQ(GainInState(state), 0.25);
}

TEST_F(DirectXEditor, ShowingAndHidingLeaveTheStateAsItWas) {
  EditorWindow window;
  auto slot = std::make_unique<TTransGraph>(ClsidString(CLSID_QfTestGain), "Gain",
                                            FloatFormat(1, 44100), false, -1, nullptr);
  ASSERT_TRUE(slot->HasPlugin());
  TStateRecord before, after;
  testplugins::IQfTestGain* gain = nullptr;
  // Reaches the filter directly, without its page. The gain is moved off the 1 that a new filter
  // shows, so an editor that reset the filter would be noticed. The extra reference is given back
  // at once, or the live object count would not match.
  ASSERT_EQ(S_OK, slot->Plugin()->QueryInterface(testplugins::IID_IQfTestGain,
                                                 reinterpret_cast<void**>(&gain)));
  gain->SetGain(0.75);
  gain->Release();
  slot->GetState(before);
  // The second round opens the editor on whatever the first one left behind.
  for (int round = 0; round < 2; ++round) {
    slot->PrepareEditor(&window.pages);
    window.LayOut(*slot);
    slot->ShowEditor();
    Pump();
    EXPECT_EQ(window.pages.PageCount(), 1);
    slot->HideEditor();
  }
  slot->GetState(after);
  EXPECT_EQ(after, before);
  // Prepared but never shown: the sites still let go of the plug-in.
  slot->PrepareEditor(&window.pages);
  // ShowEditor and HideEditor are both skipped, so the slot's destructor has to release the sites;
  // the fixture's object count checks that it did.
  slot.reset();
}

TEST_F(DirectXEditor, OnlyTheFirstTenPagesGetSitesAndSheets) {
  EditorWindow window;
  auto slot = std::make_unique<TTransGraph>(ClsidString(testplugins::CLSID_QfTestManyPages),
                                            "Many", FloatFormat(2, 44100), false, -1, nullptr);
  ASSERT_TRUE(slot->HasPlugin());
  slot->PrepareEditor(&window.pages);
  EXPECT_EQ(Pages(*slot).PageList().cElems, 12u);
  // The largest width and the largest height of the first ten, from different pages.
  EXPECT_EQ(slot->EditorWidth, 350);
  EXPECT_EQ(slot->EditorHeight, 200);
  for (int i = 0; i < 10; ++i) EXPECT_NE(Pages(*slot).PropSites()[i], nullptr) << i;
  EXPECT_EQ(Pages(*slot).PropSites()[10], nullptr);
  // Page 2 cannot be created: its site has no page, its sheet stays empty.
  ASSERT_NE(Pages(*slot).PropSites()[2], nullptr);
  EXPECT_EQ(Pages(*slot).PropSites()[2]->Page(), nullptr);
  window.LayOut(*slot);
  slot->ShowEditor();
  Pump();
  ASSERT_EQ(window.pages.PageCount(), 10);
  EXPECT_EQ(window.pages.Pages(0)->Caption(), "Many");
  EXPECT_EQ(window.pages.Pages(1)->Caption(), "Page 1");
  EXPECT_EQ(window.pages.Pages(9)->Caption(), "Page 9");
  EXPECT_EQ(GetWindow(window.pages.Pages(2)->Handle(), GW_CHILD), nullptr);
  HWND page3 = GetWindow(window.pages.Pages(3)->Handle(), GW_CHILD);
  ASSERT_NE(page3, nullptr);
  EXPECT_EQ(TextOf(page3), "Page 3");
  slot->HideEditor();
  EXPECT_EQ(window.pages.PageCount(), 0);
}

// ---- VST

class VstEditor : public ::testing::Test {
protected:
  // Fills the host's plug-in list with ten entries before a slot is opened on it.
  void SetUp() override {
    for (int i = 0; i < 10; ++i) host_.VstPlugIns().Add().SetDisplayName("None");
  }
  // Slots open at the same time on this host need different instance numbers; the generic panel
  // test uses 1 and 2.
  std::unique_ptr<TTransGraph> Open(const char* dll, int channels = 2, int instance = 1) {
    return std::make_unique<TTransGraph>(dll, "QF Editor", FloatFormat(channels, 44100), false,
                                         instance, &host_);
  }
  // A side channel into the test plug-ins: the vendor-specific opcode carries the query number as
  // its index and an optional argument as its value.
  static vst::VstIntPtr Query(TVstPlugIn& p, int32_t query, vst::VstIntPtr value = 0) {
    return p.VstDispatch(vst::effVendorSpecific, query, value);
  }
  // Tells how often the plug-in instance has received an opcode. The count runs from the
  // instance's creation, so tests compare it with an earlier reading when other calls came before.
  static int Count(TVstPlugIn& p, int32_t opcode) {
    return static_cast<int>(Query(p, testvst::kQueryCount, opcode));
  }
  // One chunk through the slot: the editor test plug-in and the gain at unity copy it.
  static std::vector<float> Run(TTransGraph& slot, std::vector<float> block) {
    slot.Start(0);
    int32_t bytes = static_cast<int32_t>(block.size() * 4);
    // The non-fatal check is needed because ASSERT_EQ cannot be used in a function that returns a
    // value. The block is a by-value copy, so processing it in place leaves the caller's input as
    // it was.
    EXPECT_EQ(S_OK, slot.ProcessChunk(block.data(), block.data(), bytes));
    slot.Stop();
    return block;
  }
  // As a fixture member it outlives the slots, which are locals of the test bodies and hold its
  // address.
  TVstHost host_;
};

TEST_F(VstEditor, OwnEditorOpensAtItsSizeAndFollowsTheSizeItAsksFor) {
  EditorWindow window;
  auto slot = Open(QF_VST_PLUGIN_EDITOR);
  ASSERT_TRUE(slot->HasPlugin());
  // The plug-in is used directly for queries and checks while the slot drives its editor.
  TVstPlugIn& vst = *slot->VstInstance();
  slot->PrepareEditor(&window.pages);
  EXPECT_EQ(slot->EditorWidth, 320);
  EXPECT_EQ(slot->EditorHeight, 200);
  window.LayOut(*slot);
  slot->ShowEditor();
  Pump();
  ASSERT_EQ(window.pages.PageCount(), 1);
  TTabSheet* sheet = window.pages.Pages(0);
  EXPECT_EQ(sheet->Caption(), "QF Editor");
  EXPECT_TRUE(vst.EditVisible());
  EXPECT_TRUE(slot->IdleAllowed);
  EXPECT_TRUE(slot->EditorIdleAllowed);
  HWND editor = FindDescendant(sheet->Handle(), "Static");
  ASSERT_NE(editor, nullptr);
  EXPECT_EQ(GetParent(editor), sheet->Handle());
  EXPECT_EQ(InParent(editor).Width(), 320);
  EXPECT_EQ(InParent(editor).Height(), 200);
  // The sheet has room for all of it.
  EXPECT_GE(sheet->ClientRect().Width(), 320);
  EXPECT_GE(sheet->ClientRect().Height(), 200);
  SaveWindowShot(window.form.Handle(), "vst-editor");

  // The editor grows and asks the host for the room: the sheet's client area follows.
  EXPECT_EQ(Query(vst, testvst::kQueryEditorResize, (400 << 16) | 260), 1);
  EXPECT_EQ(sheet->ClientRect().Width(), 400);
  EXPECT_EQ(sheet->ClientRect().Height(), 260);
  EXPECT_EQ(window.pages.DisplayRect().Width(), 400);

  // A second open must throw before it reaches the plug-in: the open count below stays at 1.
  try {
    vst.ShowEdit(vst.EditorContainer());
    ADD_FAILURE() << "a second open went through";
  } catch (const EVstError& e) {
    EXPECT_STREQ(e.what(), "Editor is already open!");
  }
  EXPECT_EQ(Count(vst, vst::effEditOpen), 1);

  slot->HideEditor();
  EXPECT_EQ(window.pages.PageCount(), 0);
  EXPECT_FALSE(vst.EditVisible());
  EXPECT_EQ(vst.EditorContainer(), nullptr);
  EXPECT_EQ(slot->EditorSheet, nullptr);
  EXPECT_EQ(Count(vst, vst::effEditClose), 1);
  // The handle was kept from before the close, so this shows that the editor's window was really
  // destroyed, beyond the sheet being gone.
  EXPECT_FALSE(IsWindow(editor));
  EXPECT_TRUE(slot->IdleAllowed);
}

TEST_F(VstEditor, AnEditorThatFaultsCostsOnlyItsEditor) {
  const int32_t opcodes[] = {vst::effEditOpen, vst::effEditIdle, vst::effEditClose};
  const auto input = Ramp(2 * 4096, 0.5f);
  for (int32_t opcode : opcodes) {
    SCOPED_TRACE(opcode);
    EditorWindow window;
    auto slot = Open(QF_VST_PLUGIN_EDITOR);
    ASSERT_TRUE(slot->HasPlugin());
    TVstPlugIn& vst = *slot->VstInstance();
    // The fault is armed before the editor is shown, so it strikes in whichever step first sends
    // that opcode: open and idle inside ShowEditor, close inside HideEditor.
    Query(vst, testvst::kQueryEditorFault, opcode);
    slot->PrepareEditor(&window.pages);
    window.LayOut(*slot);
    slot->ShowEditor();
    Pump();
    if (opcode == vst::effEditOpen) {
      EXPECT_FALSE(vst.EditVisible());
    }
    // The window's idle routine.
    for (int i = 0; i < 3; ++i) vst.EditIdle();
    if (opcode == vst::effEditIdle) {
      EXPECT_FALSE(vst.EditVisible());
      EXPECT_EQ(Count(vst, vst::effEditIdle), 1);  // ShowEdit's own, which faulted
      EXPECT_FALSE(vst.LastFault().empty());
    }
    slot->HideEditor();
    EXPECT_EQ(window.pages.PageCount(), 0);
    EXPECT_FALSE(vst.EditVisible());
    // The slot still runs; an editor that faulted before closing was asked to close, so it
    // opens again.
    EXPECT_EQ(Run(*slot, input), input);
    slot->PrepareEditor(&window.pages);
    slot->ShowEditor();
    Pump();
    // After a fault in open or idle the second opening succeeds. After a fault in close the editor
    // stays shut, though the slot goes on processing audio.
    EXPECT_EQ(vst.EditVisible(), opcode != vst::effEditClose);
    slot->HideEditor();
    EXPECT_EQ(Run(*slot, input), input);
  }
}

// ---- Generic panel

TControl* Find(TTabSheet* sheet, const std::string& name) { return sheet->FindChild(name); }

TEST_F(VstEditor, PluginWithoutEditorGetsTheGenericPanel) {
  EditorWindow window;
  auto slot = Open(QF_VST_PLUGIN_GAIN);
  ASSERT_TRUE(slot->HasPlugin());
  TVstPlugIn& vst = *slot->VstInstance();
  vst.SetParameter(1, 0.3333f);
  vst.SetParameter(2, 1.7f);
  slot->PrepareEditor(&window.pages);
  // Three parameters: one full row and a half one.
  EXPECT_EQ(slot->EditorWidth, 425);
  EXPECT_EQ(slot->EditorHeight, 50 + 16 + 50);
  window.LayOut(*slot);
  slot->ShowEditor();
  Pump();
  ASSERT_EQ(window.pages.PageCount(), 1);
  TTabSheet* sheet = window.pages.Pages(0);
  EXPECT_FALSE(vst.EditVisible());
  auto* box = dynamic_cast<TScrollBox*>(Find(sheet, "SBox"));
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->Align(), TAlign::Client);
  EXPECT_EQ(box->Width(), sheet->ClientRect().Width());
  EXPECT_FALSE(box->Border());
  EXPECT_FALSE(box->TabStop());
  SaveWindowShot(window.form.Handle(), "vst-generic-panel");

  struct Place {
    const char* name;
    int left, top, width, height;
  } places[] = {
      {"LbP0", 10, 4, 188, 13},    {"ParamBar0", 4, 17, 200, 17},  {"LbL0", 10, 34, 188, 13},
      {"LbP1", 214, 4, 188, 13},   {"ParamBar1", 208, 17, 200, 17}, {"LbL1", 214, 34, 188, 13},
      {"LbP2", 10, 54, 188, 13},   {"ParamBar2", 4, 67, 200, 17},  {"LbL2", 10, 84, 188, 13},
  };
  for (const Place& p : places) {
    SCOPED_TRACE(p.name);
    TControl* c = Find(sheet, p.name);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->Parent(), box);
    EXPECT_EQ(c->Left(), p.left);
    EXPECT_EQ(c->Top(), p.top);
    EXPECT_EQ(c->Width(), p.width);
    EXPECT_EQ(c->Height(), p.height);
  }
  EXPECT_EQ(Find(sheet, "ParamBar3"), nullptr);
  auto* bar0 = dynamic_cast<TTrackBar*>(Find(sheet, "ParamBar0"));
  auto* bar1 = dynamic_cast<TTrackBar*>(Find(sheet, "ParamBar1"));
  auto* bar2 = dynamic_cast<TTrackBar*>(Find(sheet, "ParamBar2"));
  ASSERT_TRUE(bar0 && bar1 && bar2);
  EXPECT_EQ(bar0->Max(), 200);
  EXPECT_EQ(bar1->Max(), 200);  // a VST 2 plug-in's steps leave its bar as it always was
  EXPECT_EQ(bar0->TickStyle(), TTickStyle::None);
  EXPECT_EQ(bar0->PageSize(), 10);
  EXPECT_TRUE(bar0->TabStop());
  EXPECT_EQ(Find(sheet, "LbP1")->Caption(), "Parameter 1: Param 1");
  EXPECT_EQ(Find(sheet, "LbP1")->Font().Name(), "MS Sans Serif");
  EXPECT_NE(Find(sheet, "LbP1")->Font().Style() & fsBold, 0u);
  EXPECT_EQ(Find(sheet, "LbL0")->Color(), clWhite);
  // 0.5 at 100; 0.3333 rounds to 67 and 1.7 stops at 200, and showing them writes nothing back.
  EXPECT_EQ(bar0->Position(), 100);
  EXPECT_EQ(bar1->Position(), 67);
  EXPECT_EQ(vst.GetParameter(1), 0.3333f);
  EXPECT_EQ(bar2->Position(), 200);
  EXPECT_EQ(vst.GetParameter(2), 1.7f);
  EXPECT_EQ(Find(sheet, "LbL1")->Caption(), " Value: 0.33    <dB>");

  // The user drags the gain bar to its end with the keyboard: gain 2 x 1.0.
  const auto input = Ramp(2 * 4096, 0.25f);
  bar0->SetFocus();
  SendMessageA(bar0->Handle(), WM_KEYDOWN, VK_END, 0);
  EXPECT_EQ(bar0->Position(), 200);
  EXPECT_FLOAT_EQ(vst.GetParameter(0), 1.0f);
  EXPECT_EQ(Find(sheet, "LbL0")->Caption(), " Value: 1.00    <dB>");
  auto out = Run(*slot, input);
  for (size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], input[i] * 2.0f) << i;
  // Moving the bar's position to 25 sets the gain parameter to 0.125; what the group
  // captures carries it.
  bar0->SetPosition(25);
  EXPECT_FLOAT_EQ(vst.GetParameter(0), 0.125f);
  TStateRecord state;
  slot->GetState(state);
  auto other = Open(QF_VST_PLUGIN_GAIN, 2, 2);
  other->SetState(&state);
  EXPECT_FLOAT_EQ(other->VstInstance()->GetParameter(0), 0.125f);

  // A program change moves the bars: "Half" is 0.25, 0.5, 1.0.
  vst.SetProgramNr(1);
  EXPECT_EQ(bar0->Position(), 50);
  EXPECT_EQ(bar1->Position(), 100);
  EXPECT_EQ(bar2->Position(), 200);
  EXPECT_EQ(Find(sheet, "LbL0")->Caption(), " Value: 0.25    <dB>");

  // Closing takes the whole panel away and leaves the sheet to the slot.
  vst.CloseEdit();
  EXPECT_TRUE(sheet->Controls().empty());
  slot->HideEditor();
  EXPECT_EQ(window.pages.PageCount(), 0);
}

TEST_F(VstEditor, PluginWithoutParametersGetsAnEmptyPanel) {
  EditorWindow window;
  auto slot = Open(QF_VST_PLUGIN_ECHO);
  ASSERT_TRUE(slot->HasPlugin());
  slot->PrepareEditor(&window.pages);
  EXPECT_EQ(slot->EditorWidth, 425);
  // With no parameters there are no rows, which leaves the fixed 16.
  EXPECT_EQ(slot->EditorHeight, 16);
  window.LayOut(*slot);
  slot->ShowEditor();
  TTabSheet* sheet = window.pages.Pages(0);
  ASSERT_NE(sheet, nullptr);
  auto* box = dynamic_cast<TScrollBox*>(Find(sheet, "SBox"));
  ASSERT_NE(box, nullptr);
  EXPECT_TRUE(box->Controls().empty());
  slot->HideEditor();
}

TEST_F(VstEditor, ThirdPartyPluginGetsABarPerParameterThatDrivesIt) {
#ifndef QF_REAL_VST_DIR
  GTEST_SKIP() << "the third-party plug-ins are not beside the project";
#else
  EditorWindow window;
  auto slot = Open(QF_REAL_VST_DIR "/3BandEQ-vst.dll");
  ASSERT_TRUE(slot->HasPlugin());
  TVstPlugIn& vst = *slot->VstInstance();
  // The generic panel appears for plug-ins without an editor of their own, and the checks below
  // need at least one parameter; otherwise the test would say nothing.
  ASSERT_GT(vst.numParams(), 0);
  ASSERT_FALSE(vst.EffectOptions().Contains(TEffOption::eoHasEditor));
  // Its own defaults, some of them off the bars' grid (Mid-High Freq at 0.0526).
  std::vector<float> defaults;
  for (int n = 0; n < vst.numParams(); ++n) defaults.push_back(vst.GetParameter(n));
  slot->PrepareEditor(&window.pages);
  EXPECT_EQ(slot->EditorHeight, GenericPanelHeight(vst.numParams()));
  window.LayOut(*slot);
  slot->ShowEditor();
  Pump();
  TTabSheet* sheet = window.pages.Pages(0);
  ASSERT_NE(sheet, nullptr);
  for (int n = 0; n < vst.numParams(); ++n) {
    SCOPED_TRACE(n);
    auto* bar = dynamic_cast<TTrackBar*>(Find(sheet, "ParamBar" + std::to_string(n)));
    ASSERT_NE(bar, nullptr);
    // The same rounding as the panel's: 0.0526 x 200 = 10.52 goes to position 11. The next check
    // makes sure that the plug-in still holds the unrounded default.
    EXPECT_EQ(bar->Position(), static_cast<int>(std::nearbyint(defaults[n] * 200.0)));
    EXPECT_EQ(vst.GetParameter(n), defaults[n]);
    EXPECT_EQ(Find(sheet, "LbP" + std::to_string(n))->Caption(),
              "Parameter " + std::to_string(n) + ": " + vst.GetParamName(n));
  }
  SaveWindowShot(window.form.Handle(), "vst-generic-panel-3bandeq");
  auto* bar = dynamic_cast<TTrackBar*>(Find(sheet, "ParamBar0"));
  bar->SetFocus();
  SendMessageA(bar->Handle(), WM_KEYDOWN, VK_HOME, 0);
  EXPECT_EQ(vst.GetParameter(0), 0.0f);
  // The expected caption is built from the plug-in's own display text and unit, read after the
  // move, so it also shows that the label was refreshed.
  EXPECT_EQ(Find(sheet, "LbL0")->Caption(),
            " Value: " + vst.GetParamDisplay(0) + "    <" + Trim(vst.GetParamLabel(0)) + ">");
  slot->HideEditor();
#endif
}

TEST(VstEditorContainer, AnOwnedContainerGoesWithTheEditor) {
  TVstHost host;
  TVstPlugIn& vst = host.VstPlugIns().Add();
  // Works on the host without a slot, so the test loads the plug-in itself: the file name has to
  // be set before activation.
  vst.SetDLLFileName(QF_VST_PLUGIN_GAIN);
  vst.SetActive(true);
  TForm form;
  auto* panel = new TPanel(&form);
  panel->SetBounds(0, 0, 300, 200);
  // The handle is taken now because closing the editor deletes the panel, after which it could not
  // be asked for.
  HWND panelWindow = panel->Handle();
  // With both flags set, ownership forms a chain: the plug-in owns the container and the container
  // owns the panel, so CloseEdit disposes of both. The test must not delete the panel or use its
  // pointer afterwards.
  vst.SetEditorContainer(new TVstEditorContainer(panel, true), true);
  vst.ShowEdit(vst.EditorContainer());
  EXPECT_NE(panel->FindChild("ParamBar2"), nullptr);
  vst.CloseEdit();
  EXPECT_EQ(vst.EditorContainer(), nullptr);
  EXPECT_FALSE(IsWindow(panelWindow));
  // The panel must also have left its parent form's list; an entry left there would refer to a
  // deleted control.
  EXPECT_TRUE(form.Controls().empty());
}

// A slot renewed while its editor shows: the editor comes back on the new instance, which the
// user then drives, and what was set before is kept.
TEST_F(DirectXEditor, RenewedSlotShowsItsPageOnTheNewInstance) {
  EditorWindow window;
  auto slot = std::make_unique<TTransGraph>(ClsidString(CLSID_QfTestGain), "QF Test Gain",
                                            FloatFormat(2, 44100), false, -1, nullptr);
  ASSERT_TRUE(slot->HasPlugin());
  slot->PrepareEditor(&window.pages);
  window.LayOut(*slot);
  slot->ShowEditor();
  Pump();
  HWND edit = FindDescendant(window.pages.Pages(0)->Handle(), "Edit");
  ASSERT_NE(edit, nullptr);
  SetFocus(edit);
  SendMessageA(edit, EM_SETSEL, 0, -1);
  for (char c : std::string("0.75")) SendMessageA(edit, WM_CHAR, WPARAM(c), 1);
  IBaseFilter* before = slot->Plugin();
  // The extra reference keeps the old filter alive through Renew. Without it the new filter could
  // be created at the freed address, and comparing the pointers would prove nothing.
  before->AddRef();

  // The typed 0.75 has not been applied yet, so Renew has to collect it from the open page before
  // it replaces the filter.
  ASSERT_TRUE(slot->Renew());
  Pump();
  EXPECT_NE(slot->Plugin(), before);
  before->Release();
  ASSERT_EQ(window.pages.PageCount(), 1);
  // The earlier handle belonged to the old instance's page, so the edit control is looked up
  // again.
  edit = FindDescendant(window.pages.Pages(0)->Handle(), "Edit");
  ASSERT_NE(edit, nullptr);
  EXPECT_EQ(TextOf(edit), "0.75");
  SetFocus(edit);
  SendMessageA(edit, EM_SETSEL, 0, -1);
  for (char c : std::string("0.5")) SendMessageA(edit, WM_CHAR, WPARAM(c), 1);
  TStateRecord state;
  // The state now comes from the new filter, so 0.5 shows that the page on screen is connected to
  // it and not to the old one.
  slot->GetState(state);
  EXPECT_EQ(GainInState(state), 0.5);
  slot->HideEditor();
  EXPECT_EQ(window.pages.PageCount(), 0);
}

TEST_F(VstEditor, RenewedSlotShowsTheGenericPanelOnTheNewInstance) {
  EditorWindow window;
  auto slot = Open(QF_VST_PLUGIN_GAIN);
  ASSERT_TRUE(slot->HasPlugin());
  slot->VstInstance()->SetParameter(0, 0.25f);
  slot->PrepareEditor(&window.pages);
  window.LayOut(*slot);
  slot->ShowEditor();
  Pump();
  Run(*slot, Ramp(16, 0.25f));  // a start suspends and resumes the plug-in
  // Replacement is detected by this counter and not by address: the run has raised it on the old
  // instance, and a new one starts again from a lower count.
  const int resumes = Count(*slot->VstInstance(), vst::effMainsChanged);

  ASSERT_TRUE(slot->Renew());
  Pump();
  // Fetched again after Renew, as are the sheet and the bar, since earlier pointers may belong to
  // what was replaced.
  TVstPlugIn& vst = *slot->VstInstance();
  EXPECT_LT(Count(vst, vst::effMainsChanged), resumes) << "not a new instance";
  EXPECT_FLOAT_EQ(vst.GetParameter(0), 0.25f);
  ASSERT_EQ(window.pages.PageCount(), 1);
  auto* bar0 = dynamic_cast<TTrackBar*>(Find(window.pages.Pages(0), "ParamBar0"));
  ASSERT_NE(bar0, nullptr);
  // The value 0.25 set before the renewal gives 0.25 x 200 = 50, so the bar shows the carried-over
  // setting.
  EXPECT_EQ(bar0->Position(), 50);
  bar0->SetFocus();
  SendMessageA(bar0->Handle(), WM_KEYDOWN, VK_END, 0);
  EXPECT_FLOAT_EQ(vst.GetParameter(0), 1.0f);
  const auto input = Ramp(4096 * 2, 0.25f);
  const auto out = Run(*slot, input);
  for (size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], input[i] * 2.0f) << i;
  slot->HideEditor();
  EXPECT_EQ(window.pages.PageCount(), 0);
}

// A generic panel only reflects the plug-in: its bars round for the eye, the plug-in keeps
// the exact values, whether the panel is built or follows a program change.
TEST_F(VstEditor, GenericPanelShowsValuesWithoutWritingThem) {
  // Exact half steps round to the even position: down, up, down, up.
  struct Case {
    // The first four are exact in binary, so times 200 they hit true halves: 12.5 goes to 12, 37.5
    // to 38, 62.5 to 62 and 87.5 to 88. The last two lie outside 0 to 1 and stop at the ends of
    // the bar.
    float value;
    int bar;
  } cases[] = {{0.0625f, 12}, {0.1875f, 38}, {0.3125f, 62}, {0.4375f, 88},
               {0.7368421f, 147}, {1.7f, 200}, {-0.25f, 0}};
  EditorWindow window;
  auto slot = Open(QF_VST_PLUGIN_GAIN);
  ASSERT_TRUE(slot->HasPlugin());
  TVstPlugIn& vst = *slot->VstInstance();
  // One slot serves all cases. The value changes while the editor is closed, so each opening
  // builds a new panel from what the plug-in holds.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    vst.SetParameter(0, c.value);
    slot->PrepareEditor(&window.pages);
    window.LayOut(*slot);
    slot->ShowEditor();
    Pump();
    TTabSheet* sheet = window.pages.Pages(0);
    ASSERT_NE(sheet, nullptr);
    auto* bar = dynamic_cast<TTrackBar*>(Find(sheet, "ParamBar0"));
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->Position(), c.bar);
    EXPECT_EQ(vst.GetParameter(0), c.value);
    EXPECT_EQ(Find(sheet, "LbL0")->Caption(), " Value: " + vst.GetParamDisplay(0) + "    <dB>");
    slot->HideEditor();
  }

  // Program 1 off the grid, then selected while the panel shows program 0.
  vst.SetProgramNr(1);
  vst.SetParameter(0, 0.3125f);
  vst.SetParameter(1, 0.1875f);
  vst.SetProgramNr(0);
  vst.SetParameter(0, 0.4375f);
  slot->PrepareEditor(&window.pages);
  window.LayOut(*slot);
  slot->ShowEditor();
  TTabSheet* sheet = window.pages.Pages(0);
  ASSERT_NE(sheet, nullptr);
  auto* bar0 = dynamic_cast<TTrackBar*>(Find(sheet, "ParamBar0"));
  auto* bar1 = dynamic_cast<TTrackBar*>(Find(sheet, "ParamBar1"));
  ASSERT_TRUE(bar0 && bar1);
  vst.SetProgramNr(1);
  EXPECT_EQ(bar0->Position(), 62);
  EXPECT_EQ(bar1->Position(), 38);
  // Position 62 stands for 0.31, so a bar that wrote its position back would have changed 0.3125.
  EXPECT_EQ(vst.GetParameter(0), 0.3125f);
  EXPECT_EQ(vst.GetParameter(1), 0.1875f);
  EXPECT_EQ(Find(sheet, "LbL0")->Caption(), " Value: " + vst.GetParamDisplay(0) + "    <dB>");
  vst.SetProgramNr(0);
  // Going back to program 0 gives 0.4375 x 200 = 87.5, shown as 88, with the exact value again
  // untouched.
  EXPECT_EQ(bar0->Position(), 88);
  EXPECT_EQ(vst.GetParameter(0), 0.4375f);
  // The user's move is what writes.
  bar0->SetFocus();
  SendMessageA(bar0->Handle(), WM_KEYDOWN, VK_HOME, 0);
  EXPECT_EQ(vst.GetParameter(0), 0.0f);
  slot->HideEditor();
}

// A bank of many programs selects each in turn; the generic panel follows once, after it.
TEST_F(VstEditor, BankOfManyProgramsRefreshesThePanelOnce) {
  EditorWindow window;
  auto slot = Open(QF_VST_PLUGIN_PROGRAMS10000);
  ASSERT_TRUE(slot->HasPlugin());
  TVstPlugIn& vst = *slot->VstInstance();
  // The sizes written into the bank below rely on 10000 programs with one parameter each.
  ASSERT_EQ(vst.numPrograms(), 10000);
  ASSERT_EQ(vst.numParams(), 1);
  slot->PrepareEditor(&window.pages);
  window.LayOut(*slot);
  slot->ShowEditor();
  TTabSheet* sheet = window.pages.Pages(0);
  ASSERT_NE(sheet, nullptr);
  auto* bar = dynamic_cast<TTrackBar*>(Find(sheet, "ParamBar0"));
  ASSERT_NE(bar, nullptr);

  // The bank by hand: program p named "P<p>" with the value (p mod 97 + 0.37) / 100.
  TMemoryStream bank;
  std::vector<uint8_t> b;
  // Appends a number with its highest byte first, the byte order of VST bank files, whatever the
  // machine's own order.
  auto be32 = [&](uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) b.push_back(uint8_t(v >> s));
  };
  auto text = [&](const char* t) {
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(t[i]));
  };
  const uint32_t id = static_cast<uint32_t>(vst.Effect()->uniqueID);
  const uint32_t version = static_cast<uint32_t>(vst.Effect()->version);
  // The size field leaves out the first 8 bytes, tag and size. What follows is five 4-byte fields
  // and 128 reserved bytes, 148 in all, plus 60 bytes per program: 28 of header, 28 of name and 4
  // for its one value.
  text("CcnK"), be32(148 + 10000 * 60), text("FxBk"), be32(1), be32(id), be32(version), be32(10000);
  b.resize(b.size() + 128, 0);
  // The values fall between bar positions and repeat after 97 programs. For program 9999 the
  // remainder is 8, so the value is 0.0837 and the bar shows 16.74 rounded to 17.
  auto valueOf = [](int p) { return static_cast<float>((p % 97 + 0.37) / 100); };
  for (int p = 0; p < 10000; ++p) {
    // The size is 52 because a program's 60 bytes again leave out tag and size.
    text("CcnK"), be32(52), text("FxCk"), be32(1), be32(id), be32(version), be32(1);
    char name[28] = {};
    std::snprintf(name, sizeof name, "P%d", p);
    // Writes the full 28 bytes, including the zeros after the text, because the name field has a
    // fixed width and the saved bank is compared byte for byte.
    for (char c : name) b.push_back(uint8_t(c));
    float v = valueOf(p);
    uint32_t bits;
    // Copies the float's bit pattern into an integer so that be32 can write it in the file's byte
    // order.
    std::memcpy(&bits, &v, 4);
    be32(bits);
  }
  bank.WriteBuffer(b.data(), static_cast<int64_t>(b.size()));

  // Each refresh asks the plug-in for the parameter's display text once.
  const int shown = Count(vst, vst::effGetParamDisplay);
  const int selects = Count(vst, vst::effSetProgram);
  vst.LoadBankFromStream(bank);
  EXPECT_EQ(Count(vst, vst::effGetParamDisplay) - shown, 1);
  EXPECT_EQ(Count(vst, vst::effSetProgram) - selects, 10000);
  // Loading selects the programs in order and leaves the last one selected, which is the one the
  // panel must show.
  EXPECT_EQ(vst.ProgramNr(), 9999);
  EXPECT_EQ(vst.GetParameter(0), valueOf(9999));
  EXPECT_EQ(bar->Position(), static_cast<int>(std::nearbyint(valueOf(9999) * 200.0)));

  // Saving walks them again, with one refresh, and gives back what was loaded.
  TMemoryStream saved;
  vst.SaveBankToStream(saved);
  // Still measured from before the load: one refresh for loading and one for saving.
  EXPECT_EQ(Count(vst, vst::effGetParamDisplay) - shown, 2);
  EXPECT_TRUE(saved.Bytes() == b);
  slot->HideEditor();
}

// An editor that faulted no longer runs its window code: its windows get the default
// procedure first, and only then is it asked to close.
TEST_F(VstEditor, FaultedEditorsWindowsAreQuarantinedBeforeItIsAskedToClose) {
  EditorWindow window;
  auto slot = Open(QF_VST_PLUGIN_EDITOR);
  ASSERT_TRUE(slot->HasPlugin());
  TVstPlugIn& vst = *slot->VstInstance();
  // Opens the editor and returns its window, or null when there is no sheet or no such window. The
  // test uses it for a plain close and again for a faulted one.
  auto show = [&] {
    slot->PrepareEditor(&window.pages);
    window.LayOut(*slot);
    slot->ShowEditor();
    Pump();
    TTabSheet* sheet = window.pages.Pages(0);
    return sheet ? FindDescendant(sheet->Handle(), "Static") : nullptr;
  };
  // A plain close finds the editor's own procedure in place.
  HWND editor = show();
  ASSERT_NE(editor, nullptr);
  const long before = static_cast<long>(Query(vst, testvst::kQueryEditorMessages));
  // WM_NULL has no effect of its own but still passes through the window procedure, so a higher
  // message count shows that the editor's own procedure is the one receiving it.
  SendMessageA(editor, WM_NULL, 0, 0);
  EXPECT_GT(Query(vst, testvst::kQueryEditorMessages), before);
  slot->HideEditor();
  EXPECT_EQ(Query(vst, testvst::kQueryEditorOwnProcAtClose), 1);

  editor = show();
  ASSERT_NE(editor, nullptr);
  ASSERT_TRUE(vst.EditVisible());
  const int closes = Count(vst, vst::effEditClose);
  // Armed after the editor is open, so the idle call made while showing it has passed and the next
  // EditIdle is the one that faults.
  Query(vst, testvst::kQueryEditorFault, vst::effEditIdle);
  vst.EditIdle();
  EXPECT_FALSE(vst.EditVisible());
  // The close request comes from within EditIdle, before the slot hides anything. The query below
  // reads 0 because the editor's own procedure had been replaced by then, where the plain close
  // gave 1.
  EXPECT_EQ(Count(vst, vst::effEditClose), closes + 1);
  EXPECT_EQ(Query(vst, testvst::kQueryEditorOwnProcAtClose), 0);
  // The editor is already closed here, but the slot's sheet is still up and has to be removed.
  slot->HideEditor();
  EXPECT_EQ(window.pages.PageCount(), 0);
}

}  // namespace
}  // namespace qf::test
