// VST 3 modules: bundles resolved to this machine's module, the entry points called, the
// factory's audio classes listed.
#include <gtest/gtest.h>

#include "base/Platform.h"
#include "tests/unit/vst/Vst3TestSupport.h"
#include "vst/DVst3Module.h"

namespace qf {
namespace {

#ifdef QF_REAL_VST3_DIR

// Runs only with QF_REAL_VST3_DIR defined, on real bundles that carry a module for each of two
// machines. The tests build the expected paths by hand, compare them with what ResolveVst3Module
// finds, then let TVst3Module open the same bundles and refuse what it cannot load. Each name here
// serves as both the bundle's name and the module's file name inside it, so a new entry needs both
// machine folders filled and exactly one audio class.
const char* const kRealPlugins[] = {"3BandEQ", "3BandSplitter", "Kars", "MVerb", "PingPongPan"};

std::string OwnFolder() {
  return ProgramMachine() == TPeMachine::x86_64 ? "x86_64-win" : "x86-win";
}
// Must stay the opposite of OwnFolder, or the test of the other machine's module would load one
// that fits.
std::string OtherFolder() {
  return ProgramMachine() == TPeMachine::x86_64 ? "x86-win" : "x86_64-win";
}

TEST(Vst3Module, BundlesResolveToThisMachinesModuleFirst) {
  for (const char* name : kRealPlugins) {
    SCOPED_TRACE(name);
    const std::string bundle = RealVst3Bundle(name);
    const std::string own = bundle + "\\Contents\\" + OwnFolder() + "\\" + name + ".vst3";
    const std::string other = bundle + "\\Contents\\" + OtherFolder() + "\\" + name + ".vst3";
    TVst3ModuleFile file;
    ASSERT_TRUE(ResolveVst3Module(bundle, file));
    EXPECT_EQ(file.path, own);
    EXPECT_EQ(file.machine, ProgramMachine());
    // A trailing backslash must give the same path, with no doubled separator.
    ASSERT_TRUE(ResolveVst3Module(bundle + "\\", file));
    EXPECT_EQ(file.path, own);
    // The module file itself, of either machine, is taken as it is.
    ASSERT_TRUE(ResolveVst3Module(other, file));
    EXPECT_EQ(file.path, other);
    EXPECT_NE(file.machine, ProgramMachine());
  }
  TVst3ModuleFile file;
  EXPECT_FALSE(ResolveVst3Module(RealVst3Bundle("Missing"), file));
  // A folder inside a bundle is not taken for one.
  EXPECT_FALSE(ResolveVst3Module(RealVst3Bundle("Kars") + "\\Contents", file));
}

TEST(Vst3Module, ListsTheOneAudioClassOfEachRealBundle) {
  for (const char* name : kRealPlugins) {
    SCOPED_TRACE(name);
    TVst3Module module;
    ASSERT_NO_THROW(module.Open(RealVst3Bundle(name))) << module.LastFault();
    ASSERT_TRUE(module.IsOpen());
    ASSERT_EQ(module.Classes().size(), 1u);
    const TVst3ClassInfo& c = module.Classes()[0];
    EXPECT_FALSE(c.name.empty());
    EXPECT_EQ(c.IsInstrument(), std::string(name) == "Kars") << c.subCategories;
    EXPECT_EQ(module.FindClass(c.name), 0);
    std::printf("%s: class \"%s\" (%s), vendor \"%s\"\n", name, c.name.c_str(),
                c.subCategories.c_str(), module.VendorName().c_str());
    module.Close();
    EXPECT_FALSE(module.IsOpen());
    // Read after Close, so a fault raised while closing shows here too.
    EXPECT_TRUE(module.LastFault().empty()) << module.LastFault();
  }
}

TEST(Vst3Module, OtherMachinesModuleAndNonModulesAreRefused) {
  const std::string other =
      RealVst3Bundle("MVerb") + "\\Contents\\" + OtherFolder() + "\\MVerb.vst3";
  // A VST 2 DLL has no factory; the other machine's module does not load here.
  for (const std::string& path : {other, RealVst2Of("MVerb"), RealVst3Bundle("Missing")}) {
    SCOPED_TRACE(path);
    TVst3Module module;
    try {
      module.Open(path);
      ADD_FAILURE() << "opened";
    } catch (const EVstError& e) {
      EXPECT_STREQ(e.what(), "This is not a valid Vst Plugin!");
    }
    // ADD_FAILURE does not throw, so this is reached either way; a refused Open must leave the
    // module closed.
    EXPECT_FALSE(module.IsOpen());
  }
}

#endif  // QF_REAL_VST3_DIR

}  // namespace
}  // namespace qf
