/*
 * Drives real windows through the forms library and checks both the wrapper objects and the native
 * controls behind them. A test builds a form with its controls, sets handlers that count or
 * record, and then calls setters, sends a message for an immediate result, or posts one and pumps
 * the queue until the effect shows. Application is shared by all tests, so a test that sets its
 * OnException or OnIdle must clear it again. Stack controls are declared after the form or panel
 * that owns them and therefore go first.
 */
#include "forms/Forms.h"

#include <commctrl.h>
#include <gtest/gtest.h>

#include <mmsystem.h>

#include <chrono>
#include <stdexcept>
#include <string>

using namespace qf;

namespace {

// Pumps messages until done() or two seconds pass.
template <class F>
bool PumpUntil(F done) {
  // The condition is tested before each pass, so one that already holds returns true without
  // handling a message. The steady clock keeps the limit right when the system time changes.
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    Application->ProcessMessages();
    // Gives up the processor for a moment, so waiting for a message does not keep it busy.
    Sleep(1);
  }
  return true;
}

// Collects what reaches the application's exception hook. The hook keeps a pointer to this object,
// so it must stay where it is while the hook is set. The destructor clears the hook and does not
// bring back an earlier one, so two scopes must not overlap.
struct HookScope {
  HookScope() {
    Application->OnException = [this](const std::exception& e) {
      messages.push_back(e.what());
    };
  }
  ~HookScope() { Application->OnException = nullptr; }
  std::vector<std::string> messages;
};

// Window rectangles come in screen coordinates. Both corners are mapped into the parent's client
// area, so that they compare with the values given to SetBounds.
TRect WindowBoundsInParent(HWND w) {
  RECT r;
  GetWindowRect(w, &r);
  MapWindowPoints(nullptr, GetParent(w), reinterpret_cast<POINT*>(&r), 2);
  return {r.left, r.top, r.right, r.bottom};
}

// The buffer starts zeroed, so a window without text gives an empty string. Longer texts are cut
// at 255 characters.
std::string WindowText(HWND w) {
  char buf[256] = {};
  GetWindowTextA(w, buf, sizeof buf);
  return buf;
}

}  // namespace

TEST(FormsTest, PostedClickRunsOnClick) {
  TForm form;
  TButton button(&form);
  int clicks = 0;
  button.OnClick = [&] { ++clicks; };
  form.Show();
  // Posted, not sent, so the click runs from the message loop and the test covers the way through
  // ProcessMessages.
  PostMessageA(button.Handle(), BM_CLICK, 0, 0);
  EXPECT_TRUE(PumpUntil([&] { return clicks == 1; }));
}

// An exception must not leave a window procedure, because the calls above it belong to Windows. It
// has to be caught there and handed to the hook, and a thrown value that is no std::exception,
// such as 42, arrives with a fixed text.
TEST(FormsTest, ExceptionEscapingAHandlerReachesTheHook) {
  struct Case {
    const char* name;
    std::function<void()> thrower;
    std::string expected;
  } cases[] = {
      {"library", [] { throw Exception("Library failure"); }, "Library failure"},
      {"standard", [] { throw std::runtime_error("Standard failure"); }, "Standard failure"},
      {"other", [] { throw 42; }, "Unknown exception"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Made anew for each case, so messages starts empty. It is declared before the form and
    // outlives it, which keeps the hook set while the form is destroyed.
    HookScope hook;
    TForm form;
    TButton button(&form);
    button.OnClick = c.thrower;
    form.Show();
    PostMessageA(button.Handle(), BM_CLICK, 0, 0);
    ASSERT_TRUE(PumpUntil([&] { return !hook.messages.empty(); }));
    EXPECT_EQ(hook.messages[0], c.expected);
    // The window keeps working after the failure.
    bool later = false;
    // Replaces the throwing handler, so the second click shows that the button still gets its
    // messages after the first one failed.
    button.OnClick = [&] { later = true; };
    PostMessageA(button.Handle(), BM_CLICK, 0, 0);
    EXPECT_TRUE(PumpUntil([&] { return later; }));
  }
}

TEST(FormsTest, ExceptionsFromPaintCreateAndIdleReachTheHook) {
  HookScope hook;
  {
    TForm form;
    form.OnCreate = [] { throw Exception("create"); };
    // The call returns normally although OnCreate throws: the exception goes to the hook and not
    // to the caller.
    form.DoCreate();
    form.OnPaint = [] { throw Exception("paint"); };
    form.Show();
    InvalidateRect(form.Handle(), nullptr, TRUE);
    // Painting that failed still ends the paint: the form is not asked to paint again and again.
    ASSERT_TRUE(PumpUntil([&] { return hook.messages.size() >= 2; }));
    // Windows sends WM_PAINT again as long as a window's invalid area has not been validated.
    // Without the end of the paint this pass would add a third message.
    Application->ProcessMessages();
    EXPECT_EQ(hook.messages.size(), 2u);
    EXPECT_EQ(hook.messages[0], "create");
    EXPECT_EQ(hook.messages[1], "paint");
  }
  // The posted message keeps the idle wait from sleeping.
  Application->OnIdle = [&](bool&) {
    // A null window posts to the thread's own queue, so no form is needed here.
    PostMessageA(nullptr, WM_NULL, 0, 0);
    throw Exception("idle");
  };
  Application->HandleMessage();
  // Cleared before the check, since the handler would throw again at the next idle moment.
  Application->OnIdle = nullptr;
  EXPECT_EQ(hook.messages.back(), "idle");
}

TEST(FormsTest, IdleHookRunsWhenTheQueueEmpties) {
  TForm form;
  int idles = 0, pending = 0;
  // Empties the queue of what making the form left there. Otherwise the first HandleMessage would
  // take such a message and not reach the idle call.
  Application->ProcessMessages();
  // Keep the queue from sleeping: each idle call posts a message, which HandleMessage runs first.
  Application->OnIdle = [&](bool& done) {
    ++idles;
    done = true;
    PostMessageA(form.Handle(), WM_NULL, 0, 0);
    pending = 1;
  };
  Application->HandleMessage();
  // Each HandleMessage call does one thing: it handles a waiting message or, with none waiting,
  // runs the idle hook. So the calls alternate between idle, message and idle.
  EXPECT_EQ(idles, 1);
  Application->HandleMessage();  // the posted message, no idle call
  EXPECT_EQ(idles, 1);
  Application->HandleMessage();
  EXPECT_EQ(idles, 2);
  Application->OnIdle = nullptr;
  // Handles the message that the second idle call posted, while the form it is addressed to still
  // exists.
  Application->ProcessMessages();
  EXPECT_EQ(pending, 1);
}

TEST(FormsTest, ControlsReportTheirBoundsAndCaptions) {
  TForm form;
  form.SetBorderStyle(TBorderStyle::ToolWindow);
  form.SetBorderIcons(biSystemMenu);
  form.SetClientSize(385, 93);
  form.SetCaption("DirectX Non-Real-Time Processing");
  // SetClientSize has already worked out the outer size including the borders, so it is passed on
  // unchanged. The client area therefore still measures 385 by 93 below.
  form.SetBounds(201, 185, form.Width(), form.Height());
  TButton button(&form);
  button.SetBounds(320, 6, 57, 19);
  button.SetCaption("Process");
  TLabel label(&form);
  label.SetBounds(8, 34, 71, 13);
  label.SetCaption("Playback Loc");
  TScrollBar bar(&form);
  bar.SetBounds(80, 34, 297, 16);
  TPanel panel(&form);
  panel.SetBounds(8, 58, 369, 33);
  TLabel inner(&panel);
  // Measured from the panel's corner and not the form's, because the panel is the parent.
  inner.SetBounds(305, 3, 29, 13);
  inner.SetCaption("0 VU");
  inner.SetAlignment(TAlignment::Center);
  TPaintBox box(&panel);
  box.SetBounds(4, 17, 359, 12);
  form.Show();

  RECT client;
  GetClientRect(form.Handle(), &client);
  EXPECT_EQ(client.right, 385);
  EXPECT_EQ(client.bottom, 93);
  EXPECT_EQ(form.Left(), 201);
  EXPECT_EQ(form.Top(), 185);
  EXPECT_EQ(WindowText(form.Handle()), "DirectX Non-Real-Time Processing");
  EXPECT_TRUE(GetWindowLongA(form.Handle(), GWL_EXSTYLE) & WS_EX_TOOLWINDOW);

  // The bounds are edges and not sizes: the button at 320, 6 with 57 by 19 ends at 320 + 57 = 377
  // and 6 + 19 = 25.
  struct Expect {
    TControl* control;
    TRect bounds;
    const char* caption;
  } expects[] = {
      {&button, {320, 6, 377, 25}, "Process"},
      {&label, {8, 34, 79, 47}, "Playback Loc"},
      {&bar, {80, 34, 377, 50}, ""},
      {&panel, {8, 58, 377, 91}, ""},
      {&inner, {305, 3, 334, 16}, "0 VU"},
      {&box, {4, 17, 363, 29}, ""},
  };
  for (const Expect& e : expects) {
    SCOPED_TRACE(e.caption);
    TRect r = WindowBoundsInParent(e.control->Handle());
    EXPECT_EQ(r.Left, e.bounds.Left);
    EXPECT_EQ(r.Top, e.bounds.Top);
    EXPECT_EQ(r.Right, e.bounds.Right);
    EXPECT_EQ(r.Bottom, e.bounds.Bottom);
    EXPECT_EQ(e.control->Width(), e.bounds.Width());
    EXPECT_EQ(WindowText(e.control->Handle()), e.caption);
    EXPECT_EQ(e.control->Caption(), e.caption);
  }
  EXPECT_EQ(GetParent(inner.Handle()), panel.Handle());
  // A label is a window of its own, a static control, so its alignment shows as a window style.
  EXPECT_TRUE(GetWindowLongA(inner.Handle(), GWL_STYLE) & SS_CENTER);
}

TEST(FormsTest, ShowModalReturnsTheClickedButtonsResult) {
  TForm dialog;
  dialog.SetBorderStyle(TBorderStyle::Dialog);
  TButton ok(&dialog);
  ok.ModalResult = mrOk;
  // Starts as None, so finding Hide afterwards proves that OnClose ran and which action a modal
  // form offers by default.
  TCloseAction seen = TCloseAction::None;
  dialog.OnClose = [&](TCloseAction& a) { seen = a; };
  // ShowModal does not return before the dialog ends, so the click is posted from OnShow and waits
  // in the queue for the modal loop.
  dialog.OnShow = [&] { PostMessageA(ok.Handle(), BM_CLICK, 0, 0); };
  EXPECT_EQ(dialog.ShowModal(), mrOk);
  EXPECT_EQ(seen, TCloseAction::Hide);
  EXPECT_FALSE(dialog.Visible());

  // The close box of a modal form gives mrCancel.
  dialog.OnShow = [&] { PostMessageA(dialog.Handle(), WM_CLOSE, 0, 0); };
  // The form was hidden and not freed, so it can be shown again. The mrOk of the first run must
  // not carry over into this one.
  EXPECT_EQ(dialog.ShowModal(), mrCancel);
}

// OnClose receives the action by reference and can change it: None keeps the form open, Hide hides
// it, and Free destroys the object too. Free needs a form made with new.
TEST(FormsTest, CloseActionDecidesWhatHappens) {
  TForm* form = new TForm;
  bool destroyed = false;
  form->OnDestroy = [&] { destroyed = true; };
  // Read by the handler at each close, so changing it here steers the next one.
  TCloseAction action = TCloseAction::None;
  form->OnClose = [&](TCloseAction& a) { a = action; };
  form->Show();
  form->Close();
  EXPECT_TRUE(form->Visible());
  action = TCloseAction::Hide;
  form->Close();
  EXPECT_FALSE(form->Visible());
  action = TCloseAction::Free;
  form->Show();
  PostMessageA(form->Handle(), WM_CLOSE, 0, 0);
  // Waits on the local flag and not on the form, whose pointer is no longer valid once the flag is
  // set.
  EXPECT_TRUE(PumpUntil([&] { return destroyed; }));
}

TEST(FormsTest, RunEndsWhenTheMainFormClosesAndFreesIt) {
  struct TMainForm : TForm {
    TButton CancelButton{this};
    bool* destroyed;
    explicit TMainForm(bool* d) : destroyed(d) {
      // A derived form's members are destroyed before the TForm destructor runs. OnDestroy
      // therefore has to run before destruction starts, and a button that still has its window is
      // the proof.
      OnDestroy = [this] { *destroyed = CancelButton.Handle() != nullptr; };
      CancelButton.OnClick = [this] { Close(); };
      // Run does not return until the main form closes, so the click that closes it is queued
      // while the form is being shown.
      OnShow = [this] { PostMessageA(CancelButton.Handle(), BM_CLICK, 0, 0); };
    }
  };
  bool destroyedWhole = false;
  Application->CreateForm<TMainForm>(&destroyedWhole);
  // Closing the main form ends the loop and frees the form, which CreateForm made. That is why
  // MainForm is null afterwards and the test deletes nothing.
  Application->Run();
  // OnDestroy ran while the form's controls still existed.
  EXPECT_TRUE(destroyedWhole);
  EXPECT_EQ(Application->MainForm(), nullptr);
}

TEST(FormsTest, ScrollBarChangesOnlyWhenThePositionMoves) {
  TForm form;
  TScrollBar bar(&form);
  bar.SetParams(0, 0, 1001);
  bar.LargeChange = 50;
  int changes = 0;
  bar.OnChange = [&] { ++changes; };
  bar.SetPosition(10);
  bar.SetPosition(10);
  EXPECT_EQ(changes, 1);
  // Windows sends scroll messages to the bar's parent with the bar's handle in LPARAM. The form
  // has to pass them on to the control: 10 + 50 = 60.
  SendMessageA(form.Handle(), WM_HSCROLL, SB_PAGERIGHT, LPARAM(bar.Handle()));
  EXPECT_EQ(bar.Position(), 60);
  SendMessageA(form.Handle(), WM_HSCROLL, SB_RIGHT, LPARAM(bar.Handle()));
  EXPECT_EQ(bar.Position(), 1001);
  bar.SetPosition(5000);  // clamped
  EXPECT_EQ(bar.Position(), 1001);
  // The moves to 10, 60 and 1001 count. Setting 10 again and the 5000 clamped to the present 1001
  // do not.
  EXPECT_EQ(changes, 3);
  // A native scroll bar with a page size above 1 stops short of its maximum, so reaching 1001 also
  // shows that the thumb's page does not limit the range.
  EXPECT_EQ(GetScrollPos(bar.Handle(), SB_CTL), 1001);
}

TEST(FormsTest, ProgressBarKeepsItsRangeAndPosition) {
  TForm form;
  TProgressBar bar(&form);
  bar.SetSmooth(true);
  bar.Step = 1;
  bar.SetPosition(41);
  bar.StepIt();
  EXPECT_EQ(bar.Position(), 42);
  // The native bar is asked too, since it is what the user sees. A step adds to the position: 41 +
  // 1 = 42.
  EXPECT_EQ(SendMessageA(bar.Handle(), PBM_GETPOS, 0, 0), 42);
  bar.SetPosition(500);
  // No range was set, so this relies on the default maximum of 100.
  EXPECT_EQ(bar.Position(), 100);
  EXPECT_TRUE(bar.Smooth());
}

TEST(FormsTest, PaintBoxDrawsOntoABitmapCanvas) {
  TForm form;
  TPaintBox box(&form);
  box.SetBounds(0, 0, 10, 4);
  box.OnPaint = [&] {
    // Fetched inside the handler, because during PaintTo the box's canvas draws onto the target
    // and not onto the window.
    TCanvas& c = box.Canvas();
    c.Brush.Color = 0x112233;
    c.FillRect({0, 0, box.Width(), box.Height()});
    c.Pen.Color = 0x445566;
    c.MoveTo(0, 2);
    // A GDI line leaves out its end point, so going to Width colours pixels 0 to 9, the whole row.
    c.LineTo(box.Width(), 2);
  };
  TBitmap bmp(10, 4);
  // The form is never shown: PaintTo runs the OnPaint handler directly and needs no paint message.
  box.PaintTo(bmp.Canvas());
  const uint8_t* row0 = bmp.ScanLine(0);
  const uint8_t* row2 = bmp.ScanLine(2);
  // Colours are 0x00BBGGRR; bitmap bytes run blue, green, red.
  EXPECT_EQ(row0[0], 0x11);
  EXPECT_EQ(row0[2], 0x33);
  // Three bytes for each pixel, so the last pixel of the row starts at byte 27. Finding the line
  // in row 2 also shows that rows are counted from the top.
  EXPECT_EQ(row2[9 * 3 + 0], 0x44);
  EXPECT_EQ(row2[9 * 3 + 2], 0x66);
  EXPECT_EQ(bmp.Canvas().Pixel(5, 2), 0x445566u);
}

TEST(FormsTest, FormFontReachesControlsThatFollowIt) {
  TForm form;
  TButton follows(&form);
  TButton own(&form);
  TFont mine;
  mine.SetName("Arial");
  // Giving a control its own font ends its following of the form, so the form's later change must
  // not reach it.
  own.SetFont(mine);
  TFont f = form.Font();
  f.SetHeight(-20);
  form.SetFont(f);
  EXPECT_EQ(follows.Font().Height(), -20);
  EXPECT_EQ(own.Font().Name(), "Arial");
  // The button uses the form's very font handle and not a copy, so that handle has to stay valid
  // as long as the button shows it.
  EXPECT_EQ(reinterpret_cast<HFONT>(SendMessageA(follows.Handle(), WM_GETFONT, 0, 0)),
            form.Font().Handle());
}

TEST(FormsTest, CheckBoxAndRadioButtonsRunOnClickWhenTheirStateChanges) {
  TForm form;
  TCheckBox check(&form);
  int checkClicks = 0;
  check.OnClick = [&] { ++checkClicks; };
  check.SetChecked(true);
  check.SetChecked(true);
  // Setting the state from code runs OnClick as well, but only when it really changes, so the
  // second call adds nothing.
  EXPECT_EQ(checkClicks, 1);
  form.Show();
  PostMessageA(check.Handle(), BM_CLICK, 0, 0);
  ASSERT_TRUE(PumpUntil([&] { return checkClicks == 2; }));
  EXPECT_FALSE(check.Checked());

  TRadioButton r0(&form), r1(&form), r2(&form);
  int radioClicks = 0;
  for (TRadioButton* r : {&r0, &r1, &r2}) r->OnClick = [&] { ++radioClicks; };
  r0.SetChecked(true);
  PostMessageA(r2.Handle(), BM_CLICK, 0, 0);
  ASSERT_TRUE(PumpUntil([&] { return r2.Checked(); }));
  EXPECT_FALSE(r0.Checked());
  EXPECT_FALSE(r1.Checked());
  // One click for setting r0 and one for choosing r2. The button that is switched off by the
  // choice of another runs no OnClick.
  EXPECT_EQ(radioClicks, 2);
}

TEST(FormsTest, ComboBoxItemsSelectionAndColours) {
  TForm form;
  TComboBox combo(&form);
  int changes = 0;
  combo.OnChange = [&] { ++changes; };
  for (const char* s : {"None", "< VST > Gain", "Add VST Plugin..."}) combo.AddItem(s);
  EXPECT_EQ(combo.ItemCount(), 3);
  EXPECT_EQ(combo.Item(1), "< VST > Gain");
  EXPECT_EQ(combo.IndexOf("Add VST Plugin..."), 2);
  // The search compares case, so "none" does not find "None".
  EXPECT_EQ(combo.IndexOf("none"), -1);
  combo.SetItemIndex(0);
  EXPECT_EQ(combo.ItemIndex(), 0);
  EXPECT_EQ(combo.Text(), "None");
  EXPECT_EQ(changes, 0);  // only the user's choice is a change

  form.Show();
  combo.SetFocus();
  // The key goes to the native combo, which moves the selection and notifies its parent. That
  // notification is what counts as the user's choice.
  SendMessageA(combo.Handle(), WM_KEYDOWN, VK_DOWN, 0);
  EXPECT_EQ(combo.ItemIndex(), 1);
  EXPECT_EQ(changes, 1);

  // Black with lime text, for the list part too.
  combo.SetColor(clBlack);
  TFont f = combo.Font();
  f.SetColor(clLime);
  combo.SetFont(f);
  COMBOBOXINFO info{};
  // Windows checks the size field and refuses the call when it is not filled in.
  info.cbSize = sizeof(info);
  ASSERT_TRUE(GetComboBoxInfo(combo.Handle(), &info));
  HDC dc = GetDC(form.Handle());
  // A list asks for its colours with this message: the handler sets text and background colour on
  // the given device context and returns the brush. Any context will do to receive them, so the
  // form's is borrowed and released afterwards.
  LRESULT brush = SendMessageA(form.Handle(), WM_CTLCOLORLISTBOX, WPARAM(dc),
                               LPARAM(info.hwndList));
  EXPECT_NE(brush, 0);
  EXPECT_EQ(GetTextColor(dc), RGB(0, 255, 0));
  EXPECT_EQ(GetBkColor(dc), RGB(0, 0, 0));
  ReleaseDC(form.Handle(), dc);

  combo.SetDropDownCount(20);
  combo.SetBounds(10, 10, 184, 21);
  EXPECT_EQ(combo.Width(), 184);
  // For a drop-down combo Windows takes the height as including the list, so the wrapper must keep
  // that apart from the height it reports.
  EXPECT_LT(combo.Height(), 40);  // the closed combo, not its list
}

TEST(FormsTest, ListBoxAndEdit) {
  TForm form;
  TListBox single(&form);
  // The second argument allows several selected items. SetSelected and Selected work item by item,
  // while the single list uses ItemIndex.
  TListBox multi(&form, true);
  for (TListBox* l : {&single, &multi})
    for (const char* s : {"a", "b", "c"}) l->AddItem(s);
  single.SetItemIndex(2);
  EXPECT_EQ(single.ItemIndex(), 2);
  EXPECT_EQ(single.SelCount(), 1);
  multi.SetSelected(0, true);
  multi.SetSelected(2, true);
  EXPECT_EQ(multi.SelCount(), 2);
  EXPECT_TRUE(multi.Selected(2));
  EXPECT_FALSE(multi.Selected(1));
  multi.DeleteItem(0);
  // Deleting moves the later items up by one, so index 1 in the next lines is "c".
  EXPECT_EQ(multi.Item(0), "b");
  multi.SetItemData(1, 77);
  EXPECT_EQ(multi.ItemData(1), 77);

  TEdit edit(&form);
  int changes = 0;
  edit.OnChange = [&] { ++changes; };
  edit.SetText("Preset 1");
  EXPECT_EQ(edit.Text(), "Preset 1");
  // Unlike choosing a combo item from code, setting an edit's text does run OnChange.
  EXPECT_EQ(changes, 1);
}

TEST(FormsTest, HintsShareTheFormsOneTooltip) {
  TForm form;
  form.SetShowHint(true);
  TButton a(&form), b(&form);
  TPanel panel(&form);
  TLabel inPanel(&panel);
  a.SetHint("Play Preview");
  b.SetHint("Stop Preview");
  inPanel.SetHint("Audio Level");
  b.SetHint("Stop");  // replaces, does not add
  ASSERT_NE(form.HintWindow(), nullptr);
  // Three controls have a hint. The second hint for b replaces its first, and the label inside the
  // panel registers with the form's tooltip and not with one of the panel's.
  EXPECT_EQ(SendMessageA(form.HintWindow(), TTM_GETTOOLCOUNT, 0, 0), 3);
  char text[80] = {};
  TOOLINFOA ti{};
  // The smaller, older structure size is accepted by old and new versions of the common controls,
  // while the full size may be refused by an older one.
  ti.cbSize = TTTOOLINFOA_V2_SIZE;
  ti.hwnd = form.Handle();
  // A tool is found by the form's window together with its id, and the id is the control's own
  // window handle.
  ti.uId = reinterpret_cast<UINT_PTR>(b.Handle());
  ti.lpszText = text;
  SendMessageA(form.HintWindow(), TTM_GETTEXTA, sizeof text, reinterpret_cast<LPARAM>(&ti));
  EXPECT_STREQ(text, "Stop");
  EXPECT_EQ(b.Hint(), "Stop");
}

TEST(FormsTest, AFormSeesTheRawMessagesItAsksFor) {
  struct TWaveForm : TForm {
    int done = 0;
    LPARAM header = 0;
    // Handles the one message it wants and passes the rest on. Without the call to the base, the
    // button's click would be lost, since it arrives here as a message to the parent.
    void WndProc(TMessage& m) override {
      if (m.Msg == MM_WOM_DONE) {
        ++done;
        header = m.LParam;
        return;
      }
      TForm::WndProc(m);
    }
  } form;
  TButton button(&form);
  bool clicked = false;
  button.OnClick = [&] { clicked = true; };
  form.Show();
  // The LPARAM is only a number to recognise: the override stores it and does not follow it as a
  // pointer.
  PostMessageA(form.Handle(), MM_WOM_DONE, 0, 1234);
  PostMessageA(button.Handle(), BM_CLICK, 0, 0);
  // Everything else still reaches the form's usual handling.
  ASSERT_TRUE(PumpUntil([&] { return form.done == 1 && clicked; }));
  EXPECT_EQ(form.header, 1234);
}

TEST(FormsTest, AFormWhoseOwnerWentFirstFreesSafely) {
  struct TOwned : TForm {
    using TForm::TForm;
    TButton Button{this};
  };
  // Both forms are made with new, because the test frees the owner first, against the order that
  // stack objects would follow.
  TForm* owner = new TForm;
  auto* owned = new TOwned(owner);
  owned->Button.SetHint("hint");
  owned->Show();
  HWND ownedWindow = owned->Handle();
  owner->Free();  // Windows destroys the owned window with its owner
  EXPECT_FALSE(IsWindow(ownedWindow));
  // The wrapper has to learn that its window is gone. Were it to keep the old handle, its
  // destructor would later destroy whatever window has that value by then.
  EXPECT_EQ(owned->Handle(), nullptr);
  // New windows may take the old handle values; freeing the owned form must leave them be.
  TForm other;
  TButton otherButton(&other);
  owned->Free();
  EXPECT_TRUE(IsWindow(other.Handle()));
  EXPECT_TRUE(IsWindow(otherButton.Handle()));
}

// A modal window holds off the rest of the program: other windows disabled, the stay-on-top one
// below it, a click or a close posted to them dropped; a nested scope (a message box over a modal form)
// leaves all that to the outer one, whose end gives everything back.
TEST(FormsTest, ModalScopeHoldsOffTheOtherWindowsUntilItsEnd) {
  TForm main;
  main.SetFormStyle(TFormStyle::StayOnTop);
  TButton process(&main);
  int clicks = 0;
  process.OnClick = [&] { ++clicks; };
  TForm other;
  TComboBox combo(&other);
  combo.AddItem("a");
  combo.AddItem("b");
  int changes = 0;
  combo.OnChange = [&] { ++changes; };
  int closes = 0;
  other.OnClose = [&](TCloseAction&) { ++closes; };
  main.Show();
  other.Show();
  // Makes this the active window before the scope starts, so that its end has something to give
  // back.
  other.Activate();
  // Reads the style from the window at each call, because the scope takes the topmost bit away and
  // later restores it.
  auto topmost = [&] { return (GetWindowLongA(main.Handle(), GWL_EXSTYLE) & WS_EX_TOPMOST) != 0; };
  // A disabled window gets no mouse or keyboard input, but posted messages still arrive. They
  // stand for input already on its way when the scope began, and the library has to drop them
  // itself.
  auto userActs = [&] {
    PostMessageA(process.Handle(), BM_CLICK, 0, 0);
    PostMessageA(other.Handle(), WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(combo.Handle()), CBN_SELCHANGE),
                 reinterpret_cast<LPARAM>(combo.Handle()));
    PostMessageA(other.Handle(), WM_CLOSE, 0, 0);
    // Handled before the lambda returns, so the messages meet the scope that is in force now and
    // are not left for after its end.
    Application->ProcessMessages();
  };
  ASSERT_TRUE(topmost());
  {
    TModalScope outer;
    EXPECT_FALSE(main.Enabled());
    EXPECT_FALSE(other.Enabled());
    EXPECT_FALSE(topmost());
    {
      TModalScope inner;
      EXPECT_FALSE(main.Enabled());
    }
    EXPECT_FALSE(main.Enabled()) << "the inner scope gave back what the outer one holds";
    EXPECT_FALSE(other.Enabled());
    EXPECT_FALSE(topmost());
    userActs();
    EXPECT_EQ(clicks, 0);
    EXPECT_EQ(changes, 0);
    EXPECT_EQ(closes, 0);
    // The dropped close must not hide the form either, not just skip its OnClose.
    EXPECT_TRUE(other.Visible());
  }
  EXPECT_TRUE(main.Enabled());
  EXPECT_TRUE(other.Enabled());
  EXPECT_TRUE(topmost());
  EXPECT_TRUE(other.Active());
  userActs();
  // Exactly one of each: the actions from inside the scope were dropped for good and not kept back
  // until its end.
  EXPECT_EQ(clicks, 1);
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(closes, 1);
}
