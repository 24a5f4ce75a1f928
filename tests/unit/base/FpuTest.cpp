#include "base/Fpu.h"

#include <gtest/gtest.h>

TEST(Fpu, ResetLoadsTheProgramControlWord) {
  unsigned short other = 0x037F;
  __asm__ __volatile__("fldcw %0" : : "m"(other));
  qf::ResetFpu();
  // Bit 6 is reserved and always reads back as 1.
  EXPECT_EQ(qf::GetFpuControlWord() & ~0x40, qf::kDefaultFpuControlWord);
}

TEST(Fpu, ResetRestoresSseRoundingAndMasks) {
  unsigned int changed = 0x7F80 & ~0x0200u;  // round toward zero, one exception unmasked
  __asm__ __volatile__("ldmxcsr %0" : : "m"(changed));
  qf::ResetFpu();
  unsigned int mxcsr = 0;
  __asm__ __volatile__("stmxcsr %0" : "=m"(mxcsr));
  EXPECT_EQ(mxcsr & 0xFFC0u, 0x1F80u);
}
