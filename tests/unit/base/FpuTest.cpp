#include "base/Fpu.h"

#include <gtest/gtest.h>

TEST(Fpu, ResetLoadsTheProgramControlWord) {
  unsigned short other = 0x037F;
  __asm__ __volatile__("fldcw %0" : : "m"(other));
  qf::ResetFpu();
  // Bit 6 is reserved and always reads back as 1.
  EXPECT_EQ(qf::GetFpuControlWord() & ~0x40, qf::kDefaultFpuControlWord);
}
