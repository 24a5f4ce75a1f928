// Knob, up-down and the keys of modal forms, driven through their windows.
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "forms/Forms.h"

#include <commctrl.h>

namespace qf {
namespace {

// Waits at most two seconds for done() to hold, dispatching window messages on the calling thread
// in between. done() is asked before the clock is read, so a condition that already holds returns
// true without pumping anything.
template <class F>
bool PumpUntil(F done) {
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    Application->ProcessMessages();
    Sleep(1);
  }
  return true;
}

TEST(KnobTest, PositionStaysBetweenItsEndsWhicheverWayRoundTheyAre) {
  TForm form;
  TKnob knob(&form);
  int changes = 0;
  knob.OnChange = [&] { ++changes; };
  struct TCase {
    int min, max, set, expect;
  } cases[] = {{0, 127, 200, 127}, {0, 127, -5, 0}, {-100, 100, 40, 40},
               {18, -18, 30, 18},  {18, -18, -30, -18}, {18, -18, 5, 5}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.min << ".." << c.max << " set " << c.set);
    knob.SetMin(c.min);
    knob.SetMax(c.max);
    // The count is taken after both ends are set, so an event raised by moving the range is not
    // charged to SetPosition.
    const int before = changes;
    knob.SetPosition(c.set);
    EXPECT_EQ(knob.Position(), c.expect);
    knob.SetPosition(c.set);  // the same again: no change event
    // At most one, not exactly one: the first call raises nothing when the knob already stands at
    // the clamped value.
    EXPECT_LE(changes - before, 1);
  }
  knob.SetMin(18);
  knob.SetMax(-18);
  knob.SetPosition(18);
  // The fraction runs from the minimum end even when that end is the larger number: over 18..-18,
  // 18 gives 0 and -18 gives 1.
  EXPECT_DOUBLE_EQ(knob.Fraction(), 0.0);  // 18 at the minimum end
  knob.SetPosition(-18);
  EXPECT_DOUBLE_EQ(knob.Fraction(), 1.0);
}

TEST(KnobTest, ArrowKeysTurnItTowardsItsMaximumEnd) {
  TForm form;
  TKnob knob(&form);
  knob.SetMin(18);
  knob.SetMax(-18);
  knob.SetPosition(0);
  int changes = 0;
  knob.OnChange = [&] { ++changes; };
  // Up steps towards the maximum end, which is the smaller number here, so 0 becomes -1. The two
  // Left presses step back through 0 to 1, and each of the three steps raises one change event.
  SendMessageA(knob.Handle(), WM_KEYDOWN, VK_UP, 0);
  EXPECT_EQ(knob.Position(), -1);
  SendMessageA(knob.Handle(), WM_KEYDOWN, VK_LEFT, 0);
  SendMessageA(knob.Handle(), WM_KEYDOWN, VK_LEFT, 0);
  EXPECT_EQ(knob.Position(), 1);
  EXPECT_EQ(changes, 3);
  // Dragging up by the whole span reaches the maximum end.
  SendMessageA(knob.Handle(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(10, 200));
  // y falls from 200 to 50, which is 150 pixels upwards in client coordinates, and takes the knob
  // from 1 to -18.
  SendMessageA(knob.Handle(), WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(10, 50));
  SendMessageA(knob.Handle(), WM_LBUTTONUP, 0, MAKELPARAM(10, 50));
  EXPECT_EQ(knob.Position(), -18);
}

TEST(UpDownTest, HorizontalArrowsStopAtTheEndsWithoutWrap) {
  TForm form;
  TUpDown up(&form, TUDOrientation::udHorizontal);
  EXPECT_NE(GetWindowLongA(up.Handle(), GWL_STYLE) & UDS_HORZ, 0);
  up.SetMin(0);
  up.SetMax(2);
  up.SetPosition(5);
  EXPECT_EQ(up.Position(), 2);
  up.SetPosition(-1);
  EXPECT_EQ(up.Position(), 0);
  std::vector<TUDBtnType> clicks;
  up.OnClick = [&](TUDBtnType b) { clicks.push_back(b); };
  form.Show();
  // The arrow keys move it as the arrows do.
  auto press = [&](WPARAM key) {
    // Down and up are sent as a pair, so no key is still held when the next press starts.
    SendMessageA(up.Handle(), WM_KEYDOWN, key, 0);
    SendMessageA(up.Handle(), WM_KEYUP, key, 0);
  };
  press(VK_UP);
  press(VK_UP);
  press(VK_UP);  // past the end: refused
  EXPECT_EQ(up.Position(), 2);
  press(VK_DOWN);
  EXPECT_EQ(up.Position(), 1);
  // Four presses give three clicks: 0 to 1, 1 to 2, a refused step that raises no click, then 2 to
  // 1. The wait lets click events that come through the message queue arrive.
  EXPECT_TRUE(PumpUntil([&] { return clicks.size() >= 3; }));
  EXPECT_EQ(clicks, (std::vector<TUDBtnType>{TUDBtnType::btNext, TUDBtnType::btNext,
                                             TUDBtnType::btPrev}));
}

// A click whose handler lets messages run, while the button's release waits in the queue (a
// quick click on a slow handler): one step, and the arrow does not go on repeating.
TEST(UpDownTest, ClickWhoseHandlerLetsMessagesRunMovesOneStep) {
  TForm form;
  TUpDown up(&form);
  up.SetMin(0);
  up.SetMax(10);
  up.SetPosition(5);
  int clicks = 0;
  up.OnClick = [&](TUDBtnType) {
    ++clicks;
    // This nested pump is what can take the waiting release out of the queue while the click is
    // still being handled.
    Application->ProcessMessages();
  };
  form.Show();
  RECT r{};
  GetClientRect(up.Handle(), &r);
  // Three quarters of the way down lies in the lower arrow, which counts down, so 5 becomes 4.
  const LPARAM lower = MAKELPARAM(r.right / 2, r.bottom * 3 / 4);
  // Both messages are posted, not sent, so the release is already queued when the press is
  // dispatched.
  PostMessageA(up.Handle(), WM_LBUTTONDOWN, MK_LBUTTON, lower);
  PostMessageA(up.Handle(), WM_LBUTTONUP, 0, lower);
  // Longer than the arrow's first repeat delay and several repeats.
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
  // The full time must pass here. PumpUntil would stop at the first click, before an unwanted
  // repeat could show.
  while (std::chrono::steady_clock::now() < end) {
    Application->ProcessMessages();
    Sleep(5);
  }
  EXPECT_EQ(up.Position(), 4);
  EXPECT_EQ(clicks, 1);
}

TEST(ModalKeysTest, EnterAndEscClickTheDefaultAndCancelButtons) {
  struct TCase {
    WPARAM key;
    int expect;
  } cases[] = {{VK_RETURN, mrOk}, {VK_ESCAPE, mrCancel}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    TForm dialog;
    TButton ok(&dialog), cancel(&dialog);
    ok.ModalResult = mrOk;
    ok.SetDefault(true);
    cancel.ModalResult = mrCancel;
    cancel.Cancel = true;
    cancel.SetBounds(80, 0, 75, 25);
    EXPECT_NE(GetWindowLongA(ok.Handle(), GWL_STYLE) & BS_DEFPUSHBUTTON, 0);
    // ShowModal does not return until the dialog closes, so the key is posted from OnShow for the
    // modal loop to pick up.
    dialog.OnShow = [&] { PostMessageA(dialog.Handle(), WM_KEYDOWN, c.key, 0); };
    EXPECT_EQ(dialog.ShowModal(), c.expect);
  }
}

TEST(ModalKeysTest, EnterClicksTheFocusedButtonAndOutsideModalLoopsNothing) {
  TForm dialog;
  TButton ok(&dialog), other(&dialog);
  ok.ModalResult = mrOk;
  ok.SetDefault(true);
  other.ModalResult = mrRetry;
  other.SetBounds(80, 0, 75, 25);
  dialog.OnShow = [&] {
    // With the focus on the other button, Enter must give mrRetry. mrOk would mean that the
    // default button had won over the focused one.
    other.SetFocus();
    PostMessageA(other.Handle(), WM_KEYDOWN, VK_RETURN, 0);
  };
  EXPECT_EQ(dialog.ShowModal(), mrRetry);
  // A form that is not modal leaves the keys alone.
  TForm plain;
  TButton def(&plain);
  int clicks = 0;
  def.SetDefault(true);
  def.OnClick = [&] { ++clicks; };
  EXPECT_FALSE(plain.DialogKey(VK_RETURN));
  EXPECT_EQ(clicks, 0);
}

TEST(FormWindowProcTest, ReplacedProcedureIsPutBack) {
  TForm form;
  const WNDPROC own = form.CurrentWindowProc();
  // False says there was nothing to put back, since the window still runs its own procedure. True
  // comes only after the replacement below.
  EXPECT_FALSE(form.RestoreWindowProc(own));
  SetWindowLongPtrA(form.Handle(), GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&DefWindowProcA));
  EXPECT_TRUE(form.RestoreWindowProc(own));
  EXPECT_EQ(form.CurrentWindowProc(), own);
  EXPECT_FALSE(form.RestoreWindowProc(nullptr));
}

}  // namespace
}  // namespace qf
