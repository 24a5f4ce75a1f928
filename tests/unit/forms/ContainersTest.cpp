// Track bar, page control and scroll box: the events a change sends, and what the windows do.
#include "forms/Forms.h"

#include <commctrl.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace qf;

namespace {

// GetWindowRect gives screen coordinates. MapWindowPoints treats the rectangle as two points and
// turns both into the parent's client coordinates, the ones SetBounds uses.
TRect BoundsInParent(HWND w) {
  RECT r;
  GetWindowRect(w, &r);
  MapWindowPoints(nullptr, GetParent(w), reinterpret_cast<POINT*>(&r), 2);
  return {r.left, r.top, r.right, r.bottom};
}

// Several passes, so that messages posted while others are handled get their turn too.
void Pump() {
  for (int i = 0; i < 5; ++i) Application->ProcessMessages();
}

}  // namespace

TEST(TrackBarTest, PositionKeepsToTheRangeAndEveryChangeRunsOnChangeOnce) {
  TForm form;
  TTrackBar bar(&form);
  std::vector<int> changes;
  // Set before the first SetParams, so the comparison with expected also shows that giving the
  // range without moving the position sends no event.
  bar.OnChange = [&] { changes.push_back(bar.Position()); };
  bar.SetParams(0, 0, 200);
  struct Case {
    int set;
    int expected;
  } cases[] = {{67, 67}, {67, 67}, {250, 200}, {-5, 0}, {100, 100}};
  std::vector<int> expected;
  // The position that SetParams left. A case adds an expected event only when its clamped value
  // differs from the one before, which gives 67, 200, 0, 100.
  int last = 0;
  for (const Case& c : cases) {
    bar.SetPosition(c.set);
    EXPECT_EQ(bar.Position(), c.expected);
    // The native control must hold the same position as the wrapper, since it draws the thumb and
    // starts from there when a key is pressed.
    EXPECT_EQ(SendMessageA(bar.Handle(), TBM_GETPOS, 0, 0), c.expected);
    if (c.expected != last) expected.push_back(c.expected);
    last = c.expected;
  }
  EXPECT_EQ(changes, expected);
  // A maximum below the minimum becomes the minimum and takes the position with it.
  changes.clear();
  bar.SetParams(100, 50, 10);
  EXPECT_EQ(bar.Min(), 50);
  EXPECT_EQ(bar.Max(), 50);
  EXPECT_EQ(bar.Position(), 50);
  // Position 100 lands on 50 in a single event, although range and position both changed.
  EXPECT_EQ(changes, std::vector<int>{50});
}

TEST(TrackBarTest, KeysMoveTheBarByLineAndPageSize) {
  TForm form;
  TTrackBar bar(&form);
  bar.SetParams(0, 0, 200);
  bar.SetLineSize(1);
  bar.SetPageSize(10);
  bar.SetTickStyle(TTickStyle::None);
  EXPECT_TRUE(GetWindowLongA(bar.Handle(), GWL_STYLE) & TBS_NOTICKS);
  int changes = 0;
  bar.OnChange = [&] { ++changes; };
  form.Show();
  bar.SetFocus();
  // SendMessage returns after the key has been handled, so the position can be read at once
  // without pumping. The steps are 0 + 1 = 1, then 1 + 10 = 11, then the maximum.
  SendMessageA(bar.Handle(), WM_KEYDOWN, VK_RIGHT, 0);
  EXPECT_EQ(bar.Position(), 1);
  SendMessageA(bar.Handle(), WM_KEYDOWN, VK_NEXT, 0);
  EXPECT_EQ(bar.Position(), 11);
  SendMessageA(bar.Handle(), WM_KEYDOWN, VK_END, 0);
  EXPECT_EQ(bar.Position(), 200);
  EXPECT_EQ(changes, 3);
}

TEST(PageControlTest, SheetsGetTabsAndOnlyTheActiveOneShows) {
  TForm form;
  form.SetClientSize(400, 300);
  TPageControl pages(&form);
  pages.SetBounds(8, 8, 300, 200);
  // Sheets are made with new because the page control frees those still on it. One on the stack
  // would be destroyed twice if the page control went first.
  auto* a = new TTabSheet(&pages);
  a->SetCaption("First");
  auto* b = new TTabSheet(&pages);
  b->SetCaption("Second");
  form.Show();
  Pump();
  ASSERT_EQ(pages.PageCount(), 2);
  EXPECT_EQ(SendMessageA(pages.Handle(), TCM_GETITEMCOUNT, 0, 0), 2);
  EXPECT_EQ(pages.ActivePage(), a);
  // IsWindowVisible also needs every parent to be visible, so this holds only once the form is
  // shown.
  EXPECT_TRUE(IsWindowVisible(a->Handle()));
  EXPECT_FALSE(IsWindowVisible(b->Handle()));
  char text[32] = {};
  TCITEMA item{};
  item.mask = TCIF_TEXT;
  item.pszText = text;
  item.cchTextMax = sizeof text;
  SendMessageA(pages.Handle(), TCM_GETITEMA, 1, reinterpret_cast<LPARAM>(&item));
  EXPECT_STREQ(text, "Second");
  // The sheets fill the display area, and follow the page control.
  TRect d = pages.DisplayRect();
  EXPECT_GT(d.Top, 0);
  TRect sb = BoundsInParent(a->Handle());
  EXPECT_EQ(sb.Left, d.Left);
  EXPECT_EQ(sb.Top, d.Top);
  EXPECT_EQ(sb.Width(), d.Width());
  EXPECT_EQ(sb.Height(), d.Height());
  pages.SetBounds(8, 8, 360, 260);
  // The hidden sheet is resized as well, so it has the right size when its tab is chosen later.
  EXPECT_EQ(BoundsInParent(b->Handle()).Width(), pages.DisplayRect().Width());
  EXPECT_EQ(BoundsInParent(b->Handle()).Height(), pages.DisplayRect().Height());

  // A click on the second tab, as a user: OnChanging, then OnChange.
  std::vector<std::string> events;
  // The handler reads this by reference, so the same click is first refused and later allowed.
  bool allow = false;
  pages.OnChanging = [&](bool& ok) {
    events.push_back("changing");
    ok = allow;
  };
  pages.OnChange = [&] { events.push_back("change"); };
  RECT tab;
  SendMessageA(pages.Handle(), TCM_GETITEMRECT, 1, reinterpret_cast<LPARAM>(&tab));
  // The middle of the second tab in the page control's client coordinates, which is what a mouse
  // message carries.
  LPARAM at = MAKELPARAM((tab.left + tab.right) / 2, (tab.top + tab.bottom) / 2);
  SendMessageA(pages.Handle(), WM_LBUTTONDOWN, MK_LBUTTON, at);
  SendMessageA(pages.Handle(), WM_LBUTTONUP, 0, at);
  // A refused change stops after OnChanging: no OnChange runs and the first sheet stays active.
  EXPECT_EQ(events, std::vector<std::string>{"changing"});
  EXPECT_EQ(pages.ActivePage(), a);
  allow = true;
  events.clear();
  SendMessageA(pages.Handle(), WM_LBUTTONDOWN, MK_LBUTTON, at);
  SendMessageA(pages.Handle(), WM_LBUTTONUP, 0, at);
  EXPECT_EQ(events, (std::vector<std::string>{"changing", "change"}));
  EXPECT_EQ(pages.ActivePage(), b);
  EXPECT_TRUE(IsWindowVisible(b->Handle()));
  EXPECT_FALSE(IsWindowVisible(a->Handle()));

  // Freeing the active sheet removes its tab; its neighbour takes over.
  delete b;
  EXPECT_EQ(pages.PageCount(), 1);
  EXPECT_EQ(SendMessageA(pages.Handle(), TCM_GETITEMCOUNT, 0, 0), 1);
  EXPECT_EQ(pages.ActivePage(), a);
  EXPECT_TRUE(IsWindowVisible(a->Handle()));
  // The page control frees the sheet still on it.
}

TEST(ScrollBoxTest, ClientAlignmentFillsTheParentAndFollowsIt) {
  TForm form;
  form.SetClientSize(300, 200);
  TPanel panel(&form);
  panel.SetBounds(0, 0, 250, 150);
  TScrollBox box(&panel);
  box.SetBounds(0, 0, 425, 166);
  box.SetAlign(TAlign::Client);
  // The alignment overrides the 425 by 166 set before it, which is larger than the panel.
  EXPECT_EQ(box.Width(), panel.ClientRect().Width());
  EXPECT_EQ(box.Height(), panel.ClientRect().Height());
  panel.SetBounds(0, 0, 280, 120);
  EXPECT_EQ(box.Width(), 280);
  EXPECT_EQ(box.Height(), 120);
}

TEST(ScrollBoxTest, ChildrenBeyondTheClientAreaBringScrollBarsThatMoveThem) {
  TForm form;
  form.SetClientSize(300, 200);
  TScrollBox box(&form);
  box.SetBounds(0, 0, 200, 100);
  TLabel inside(&box);
  inside.SetBounds(10, 10, 50, 13);
  form.Show();
  // The label's far edges are 10 + 50 = 60 and 10 + 13 = 23, both inside the box of 200 by 100, so
  // neither bar is needed.
  EXPECT_FALSE(GetWindowLongA(box.Handle(), GWL_STYLE) & WS_VSCROLL);
  EXPECT_FALSE(GetWindowLongA(box.Handle(), GWL_STYLE) & WS_HSCROLL);

  TLabel below(&box);
  below.SetBounds(10, 300, 50, 13);
  EXPECT_TRUE(GetWindowLongA(box.Handle(), GWL_STYLE) & WS_VSCROLL);
  EXPECT_FALSE(GetWindowLongA(box.Handle(), GWL_STYLE) & WS_HSCROLL);
  // The range reaches to the bottom of the lowest child: 300 + 13 = 313. The bar appears as soon
  // as the bounds are set, without pumping.
  EXPECT_EQ(box.RangeHeight(), 313);

  // The bar's arrow and page moves, as the user's clicks send them.
  SendMessageA(box.Handle(), WM_VSCROLL, SB_LINEDOWN, 0);
  // One line is 8 pixels. Scrolling moves the child windows themselves, from 300 to 292 and from
  // 10 to 2.
  EXPECT_EQ(box.VertPosition(), 8);
  EXPECT_EQ(BoundsInParent(below.Handle()).Top, 292);
  EXPECT_EQ(BoundsInParent(inside.Handle()).Top, 2);
  SendMessageA(box.Handle(), WM_VSCROLL, SB_BOTTOM, 0);
  // The last position is the range less the visible height, so the lowest child ends exactly at
  // the bottom edge.
  EXPECT_EQ(box.VertPosition(), 313 - box.ClientRect().Height());
  EXPECT_EQ(BoundsInParent(below.Handle()).Bottom, box.ClientRect().Height());
  // With room for everything the bar goes and the content comes back.
  box.SetBounds(0, 0, 200, 400);
  // The box is now taller than the range of 313, so the position has to return to 0. Otherwise the
  // children would stay shifted with no bar to bring them back.
  EXPECT_EQ(box.VertPosition(), 0);
  EXPECT_EQ(BoundsInParent(below.Handle()).Top, 300);
  EXPECT_FALSE(GetWindowLongA(box.Handle(), GWL_STYLE) & WS_VSCROLL);
}
