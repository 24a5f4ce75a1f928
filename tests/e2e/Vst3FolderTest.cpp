// "Add VST 3 Folder..." of the Options dialog as a user works it: our test module, two real
// bundles, a bundle of the other machine's module alone and a module whose factory faults,
// installed in the prefix's own Common Files\VST3 (each view on win64). Every audio class is
// listed in its list file and the slot combo by its class name, the other machine's through a
// helper once that is beside the program, and the faulting module is refused in one box. A
// later press finds everything in the scan's cache: it adds and refuses nothing, and it opens
// no module, which the test proves by holding every module file open for itself alone while
// it presses. Once the faulting module changes, the next press opens it again.

#include <windows.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "QfVst3TestPlugins.h"
#include "tests/e2e/Harness.h"
#include "tests/e2e/HelperSupport.h"
#include "tests/e2e/WindowDriver.h"
#include "vst/DVst3Module.h"

namespace qf::e2e {
namespace {

namespace fs = std::filesystem;

constexpr DWORD kStepMs = 30000;

std::string ShellFolder(int csidl) {
  char path[MAX_PATH] = {};
  if (FAILED(SHGetFolderPathA(nullptr, csidl, nullptr, 0, path))) return std::string();
  return path;
}

std::string RealBundle(const std::string& name) {
  return WindowsPath(std::string(QF_THIRD_PARTY_ROOT) + "/vst3/" + name + ".vst3");
}

bool Contains(const std::vector<std::string>& items, const std::string& item) {
  return std::find(items.begin(), items.end(), item) != items.end();
}

// The bundles laid into the standard folders, and taken out again whatever the test did.
class TInstalledBundles {
 public:
  // A bundle or module under its own name, or the one given; inside is a path in the copy.
  std::string Install(const std::string& bundle, const std::string& folder,
                      const std::string& as = "", const std::string& inside = "") {
    const fs::path target = fs::path(folder) / "VST3" / (as.empty() ? fs::path(bundle).filename() : fs::path(as));
    if (!fs::exists(target.parent_path())) {
      fs::create_directories(target.parent_path());
      made_.push_back(target.parent_path());
    }
    installed_.push_back(target);
    if (inside.empty()) {
      fs::copy(bundle, target, fs::copy_options::recursive);
    } else {
      fs::create_directories((target / inside).parent_path());
      fs::copy_file(bundle, target / inside);
    }
    // The shared bundles are read-only, and so would their copies be, which no one could delete.
    if (fs::is_directory(target))
      for (const auto& e : fs::recursive_directory_iterator(target))
        fs::permissions(e.path(), fs::perms::owner_write, fs::perm_options::add);
    if (!fs::is_directory(target)) fs::permissions(target, fs::perms::owner_write, fs::perm_options::add);
    return target.string();
  }
  ~TInstalledBundles() {
    std::error_code ec;
    for (const fs::path& p : installed_) fs::remove_all(p, ec);
    for (const fs::path& p : made_) fs::remove(p, ec);
  }
  // Every module file under the installed bundles.
  std::vector<std::string> ModuleFiles() const {
    std::vector<std::string> files;
    for (const fs::path& p : installed_)
      if (!fs::is_directory(p))
        files.push_back(p.string());
      else
        for (const auto& e : fs::recursive_directory_iterator(p))
          if (e.is_regular_file() && e.path().extension() == ".vst3") files.push_back(e.path().string());
    return files;
  }

 private:
  std::vector<fs::path> installed_;
  std::vector<fs::path> made_;  // folders that were not there before
};

struct TExpected {
  std::string name;
  bool instrument;
};

TEST(Vst3Folder, ListsEveryClassOnceAndTheCacheOpensNothingTheSecondTime) {
  const std::string common = ShellFolder(CSIDL_PROGRAM_FILES_COMMON);
  ASSERT_FALSE(common.empty());
  // On win64 the 32-bit view is a standard folder too: the real bundles go there.
  std::string other = common;
#ifdef _WIN64
  other = ShellFolder(CSIDL_PROGRAM_FILES_COMMONX86);
  ASSERT_FALSE(other.empty());
  ASSERT_NE(other, common);
#endif
  TInstalledBundles bundles;
  for (const std::string& f : {common, other})
    ASSERT_FALSE(fs::exists(fs::path(f) / "VST3" / "3BandEQ.vst3")) << "left from another run";
  bundles.Install(WindowsPath(QF_VST3_TEST_BUNDLE), common);
  bundles.Install(RealBundle("3BandEQ"), other);
  bundles.Install(RealBundle("Kars"), other);
  const std::string broken =
      bundles.Install(WindowsPath(QF_VST3_TEST_MODULE), common, "GetPluginFactory-Broken.vst3");
  // The other machine's module alone, listed by the other build's helper beside the program.
  const std::string otherApp = OtherAppFolder();
  const std::string otherMachine = Is64Bit() ? "x86-win" : "x86_64-win";
  if (!otherApp.empty())
    bundles.Install(RealBundle("PingPongPan") + "\\Contents\\" + otherMachine + "\\PingPongPan.vst3",
                    common, "Across.vst3", "Contents\\" + otherMachine + "\\Across.vst3");

  // What the classes are called, read from the modules themselves.
  std::vector<TExpected> expected;
  std::vector<std::string> sources{WindowsPath(QF_VST3_TEST_BUNDLE), RealBundle("3BandEQ"),
                                   RealBundle("Kars")};
  if (!otherApp.empty()) sources.push_back(RealBundle("PingPongPan"));
  for (const std::string& b : sources) {
    TVst3Module module;
    module.Open(b);
    for (const TVst3ClassInfo& c : module.Classes())
      expected.push_back({c.name, c.IsInstrument()});
  }
  ASSERT_EQ(expected.size(), otherApp.empty() ? 4u : 5u);

  TJobFolder job;
  job.WriteBytes("IN.WAV", MakeWave(TestSignal(4000, 16, 3)));
  job.WriteText("INPUT.TXT",
                Lines({"INPUT=1=" + job.Path("IN.WAV"), "OUTPUT=1=" + job.Path("OUT.WAV")}));
  TQuillfoldRun run(job);
  THostWindowControls host;
  ASSERT_TRUE(run.WaitMainWindowReady() && FindHostControls(run, host)) << run.BoxTexts();

  // Every box of one press, up to the count's, each as "caption: text".
  auto press = [&]() -> std::vector<std::string> {
    if (!run.ClickButton(host.form, "Options")) return {"<no Options>"};
    HWND dialog = WaitTopWindow(run, "DX/VST Options", kStepMs);
    if (!dialog || !run.ClickButton(dialog, "Add VST 3 Folder...")) return {"<no button>"};
    std::vector<std::string> said;
    for (;;) {
      HWND w = nullptr;
      auto box = run.WaitMessageBox(120000, &w);
      if (!box) {
        said.push_back("<no box>");
        return said;
      }
      said.push_back(box->caption + ": " + box->text);
      HWND ok = FindChild(w, "OK");
      if (ok) PostMessageA(w, WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(ok), BN_CLICKED), LPARAM(ok));
      WaitUntil([&] { return !IsWindow(w) || !IsWindowVisible(w); }, kStepMs);
      if (box->caption == "Add VST 3 Folder") return said;
    }
  };
  const std::string refused = "Not a valid VST Plugin: " + broken + " is not a valid VST plugin!";
  auto counted = [](size_t n) {
    return "Add VST 3 Folder: " + std::to_string(n) + " VST 3 plug-ins added.";
  };

  // Without the other machine's helper beside the program its module waits, neither listed
  // nor refused, and is listed at the next press once the helper is there.
  if (!otherApp.empty()) {
    EXPECT_EQ(press(), (std::vector<std::string>{refused, counted(expected.size() - 1)}))
        << run.BoxTexts();
    ASSERT_TRUE(CopyFileA((otherApp + HelperName(!Is64Bit())).c_str(),
                          job.Path(HelperName(!Is64Bit())).c_str(), FALSE));
    EXPECT_EQ(press(), std::vector<std::string>{counted(1)}) << run.BoxTexts();
  } else {
    EXPECT_EQ(press(), (std::vector<std::string>{refused, counted(expected.size())}))
        << run.BoxTexts();
  }
  const std::string effects = job.ReadText("VSTPluginList.ini").value_or("");
  const std::string instruments = job.ReadText("VSTiPluginList.ini").value_or("");
  const std::vector<std::string> items = ComboItems(host.slotCombo[0]);
  for (const TExpected& e : expected) {
    const std::string& file = e.instrument ? instruments : effects;
    EXPECT_NE(file.find(e.name + "="), std::string::npos) << e.name << "\n" << file;
    EXPECT_EQ(Contains(items, "< VST > " + e.name), !e.instrument) << e.name;
  }
  if (!otherApp.empty()) {
    EXPECT_NE(effects.find("\\Across.vst3|"), std::string::npos) << effects;
  }
  ASSERT_TRUE(job.Exists("VST3PluginCache.ini"));
  const std::string cache = job.ReadText("VST3PluginCache.ini").value_or("");

  // Held open with no sharing, a module that the scan tried to open would not load and would
  // be refused, and kept in the cache as one that gave no classes.
  {
    std::vector<HANDLE> held;
    for (const std::string& f : bundles.ModuleFiles()) {
      HANDLE h = CreateFileA(f.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
      EXPECT_NE(h, INVALID_HANDLE_VALUE) << f;
      held.push_back(h);
    }
    ASSERT_GE(held.size(), 4u);
    EXPECT_EQ(press(), std::vector<std::string>{counted(0)}) << run.BoxTexts();
    for (HANDLE h : held) CloseHandle(h);
  }
  EXPECT_EQ(job.ReadText("VST3PluginCache.ini").value_or(""), cache);
  EXPECT_EQ(job.ReadText("VSTPluginList.ini").value_or(""), effects);
  EXPECT_EQ(job.ReadText("VSTiPluginList.ini").value_or(""), instruments);

  // A changed module is opened again, and refused again.
  {
    HANDLE h = CreateFileA(broken.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    EXPECT_TRUE(SetFileTime(h, nullptr, nullptr, &now));
    CloseHandle(h);
  }
  EXPECT_EQ(press(), (std::vector<std::string>{refused, counted(0)})) << run.BoxTexts();

  run.CloseWindow(run.WaitMainWindowReady());
  EXPECT_TRUE(run.FinishDismissingAll(30000)) << run.BoxTexts();
}

}  // namespace
}  // namespace qf::e2e
