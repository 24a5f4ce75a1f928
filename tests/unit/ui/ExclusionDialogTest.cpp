// The exclusion-list dialog's lists in a real window: splitting at the last "=", which lines
// show on which side, what ">" and "<" move, and how selections and buttons follow.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ui/PlugDualListDlg.h"

namespace qf {
namespace {

TEST(SplitAtLastEquals, NameBeforeTheLastEqualsValueAfterIt) {
  const struct {
    const char* line;
    const char* name;
    const char* value;
  } cases[] = {
      {"Gain=A=B", "Gain=A", "B"},
      {"=value", "", ""},
      {"no equals", "", ""},
      {"Trailing=", "Trailing", ""},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    std::string name = "x", value = "x";
    SplitAtLastEquals(c.line, name, value);
    EXPECT_EQ(name, c.name) << c.line;
    EXPECT_EQ(value, c.value) << c.line;
  }
}

std::vector<std::string> Items(const TListBox& box) {
  std::vector<std::string> items;
  for (int i = 0; i < box.ItemCount(); ++i) items.push_back(box.Item(i));
  return items;
}

TStringList Lines(const std::vector<std::string>& lines) {
  TStringList list;
  for (const std::string& s : lines) list.Add(s);
  return list;
}

TEST(ExclusionDialog, ListsMovesSelectionsAndButtons) {
  TPlugDualListDlgForm dialog(nullptr);
  // A friendly name holding "=", two effects of one name, and a line for a filter gone.
  dialog.SetLists(Lines({"Echo={00000000-0000-0000-0000-000000000002}",
                         "Echo={00000000-0000-0000-0000-000000000003}",
                         "Z=B Reverb={00000000-0000-0000-0000-000000000001}"}),
                  Lines({"{00000000-0000-0000-0000-0000000000FF}=Gone"}));
  EXPECT_EQ(Items(dialog.IncludePlugListBox),
            (std::vector<std::string>{"Echo=0", "Echo=1", "Z=B Reverb=2"}));
  EXPECT_EQ(Items(dialog.ExcludePlugListBox), std::vector<std::string>{"Gone"});
  EXPECT_EQ(dialog.IncludePlugListBox.ItemIndex(), 0);
  EXPECT_EQ(dialog.ExcludePlugListBox.ItemIndex(), 0);

  // ">" on the second "Echo" takes the first one listed.
  dialog.IncludePlugListBox.SetItemIndex(1);
  dialog.ExcludeBtnClick();
  EXPECT_EQ(Items(dialog.IncludePlugListBox), (std::vector<std::string>{"Echo=1", "Z=B Reverb=2"}));
  EXPECT_EQ(dialog.IncludePlugListBox.ItemIndex(), 1);
  EXPECT_EQ(dialog.Exclusions().Text(),
            "{00000000-0000-0000-0000-000000000002}=Echo\r\n"
            "{00000000-0000-0000-0000-0000000000FF}=Gone\r\n");

  // A friendly name holding "=" is found by its own number; the exclude side shows what
  // follows the line's last "=".
  dialog.IncludePlugListBox.SetItemIndex(1);
  dialog.ExcludeBtnClick();
  EXPECT_EQ(dialog.Exclusions()[0], "{00000000-0000-0000-0000-000000000001}=Z=B Reverb");
  EXPECT_EQ(Items(dialog.ExcludePlugListBox), (std::vector<std::string>{"B Reverb", "Echo", "Gone"}));
  EXPECT_EQ(dialog.IncludePlugListBox.ItemIndex(), 0) << "past the end: the last item";

  dialog.IncludePlugListBox.SetItemIndex(0);
  dialog.ExcludeBtnClick();
  EXPECT_EQ(dialog.IncludePlugListBox.ItemCount(), 0);
  EXPECT_FALSE(dialog.ExcludeBtn.Enabled());
  EXPECT_TRUE(dialog.IncludeBtn.Enabled());
  dialog.ExcludeBtnClick();  // nothing selected: nothing happens
  EXPECT_EQ(dialog.Exclusions().Count(), 4);

  // "<" deletes the line at the selected index; the stale line can go too.
  dialog.ExcludePlugListBox.SetItemIndex(3);
  dialog.IncludeBtnClick();
  EXPECT_EQ(Items(dialog.ExcludePlugListBox), (std::vector<std::string>{"B Reverb", "Echo", "Echo"}));
  while (dialog.ExcludePlugListBox.ItemCount() > 0) {
    dialog.ExcludePlugListBox.SetItemIndex(0);
    dialog.IncludeBtnClick();
  }
  EXPECT_EQ(Items(dialog.IncludePlugListBox),
            (std::vector<std::string>{"Echo=0", "Echo=1", "Z=B Reverb=2"}));
  EXPECT_FALSE(dialog.IncludeBtn.Enabled());
  EXPECT_TRUE(dialog.ExcludeBtn.Enabled());
}

}  // namespace
}  // namespace qf
