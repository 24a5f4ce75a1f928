#pragma once
// The floating-point environment plug-ins expect around every call into them.

namespace qf {

// The x87 control word the program runs with: all six exceptions masked,
// 64-bit precision, round to nearest.
constexpr unsigned short kDefaultFpuControlWord = 0x133F;

// Clears pending x87 exceptions and loads kDefaultFpuControlWord; also loads MXCSR with
// every exception masked and rounding to nearest, since our own arithmetic and 64-bit
// plug-ins compute in SSE.
void ResetFpu();

// The current x87 control word (for tests and diagnostics).
unsigned short GetFpuControlWord();

}  // namespace qf
