// Registering and un-registering our DirectShow test plug-ins in the test prefix.
#include "catalogue/FilterMapper2Enum.h"
#include "catalogue/PlugList.h"
#include "catalogue/PluginRegistration.h"

#include "base/Fpu.h"
#include "CatalogueTestUtil.h"
#include "DShowTestUtil.h"
#include "testplugins/dshow/TestPluginIds.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace qf {
namespace {

using test::ClsidText;
using test::ReadAll;
using test::TestClsid;
using test::TRecordingUi;
using test::TScratchFolder;
using test::WriteAll;
using testplugins::CLSID_QfTestGain;
using testplugins::CLSID_QfTestGainPage;
using testplugins::CLSID_QfTestSilent;

// Windows path of a DLL, in the form its own GetModuleFileName gives.
std::string WindowsPath(std::string path) {
  std::replace(path.begin(), path.end(), '/', '\\');
  return path;
}

// Creates the key, with any missing parents, when it does not exist yet. The null value name
// addresses the key's default value, and the size passed is one more than the text length because
// REG_SZ data includes its terminator.
bool SetDefaultValue(const std::string& key, const std::string& value) {
  HKEY k = nullptr;
  if (RegCreateKeyExA(HKEY_CLASSES_ROOT, key.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &k, nullptr) !=
      ERROR_SUCCESS)
    return false;
  LONG r = RegSetValueExA(k, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                          static_cast<DWORD>(value.size() + 1));
  RegCloseKey(k);
  return r == ERROR_SUCCESS;
}

// Loads the x87 control word straight from memory. The volatile marking keeps the compiler from
// dropping an instruction whose effect it cannot see.
void LoadControlWord(unsigned short cw) { __asm__ __volatile__("fldcw %0" : : "m"(cw)); }

class RegistrationTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))); }
  void TearDown() override {
    // Whatever a test left registered goes, so no later run depends on it.
    UnregisterPluginDll(WindowsPath(QF_DS_GAIN_DLL));
    UnregisterPluginDll(WindowsPath(QF_DS_SILENT_DLL));
    // Only the soft synth test creates this key. In the other tests the delete finds nothing and
    // its result is ignored.
    RegDeleteKeyA(HKEY_CLASSES_ROOT, ("MfxSoftSynths\\" + ClsidText(CLSID_QfTestSilent)).c_str());
    // Numbers 40 to 44 are the rows of the FindPluginServerDll table. Their keys may hold an
    // InprocServer32 subkey, which RegDeleteKeyA would refuse to remove, so the whole tree is
    // deleted.
    for (unsigned n = 40; n < 45; ++n) RegDeleteTreeA(HKEY_CLASSES_ROOT, ("CLSID\\" + ClsidText(TestClsid(n))).c_str());
    SetEnvironmentVariableA("QF_TEST_PLUGIN_DIR", nullptr);
    // Some tests load their own control word into this thread, and it would otherwise carry over
    // into the next test.
    ResetFpu();
    CoUninitialize();
  }
  // Scans inside the constructor, without the exclusion list and without progress windows. Each
  // call makes a new enumerator, so it sees the registry as it is at that moment.
  std::unique_ptr<TFilterMapper2Enum> Scan() {
    return std::make_unique<TFilterMapper2Enum>(false, false, true, &ui_, dir_.Folder());
  }
  // Compares only the part after the equals sign of each Name=CLSID line, so the result does not
  // depend on the plug-in's display name.
  static bool Lists(const TStringList& list, const CLSID& clsid) {
    for (int i = 0; i < list.Count(); ++i) {
      if (list.ValueFromIndex(i) == ClsidText(clsid)) return true;
    }
    return false;
  }

  TScratchFolder dir_;
  TRecordingUi ui_;
};

TEST_F(RegistrationTest, RegisteredPluginIsScannedAndItsFoundServerUnregistersIt) {
  ASSERT_TRUE(RegisterPluginDll(WindowsPath(QF_DS_GAIN_DLL)));
  auto after = Scan();
  EXPECT_TRUE(Lists(after->DirectXList(), CLSID_QfTestGain));

  std::string server;
  ASSERT_TRUE(FindPluginServerDll(ClsidText(CLSID_QfTestGain), server));
  EXPECT_EQ(CompareText(server, WindowsPath(QF_DS_GAIN_DLL)), 0) << server;

  // Un-registers through the path read back from the registry, not the build path, which proves
  // that a CLSID alone is enough to remove a plug-in.
  ASSERT_TRUE(UnregisterPluginDll(server));
  auto gone = Scan();
  EXPECT_FALSE(Lists(gone->DirectXList(), CLSID_QfTestGain));
  // The DLL registers two classes but the count falls by just one, because the property page is
  // not a filter candidate.
  EXPECT_EQ(gone->CandidateCount(), after->CandidateCount() - 1);
  // The server's other class, its property page, went with it.
  EXPECT_FALSE(FindPluginServerDll(ClsidText(CLSID_QfTestGainPage), server));
  // The variable still held the path found earlier, so an empty result shows that a failed lookup
  // clears its output.
  EXPECT_EQ(server, "");
}

TEST_F(RegistrationTest, SoftSynthMarkedTestPluginIsListedOnlyAsDXi) {
  ASSERT_TRUE(RegisterPluginDll(WindowsPath(QF_DS_SILENT_DLL)));
  // A subkey named after the CLSID marks the filter as a soft synth. It has to exist before the
  // scan, which decides there which list the filter joins.
  ASSERT_TRUE(SetDefaultValue("MfxSoftSynths\\" + ClsidText(CLSID_QfTestSilent), ""));
  auto scan = Scan();
  EXPECT_TRUE(Lists(scan->DXiList(), CLSID_QfTestSilent));
  EXPECT_FALSE(Lists(scan->DirectXList(), CLSID_QfTestSilent));
}

TEST_F(RegistrationTest, RegisteringOrUnregisteringMakesTheNextStartRescan) {
  // Each call is a new program start over the same folder, so the list files are all that one
  // start hands to the next. The request is always kStartVerify, and StartMode() tells whether it
  // was kept or turned into a rescan.
  auto open = [&] {
    ui_.progressWindows = 0;
    return std::make_unique<TPlugList>(kStartVerify, FilterMapperScannerFactory(&ui_, dir_.Folder()),
                                       dir_.Folder());
  };
  open();  // no files yet: builds them
  EXPECT_EQ(open()->StartMode(), kStartVerify);
  EXPECT_EQ(ui_.progressWindows, 0);

  ASSERT_TRUE(RegisterPluginDll(WindowsPath(QF_DS_GAIN_DLL)));
  auto added = open();
  EXPECT_EQ(added->StartMode(), kStartRescan);
  EXPECT_TRUE(Lists(added->DirectXList(), CLSID_QfTestGain));
  // The rescan has stored the new candidate count, so the following start finds a match and reads
  // the files again.
  EXPECT_EQ(open()->StartMode(), kStartVerify);

  ASSERT_TRUE(UnregisterPluginDll(WindowsPath(QF_DS_GAIN_DLL)));
  auto removed = open();
  EXPECT_EQ(removed->StartMode(), kStartRescan);
  EXPECT_FALSE(Lists(removed->DirectXList(), CLSID_QfTestGain));
}

TEST_F(RegistrationTest, FilesThatAreNoPluginFailCleanly) {
  WriteAll(dir_.Path("text.dll"), "this is not a DLL\r\n");
  // A list file with known content, compared at the end to show that failed calls do not touch it.
  WriteAll(dir_.Path(kDXPluginListFile), "None=\r\nRawPlugCount=0\r\n");
  const std::string cases[] = {
      dir_.Path("text.dll"),          // not a DLL
      "kernel32.dll",                 // a DLL without the entry points
      dir_.Path("missing.dll"),       // no file at all
  };
  for (const std::string& file : cases) {
    SCOPED_TRACE(file);
    SetErrorMode(SEM_FAILCRITICALERRORS);
    // Set again for every file, so a word left changed by one case cannot make the next one pass
    // or fail. The error mode above is set each time for the same reason.
    LoadControlWord(0x027F);
    EXPECT_FALSE(RegisterPluginDll(file));
    EXPECT_FALSE(UnregisterPluginDll(file));
    EXPECT_EQ(GetErrorMode(), static_cast<UINT>(SEM_FAILCRITICALERRORS));
    EXPECT_EQ(GetFpuControlWord(), 0x027F) << "the word of before the load is back";
  }
  // The error mode belongs to the whole process and TearDown does not restore it, so it is put
  // back here.
  SetErrorMode(0);
  EXPECT_EQ(ReadAll(dir_.Path(kDXPluginListFile)), "None=\r\nRawPlugCount=0\r\n");
}

// Counterpart to the failing loads: there the caller's word comes back, while after a successful
// registration the program's default is in force, even though another word was loaded before the
// call.
TEST_F(RegistrationTest, CallingThePluginLeavesTheProgramsControlWord) {
  LoadControlWord(0x027F);
  ASSERT_TRUE(RegisterPluginDll(WindowsPath(QF_DS_GAIN_DLL)));
  // Bit 6 is reserved and always reads back as 1.
  EXPECT_EQ(GetFpuControlWord() & ~0x40, kDefaultFpuControlWord);
}

// Installers write server paths with environment variables (REG_EXPAND_SZ); un-registering
// must find the DLL such a path names.
TEST_F(RegistrationTest, ExpandableServerPathIsExpandedAndTheServerUnregisters) {
  const std::string dll = WindowsPath(QF_DS_GAIN_DLL);
  const size_t slash = dll.find_last_of('\\');
  ASSERT_NE(slash, std::string::npos);
  // Splits the path so that the variable holds the folder and the stored text keeps the backslash.
  // For C:\t\gain.dll the slash is at 4, the variable becomes C:\t and the stored text ends in
  // \gain.dll.
  ASSERT_TRUE(SetEnvironmentVariableA("QF_TEST_PLUGIN_DIR", dll.substr(0, slash).c_str()));
  ASSERT_TRUE(RegisterPluginDll(dll));
  const std::string stored = "%QF_TEST_PLUGIN_DIR%" + dll.substr(slash);
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_CLASSES_ROOT, ("CLSID\\" + ClsidText(CLSID_QfTestGain) + "\\InprocServer32").c_str(),
                          0, KEY_SET_VALUE, &key),
            ERROR_SUCCESS);
  // Overwrites the plain path that registering has just written, so the DLL must be registered
  // first. The type matters as well: REG_EXPAND_SZ marks the text as holding variables to expand.
  ASSERT_EQ(RegSetValueExA(key, nullptr, 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE*>(stored.c_str()),
                           static_cast<DWORD>(stored.size() + 1)),
            ERROR_SUCCESS);
  RegCloseKey(key);

  std::string server;
  EXPECT_TRUE(FindPluginServerDll(ClsidText(CLSID_QfTestGain), server));
  EXPECT_EQ(CompareText(server, dll), 0) << server;
  EXPECT_TRUE(UnregisterPluginDll(server));
  EXPECT_FALSE(Lists(Scan()->DirectXList(), CLSID_QfTestGain));
}

TEST_F(RegistrationTest, FindPluginServerDllNeedsANameOtherThanAcmWrapperAndAServerPath) {
  // Row 40 has a server but the barred name, 41 a server but no name, 42 a name but no server and
  // 44 no key at all. Only row 43 has both parts and is found.
  struct Case {
    unsigned n;
    const char* name;    // nullptr: no CLSID key
    const char* server;  // nullptr: no InprocServer32 key
    bool found;
  } cases[] = {
      {40, "ACM Wrapper", "C:\\windows\\system32\\quartz.dll", false},
      {41, "", "C:\\x.dll", false},
      {42, "Quillfold Named", nullptr, false},
      {43, "Quillfold Named", "C:\\plugins\\named.dll", true},
      {44, nullptr, nullptr, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.n);
    std::string key = "CLSID\\" + ClsidText(TestClsid(c.n));
    if (c.name) {
      ASSERT_TRUE(SetDefaultValue(key, c.name));
    }
    if (c.server) {
      ASSERT_TRUE(SetDefaultValue(key + "\\InprocServer32", c.server));
    }
    // Starts with text in the output, so the failing rows also prove that the function empties it.
    std::string path = "stale";
    EXPECT_EQ(FindPluginServerDll(ClsidText(TestClsid(c.n)), path), c.found);
    EXPECT_EQ(path, c.found ? c.server : "");
  }
  // Wine's own audio-codec wrapper is listed by a scan but never found for un-registering.
  std::string path;
  EXPECT_FALSE(FindPluginServerDll("{6A08CF80-0E18-11CF-A24D-0020AFD79767}", path));
}

// The fault happens inside the plug-in's own code, yet both calls must return false and let the
// test program run on.
TEST_F(RegistrationTest, AServerThatFaultsWhileRegisteringIsAFailure) {
  const std::string dll = WindowsPath(QF_DS_FAULTREG_DLL);
  EXPECT_FALSE(RegisterPluginDll(dll));
  EXPECT_FALSE(UnregisterPluginDll(dll));
  // The fault left nothing behind that a later call trips over.
  EXPECT_FALSE(RegisterPluginDll(dll));
}

}  // namespace
}  // namespace qf
