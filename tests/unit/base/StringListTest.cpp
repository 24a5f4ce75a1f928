/*
 * Checks CompareText and TStringList: editing by index, sorted insertion, Name=Value lines, and
 * text taken in, joined and saved. Order and lookups go by upper-cased bytes, so letter case does
 * not count. A sorted list picks the place of a new string itself: Add returns the index it chose,
 * while Insert and Put throw.
 */
#include "base/StringList.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "TempFolder.h"

using namespace qf;

namespace {
std::vector<std::string> Lines(const TStringList& l) { return l.Items(); }
using V = std::vector<std::string>;
}  // namespace

TEST(CompareText, IgnoresCaseByAnsiUpperCaseThenComparesUnsignedBytes) {
  struct Case {
    const char* a;
    const char* b;
    int sign;
  } cases[] = {
      {"abc", "ABC", 0},
      {"abc", "abd", -1},
      {"ab", "abc", -1},
      {"", "", 0},
      {"a_b", "aZb", 1},           // '_' (0x5F) sorts after 'Z', as upper-cased bytes do
      {"\xE9t\xE9", "\xC9T\xC9", 0},  // Windows-1252 accented letters fold too
      {"\xC9", "Z", 1},            // no locale collation: byte order
      {"a=1", "a1", 1},            // '=' (0x3D) after '1' (0x31): whole-line byte order
  };
  for (const Case& c : cases) {
    int r = CompareText(c.a, c.b);
    // Only the sign of the result is checked, so it is reduced to -1, 0 or 1.
    EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.a << " vs " << c.b;
    // Swapping the arguments must flip the sign, or sorting and binary search could not rely on
    // the order.
    int back = CompareText(c.b, c.a);
    EXPECT_EQ((back > 0) - (back < 0), -c.sign) << c.b << " vs " << c.a;
  }
}

TEST(StringList, UnsortedKeepsOrderAndEditsByIndex) {
  TStringList l;
  EXPECT_EQ(l.Add("b"), 0);
  EXPECT_EQ(l.Add("a"), 1);
  l.Insert(0, "c");
  // An index equal to the count, here 3, is allowed and appends; with three strings, the 5 used
  // further down is out of range.
  l.Insert(3, "d");
  EXPECT_EQ(Lines(l), (V{"c", "b", "a", "d"}));
  l.Delete(1);
  l.Put(0, "C2");
  EXPECT_EQ(Lines(l), (V{"C2", "a", "d"}));
  EXPECT_EQ(l.IndexOf("A"), 1);
  EXPECT_EQ(l.IndexOf("zz"), -1);
  EXPECT_THROW(l.Delete(3), EStringListError);
  EXPECT_THROW(l.Get(-1), EStringListError);
  EXPECT_THROW(l.Insert(5, "x"), EStringListError);
}

TEST(StringList, SortedInsertsInPlaceAndHandlesDuplicates) {
  TStringList l;
  l.SetSorted(true);
  for (const char* s : {"delta", "Alpha", "charlie", "bravo"}) l.Add(s);
  EXPECT_EQ(Lines(l), (V{"Alpha", "bravo", "charlie", "delta"}));

  int index = -1;
  EXPECT_TRUE(l.Find("CHARLIE", index));
  EXPECT_EQ(index, 2);
  // On a miss, Find still sets the index to where the string would go: "c" comes just before
  // "charlie" at 2, and "zulu" after all four at 4.
  EXPECT_FALSE(l.Find("c", index));
  EXPECT_EQ(index, 2);
  EXPECT_FALSE(l.Find("zulu", index));
  EXPECT_EQ(index, 4);

  // Accept (the default) puts the newcomer before its equals.
  EXPECT_EQ(l.Add("BRAVO"), 1);
  EXPECT_EQ(l.Count(), 5);

  l.SetDuplicates(TDuplicates::dupIgnore);
  // The newcomer is dropped and the index of the string already there is returned; its spelling
  // stays.
  EXPECT_EQ(l.Add("ALPHA"), 0);
  EXPECT_EQ(l.Count(), 5);
  EXPECT_EQ(l[0], "Alpha");

  l.SetDuplicates(TDuplicates::dupError);
  EXPECT_THROW(l.Add("delta"), EStringListError);
  EXPECT_THROW(l.Insert(0, "x"), EStringListError);
  EXPECT_THROW(l.Put(0, "x"), EStringListError);
  EXPECT_EQ(l.Count(), 5);
}

TEST(StringList, SortingAnExistingListIsStableAndCaseBlind) {
  TStringList l;
  for (const char* s : {"b", "A", "_x", "a", "B"}) l.Add(s);
  // Equal strings keep the order they were added in: "A" came before "a", but "b" before "B".
  l.SetSorted(true);
  EXPECT_EQ(Lines(l), (V{"A", "a", "b", "B", "_x"}));
}

TEST(StringList, NameValueLookUpIgnoresCase) {
  TStringList l;
  l.SetText("None=\r\nReverb={1234}\r\nplain line\r\nEcho=a=b\r\n");
  EXPECT_EQ(l.Names(0), "None");
  // A line without "=" has an empty name, so looking up its whole text as a name fails too.
  EXPECT_EQ(l.Names(2), "");
  // The line is split at its first "=", and later ones belong to the value.
  EXPECT_EQ(l.ValueFromIndex(3), "a=b");
  EXPECT_EQ(l.IndexOfName("REVERB"), 1);
  EXPECT_EQ(l.IndexOfName("plain line"), -1);
  EXPECT_EQ(l.Values("echo"), "a=b");
  EXPECT_EQ(l.Values("missing"), "");

  // The whole line is replaced, so the name takes the spelling given here.
  l.SetValue("reverb", "{5678}");
  EXPECT_EQ(l[1], "reverb={5678}");
  l.SetValue("New", "1");
  EXPECT_EQ(l[4], "New=1");
  // Setting an empty value deletes the line, which brings the count from 5 down to 4.
  l.SetValue("NONE", "");
  EXPECT_EQ(l.IndexOfName("None"), -1);
  EXPECT_EQ(l.Count(), 4);
}

TEST(StringList, SetValueOnSortedListKeepsOrder) {
  TStringList l;
  l.SetSorted(true);
  l.Add("b=1");
  l.Add("d=1");
  l.SetValue("B", "zzz");
  // There is no such name yet, so a new line is added, and it lands between the other two instead
  // of at the end.
  l.SetValue("c", "2");
  EXPECT_EQ(Lines(l), (V{"B=zzz", "c=2", "d=1"}));
}

TEST(StringList, TextSplitsAtEveryLineBreakKindAndJoinsWithCrLf) {
  struct Case {
    // A std::string can carry the zero byte of the last case; a plain C string would stop there.
    std::string text;
    V lines;
  } cases[] = {
      {"", {}},
      {"a", {"a"}},
      {"a\r\nb\nc\rd", {"a", "b", "c", "d"}},
      {"a\r\n", {"a"}},
      {"\r\n\r\n", {"", ""}},
      {"a\n\rb", {"a", "", "b"}},
      {std::string("x\0y\nz", 5), {std::string("x\0y", 3), "z"}},
  };
  // CR LF is one break, but LF CR is two and leaves an empty line between. A break at the very end
  // adds no further line.
  for (const Case& c : cases) {
    TStringList l;
    l.SetText(c.text);
    EXPECT_EQ(Lines(l), c.lines) << testing::PrintToString(c.text);
  }
  TStringList l;
  l.SetText("a\nb");
  // The last line gets its CR LF too, even though the text read in had none there.
  EXPECT_EQ(l.Text(), "a\r\nb\r\n");
}

TEST(StringList, FileRoundTripWritesCrLfAndSortedLoadSorts) {
  TempFolder tmp;
  std::string f = tmp.File("list.ini");
  {
    // The block closes the file, so its text is written out before the list loads it.
    std::ofstream out(f, std::ios::binary);
    out << "b=2\nA=1\r\nc=3";
  }
  TStringList l;
  l.SetSorted(true);
  ASSERT_TRUE(l.LoadFromFile(f));
  EXPECT_EQ(Lines(l), (V{"A=1", "b=2", "c=3"}));
  ASSERT_TRUE(l.SaveToFile(f));
  std::ifstream in(f, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  EXPECT_EQ(ss.str(), "A=1\r\nb=2\r\nc=3\r\n");

  TStringList missing;
  missing.Add("keep");
  // A failed load leaves the list's strings in place.
  EXPECT_FALSE(missing.LoadFromFile(tmp.File("nope.ini")));
  EXPECT_EQ(missing.Count(), 1);
  // Saving does not create missing folders; it returns false.
  EXPECT_FALSE(missing.SaveToFile(tmp.File("no/such/folder.ini")));
}
