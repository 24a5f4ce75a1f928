// The list-file value of a VST 3 class: written and read back, every older value read as the
// DLL path it was; an older reader finds no file at a VST 3 value, which this one keeps while
// the module resolves.
#include <gtest/gtest.h>

#include <cstring>

#include "CatalogueTestUtil.h"
#include "base/Platform.h"
#include "catalogue/PlugList.h"
#include "vst/Vst3Entry.h"

namespace qf {
namespace {

const vst3::TTuid kClass = vst3::MakeTuid(0xA1B2C3D4, 0x00112233, 0x44556677, 0x8899AABB);

TEST(Vst3Entry, ValuesReadBackAsTheyWereWritten) {
  for (const std::string& path : {std::string("C:\\Program Files\\Common Files\\VST3\\MVerb.vst3"),
                                 std::string("Z:\\odd = name\\two|bars.vst3"),
                                 std::string("C:\\x86-win\\Single.vst3")}) {
    SCOPED_TRACE(path);
    const std::string value = Vst3EntryValue(path, kClass);
    EXPECT_EQ(value.substr(path.size()), "|A1B2C3D4001122334455667788" "99AABB");  // the words a, b, c, d
    std::string module;
    vst3::TTuid cid{};
    ASSERT_TRUE(ParseVst3EntryValue(value, module, cid));
    EXPECT_EQ(module, path);
    EXPECT_EQ(std::memcmp(cid.bytes, kClass.bytes, 16), 0);
  }
  // Lower-case digits, as a hand-edited file may hold them.
  std::string module;
  vst3::TTuid cid{};
  ASSERT_TRUE(ParseVst3EntryValue("m.vst3|a1b2c3d4001122334455667788" "99aabb", module, cid));
  EXPECT_EQ(std::memcmp(cid.bytes, kClass.bytes, 16), 0);
}

TEST(Vst3Entry, OlderValuesAreNoVst3Class) {
  const char* const older[] = {
      "C:\\Program Files\\Vst\\Gain.dll",
      "",
      "|A1B2C3D4001122334455667788" "99AABB",                   // no module before the mark
      "C:\\Vst\\A1B2C3D4001122334455667788" "99AABB",           // the digits without the mark
      "C:\\Vst\\Gain.dll|A1B2C3D4001122334455667788" "99AAB",   // one digit short
      "C:\\Vst\\Gain.dll|A1B2C3D4001122334455667788" "99AABBC", // one too many
      "C:\\Vst\\Gain.dll|A1B2C3D4001122334455667788" "99AABG",  // not hexadecimal
      "C:\\Vst\\Gain.dll|",
  };
  for (const char* value : older) {
    SCOPED_TRACE(value);
    std::string module = "unchanged";
    vst3::TTuid cid = kClass;
    EXPECT_FALSE(ParseVst3EntryValue(value, module, cid));
    EXPECT_EQ(module, "unchanged");
    EXPECT_EQ(std::memcmp(cid.bytes, kClass.bytes, 16), 0);
  }
}

// An older reader takes the value for a DLL's path and finds no file there; this one keeps the
// class's line while its module resolves and leaves it out once the module is gone.
TEST(Vst3Entry, TheListKeepsAClassWhileItsModuleIsThereAndAnOlderReaderFindsNoFile) {
  test::TScratchFolder dir;
  const std::string module = dir.Path("MVerb.vst3"), dll = dir.Path("Gain.dll");
  test::WriteAll(module, "MZ");
  test::WriteAll(dll, "MZ");
  const std::string value = Vst3EntryValue(module, kClass);
  EXPECT_FALSE(FileExists(value));
  test::WriteAll(dir.Path(kVSTPluginListFile), "MVerb=" + value + "\r\nGain=" + dll + "\r\n");
  {
    TPlugList list(kStartRescan, [](bool, bool, bool) { return nullptr; }, dir.Folder());
    EXPECT_EQ(list.VstList().Items(), (std::vector<std::string>{"Gain=" + dll, "MVerb=" + value}));
  }
  ASSERT_TRUE(DeleteFileAt(module));
  TPlugList list(kStartRescan, [](bool, bool, bool) { return nullptr; }, dir.Folder());
  EXPECT_EQ(list.VstList().Items(), std::vector<std::string>{"Gain=" + dll});
}

}  // namespace
}  // namespace qf
