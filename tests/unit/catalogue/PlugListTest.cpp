// The catalogue's list logic, driven through a scripted scanner.
#include "catalogue/PlugList.h"

#include "CatalogueTestUtil.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace qf {
namespace {

using test::ReadAll;
using test::TScratchFolder;
using test::WriteAll;

// What the scripted scanner was asked to do, in order.
struct TScanLog {
  // Entries look like "create upd", "scan u" or "progress on"; the tests compare the whole vector,
  // so an extra, missing or reordered call fails them.
  std::vector<std::string> calls;
};

struct TScanScript {
  // The number written behind RawPlugCount=. It is set apart from the line lists, so a test can
  // claim 7 candidates and yield only three lines.
  int candidates = 0;
  std::vector<std::string> dx;
  std::vector<std::string> dxi;
};

// Stands in for the real scanner. It logs what it is asked to do and answers from the script,
// holding its lines back until a scan has run.
class TFakeScanner : public IPlugScanner {
 public:
  TFakeScanner(const TScanScript& script, TScanLog& log, bool u, bool p, bool d)
      : script_(script), log_(log) {
    // A flag that is off leaves a dash in its place, so (true, false, false) logs "create u--" and
    // three set flags log "create upd".
    log_.calls.push_back(std::string("create ") + (u ? "u" : "-") + (p ? "p" : "-") + (d ? "d" : "-"));
    // With d set the scan runs inside the constructor, so "create upd" is followed by "scan u"
    // without a separate call by the list.
    if (d) Scan(u);
  }
  void SetShowProgress(bool on) override { log_.calls.push_back(on ? "progress on" : "progress off"); }
  void Scan(bool u) override {
    log_.calls.push_back(u ? "scan u" : "scan -");
    scanned_ = true;
  }
  // Unlike the two line counts below, this one is right before any scan; verify mode depends on
  // that to compare trailers with a scanner that has only counted.
  int CandidateCount() const override { return script_.candidates; }
  // Zero until Scan has run, so a list that forgot to scan would come out with nothing but its
  // "None=" line.
  int DirectXCount() const override { return scanned_ ? static_cast<int>(script_.dx.size()) : 0; }
  // at() throws on an index outside the script instead of reading past its end.
  const std::string& DirectXLine(int i) const override { return script_.dx.at(static_cast<size_t>(i)); }
  int DXiCount() const override { return scanned_ ? static_cast<int>(script_.dxi.size()) : 0; }
  const std::string& DXiLine(int i) const override { return script_.dxi.at(static_cast<size_t>(i)); }

 private:
  // A copy: changing the fixture's script_ later does not touch a scanner already made. The log is
  // a reference, so calls show up in the fixture at once.
  TScanScript script_;
  TScanLog& log_;
  bool scanned_ = false;
};

// Scanner lines have the form name=value, here with a class id in braces as the value.
const std::string kGain = "Gain={11111111-2222-3333-4444-555555555555}";
const std::string kEcho = "echo={AAAAAAAA-2222-3333-4444-555555555555}";
const std::string kSynth = "Synth={BBBBBBBB-2222-3333-4444-555555555555}";

class PlugListTest : public ::testing::Test {
 protected:
  // Builds the list on the test's own folder. The factory captures the fixture and reads script_
  // only when a scanner is made, so script_ must be set before the call that leads to a scan.
  std::unique_ptr<TPlugList> Open(int mode) {
    return std::make_unique<TPlugList>(
        mode,
        [this](bool u, bool p, bool d) {
          return std::make_unique<TFakeScanner>(script_, log_, u, p, d);
        },
        dir_->Folder());
  }
  // Yields an empty string for a missing file as well as an empty one; a test that must tell them
  // apart has to use FileExists.
  std::string File(const char* name) { return ReadAll(dir_->Path(name)); }
  void Put(const char* name, const std::string& data) { WriteAll(dir_->Path(name), data); }
  // A file standing in for a VST DLL.
  std::string Dll(const std::string& name) {
    // Calling this twice with one name rewrites the same file and returns the same path, so it
    // also serves to look a path up again.
    std::string path = dir_->Path(name);
    WriteAll(path, "MZ");
    return path;
  }

  // A new empty folder and log, for table cases.
  void Fresh() {
    // The new folder is made before the old one is removed. script_ is not reset here, so a table
    // case that needs a certain script must set it.
    dir_ = std::make_unique<TScratchFolder>();
    log_ = {};
  }

  std::unique_ptr<TScratchFolder> dir_ = std::make_unique<TScratchFolder>();
  TScanScript script_;
  TScanLog log_;
};

TEST_F(PlugListTest, RescanWritesBothFilesWithHeaderSortedLinesAndTrailer) {
  // Seven candidates but only three lines: the trailers must carry the candidate count, not the
  // number of plug-ins listed.
  script_ = {7, {kEcho, kGain}, {kSynth}};
  auto list = Open(kStartRescan);

  EXPECT_EQ(log_.calls, (std::vector<std::string>{"create upd", "scan u"}));
  EXPECT_EQ(File(kDXPluginListFile), "None=\r\n" + kEcho + "\r\n" + kGain + "\r\nRawPlugCount=7\r\n");
  EXPECT_EQ(File(kDXiPluginListFile), "None=\r\n" + kSynth + "\r\nRawPlugCount=7\r\n");
  EXPECT_EQ(list->DirectXList().Items(), (std::vector<std::string>{"None=", kEcho, kGain}));
  // "None=" counts as an entry: 1 + 2 DirectX lines make 3, and 1 + 1 DXi lines make 2.
  EXPECT_EQ(list->DirectXCount(), 3);
  EXPECT_EQ(list->DXiCount(), 2);
  EXPECT_EQ(list->DirectXCandidateCount(), 7);
  EXPECT_EQ(list->DXiCandidateCount(), 7);
  EXPECT_EQ(list->StartMode(), kStartRescan);
}

// script_ keeps its defaults here: no candidates and no lines.
TEST_F(PlugListTest, RescanWithNothingFoundKeepsOnlyNoneAndAZeroTrailer) {
  auto list = Open(kStartRescan);
  EXPECT_EQ(File(kDXPluginListFile), "None=\r\nRawPlugCount=0\r\n");
  EXPECT_EQ(File(kDXiPluginListFile), "None=\r\nRawPlugCount=0\r\n");
  EXPECT_EQ(list->DirectXCount(), 1);
  EXPECT_EQ(list->EntryAt(TPlugKind::DirectX, 0).name, "None");
}

TEST_F(PlugListTest, VerifyWithUnchangedCountOnlyCountsAndLeavesFilesAlone) {
  const std::string dx = "None=\r\n" + kGain + "\r\nRawPlugCount=4\r\n";
  const std::string dxi = "None=\r\n" + kSynth + "\r\nRawPlugCount=4\r\n";
  Put(kDXPluginListFile, dx);
  Put(kDXiPluginListFile, dxi);
  // The count of 4 matches both trailers. The scripted line differs from the stored ones, so a
  // scan that should not happen would show up in the lists.
  script_ = {4, {"Other={CCCCCCCC-2222-3333-4444-555555555555}"}, {}};

  auto list = Open(kStartVerify);

  // One scanner, made without a scan and never asked for one.
  EXPECT_EQ(log_.calls, (std::vector<std::string>{"create u--"}));
  EXPECT_EQ(File(kDXPluginListFile), dx);
  EXPECT_EQ(File(kDXiPluginListFile), dxi);
  EXPECT_EQ(list->DirectXList().Items(), (std::vector<std::string>{"None=", kGain}));
  EXPECT_EQ(list->DXiList().Items(), (std::vector<std::string>{"None=", kSynth}));
  EXPECT_EQ(list->DirectXCount(), 2);
  EXPECT_EQ(list->DXiCount(), 2);
  // The trailer is not part of the list's items, but its number is still available here.
  EXPECT_EQ(list->DirectXCandidateCount(), 4);
  EXPECT_EQ(list->StartMode(), kStartVerify);
}

// Every case but the first must rebuild the files; the counting scanner is reused for it.
TEST_F(PlugListTest, VerifyRescansWhenATrailerIsMissingWrongOrNotANumber) {
  struct Case {
    const char* what;
    const char* dxTrailer;   // nullptr: no DirectX file
    const char* dxiTrailer;  // nullptr: no DXi file
    bool rescans;
    std::vector<std::string> calls;
  };
  // Expected when at least one trailer reads as a number: a scanner is made to count, a mismatch
  // is found, and the same scanner then gets its progress turned on and scans.
  const std::vector<std::string> reuse = {"create u--", "progress on", "scan u"};
  // Expected when neither file gives a readable number: there is nothing to compare a count with,
  // so no counting scanner is made and the list goes straight to a full rescan.
  const std::vector<std::string> fresh = {"create upd", "scan u"};
  // The scripted count is 3 throughout. " 3" and the twenty-digit number do not pass as 3, but the
  // DXi trailer beside them is readable, so those cases still begin with counting.
  const Case cases[] = {
      {"both match", "RawPlugCount=3", "RawPlugCount=3", false, {"create u--"}},
      {"both files absent", nullptr, nullptr, true, fresh},
      {"DirectX count differs", "RawPlugCount=2", "RawPlugCount=3", true, reuse},
      {"DXi count differs", "RawPlugCount=3", "RawPlugCount=4", true, reuse},
      {"DXi file absent", "RawPlugCount=3", nullptr, true, reuse},
      {"no trailer at all", kGain.c_str(), kSynth.c_str(), true, fresh},
      {"name in other case", "rawplugcount=3", "rawplugcount=3", true, fresh},
      {"empty number", "RawPlugCount=", "RawPlugCount=", true, fresh},
      {"not a number", "RawPlugCount=3x", "RawPlugCount=three", true, fresh},
      {"blank before number", "RawPlugCount= 3", "RawPlugCount=3", true, reuse},
      {"too large", "RawPlugCount=99999999999999999999", "RawPlugCount=3", true, reuse},
      {"negative", "RawPlugCount=-3", "RawPlugCount=-3", true, fresh},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Files left by the case before would otherwise take the place of the ones this case leaves
    // out.
    Fresh();
    // The scan yields Echo while the stored DirectX file holds Gain, so the entry seen at the end
    // tells which source was used.
    script_ = {3, {kEcho}, {kSynth}};
    if (c.dxTrailer) Put(kDXPluginListFile, "None=\r\n" + kGain + "\r\n" + c.dxTrailer + "\r\n");
    if (c.dxiTrailer) Put(kDXiPluginListFile, "None=\r\n" + kSynth + "\r\n" + c.dxiTrailer + "\r\n");

    auto list = Open(kStartVerify);

    EXPECT_EQ(log_.calls, c.calls);
    // StartMode reports what was done, not what was asked for: a verify that had to rebuild reads
    // as kStartRescan.
    EXPECT_EQ(list->StartMode(), c.rescans ? kStartRescan : kStartVerify);
    const std::string& expected = c.rescans ? kEcho : kGain;
    EXPECT_EQ(list->DirectXList().Items(), (std::vector<std::string>{"None=", expected}));
    if (c.rescans) {
      EXPECT_EQ(File(kDXPluginListFile), "None=\r\n" + kEcho + "\r\nRawPlugCount=3\r\n");
    }
  }
}

TEST_F(PlugListTest, StoredModeDropsTheLastLineUnread) {
  // No trailer: the last plug-in is what gets dropped.
  Put(kDXPluginListFile, "None=\r\n" + kEcho + "\r\n" + kGain + "\r\n");
  // 99 matches nothing, and need not: this mode makes no scanner and compares no count.
  Put(kDXiPluginListFile, "None=\r\n" + kSynth + "\r\nRawPlugCount=99\r\n");
  auto list = Open(kStartUseStored);

  // An empty log means that not even a counting scanner was made.
  EXPECT_TRUE(log_.calls.empty());
  EXPECT_EQ(list->DirectXList().Items(), (std::vector<std::string>{"None=", kEcho}));
  EXPECT_EQ(list->DXiList().Items(), (std::vector<std::string>{"None=", kSynth}));
  EXPECT_EQ(list->DirectXCount(), 2);
  EXPECT_EQ(list->DXiCount(), 2);
  EXPECT_EQ(list->StartMode(), kStartUseStored);
}

TEST_F(PlugListTest, StoredModeRescansWhenAFileIsMissingOrEmpty) {
  // Read the two arrays by column: DirectX file missing, DirectX file empty, DXi file empty. One
  // bad file is enough to rebuild both.
  const char* dxFiles[] = {nullptr, "", "None=\r\nRawPlugCount=1\r\n"};
  const char* dxiFiles[] = {"None=\r\nRawPlugCount=1\r\n", "None=\r\nRawPlugCount=1\r\n", ""};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    Fresh();
    if (dxFiles[i]) Put(kDXPluginListFile, dxFiles[i]);
    Put(kDXiPluginListFile, dxiFiles[i]);
    auto list = Open(kStartUseStored);
    EXPECT_EQ(log_.calls, (std::vector<std::string>{"create upd", "scan u"}));
    // The empty script gives a trailer of 0, which differs from the stored 1 or the empty file, so
    // this shows the file was written anew.
    EXPECT_EQ(File(kDXiPluginListFile), "None=\r\nRawPlugCount=0\r\n");
  }
}

TEST_F(PlugListTest, RescanModeIgnoresStoredFiles) {
  Put(kDXPluginListFile, "None=\r\n" + kGain + "\r\nRawPlugCount=1\r\n");
  Put(kDXiPluginListFile, "None=\r\nRawPlugCount=1\r\n");
  // The count of 1 equals both stored trailers, so verify mode would have kept Gain; only the
  // rescan mode explains Echo.
  script_ = {1, {kEcho}, {}};
  auto list = Open(kStartRescan);
  EXPECT_EQ(list->DirectXList().Items(), (std::vector<std::string>{"None=", kEcho}));
}

TEST_F(PlugListTest, VstListsHideMissingDllsAndSortByWholeLineIgnoringCase) {
  std::string zeta = Dll("Zeta.dll");
  std::string alpha = Dll("alpha.dll");
  std::string under = Dll("a_x.dll");
  std::string mixed = Dll("aB.dll");
  // Deliberately unsorted, with one line whose DLL was never created.
  const std::string stored = "Zeta=" + zeta + "\r\nGone=" + dir_->Path("Gone.dll") + "\r\nalpha=" +
                             alpha + "\r\na_x=" + under + "\r\naB=" + mixed + "\r\n";
  Put(kVSTPluginListFile, stored);
  Put(kVSTiPluginListFile, "Lost=" + dir_->Path("Lost.dll") + "\r\n");

  auto list = Open(kStartRescan);

  // Bytes after upper-casing: "AB" < "ALPHA" < "A_X" ('_' is above the letters) < "ZETA".
  EXPECT_EQ(list->VstList().Items(),
            (std::vector<std::string>{"aB=" + mixed, "alpha=" + alpha, "a_x=" + under, "Zeta=" + zeta}));
  EXPECT_EQ(list->VstCount(), 4);
  EXPECT_EQ(list->VstiCount(), 0);
  EXPECT_EQ(File(kVSTPluginListFile), stored) << "reading never rewrites a VST list";

  // A DLL added for the run goes after the sorted lines.
  std::string beta = Dll("beta.dll");
  EXPECT_EQ(list->AddVstPlugin(beta, false), list->DirectXCount() + 4);
  EXPECT_EQ(list->VstList()[4], "beta=" + beta);
  // Adding writes the list as it is held in memory, so the file takes on the sorted order and
  // loses the "Gone" line that was hidden on reading.
  EXPECT_EQ(File(kVSTPluginListFile), "aB=" + mixed + "\r\nalpha=" + alpha + "\r\na_x=" + under +
                                          "\r\nZeta=" + zeta + "\r\nbeta=" + beta + "\r\n");
}

TEST_F(PlugListTest, AHiddenLineKeepsTheValueOfTheFirstLineWithItsName) {
  // The second "Dup" line names a missing file but reads as the first line's existing one.
  std::string dup = Dll("Dup.dll");
  Put(kVSTPluginListFile, "Dup=" + dup + "\r\nDUP=" + dir_->Path("nowhere.dll") + "\r\n");
  auto list = Open(kStartRescan);
  // Values are looked up by name without regard to case and the first match wins, so "DUP" is
  // checked for existence through the path of "Dup" and stays listed.
  ASSERT_EQ(list->VstCount(), 2);
  EXPECT_EQ(list->EntryAt(TPlugKind::Vst, 1).value, dup);
}

TEST_F(PlugListTest, AddVstPluginFindsAListedNameExactlyAndReturnsCombinedIndexes) {
  // DirectX gets "None=" plus one line, 2 entries; DXi gets "None=" plus two, 3 entries. The
  // indexes expected below start from these.
  script_ = {2, {kGain}, {kSynth, kEcho}};
  std::string a = Dll("Alpha.dll");
  Put(kVSTPluginListFile, "Alpha=" + a + "\r\n");
  auto list = Open(kStartRescan);
  const std::string before = File(kVSTPluginListFile);

  // Same file name in another folder: the existing line's index, nothing written.
  EXPECT_EQ(list->AddVstPlugin(dir_->Path("other") + PathSeparator() + "Alpha.dll", false), 2);
  EXPECT_EQ(list->VstCount(), 1);
  EXPECT_EQ(File(kVSTPluginListFile), before);

  // The name match includes letter case, so "ALPHA" is a new entry.
  std::string upper = Dll("ALPHA.DLL");
  EXPECT_EQ(list->AddVstPlugin(upper, false), 3);
  EXPECT_EQ(list->EntryAt(TPlugKind::Vst, 1).name, "ALPHA");

  // Instruments count from the DXi list.
  std::string synth = Dll("Keys.dll");
  EXPECT_EQ(list->AddVstPlugin(synth, true), 3);
  EXPECT_EQ(File(kVSTiPluginListFile), "Keys=" + synth + "\r\n");
  // With the flag set, indexes 0 to 2 are DXi, 3 is the new instrument and 4 the add item behind
  // it.
  EXPECT_EQ(list->ComboEntryAt(3, true).what, TComboEntry::TWhat::Vst);
  EXPECT_EQ(list->ComboEntryAt(4, true).what, TComboEntry::TWhat::AddItem);
}

TEST_F(PlugListTest, RemovingTheLastLineDeletesTheFile) {
  std::string a = Dll("A.dll");
  std::string b = Dll("B.dll");
  Put(kVSTiPluginListFile, "A=" + a + "\r\nB=" + b + "\r\n");
  auto list = Open(kStartRescan);

  list->RemoveVstPlugin(0, true);
  EXPECT_EQ(list->VstiCount(), 1);
  EXPECT_EQ(File(kVSTiPluginListFile), "B=" + b + "\r\n");

  list->RemoveVstPlugin(0, true);
  EXPECT_EQ(list->VstiCount(), 0);
  // File() could not show this, as it returns an empty string for an empty file too.
  EXPECT_FALSE(FileExists(dir_->Path(kVSTiPluginListFile)));

  list->RemoveVstPlugin(0, true);  // nothing left to remove
  EXPECT_EQ(list->VstiCount(), 0);
}

TEST_F(PlugListTest, SameNamedEntriesBothYieldTheFirstValue) {
  script_ = {2, {"Twin={AAAAAAAA-0000-0000-0000-000000000000}", "TWIN={BBBBBBBB-0000-0000-0000-000000000000}"}, {}};
  auto list = Open(kStartRescan);
  // Index 0 is "None", 1 is "Twin" and 2 is "TWIN". The entry keeps its own name while its value
  // comes from the first line that matches ignoring case.
  EXPECT_EQ(list->EntryAt(TPlugKind::DirectX, 2).name, "TWIN");
  EXPECT_EQ(list->EntryAt(TPlugKind::DirectX, 2).value, "{AAAAAAAA-0000-0000-0000-000000000000}");
  EXPECT_EQ(list->EntryAt(TPlugKind::DirectX, 0).value, "");
  // The three lines have indexes 0 to 2; index 3 gives an empty entry rather than an exception.
  EXPECT_EQ(list->EntryAt(TPlugKind::DirectX, 3).name, "") << "out of range";
}

TEST_F(PlugListTest, CombinedIndexRunsOverDirectXThenVstThenTheAddItem) {
  script_ = {2, {kGain}, {}};
  std::string v = Dll("Verb.dll");
  Put(kVSTPluginListFile, "Verb=" + v + "\r\n");
  auto list = Open(kStartRescan);
  struct Case {
    int index;
    TComboEntry::TWhat what;
    int line;
    std::string name;
  } cases[] = {
      {-1, TComboEntry::TWhat::OutOfRange, -1, ""},
      {0, TComboEntry::TWhat::DirectX, 0, "None"},
      {1, TComboEntry::TWhat::DirectX, 1, "Gain"},
      {2, TComboEntry::TWhat::Vst, 0, "Verb"},
      {3, TComboEntry::TWhat::AddItem, -1, ""},
      {4, TComboEntry::TWhat::OutOfRange, -1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.index);
    TComboEntry e = list->ComboEntryAt(c.index, false);
    EXPECT_EQ(e.what, c.what);
    EXPECT_EQ(e.line, c.line);
    EXPECT_EQ(e.entry.name, c.name);
  }
}

TEST_F(PlugListTest, NamesOutsideAsciiReadBackUnchanged) {
  // A hex escape runs on for as long as hex digits follow, so a letter from a to f placed straight
  // after one of these would change the byte.
  const std::string name = "Caf\xE9 \xC4\xFF\x80\x9A";
  const std::string line = name + "={11111111-2222-3333-4444-555555555555}";
  script_ = {1, {line}, {}};
  // The list is dropped at once; only the files it wrote matter to the next one.
  Open(kStartRescan);
  // Clears "create upd" and "scan u", leaving just the calls of the second list to compare.
  log_ = {};
  auto again = Open(kStartVerify);
  EXPECT_EQ(log_.calls, (std::vector<std::string>{"create u--"}));
  EXPECT_EQ(again->EntryAt(TPlugKind::DirectX, 1).name, name);

  std::string dll = Dll("\xE9t\xE9.dll");
  EXPECT_EQ(again->AddVstPlugin(dll, false), 2);
  // A new list has to get the added DLL from the file, so this checks the bytes written and not
  // those held in memory.
  auto third = Open(kStartVerify);
  EXPECT_EQ(third->EntryAt(TPlugKind::Vst, 0).name, "\xE9t\xE9");
  EXPECT_EQ(third->EntryAt(TPlugKind::Vst, 0).value, dll);
}

TEST_F(PlugListTest, UnwritableFolderIsAnError) {
  // The factory returns null and the folder does not exist, so the error has to come without help
  // from a working scanner.
  EXPECT_THROW(TPlugList(kStartRescan, [](bool, bool, bool) { return nullptr; },
                         dir_->Path("missing") + PathSeparator()),
               std::runtime_error);
}

// A list file that cannot be written whole (a folder stands where its new copy goes, as a
// full disk stops the write): an error, the old file byte for byte and the list as it was.
TEST_F(PlugListTest, FailedWriteLeavesTheOldFileAndTheList) {
  // The trailer equals the scripted count of 2, so opening in verify mode keeps this file as it is
  // and the list starts from known contents.
  const std::string dxList = "None=\r\n" + kGain + "\r\nRawPlugCount=2\r\n";
  const struct {
    const char* what;
    const char* file;
    std::function<void(TPlugList&)> step;
  } cases[] = {
      {"adding", kVSTPluginListFile, [&](TPlugList& l) { l.AddVstPlugin(Dll("C.dll"), false); }},
      {"removing", kVSTPluginListFile, [](TPlugList& l) { l.RemoveVstPlugin(0, false); }},
      {"rescanning", kDXPluginListFile, [](TPlugList& l) { l.Rescan(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Fresh();
    script_ = {2, {kGain}, {}};
    Put(kVSTPluginListFile, "A=" + Dll("A.dll") + "\r\nB=" + Dll("B.dll") + "\r\n");
    Put(kDXPluginListFile, dxList);
    Put(kDXiPluginListFile, "None=\r\nRawPlugCount=2\r\n");
    auto list = Open(kStartVerify);
    // Taken after opening and before the step, so only the failed write could make a difference.
    const std::string before = File(c.file);
    // A scanner made from now on reports two filters, so a rescan that took effect would give
    // three DirectX entries instead of two.
    script_ = {3, {kEcho, kGain}, {}};
    ASSERT_TRUE(std::filesystem::create_directory(dir_->Path(std::string(c.file) + ".new")));
    EXPECT_THROW(c.step(*list), std::runtime_error);
    EXPECT_EQ(File(c.file), before);
    // These checks serve all three steps: an add that stuck would give 3 VST lines, a removal 1
    // line with "B" first.
    EXPECT_EQ(list->VstCount(), 2);
    EXPECT_EQ(list->EntryAt(TPlugKind::Vst, 0).name, "A");
    EXPECT_EQ(list->DirectXCount(), 2);
  }
  // The plug-in whose line did not reach the file is not in the list either: added again
  // once the file can be written, it goes into the file.
  Fresh();
  Put(kVSTPluginListFile, "A=" + Dll("A.dll") + "\r\n");
  // There are no DirectX or DXi files in this folder, so verify falls back to a rescan with the
  // script left by the last case.
  auto list = Open(kStartVerify);
  const std::string blocker = dir_->Path(std::string(kVSTPluginListFile) + ".new");
  ASSERT_TRUE(std::filesystem::create_directory(blocker));
  EXPECT_THROW(list->AddVstPlugin(Dll("C.dll"), false), std::runtime_error);
  std::filesystem::remove(blocker);
  // Had the failed add left "C" in memory, this call would find it there and return the same index
  // without writing; the check of the file below tells the two apart.
  EXPECT_EQ(list->AddVstPlugin(Dll("C.dll"), false), list->DirectXCount() + 1);
  EXPECT_NE(File(kVSTPluginListFile).find("C=" + Dll("C.dll")), std::string::npos)
      << File(kVSTPluginListFile);
}

// List files are outside input: odd bytes, odd lines and big files read in linear work.
TEST_F(PlugListTest, OddAndLargeListFilesRead) {
  std::string dll = Dll("Real.dll");
  const std::string bigName(100 * 1024, 'x');
  // The length is given because the text holds a zero byte, at which a plain C string would end: 3
  // + 1 + 3 + 1 + 1 + 1 = 10 bytes.
  std::string binary("Bin\0ary\x01\xFF=", 10);
  binary += dll;
  // Mixes the line ends "\r\n", "\n" and "\r\r\n" with a line that has no '=', one that has no
  // name and one of odd bytes without a final line end.
  Put(kVSTPluginListFile, binary + "\r\nno equals sign\r\n" + bigName + "=" + dll + "\n=" + dll +
                              "\r\r\n\x1A\xFE\xFF");
  // The lone "\r" ends a line too: what follows it becomes entry 2.
  std::string dx = "None=\r\n" + bigName + "={X}\rline without equals\r\n";
  for (int i = 0; i < 100000; ++i) dx += "Filter " + std::to_string(i) + "={" + std::to_string(i) + "}\r\n";
  Put(kDXPluginListFile, dx + "RawPlugCount=3\r\n");
  Put(kDXiPluginListFile, std::string("\0\0\0\xFF\r\n", 6) + "RawPlugCount=3\r\n");
  std::string vsti;
  for (int i = 0; i < 100000; ++i) vsti += "P" + std::to_string(99999 - i) + "=" + dll + "\r\n";
  Put(kVSTiPluginListFile, vsti);
  // Equal to both trailers, so verify keeps the odd files as read instead of replacing them by a
  // scan.
  script_ = {3, {}, {}};

  auto list = Open(kStartVerify);

  EXPECT_EQ(list->StartMode(), kStartVerify);
  // "None=", the long name, the line without '=' and 100000 filters make 100003; the trailer is
  // not counted.
  EXPECT_EQ(list->DirectXCount(), 100003);
  EXPECT_EQ(list->EntryAt(TPlugKind::DirectX, 1).name.size(), bigName.size());
  EXPECT_EQ(list->EntryAt(TPlugKind::DirectX, 2).name, "") << "a line without '=' has no name";
  // The line of odd bytes is kept as an entry; nothing demands that a stored list begin with
  // "None=".
  EXPECT_EQ(list->DXiCount(), 1);
  // Every nameless line takes the empty value of the first one, so all three are hidden.
  ASSERT_EQ(list->VstCount(), 2);
  EXPECT_TRUE(list->VstList()[0] == binary);
  EXPECT_EQ(list->VstList()[1].size(), bigName.size() + 1 + dll.size());
  // Sorted by bytes: '=' is above the digits, so "P9=" comes last.
  ASSERT_EQ(list->VstiCount(), 100000);
  // The file lists the names from P99999 down to P0. No other name begins with "P0", so it sorts
  // first.
  EXPECT_EQ(list->VstiList()[0], "P0=" + dll);
  EXPECT_EQ(list->VstiList()[99999], "P9=" + dll);
}

// Leading zeros pass, while a sign, a blank, a missing number or a name in other case does not.
// 2147483647 is the largest int, so one more is refused rather than wrapped.
TEST(PlugListHelpers, ParseRawPlugCountAcceptsOnlyPlainDecimal) {
  struct Case {
    const char* line;
    bool ok;
    int count;
  } cases[] = {
      {"RawPlugCount=0", true, 0},         {"RawPlugCount=0042", true, 42},
      {"RawPlugCount=2147483647", true, 2147483647},
      {"RawPlugCount=2147483648", false, 0}, {"RawPlugCount=", false, 0},
      {"RawPlugCount=+1", false, 0},       {"RawPlugCount=1 ", false, 0},
      {"RawPlugCount", false, 0},          {"rawPlugCount=1", false, 0},
      {"XRawPlugCount=1", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // No case expects -7, so a success that forgot to set the count would be noticed. After a
    // refusal the count is not looked at.
    int count = -7;
    EXPECT_EQ(ParseRawPlugCount(c.line, count), c.ok);
    if (c.ok) {
      EXPECT_EQ(count, c.count);
    }
  }
}

TEST(PlugListHelpers, PluginNameIsTheFileNameWithoutFolderOrExtension) {
  std::string sep(1, PathSeparator());
  // Only the last dot starts the extension, so "My.Plug.dll" keeps its inner dot.
  EXPECT_EQ(PluginNameFromPath("x" + sep + "y" + sep + "My.Plug.dll"), "My.Plug");
  EXPECT_EQ(PluginNameFromPath("Plain"), "Plain");
  // A dot in a folder name must not be taken for the start of an extension.
  EXPECT_EQ(PluginNameFromPath("dir.d" + sep + "NoExt"), "NoExt");
#ifdef _WIN32
  // On Windows a drive's colon and a forward slash end the folder part just as a backslash does.
  EXPECT_EQ(PluginNameFromPath("C:Drive.dll"), "Drive");
  EXPECT_EQ(PluginNameFromPath("C:/a/Fwd.dll"), "Fwd");
#endif
}

}  // namespace
}  // namespace qf
