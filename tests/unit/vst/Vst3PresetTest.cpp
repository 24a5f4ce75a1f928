// ".vstpreset" files: the layout byte for byte, what a file of another host carries, and the
// files that are refused before any of their state is taken.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

#include "base/Platform.h"
#include "vst/DVst3Preset.h"

namespace qf {
namespace {

using Bytes = std::vector<uint8_t>;

// Checks the preset encoder and decoder against bytes put together by hand, so that a mistake
// shared by both cannot hide. The layout is a 48-byte header (magic, version, 32 hexadecimal
// digits of the class, offset of the list), then the chunks' data, then a list of 20-byte entries
// with id, offset and size. ForeignFile gives one good file, and each refusal case changes a fresh
// copy of it. The last test goes through the disk.
const vst3::TTuid kClass = vst3::MakeTuid(0x01234567, 0x89ABCDEF, 0x02468ACE, 0x13579BDF);
// Differs from kClass in the last digit alone, so a comparison that stops short would take it for
// the same class.
const vst3::TTuid kOtherClass = vst3::MakeTuid(0x01234567, 0x89ABCDEF, 0x02468ACE, 0x13579BDE);

void Add(Bytes& b, const char* text) { b.insert(b.end(), text, text + std::strlen(text)); }
// Shifting puts the low byte first whatever the machine's own order: 1 becomes 01 00 00 00.
void Add32(Bytes& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}
void Add64(Bytes& b, uint64_t v) {
  for (int i = 0; i < 8; ++i) b.push_back(uint8_t(v >> (8 * i)));
}
// Overwrites in place and never grows b, so at + 8 must not pass its end.
void Set64(Bytes& b, size_t at, uint64_t v) {
  for (int i = 0; i < 8; ++i) b[at + i] = uint8_t(v >> (8 * i));
}

// What another host writes: an "Info" chunk first, "Comp" after it, no "Cont".
Bytes ForeignFile() {
  Bytes b;
  Add(b, "VST3");
  Add32(b, 1);
  Add(b, "0123456789abcdef02468ace13579bdf");
  // The list's offset: header 48, then 5 bytes of Info and 2 of Comp, making 55.
  Add64(b, 48 + 5 + 2);
  Add(b, "<xml>");
  b.insert(b.end(), {0xAA, 0xBB});
  Add(b, "List");
  Add32(b, 2);
  Add(b, "Info");
  Add64(b, 48);
  Add64(b, 5);
  Add(b, "Comp");
  Add64(b, 53);
  Add64(b, 2);
  return b;
}

TVst3Preset Decode(const Bytes& b, const vst3::TTuid& cid = kClass) {
  return DecodeVst3Preset(b.data(), b.size(), cid);
}

// Gives the error text, or "taken" when nothing was thrown, so one string comparison covers both
// outcomes. Only EVstError is caught; an exception of another type fails the test.
std::string Refusal(const Bytes& b, const vst3::TTuid& cid = kClass) {
  try {
    Decode(b, cid);
  } catch (const EVstError& e) {
    return e.what();
  }
  return "taken";
}

TEST(Vst3Preset, WritesTheStandardLayout) {
  TVst3Preset p;
  p.classId = kClass;
  p.component = {1, 2, 3};
  p.controller = {4};
  Bytes expected;
  Add(expected, "VST3");
  Add32(expected, 1);
  Add(expected, "0123456789ABCDEF02468ACE13579BDF");
  Add64(expected, 52);
  expected.insert(expected.end(), {1, 2, 3, 4});
  Add(expected, "List");
  Add32(expected, 2);
  Add(expected, "Comp");
  Add64(expected, 48);
  Add64(expected, 3);
  Add(expected, "Cont");
  Add64(expected, 51);
  Add64(expected, 1);
  EXPECT_EQ(EncodeVst3Preset(p), expected);

  // No controller state, no "Cont" chunk; read back as none.
  p.controller.clear();
  const Bytes plain = EncodeVst3Preset(p);
  // Header, three bytes of Comp, the list's id and count, one entry: 79 bytes.
  EXPECT_EQ(plain.size(), 48u + 3 + 8 + 20);
  const TVst3Preset back = Decode(plain);
  EXPECT_EQ(back.component, p.component);
  EXPECT_TRUE(back.controller.empty());
  EXPECT_TRUE(back.others.empty());
}

TEST(Vst3Preset, ReadsAnotherHostsFileWithItsOtherChunks) {
  const TVst3Preset p = Decode(ForeignFile());
  // The file spells the class in small letters, the encoder in capitals; both must decode to the
  // same bytes.
  EXPECT_EQ(std::memcmp(p.classId.bytes, kClass.bytes, 16), 0);
  EXPECT_EQ(p.component, (Bytes{0xAA, 0xBB}));
  EXPECT_TRUE(p.controller.empty());
  ASSERT_EQ(p.others.size(), 1u);
  EXPECT_EQ(p.others[0], (TVst3PresetChunk{"Info", {'<', 'x', 'm', 'l', '>'}}));
  // Written again, the chunks keep their bytes: "Comp" first, then what else was there.
  const TVst3Preset again = Decode(EncodeVst3Preset(p));
  EXPECT_EQ(again.component, p.component);
  EXPECT_EQ(again.others, p.others);
}

TEST(Vst3Preset, RefusesFilesThatAreNotAWholePresetOfThisClass) {
  const std::string corrupted = "preset file is corrupted!";
  const Bytes good = ForeignFile();
  // Positions in ForeignFile's 103 bytes: the list at 55, Info's entry at 63 and Comp's at 83.
  // Within an entry the offset is at +4 and the size at +12, so entries + 24 and entries + 32 are
  // Comp's.
  const size_t list = 55, entries = list + 8;
  struct TCase {
    const char* what;
    std::function<void(Bytes&)> change;
    std::string text;
  } cases[] = {
      {"another class", [](Bytes&) {}, "preset file not for this plugin!"},
      {"empty", [](Bytes& b) { b.clear(); }, corrupted},
      {"not VST3", [](Bytes& b) { b[3] = '2'; }, corrupted},
      {"class text not hexadecimal", [](Bytes& b) { b[20] = 'g'; }, corrupted},
      {"class text with a blank", [](Bytes& b) { b[39] = ' '; }, corrupted},
      {"list in the header", [](Bytes& b) { Set64(b, 40, 40); }, corrupted},
      {"list beyond the file", [&](Bytes& b) { Set64(b, 40, good.size() + 1); }, corrupted},
      {"list offset near 2^64", [](Bytes& b) { Set64(b, 40, ~uint64_t(0) - 3); }, corrupted},
      {"list header cut", [&](Bytes& b) { Set64(b, 40, good.size() - 7); }, corrupted},
      {"no list there", [](Bytes& b) { b[list] = 'l'; }, corrupted},
      {"more entries than fit", [](Bytes& b) { b[list + 4] = 3; }, corrupted},
      {"a count of 2^32-1", [](Bytes& b) { std::memset(&b[list + 4], 0xFF, 4); }, corrupted},
      {"chunk in the header", [](Bytes& b) { Set64(b, entries + 4, 47); }, corrupted},
      {"chunk beyond the file", [&](Bytes& b) { Set64(b, entries + 24, good.size()); }, corrupted},
      {"chunk size past the end", [&](Bytes& b) { Set64(b, entries + 32, good.size() - 52); },
       corrupted},
      {"chunk size wraps around", [](Bytes& b) { Set64(b, entries + 32, ~uint64_t(0)); },
       corrupted},
      {"chunks holding more than the file",
       [&](Bytes& b) {
         // Both chunks now start at 48 with 55 bytes and end exactly at the file's end, so each
         // fits alone; together they claim 110 of 103 bytes.
         Set64(b, entries + 12, good.size() - 48);
         Set64(b, entries + 24, 48);
         Set64(b, entries + 32, good.size() - 48);
       },
       corrupted},
      {"no Comp chunk", [](Bytes& b) { b[entries + 20] = 'X'; }, corrupted},
      {"no chunks", [](Bytes& b) { b[list + 4] = 0; }, corrupted},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes b = good;
    c.change(b);
    // The expected text picks the class: the one case not expecting corruption has unchanged bytes
    // and is refused for kOtherClass alone.
    EXPECT_EQ(Refusal(b, c.text == corrupted ? kClass : kOtherClass), c.text);
  }
  // Every cut of a good file reaches into its list.
  for (size_t n = 0; n < good.size(); ++n)
    EXPECT_EQ(Refusal(Bytes(good.begin(), good.begin() + n)), corrupted) << n << " bytes";
  EXPECT_EQ(Refusal(good), "taken");
}

TEST(Vst3Preset, FilesAreWrittenWholeAndReadBack) {
  // TEMP may be unset, and building a std::string from a null pointer is undefined.
  const std::string folder = std::string(std::getenv("TEMP") ? std::getenv("TEMP") : "/tmp");
  // Builds may run this at once: a name of this run's own.
  const std::string path = folder + PathSeparator() + "qf_vst3preset_" +
                           std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()) +
                           ".vstpreset";
  std::remove(path.c_str());
  try {
    LoadVst3PresetFile(path, kClass);
    ADD_FAILURE() << "a missing file was read";
  } catch (const EVstError& e) {
    EXPECT_STREQ(e.what(), "preset file does not exist");
  }
  TVst3Preset p;
  p.classId = kClass;
  p.component = {9, 8, 7};
  p.controller = {6, 5};
  SaveVst3PresetFile(path, p);
  // No file under the name with ".new" added may remain once saving is done.
  EXPECT_FALSE(FileExists(path + ".new"));
  const TVst3Preset back = LoadVst3PresetFile(path, kClass);
  EXPECT_EQ(back.component, p.component);
  EXPECT_EQ(back.controller, p.controller);
  EXPECT_TRUE(DeleteFileAt(path));
}

}  // namespace
}  // namespace qf
