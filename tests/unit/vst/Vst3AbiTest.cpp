// Our VST 3 declarations: identifiers in Windows' byte order (the layout checks themselves are
// static, in the header).
#include <gtest/gtest.h>

#include <cstring>

#include "vst/Vst3Abi.h"
#ifdef _WIN32
#include <windows.h>
#include <unknwn.h>
#endif

namespace qf {
namespace {

using namespace vst3;

TEST(Vst3Abi, IdentifiersAreLaidOutAsComGuids) {
  // FUnknown is COM's IUnknown: {00000000-0000-0000-C000-000000000046}.
  const uint8_t unknown[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46};
  EXPECT_EQ(std::memcmp(kIidFUnknown.bytes, unknown, 16), 0);
#ifdef _WIN32
  EXPECT_EQ(std::memcmp(kIidFUnknown.bytes, &IID_IUnknown, 16), 0);
#endif
  // b's halves each little-endian: 0x52114A1F gives 11 52 1F 4A; c and d big-endian.
  const uint8_t factory[16] = {0x1C, 0x81, 0x4D, 0x7A, 0x11, 0x52, 0x1F, 0x4A,
                               0xAE, 0xD9, 0xD2, 0xEE, 0x0B, 0x43, 0xBF, 0x9F};
  EXPECT_EQ(std::memcmp(kIidPluginFactory.bytes, factory, 16), 0);
}

TEST(Vst3Abi, WordsComeBackFromTheBytes) {
  const uint32_t words[4] = {0x42043F99, 0xB7DA453C, 0xA569E79D, 0x9AAEC33D};
  TTuid t = MakeTuid(words[0], words[1], words[2], words[3]);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(TuidWord(t.bytes, i), words[i]) << i;
  EXPECT_TRUE(SameTuid(t.bytes, kIidAudioProcessor));
  EXPECT_FALSE(SameTuid(t.bytes, kIidComponent));
}

}  // namespace
}  // namespace qf
