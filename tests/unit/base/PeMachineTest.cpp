/*
 * Builds small PE headers in memory, sound or spoiled in one place, and checks which machine
 * ReadPeMachine finds or which reason it gives. ReadPeMachineFile is held to the same results for
 * a file on disk, with a reason of its own for one that cannot be read. Callers look at ok first:
 * machine counts when it is true, error when it is false.
 */
#include "base/PeMachine.h"

#include <gtest/gtest.h>

#include <fstream>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

#include "TempFolder.h"

using namespace qf;

namespace {

// The smallest header the reader needs: "MZ", the signature's offset, "PE\0\0", the machine.
std::vector<uint8_t> Image(uint16_t machine, uint32_t peOffset = 0x80) {
  // Past the offset come the 4 signature bytes and the 20-byte file header. The zero fill also
  // supplies the two zeros that end the signature.
  std::vector<uint8_t> b(peOffset + 24, 0);
  b[0] = 'M';
  b[1] = 'Z';
  // The offset is stored low byte first: 0x200 becomes 00 02 00 00.
  for (int i = 0; i < 4; ++i) b[0x3C + i] = uint8_t(peOffset >> (8 * i));
  b[peOffset] = 'P';
  b[peOffset + 1] = 'E';
  b[peOffset + 4] = uint8_t(machine);
  b[peOffset + 5] = uint8_t(machine >> 8);
  return b;
}

}  // namespace

TEST(PeMachine, ReadsTheTwoMachinesWeHost) {
  // Both temporary images live until the call has returned, so the pointer stays valid; their
  // sizes agree because they are built alike.
  auto r = ReadPeMachine(Image(0x014C).data(), Image(0x014C).size());
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.machine, TPeMachine::i386);
  // Another offset shows that the signature is found through the field at 0x3C and not at a fixed
  // place.
  auto image = Image(0x8664, 0x200);
  r = ReadPeMachine(image.data(), image.size());
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.machine, TPeMachine::x86_64);
}

TEST(PeMachine, AnythingElseFailsWithAReason) {
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    const char* error;
  };
  std::vector<Case> cases;
  cases.push_back({"ARM64", Image(0xAA64), "built for an unsupported machine (0xAA64)"});
  // The code is printed with four digits, so the leading zero of 0x0200 stays.
  cases.push_back({"Itanium", Image(0x0200), "built for an unsupported machine (0x0200)"});
  auto noMz = Image(0x014C);
  noMz[0] = 'X';
  cases.push_back({"no MZ", noMz, "not a Windows program or DLL (no MZ header)"});
  auto noPe = Image(0x014C);
  noPe[0x81] = 'X';
  cases.push_back({"no PE", noPe, "not a Windows program or DLL (no PE signature)"});
  auto cut = Image(0x8664);
  // The field takes bytes 0x84 and 0x85; a size of 0x85 leaves 0x84 as the last index.
  cut.resize(0x80 + 5);  // the machine field's second byte is missing
  cases.push_back({"cut in the machine field", cut, "the PE header lies outside the file"});
  auto beyond = Image(0x014C);
  // In 32 bits, 0xFFFFFFFF + 24 comes to 23, which a careless bounds check would accept.
  for (int i = 0; i < 4; ++i) beyond[0x3C + i] = 0xFF;  // an offset that would wrap
  cases.push_back({"offset past the end", beyond, "the PE header lies outside the file"});
  cases.push_back({"empty", {}, "not a Windows program or DLL (no MZ header)"});
  for (const Case& c : cases) {
    auto r = ReadPeMachine(c.bytes.data(), c.bytes.size());
    EXPECT_FALSE(r.ok) << c.what;
    EXPECT_EQ(r.error, c.error) << c.what;
  }
}

TEST(PeMachine, ReadsAFileAndNamesOneThatCannotBeRead) {
  TempFolder dir;
  const std::string path = dir.File("plug.dll");
  // The signature begins 4096 bytes in, so a reader that took only a short first piece of the file
  // would miss it.
  auto image = Image(0x8664, 0x1000);
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(image.data()),
                                                std::streamsize(image.size()));
  auto r = ReadPeMachineFile(path);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.machine, TPeMachine::x86_64);
  r = ReadPeMachineFile(dir.File("missing.dll"));
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, "cannot be read");
}

#ifdef _WIN32
// The program's own image says what the build targets.
TEST(PeMachine, TheRunningProgramIsItsOwnMachine) {
  char self[1024] = {};
  ASSERT_GT(GetModuleFileNameA(nullptr, self, sizeof self), 0u);
  auto r = ReadPeMachineFile(self);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.machine, ProgramMachine());
}
#endif
