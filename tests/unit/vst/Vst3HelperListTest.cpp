// A VST 3 module's classes listed in a helper, as the other machine's module is: the helper
// lists what the module itself offers, and a module that faults or hangs in its entry, or a
// helper whose answer breaks its bounds, gives no classes and says why. The helper of this
// machine stands in for the other one's, which the test cannot start beside itself.

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "QfVst3TestPlugins.h"
#include "vst/DVst3Module.h"
#include "vst/DVstHelperProxy.h"

namespace qf {
namespace {

// A copy of our test module under a name of the test's, taken away again.
class TModuleCopy {
 public:
  explicit TModuleCopy(const std::string& name) {
    char temp[MAX_PATH];
    GetTempPathA(MAX_PATH, temp);
    path_ = std::string(temp) + name + "-" + std::to_string(GetCurrentProcessId()) + ".vst3";
    ok_ = CopyFileA(QF_VST3_TEST_MODULE, path_.c_str(), FALSE) != 0;
  }
  ~TModuleCopy() { DeleteFileA(path_.c_str()); }
  const std::string& Path() const { return path_; }
  bool Ok() const { return ok_; }

 private:
  std::string path_;
  bool ok_ = false;
};

std::string Listed(const std::vector<TVst3ClassInfo>& classes) {
  std::string text;
  for (const TVst3ClassInfo& c : classes)
    text += c.name + "/" + c.subCategories + "/" + c.vendor + "/" + c.version + "/" +
            std::to_string(c.classFlags) + "/" +
            std::string(reinterpret_cast<const char*>(c.cid.bytes), 16) + ";";
  return text;
}

TEST(Vst3HelperList, TheHelperListsWhatTheModuleOffersAndRefusesAFaultAHangAndABrokenAnswer) {
  TVst3Module here;
  here.Open(QF_VST3_TEST_MODULE);
  const std::string expected = Listed(here.Classes());
  here.Close();
  ASSERT_FALSE(expected.empty());

  std::vector<TVst3ClassInfo> classes;
  std::string error;
  ASSERT_TRUE(TVstHelperProxy::ListVst3Classes(QF_VST3_TEST_MODULE, ProgramMachine(), classes,
                                               error))
      << error;
  EXPECT_EQ(Listed(classes), expected);

  struct TCase {
    const char* name;
    const char* scribble;
    std::string said;  // how the reason begins
  };
  const TCase cases[] = {
      {"GetPluginFactory", nullptr, "Vst3 GetPluginFactory: "},
      {"InitDll", nullptr, "Vst3 InitDll: "},
      {"hang-InitDll", nullptr, "it did not answer within 10.0 s during listing its classes"},
      {"Good", "class-text", "it answered a class text without its end"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    TModuleCopy copy(c.name);
    ASSERT_TRUE(copy.Ok());
    SetEnvironmentVariableA("QF_HELPER_SCRIBBLE", c.scribble);
    classes.assign(1, TVst3ClassInfo{});
    error.clear();
    const bool listed =
        TVstHelperProxy::ListVst3Classes(copy.Path(), ProgramMachine(), classes, error);
    SetEnvironmentVariableA("QF_HELPER_SCRIBBLE", nullptr);
    EXPECT_FALSE(listed);
    EXPECT_TRUE(classes.empty());
    EXPECT_EQ(error.rfind(c.said, 0), 0u) << error;
  }
}

}  // namespace
}  // namespace qf
