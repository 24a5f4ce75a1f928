// The VST 3 folder: bundles and single-file modules found under a tree the test lays out in a
// temporary folder, their classes listed; a second scan opens no module (our test module
// counts its InitDll calls), a changed module is opened again.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "QfVst3TestPlugins.h"
#include "catalogue/Vst3Folder.h"

namespace qf {
namespace {

namespace fs = std::filesystem;

// Windows paths of this build ("Z:\..." under Wine) as std::filesystem takes them.
fs::path Native(const std::string& windowsPath) { return fs::path(windowsPath); }

#ifdef QF_REAL_VST3_DIR
std::string RealVst3Bundle(const std::string& name) {
  return std::string(QF_REAL_VST3_DIR) + "\\" + name + ".vst3";
}
#endif

// The real bundles' files are read-only, and so are their copies.
void RemoveTree(const std::string& path) {
  std::error_code ec;
  if (!fs::exists(Native(path), ec)) return;
  for (const auto& entry : fs::recursive_directory_iterator(Native(path)))
    fs::permissions(entry.path(), fs::perms::owner_write, fs::perm_options::add, ec);
  fs::remove_all(Native(path));
}

int InitDllCount() {
  char text[16] = "0";
  GetEnvironmentVariableA("QF_VST3_TEST_INITDLL", text, sizeof text);
  return std::atoi(text);
}

class Vst3FolderTest : public testing::Test {
 protected:
  void SetUp() override {
    char temp[MAX_PATH];
    GetTempPathA(MAX_PATH, temp);
    root = std::string(temp) + "qf_vst3_folder_" + std::to_string(GetCurrentProcessId());
    RemoveTree(root);
    fs::create_directories(Native(root + "\\Vendor"));
    // Our module as an installed bundle in a vendor's folder, and a copy of it standing alone.
    fs::copy(Native(QF_VST3_TEST_BUNDLE), Native(root + "\\Vendor\\QfTestModule.vst3"),
             fs::copy_options::recursive);
    fs::copy_file(Native(QF_VST3_TEST_MODULE), Native(root + "\\Single.vst3"));
    // A folder named as a bundle without a module, and a file that is no module.
    fs::create_directories(Native(root + "\\Empty.vst3\\Contents"));
    std::FILE* f = std::fopen((root + "\\Vendor\\ReadMe.txt").c_str(), "wb");
    std::fclose(f);
    cache = root + "\\VST3Cache.ini";
  }
  void TearDown() override { RemoveTree(root); }

  std::string root, cache;
};

const TVst3FoundModule* Find(const std::vector<TVst3FoundModule>& found, const std::string& path) {
  for (const TVst3FoundModule& m : found)
    if (m.path == path) return &m;
  return nullptr;
}

std::vector<std::string> Names(const TVst3FoundModule& m) {
  std::vector<std::string> names;
  for (const TVst3ClassInfo& c : m.classes) names.push_back(c.name);
  return names;
}

TEST_F(Vst3FolderTest, FindsBundlesAndModulesListsTheirClassesAndASecondScanOpensNone) {
#ifdef QF_REAL_VST3_DIR
  for (const char* name : {"MVerb", "Kars"})
    fs::copy(Native(RealVst3Bundle(name)), Native(root + "\\" + name + ".vst3"),
             fs::copy_options::recursive);
  // A bundle of the other machine alone: found, left to a helper, never opened here.
  const std::string other = ProgramMachine() == TPeMachine::x86_64 ? "x86-win" : "x86_64-win";
  fs::create_directories(Native(root + "\\Other.vst3\\Contents\\" + other));
  fs::copy_file(Native(RealVst3Bundle("PingPongPan") + "\\Contents\\" + other + "\\PingPongPan.vst3"),
                Native(root + "\\Other.vst3\\Contents\\" + other + "\\Other.vst3"));
#endif
  TVst3Module direct;
  direct.Open(QF_VST3_TEST_MODULE);
  std::vector<std::string> expected;
  for (const TVst3ClassInfo& c : direct.Classes()) expected.push_back(c.name);
  direct.Close();
  ASSERT_GE(expected.size(), 2u);

  TVst3FolderScan scan(cache);
  int before = InitDllCount();
  const std::vector<TVst3FoundModule> first = scan.Scan({root});
#ifdef QF_REAL_VST3_DIR
  const size_t modules = 5, opened = 4;
#else
  const size_t modules = 2, opened = 2;
#endif
  for (const TVst3FoundModule& m : first)
    std::printf("found %s: %zu classes\n", m.path.c_str(), m.classes.size());
  ASSERT_EQ(first.size(), modules);
  EXPECT_EQ(scan.ModulesOpened(), int(opened));
  EXPECT_EQ(InitDllCount() - before, 2);
  const TVst3FoundModule* bundle = Find(first, root + "\\Vendor\\QfTestModule.vst3");
  const TVst3FoundModule* single = Find(first, root + "\\Single.vst3");
  ASSERT_TRUE(bundle && single);
  EXPECT_EQ(Names(*bundle), expected);
  EXPECT_EQ(Names(*single), expected);
  EXPECT_EQ(single->modulePath, single->path);
#ifdef QF_REAL_VST3_DIR
  const TVst3FoundModule* kars = Find(first, root + "\\Kars.vst3");
  ASSERT_TRUE(kars && Find(first, root + "\\MVerb.vst3"));
  ASSERT_EQ(kars->classes.size(), 1u);
  EXPECT_TRUE(kars->classes[0].IsInstrument());
  const TVst3FoundModule* otherOnly = Find(first, root + "\\Other.vst3");
  ASSERT_TRUE(otherOnly);
  EXPECT_NE(otherOnly->machine, ProgramMachine());
  EXPECT_TRUE(otherOnly->classes.empty());
  EXPECT_TRUE(otherOnly->fault.empty());
#endif

  // Nothing changed: the same classes, from the cache alone.
  TVst3FolderScan later(cache);
  before = InitDllCount();
  const std::vector<TVst3FoundModule> second = later.Scan({root});
  EXPECT_EQ(later.ModulesOpened(), 0);
  EXPECT_EQ(InitDllCount(), before);
  ASSERT_EQ(second.size(), first.size());
  for (size_t i = 0; i < first.size(); ++i) {
    EXPECT_EQ(second[i].path, first[i].path);
    ASSERT_EQ(second[i].classes.size(), first[i].classes.size());
    for (size_t c = 0; c < first[i].classes.size(); ++c) {
      EXPECT_EQ(second[i].classes[c].name, first[i].classes[c].name);
      EXPECT_EQ(std::memcmp(second[i].classes[c].cid.bytes, first[i].classes[c].cid.bytes, 16), 0);
      EXPECT_EQ(second[i].classes[c].subCategories, first[i].classes[c].subCategories);
    }
  }

  // A module changed since (a new time of last change) is opened again, and only it.
  HANDLE h = CreateFileA(single->modulePath.c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr,
                         OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  FILETIME t{};
  GetSystemTimeAsFileTime(&t);
  t.dwHighDateTime += 1;
  ASSERT_TRUE(SetFileTime(h, nullptr, nullptr, &t));
  CloseHandle(h);
  before = InitDllCount();
  EXPECT_EQ(later.Scan({root}).size(), first.size());
  EXPECT_EQ(later.ModulesOpened(), 1);
  EXPECT_EQ(InitDllCount() - before, 1);
}

TEST_F(Vst3FolderTest, AModuleThatWillNotOpenIsKeptWithoutClassesAndNotTriedAgain) {
  // A module whose factory faults at the first scan.
  fs::copy_file(Native(QF_VST3_TEST_MODULE), Native(root + "\\Broken.vst3"));
  SetEnvironmentVariableA("QF_VST3_TEST_FAULT", "GetPluginFactory");
  TVst3FolderScan scan(cache);
  const std::vector<TVst3FoundModule> first = scan.Scan({root + "\\"});
  SetEnvironmentVariableA("QF_VST3_TEST_FAULT", nullptr);
  const TVst3FoundModule* broken = Find(first, root + "\\Broken.vst3");
  ASSERT_TRUE(broken);
  EXPECT_TRUE(broken->classes.empty());
  EXPECT_FALSE(broken->fault.empty());
  // The module would open now; the cache still says what it did then, until it changes.
  const int before = InitDllCount();
  const std::vector<TVst3FoundModule> second = scan.Scan({root});
  EXPECT_EQ(scan.ModulesOpened(), 0);
  EXPECT_EQ(InitDllCount(), before);
  EXPECT_EQ(Find(second, root + "\\Broken.vst3")->fault, broken->fault);
}

// What a scan says of each module: its path, fault and classes, in one line each.
std::vector<std::string> Summary(const std::vector<TVst3FoundModule>& found) {
  std::vector<std::string> lines;
  for (const TVst3FoundModule& m : found) {
    std::string line = m.path + " [" + m.fault + "]";
    for (const TVst3ClassInfo& c : m.classes)
      line += " " + c.name + "/" + c.subCategories + "/" + c.vendor + "/" + c.version + "/" +
              std::to_string(c.classFlags) + "/" + std::string(reinterpret_cast<const char*>(c.cid.bytes), 16);
    lines.push_back(line);
  }
  return lines;
}

TEST_F(Vst3FolderTest, ACacheCutAnywhereCostsOnlyTheModulesItNoLongerHoldsWhole) {
  const std::vector<std::string> first = Summary(TVst3FolderScan(cache).Scan({root}));
  ASSERT_EQ(first.size(), 2u);
  std::string whole;
  {
    std::FILE* f = std::fopen(cache.c_str(), "rb");
    ASSERT_TRUE(f);
    char buffer[8192];
    whole.assign(buffer, std::fread(buffer, 1, sizeof buffer, f));
    std::fclose(f);
  }
  ASSERT_GT(whole.size(), 100u);
  for (size_t cut = 0; cut < whole.size(); ++cut) {
    std::FILE* f = std::fopen(cache.c_str(), "wb");
    std::fwrite(whole.data(), 1, cut, f);
    std::fclose(f);
    TVst3FolderScan scan(cache);
    ASSERT_EQ(Summary(scan.Scan({root})), first) << "cut at " << cut;
    // Only the last line's end may go without a record's loss.
    if (cut < whole.size() - 2) {
      EXPECT_GE(scan.ModulesOpened(), 1) << "cut at " << cut;
    }
  }
}

TEST_F(Vst3FolderTest, AFolderLinkedBackUpEndsAndFindsEachModuleOnce) {
  if (!CreateSymbolicLinkA((root + "\\Vendor\\Loop").c_str(), root.c_str(),
                           SYMBOLIC_LINK_FLAG_DIRECTORY))
    GTEST_SKIP() << "no folder links here (" << GetLastError() << ")";
  TVst3FolderScan scan(cache);
  const std::vector<TVst3FoundModule> found = scan.Scan({root, root + "\\Vendor"});
  EXPECT_EQ(found.size(), 2u);
  EXPECT_EQ(scan.ModulesOpened(), 2);
  RemoveDirectoryA((root + "\\Vendor\\Loop").c_str());
}

#ifdef QF_REAL_VST3_DIR
TEST_F(Vst3FolderTest, AListerOfItsOwnTakesEveryModuleOnceTheOtherMachinesToo) {
  const std::string other = ProgramMachine() == TPeMachine::x86_64 ? "x86-win" : "x86_64-win";
  // An installed bundle with the other machine's module only.
  const std::string inside = "\\Contents\\" + other;
  fs::create_directories(Native(root + "\\3BandEQ.vst3" + inside));
  fs::copy_file(Native(RealVst3Bundle("3BandEQ") + inside + "\\3BandEQ.vst3"),
                Native(root + "\\3BandEQ.vst3" + inside + "\\3BandEQ.vst3"));
  // What a helper would answer for a module: here, a class named after the machine it saw.
  std::vector<std::string> asked;
  auto lister = [&](const TVst3ModuleFile& file, std::string&) {
    asked.push_back(file.path);
    TVst3ClassInfo info;
    info.name = file.machine == ProgramMachine() ? "own" : "other";
    return std::vector<TVst3ClassInfo>{info};
  };
  const int before = InitDllCount();
  TVst3FolderScan scan(cache, lister);
  const std::vector<TVst3FoundModule> first = scan.Scan({root});
  EXPECT_EQ(asked.size(), 3u);
  EXPECT_EQ(InitDllCount(), before) << "a lister of its own opens nothing here";
  const TVst3FoundModule* eq = Find(first, root + "\\3BandEQ.vst3");
  ASSERT_TRUE(eq);
  ASSERT_EQ(eq->classes.size(), 1u);
  EXPECT_EQ(eq->classes[0].name, "other");
  asked.clear();
  const std::vector<TVst3FoundModule> second = TVst3FolderScan(cache, lister).Scan({root});
  EXPECT_TRUE(asked.empty());
  ASSERT_TRUE(Find(second, root + "\\3BandEQ.vst3"));
  EXPECT_EQ(Find(second, root + "\\3BandEQ.vst3")->classes[0].name, "other");
}
#endif

TEST(Vst3Folders, StandardFoldersAreTheShellsCommonFiles) {
  const std::vector<std::string> folders = StandardVst3Folders();
  char common[MAX_PATH] = "", x86[MAX_PATH] = "";
  ASSERT_GT(GetEnvironmentVariableA("CommonProgramFiles", common, MAX_PATH), 0u);
  std::vector<std::string> expected{std::string(common) + "\\VST3"};
  if (ProgramMachine() == TPeMachine::x86_64) {
    ASSERT_GT(GetEnvironmentVariableA("CommonProgramFiles(x86)", x86, MAX_PATH), 0u);
    expected.push_back(std::string(x86) + "\\VST3");
  }
  EXPECT_EQ(folders, expected);
  for (const std::string& f : folders) std::printf("VST 3 folder: %s\n", f.c_str());
}

}  // namespace
}  // namespace qf
