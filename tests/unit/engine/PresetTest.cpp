// DirectX presets of a slot in the prefix's real registry, against the gain test filter.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/ComObject.h"
#include "engine/TransformGraph.h"
#include "forms/Forms.h"
#include "tests/unit/engine/EngineTestUtil.h"

namespace qf::test {
namespace {

using testplugins::CLSID_QfTestGain;
using testplugins::CLSID_QfTestStereoOnly;

// Checks how a slot saves, lists, loads and deletes presets kept as registry values under one key
// per plug-in class. The helpers write and read those values directly, so a test can compare the
// slot's view with what the registry holds or plant a value of its own. Other helpers set and read
// the gain through the plug-in's test interface, which shows whether a load reached the plug-in.
// Both fixtures delete their keys before and after each test and compare the count of live COM
// objects. The second one uses a plug-in whose state varies in length.
const HRESULT kNotFound = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
const HRESULT kUnfit = HRESULT_FROM_WIN32(ERROR_INVALID_DATA);

std::string KeyOf(REFCLSID clsid) { return "software\\DirectShow\\Presets\\" + ClsidString(clsid); }

// Builds the 12 bytes the gain plug-in saves: a 4-byte tag, then the gain as a raw 8-byte double
// at offset 4. memcpy is used because that offset need not suit a double's alignment.
std::vector<uint8_t> GainState(double gain) {
  std::vector<uint8_t> s = {'Q', 'F', 'G', 'N'};
  s.resize(12);
  std::memcpy(s.data() + 4, &gain, 8);
  return s;
}

// Writes a preset as another program would, without going through the slot. RegCreateKeyExA opens
// the key or creates it with any missing parents, so this works before a preset was ever saved.
// Type and bytes are written as given, which lets tests store values that do not fit.
void PutValue(const std::string& name, DWORD type, const std::vector<uint8_t>& bytes,
              const CLSID& clsid = CLSID_QfTestGain) {
  HKEY key = nullptr;
  ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_CURRENT_USER, KeyOf(clsid).c_str(), 0,
                                           nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr));
  ASSERT_EQ(ERROR_SUCCESS, RegSetValueExA(key, name.c_str(), 0, type, bytes.data(),
                                          static_cast<DWORD>(bytes.size())));
  RegCloseKey(key);
}

struct TValue {
  bool found = false;
  DWORD type = 0;
  std::vector<uint8_t> bytes;
};

// Asks for the size first and then for the data, since a preset may have any length. A missing key
// and a missing value both come back with found false.
TValue GetValue(const std::string& name) {
  TValue v;
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, KeyOf(CLSID_QfTestGain).c_str(), 0, KEY_QUERY_VALUE, &key) !=
      ERROR_SUCCESS)
    return v;
  DWORD size = 0;
  if (RegQueryValueExA(key, name.c_str(), nullptr, &v.type, nullptr, &size) == ERROR_SUCCESS) {
    v.found = true;
    v.bytes.resize(size);
    RegQueryValueExA(key, name.c_str(), nullptr, &v.type, v.bytes.data(), &size);
  }
  RegCloseKey(key);
  return v;
}

bool KeyExists(REFCLSID clsid) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, KeyOf(clsid).c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
    return false;
  RegCloseKey(key);
  return true;
}

// Returns 0 both for a missing key and for one without values; KeyExists tells the two apart.
DWORD ValueCount() {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, KeyOf(CLSID_QfTestGain).c_str(), 0, KEY_READ, &key) !=
      ERROR_SUCCESS)
    return 0;
  DWORD n = 0;
  RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &n, nullptr, nullptr,
                   nullptr, nullptr);
  RegCloseKey(key);
  return n;
}

double GainOf(TTransGraph& slot) {
  testplugins::IQfTestGain* g = nullptr;
  // Stays -1 if the plug-in lacks the interface, a value that no test here expects as a gain.
  double gain = -1;
  if (SUCCEEDED(slot.Plugin()->QueryInterface(testplugins::IID_IQfTestGain,
                                              reinterpret_cast<void**>(&g)))) {
    g->GetGain(&gain);
    g->Release();
  }
  return gain;
}

void SetGain(TTransGraph& slot, double gain) {
  testplugins::IQfTestGain* g = nullptr;
  ASSERT_EQ(S_OK, slot.Plugin()->QueryInterface(testplugins::IID_IQfTestGain,
                                                reinterpret_cast<void**>(&g)));
  g->SetGain(gain);
  g->Release();
}

// Runs one full chunk of 4096 stereo frames in place, between Start and Stop. The input is the
// same on each call, so two results can be compared directly to tell whether the plug-in's setting
// is the same.
std::vector<float> Processed(TTransGraph& slot) {
  auto block = Ramp(2 * 4096, 0.4f);
  int32_t bytes = static_cast<int32_t>(block.size() * 4);
  slot.Start(0);
  EXPECT_EQ(S_OK, slot.ProcessChunk(block.data(), block.data(), bytes));
  slot.Stop();
  return block;
}

class SlotPresets : public ::testing::Test {
protected:
  void SetUp() override {
    // Counted before the slot exists, so that TearDown can tell whether the slot released what it
    // created.
    liveBefore_ = TComObject::LiveObjects();
    // Presets left by an interrupted run would upset the counts and lists. The result is ignored
    // because the key is usually absent.
    RegDeleteKeyA(HKEY_CURRENT_USER, KeyOf(CLSID_QfTestGain).c_str());
    RegDeleteKeyA(HKEY_CURRENT_USER, KeyOf(CLSID_QfTestStereoOnly).c_str());
    slot = std::make_unique<TTransGraph>(ClsidString(CLSID_QfTestGain), "QF Test Gain",
                                         FloatFormat(2, 44100), false, -1, nullptr);
    ASSERT_TRUE(slot->HasPlugin());
  }
  void TearDown() override {
    // The slot has to go first: its plug-in still counts as live until then.
    slot.reset();
    RegDeleteKeyA(HKEY_CURRENT_USER, KeyOf(CLSID_QfTestGain).c_str());
    RegDeleteKeyA(HKEY_CURRENT_USER, KeyOf(CLSID_QfTestStereoOnly).c_str());
    EXPECT_EQ(TComObject::LiveObjects(), liveBefore_);
  }
  std::unique_ptr<TTransGraph> slot;
  long liveBefore_ = 0;
};

TEST_F(SlotPresets, SavedPresetIsTheStateAsBinaryAndLoadsBackIntoTheOutput) {
  SetGain(*slot, 2.0);
  const auto loud = Processed(*slot);
  ASSERT_EQ(S_OK, slot->SavePreset("Loud"));
  const TValue v = GetValue("Loud");
  ASSERT_TRUE(v.found);
  EXPECT_EQ(v.type, static_cast<DWORD>(REG_BINARY));
  EXPECT_EQ(v.bytes, slot->WorkingState());
  EXPECT_EQ(v.bytes, GainState(2.0));

  // The gain moves away from 2.0 first; without this the load could do nothing and the checks
  // would still pass.
  SetGain(*slot, 0.25);
  ASSERT_EQ(S_OK, slot->LoadPreset("Loud"));
  EXPECT_EQ(GainOf(*slot), 2.0);
  EXPECT_EQ(Processed(*slot), loud);

  // The same name again replaces its data.
  SetGain(*slot, 0.75);
  ASSERT_EQ(S_OK, slot->SavePreset("Loud"));
  EXPECT_EQ(GetValue("Loud").bytes, GainState(0.75));
  EXPECT_EQ(ValueCount(), 1u);
}

// The registry value itself is all that a preset needs: one written without SavePreset shows up in
// the list and loads like any other.
TEST_F(SlotPresets, AValueAnotherProgramWroteIsListedAndLoaded) {
  PutValue("From elsewhere", REG_BINARY, GainState(0.125));
  EXPECT_EQ(slot->RegistryPresetNames(), std::vector<std::string>{"From elsewhere"});
  ASSERT_EQ(S_OK, slot->LoadPreset("From elsewhere"));
  EXPECT_EQ(GainOf(*slot), 0.125);
}

TEST_F(SlotPresets, ValuesThatAreNotThisPluginsStateAreRefusedAndChangeNothing) {
  // Each case breaks one thing: 11 bytes instead of 12, a text type around good bytes, or a wrong
  // tag at the right length. All carry a gain of 3.0, or most of it, so a wrongly accepted value
  // would move the gain away from 0.5.
  auto truncated = GainState(3.0);
  truncated.pop_back();
  auto wrongTag = GainState(3.0);
  wrongTag[0] = 'X';
  const struct {
    const char* name;
    DWORD type;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"shorter", REG_BINARY, truncated},
      {"text", REG_SZ, GainState(3.0)},
      {"not a state", REG_BINARY, wrongTag},
  };
  SetGain(*slot, 0.5);
  for (const auto& c : cases) {
    PutValue(c.name, c.type, c.bytes);
    EXPECT_EQ(slot->LoadPreset(c.name), kUnfit) << c.name;
    EXPECT_EQ(GainOf(*slot), 0.5) << c.name;
  }
  // A missing name gives a different error from a value that does not fit, so the caller can tell
  // them apart.
  EXPECT_EQ(slot->LoadPreset("never saved"), kNotFound);
  EXPECT_EQ(GainOf(*slot), 0.5);
}

TEST_F(SlotPresets, MissingKeyLoadsNothingAndDeletingTheLastPresetLeavesAnEmptyKey) {
  SetGain(*slot, 0.5);
  EXPECT_TRUE(slot->RegistryPresetNames().empty());
  EXPECT_EQ(slot->LoadPreset("Loud"), kNotFound);
  EXPECT_EQ(GainOf(*slot), 0.5);
  EXPECT_EQ(slot->DeletePreset("Loud"), S_FALSE);
  // Listing, loading and deleting must not create the key as a side effect.
  EXPECT_FALSE(KeyExists(CLSID_QfTestGain));

  ASSERT_EQ(S_OK, slot->SavePreset("Loud"));
  ASSERT_EQ(S_OK, slot->SavePreset("Soft"));
  EXPECT_EQ(slot->DeletePreset("Loud"), S_OK);
  EXPECT_EQ(slot->RegistryPresetNames(), std::vector<std::string>{"Soft"});
  EXPECT_EQ(slot->DeletePreset("Soft"), S_OK);
  // Deleting the last value leaves the key in place, so an empty key and a missing one both have
  // to count as having no presets.
  EXPECT_TRUE(KeyExists(CLSID_QfTestGain));
  EXPECT_EQ(ValueCount(), 0u);
}

TEST_F(SlotPresets, BuiltInPresetsFollowTheRegistryNamesAndNeverTouchTheRegistry) {
  for (const char* name : {"A", "B", "C"}) PutValue(name, REG_BINARY, GainState(4.0));
  const auto registry = slot->RegistryPresetNames();
  EXPECT_EQ(registry.size(), 3u);
  EXPECT_EQ(slot->BuiltInPresetNames(), (std::vector<std::string>{"Unity", "Half", "Double"}));
  // Entry 4 of the combined list is built-in preset 1.
  EXPECT_EQ(slot->SelectBuiltInPreset(4 - static_cast<int>(registry.size())), S_OK);
  EXPECT_EQ(GainOf(*slot), 0.5);
  EXPECT_EQ(ValueCount(), 3u);
  for (const char* name : {"A", "B", "C"}) EXPECT_EQ(GetValue(name).bytes, GainState(4.0));
}

TEST_F(SlotPresets, APluginWithoutStateSavesNothing) {
  auto plain = std::make_unique<TTransGraph>(ClsidString(CLSID_QfTestStereoOnly), "Stereo",
                                             FloatFormat(2, 44100), false, -1, nullptr);
  ASSERT_TRUE(plain->HasPlugin());
  // Having nothing to save is S_FALSE and not an error, and no key is made for it. Choosing a
  // built-in preset from an empty list does fail.
  EXPECT_EQ(plain->SavePreset("Anything"), S_FALSE);
  EXPECT_FALSE(KeyExists(CLSID_QfTestStereoOnly));
  EXPECT_TRUE(plain->BuiltInPresetNames().empty());
  EXPECT_EQ(plain->SelectBuiltInPreset(0), E_FAIL);
}

TEST_F(SlotPresets, AnOpenPageShowsTheLoadedValueAfterTheRefresh) {
  TForm form;
  TPageControl pages(&form);
  form.SetBounds(20, 20, 600, 400);
  // PrepareEditor runs before the sizes are read, since the page control is fitted to EditorWidth
  // and EditorHeight.
  slot->PrepareEditor(&pages);
  pages.SetBounds(8, 8, slot->EditorWidth + 8, slot->EditorHeight + 32);
  form.Show();
  slot->ShowEditor();
  // The windows need their messages handled before the page's controls are looked up.
  for (int i = 0; i < 5; ++i) Application->ProcessMessages();
  ASSERT_EQ(pages.PageCount(), 1);
  // The page's own window is the first child of the tab sheet, and its edit field is found by
  // window class.
  HWND page = GetWindow(pages.Pages(0)->Handle(), GW_CHILD);
  HWND edit = FindWindowExA(page, nullptr, "Edit", nullptr);
  ASSERT_NE(edit, nullptr);
  auto text = [&] {
    char s[64] = {};
    GetWindowTextA(edit, s, sizeof s);
    return std::string(s);
  };
  EXPECT_EQ(text(), "1");
  PutValue("Quarter", REG_BINARY, GainState(0.25));
  ASSERT_EQ(S_OK, slot->LoadPreset("Quarter"));
  slot->RefreshPages();
  EXPECT_EQ(text(), "0.25");
  // Hidden while the form and page control still exist; they leave scope here, but the slot lives
  // on until TearDown.
  slot->HideEditor();
}

// A plug-in whose state holds a name, so that its length varies from preset to preset.
class NamedGainPresets : public ::testing::Test {
protected:
  void SetUp() override {
    liveBefore_ = TComObject::LiveObjects();
    RegDeleteKeyA(HKEY_CURRENT_USER, KeyOf(testplugins::CLSID_QfTestNamedGain).c_str());
    slot = std::make_unique<TTransGraph>(ClsidString(testplugins::CLSID_QfTestNamedGain),
                                         "QF Test Named Gain", FloatFormat(2, 44100), false, -1,
                                         nullptr);
    ASSERT_TRUE(slot->HasPlugin());
  }
  void TearDown() override {
    slot.reset();
    RegDeleteKeyA(HKEY_CURRENT_USER, KeyOf(testplugins::CLSID_QfTestNamedGain).c_str());
    EXPECT_EQ(TComObject::LiveObjects(), liveBefore_);
  }

  // The plug-in's state: its tag, the name's length and bytes, then gainBytes of the gain.
  static std::vector<uint8_t> State(const std::string& name, double gain, size_t gainBytes = 8) {
    std::vector<uint8_t> s = {'Q', 'F', 'N', 'G'};
    const auto length = static_cast<uint32_t>(name.size());
    s.insert(s.end(), reinterpret_cast<const uint8_t*>(&length),
             reinterpret_cast<const uint8_t*>(&length) + 4);
    s.insert(s.end(), name.begin(), name.end());
    s.insert(s.end(), reinterpret_cast<const uint8_t*>(&gain),
             reinterpret_cast<const uint8_t*>(&gain) + gainBytes);
    return s;
  }
  std::vector<uint8_t> CurrentState() {
    TStateRecord record;
    slot->GetState(record);
    return record;
  }
  void Put(const std::string& preset, const std::vector<uint8_t>& bytes) {
    PutValue(preset, REG_BINARY, bytes, testplugins::CLSID_QfTestNamedGain);
  }
  void SetUpPlugin(const char* name, double gain) {
    testplugins::IQfTestName* n = nullptr;
    ASSERT_EQ(S_OK, slot->Plugin()->QueryInterface(testplugins::IID_IQfTestName,
                                                  reinterpret_cast<void**>(&n)));
    n->SetName(name);
    n->Release();
    SetGain(*slot, gain);
  }

  std::unique_ptr<TTransGraph> slot;
  long liveBefore_ = 0;
};

TEST_F(NamedGainPresets, PresetsLongerAndShorterThanTheCurrentStateLoad) {
  SetUpPlugin("twelve chars", 1.0);
  // The 12-character name makes this 28 bytes. The cases are 316 and 16 bytes long, so a load that
  // expected the current length would refuse both.
  const size_t now = CurrentState().size();
  const struct {
    const char* preset;
    std::vector<uint8_t> bytes;
    double gain;
  } cases[] = {
      {"longer", State(std::string(300, 'L'), 0.5), 0.5},
      {"shorter", State("", 2.0), 2.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.preset);
    ASSERT_NE(c.bytes.size(), now);
    Put(c.preset, c.bytes);
    ASSERT_EQ(S_OK, slot->LoadPreset(c.preset));
    EXPECT_EQ(CurrentState(), c.bytes);
    EXPECT_EQ(GainOf(*slot), c.gain);
    const auto out = Processed(*slot);
    // Sample 7 of a short ramp equals sample 7 of the full one, because a value depends on its
    // index alone.
    EXPECT_FLOAT_EQ(out[7], static_cast<float>(Ramp(8, 0.4f)[7] * c.gain));
  }
}

// The plug-in takes the name and then refuses the rest: what it held before comes back.
TEST_F(NamedGainPresets, AStateThePluginTakesInPartAndRefusesIsRolledBack) {
  SetUpPlugin("kept", 0.75);
  const auto before = CurrentState();
  const struct {
    const char* preset;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"gain cut short", State("taken", 3.0, 3)},
      {"gain not finite", State("taken", std::nan(""))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.preset);
    Put(c.preset, c.bytes);
    EXPECT_EQ(slot->LoadPreset(c.preset), kUnfit);
    // The whole state is compared because the gain alone could not show that the old name came
    // back.
    EXPECT_EQ(CurrentState(), before);
    EXPECT_EQ(GainOf(*slot), 0.75);
  }
}

}  // namespace
}  // namespace qf::test
