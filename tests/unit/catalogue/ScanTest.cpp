// The DirectX scan on Wine's real filter mapper, and the catalogue built from it.
#include "catalogue/FilterMapper2Enum.h"
#include "catalogue/PlugList.h"

#include "CatalogueTestUtil.h"
#include "DShowTestUtil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

namespace qf {
namespace {

using test::ClsidText;
using test::ReadAll;
using test::TestClsid;
using test::TFilterRegistrations;
using test::TRecordingUi;
using test::TScratchFolder;
using test::WriteAll;

// Matches a whole Name=CLSID line, so a wrong name, an untrimmed blank or a wrong CLSID each count
// as missing.
bool Contains(const TStringList& list, const std::string& line) {
  return list.IndexOf(line) >= 0;
}

class ScanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    // Made once COM is up and released in TearDown before CoUninitialize, so the registrations are
    // set up and dropped while COM is available.
    filters_ = std::make_unique<TFilterRegistrations>();
    ASSERT_TRUE(filters_->Ok());
    // The number of candidates the system already has differs between machines. Tests therefore
    // expect baseline_ plus the filters they add, never a fixed total.
    baseline_ = Scanner(false)->CandidateCount();
  }
  void TearDown() override {
    filters_.reset();
    CoUninitialize();
  }
  // Every call builds a new enumerator over the same scratch folder, so an exclusion file must be
  // written before the call that should obey it. By default it scans at once and shows no
  // progress.
  std::unique_ptr<TFilterMapper2Enum> Scanner(bool useExclusionList, bool showProgress = false,
                                              bool doScan = true) {
    return std::make_unique<TFilterMapper2Enum>(useExclusionList, showProgress, doScan, &ui_,
                                                dir_.Folder());
  }
  // Builds the catalogue form of an entry, the name, an equals sign and the CLSID text, for the
  // filter registered under test number n.
  std::string Line(const std::string& name, unsigned n) { return name + "=" + ClsidText(TestClsid(n)); }

  TScratchFolder dir_;
  TRecordingUi ui_;
  std::unique_ptr<TFilterRegistrations> filters_;
  int baseline_ = 0;
};

TEST_F(ScanTest, RegisteredFiltersAreListedSortedAndTrimmed) {
  ASSERT_TRUE(filters_->Register(TestClsid(1), L"zz Quillfold Zeta"));
  // Registered after Zeta but sorting before it, so registration order cannot pass for sorted
  // order. The leading blanks and the tab must be gone from the listed name.
  ASSERT_TRUE(filters_->Register(TestClsid(2), L"  AA Quillfold Alpha\t"));
  auto scan = Scanner(true);

  EXPECT_EQ(scan->CandidateCount(), baseline_ + 2);
  const TStringList& dx = scan->DirectXList();
  EXPECT_TRUE(Contains(dx, Line("AA Quillfold Alpha", 2)));
  EXPECT_TRUE(Contains(dx, Line("zz Quillfold Zeta", 1)));
  // std::is_sorted fails only where a later item compares less than the one before it, so entries
  // with equal text are allowed.
  EXPECT_TRUE(std::is_sorted(dx.Items().begin(), dx.Items().end(),
                             [](const std::string& a, const std::string& b) { return CompareText(a, b) < 0; }));
  EXPECT_EQ(scan->DirectXCount(), dx.Count());
  EXPECT_FALSE(Contains(scan->DXiList(), Line("zz Quillfold Zeta", 1)));
}

TEST_F(ScanTest, SoftSynthMarkPutsAFilterOnlyInTheDXiList) {
  // The third argument marks the filter as a soft synth. That mark alone moves it to the DXi list,
  // and it still counts as one candidate.
  ASSERT_TRUE(filters_->Register(TestClsid(3), L"Quillfold Synth", true));
  auto scan = Scanner(true);
  EXPECT_TRUE(Contains(scan->DXiList(), Line("Quillfold Synth", 3)));
  EXPECT_FALSE(Contains(scan->DirectXList(), Line("Quillfold Synth", 3)));
  EXPECT_EQ(scan->DXiCount(), scan->DXiList().Count());
  EXPECT_EQ(scan->CandidateCount(), baseline_ + 1);
}

TEST_F(ScanTest, KernelStreamingProxyIsSkippedEvenWithoutTheExclusionList) {
  GUID ksProxy;
  wchar_t wide[] = L"{17CCA71B-ECD7-11D0-B908-00A0C9223196}";
  ASSERT_EQ(CLSIDFromString(wide, &ksProxy), S_OK);
  ASSERT_TRUE(filters_->Register(ksProxy, L"Quillfold KS Proxy"));
  // Progress is switched on because the skip is reported only as text in the progress window,
  // which ui_ records. The exclusion list stays off, so the skip cannot come from there.
  auto scan = Scanner(false, true);
  EXPECT_EQ(scan->CandidateCount(), baseline_ + 1);
  EXPECT_FALSE(Contains(scan->DirectXList(), std::string("Quillfold KS Proxy=") + kKsProxyClsid));
  EXPECT_NE(std::find(ui_.events.begin(), ui_.events.end(),
                      std::string("text Excluded Plugin ") + kKsProxyClsid),
            ui_.events.end());
}

TEST_F(ScanTest, ExclusionIsByExactClsidAndCandidatesStillCount) {
  ASSERT_TRUE(filters_->Register(TestClsid(4), L"Quillfold Excluded"));
  ASSERT_TRUE(filters_->Register(TestClsid(5), L"Quillfold Other Case"));
  std::string otherCase = ClsidText(TestClsid(5));
  std::transform(otherCase.begin(), otherCase.end(), otherCase.begin(), ::tolower);
  // Exclusion lines put the CLSID first and the name second, the reverse of catalogue lines.
  // Filter 5 is entered in lower case, which must not match its CLSID text.
  WriteAll(dir_.Path(kExclusionListFile), ClsidText(TestClsid(4)) + "=Quillfold Excluded\r\n" +
                                              otherCase + "=Quillfold Other Case\r\n");

  auto with = Scanner(true);
  EXPECT_EQ(with->ExclusionList().Count(), 2);
  EXPECT_FALSE(Contains(with->DirectXList(), Line("Quillfold Excluded", 4)));
  EXPECT_TRUE(Contains(with->DirectXList(), Line("Quillfold Other Case", 5)));
  EXPECT_EQ(with->CandidateCount(), baseline_ + 2);

  auto without = Scanner(false);
  EXPECT_TRUE(Contains(without->DirectXList(), Line("Quillfold Excluded", 4)));
  // Just one more than with the list: filter 4 comes back, while filter 5 was listed both times.
  EXPECT_EQ(without->DirectXCount(), with->DirectXCount() + 1);
}

TEST_F(ScanTest, SameNameDifferentClsidsGiveTwoLinesAndAnEmptyNameIsSkipped) {
  ASSERT_TRUE(filters_->Register(TestClsid(6), L"Quillfold Twin"));
  ASSERT_TRUE(filters_->Register(TestClsid(7), L"Quillfold Twin"));
  // This name is empty once trimmed, so the filter is not listed, but it is still one of the three
  // added candidates.
  ASSERT_TRUE(filters_->Register(TestClsid(8), L"   "));
  auto scan = Scanner(true, true);
  EXPECT_TRUE(Contains(scan->DirectXList(), Line("Quillfold Twin", 6)));
  EXPECT_TRUE(Contains(scan->DirectXList(), Line("Quillfold Twin", 7)));
  EXPECT_EQ(scan->CandidateCount(), baseline_ + 3);
  EXPECT_NE(std::find(ui_.events.begin(), ui_.events.end(), "text Plugin CLSID or Name Invalid"),
            ui_.events.end());
}

TEST_F(ScanTest, ProgressWindowsShowOnlyWhenScanningWithProgress) {
  ASSERT_TRUE(filters_->Register(TestClsid(9), L"Quillfold Progress"));
  ui_.events.clear();
  auto shown = Scanner(true, true, true);
  const int n = shown->CandidateCount();
  // The first window covers counting and is finished before the second one, for scanning, is
  // created.
  std::vector<std::string> expected = {"create", "start Please wait, searching for plugins...", "step",
                                       "text Counting candidate plugins...", "finish",
                                       "create", "start Scanning candidate plugins..."};
  // Makes sure the log is longer than the expected opening, so the range copied below cannot run
  // past its end.
  ASSERT_GE(ui_.events.size(), expected.size() + 1);
  EXPECT_EQ(std::vector<std::string>(ui_.events.begin(), ui_.events.begin() + expected.size()), expected);
  // One step belongs to the counting window and one to each candidate scanned. With 5 candidates
  // the log holds 6.
  EXPECT_EQ(std::count(ui_.events.begin(), ui_.events.end(), "step"), 1 + n);
  EXPECT_EQ(ui_.events.back(), "finish");
  EXPECT_NE(std::find(ui_.events.begin(), ui_.events.end(), "text Quillfold Progress"), ui_.events.end());

  // Covers the two silent combinations: progress asked for without a scan, then a scan without
  // progress.
  for (bool doScan : {false, true}) {
    ui_.events.clear();
    auto quiet = Scanner(true, !doScan, doScan);
    EXPECT_TRUE(ui_.events.empty());
  }
}

TEST_F(ScanTest, CountingOnlyBindsNothingAndAScanLaterUsesTheSameEnumeration) {
  ASSERT_TRUE(filters_->Register(TestClsid(10), L"Quillfold Later"));
  auto scan = Scanner(true, false, false);
  EXPECT_EQ(scan->CandidateCount(), baseline_ + 1);
  // Nothing is listed yet, because the constructor was told not to scan and only counted.
  EXPECT_EQ(scan->DirectXCount(), 0);
  // Scans with the enumerator made for counting, which must therefore start again from the first
  // candidate.
  scan->Scan(true);
  EXPECT_TRUE(Contains(scan->DirectXList(), Line("Quillfold Later", 10)));
  // The scan has walked the enumeration to its end, so asking for another candidate gives -1.
  EXPECT_EQ(scan->ProbeNextCandidate(true), -1) << "the enumeration is exhausted after a scan";
}

TEST_F(ScanTest, WithoutCoTheFilterMapperCannotBeMadeAndTheCatalogueHasOnlyNone) {
  // A thread that never initialised COM cannot create the filter mapper.
  std::vector<std::string> events;
  std::string dx;
  // The fixture's own thread joined COM in SetUp, so a new thread is needed to see the failure. It
  // uses its own ui, and the results are copied out and checked after the join.
  std::thread([&] {
    TRecordingUi ui;
    TPlugList list(kStartRescan, FilterMapperScannerFactory(&ui, dir_.Folder()), dir_.Folder());
    events = ui.events;
    dx = ReadAll(list.FilePath(kDXPluginListFile));
  }).join();
  EXPECT_EQ(events, (std::vector<std::string>{"error Error: Failed creating IFilterMapper2 object."}));
  // Even a failed scan writes a usable file: the None entry and a count of zero.
  EXPECT_EQ(dx, "None=\r\nRawPlugCount=0\r\n");
}

// The catalogue's start modes against the real registry.
class CatalogueScanTest : public ScanTest {
 protected:
  // Clears the recorded events first, so the checks see only this start. The list files in dir_
  // stay, which is how one start affects the next.
  std::unique_ptr<TPlugList> Open(int mode) {
    ui_.events.clear();
    ui_.progressWindows = 0;
    return std::make_unique<TPlugList>(mode, FilterMapperScannerFactory(&ui_, dir_.Folder()), dir_.Folder());
  }
  std::string File(const char* name) { return ReadAll(dir_.Path(name)); }
};

TEST_F(CatalogueScanTest, RescanWritesBothFilesExactly) {
  ASSERT_TRUE(filters_->Register(TestClsid(11), L"Quillfold Effect"));
  ASSERT_TRUE(filters_->Register(TestClsid(12), L"Quillfold Instrument", true));
  auto list = Open(kStartRescan);
  // A separate scan of the same registry supplies the expected lines, so whatever else the system
  // has registered is accounted for.
  auto scan = Scanner(true);

  std::string dx = "None=\r\n";
  for (const std::string& line : scan->DirectXList().Items()) dx += line + "\r\n";
  std::string dxi = "None=\r\n";
  for (const std::string& line : scan->DXiList().Items()) dxi += line + "\r\n";
  // Both files end with the same number, the count of all candidates. It is not the number of
  // lines in either file.
  const std::string trailer = "RawPlugCount=" + std::to_string(baseline_ + 2) + "\r\n";
  EXPECT_EQ(File(kDXPluginListFile), dx + trailer);
  EXPECT_EQ(File(kDXiPluginListFile), dxi + trailer);
  EXPECT_NE(dx.find(Line("Quillfold Effect", 11) + "\r\n"), std::string::npos);
  EXPECT_EQ(dxi, "None=\r\n" + Line("Quillfold Instrument", 12) + "\r\n");
  // The catalogue counts its None entry as well, hence one more than the scan. The DXi list holds
  // None and the one instrument, which makes 2.
  EXPECT_EQ(list->DirectXCount(), scan->DirectXCount() + 1);
  EXPECT_EQ(list->DXiCount(), 2);
  EXPECT_EQ(ui_.progressWindows, 2) << "searching, then scanning";
}

TEST_F(CatalogueScanTest, UnchangedRegistryReadsTheFilesAndAnyChangeRescans) {
  ASSERT_TRUE(filters_->Register(TestClsid(13), L"Quillfold First"));
  Open(kStartRescan);
  const std::string dx = File(kDXPluginListFile);
  const std::string dxi = File(kDXiPluginListFile);

  auto same = Open(kStartVerify);
  EXPECT_EQ(ui_.progressWindows, 0);
  EXPECT_EQ(same->StartMode(), kStartVerify);
  EXPECT_EQ(File(kDXPluginListFile), dx);
  EXPECT_EQ(File(kDXiPluginListFile), dxi);
  EXPECT_TRUE(Contains(same->DirectXList(), Line("Quillfold First", 13)));

  // A new filter, even an excluded one, changes the count.
  WriteAll(dir_.Path(kExclusionListFile), ClsidText(TestClsid(14)) + "=Quillfold Hidden\r\n");
  ASSERT_TRUE(filters_->Register(TestClsid(14), L"Quillfold Hidden"));
  auto added = Open(kStartVerify);
  EXPECT_EQ(added->StartMode(), kStartRescan);
  EXPECT_EQ(ui_.progressWindows, 1) << "the counting scanner is reused with its display on";
  // The excluded filter adds no line. The text differs because the stored count goes from
  // baseline_ + 1 to baseline_ + 2.
  EXPECT_NE(File(kDXPluginListFile), dx);
  EXPECT_FALSE(Contains(added->DirectXList(), Line("Quillfold Hidden", 14)));

  filters_->Unregister(TestClsid(13));
  auto removed = Open(kStartVerify);
  EXPECT_EQ(removed->StartMode(), kStartRescan);
  EXPECT_FALSE(Contains(removed->DirectXList(), Line("Quillfold First", 13)));
  // Filter 13 is gone and filter 14 remains, so one added candidate is left even though it is
  // excluded from the list.
  EXPECT_EQ(removed->DirectXCandidateCount(), baseline_ + 1);
}

TEST_F(CatalogueScanTest, StoredModeTakesTheFilesWithoutAsking) {
  // This CLSID is not registered, yet it must stay listed because stored mode does not consult the
  // registry. The last line is dropped whatever it says, so three lines give two entries.
  WriteAll(dir_.Path(kDXPluginListFile), "None=\r\nGone={00000000-0000-0000-0000-000000000001}\r\nLast=x\r\n");
  WriteAll(dir_.Path(kDXiPluginListFile), "None=\r\nRawPlugCount=12345\r\n");
  auto list = Open(kStartUseStored);
  EXPECT_TRUE(ui_.events.empty());
  EXPECT_EQ(list->DirectXList().Items(),
            (std::vector<std::string>{"None=", "Gone={00000000-0000-0000-0000-000000000001}"}));
  EXPECT_EQ(list->DXiCount(), 1);
}

}  // namespace
}  // namespace qf
