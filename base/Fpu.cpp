#include "base/Fpu.h"

namespace qf {

void ResetFpu() {
#if defined(__i386__) || defined(__x86_64__)
  unsigned short cw = kDefaultFpuControlWord;
  __asm__ __volatile__("fnclex\n\tfldcw %0" : : "m"(cw));
  // Our own arithmetic is SSE on both targets, and plug-ins may leave MXCSR changed too:
  // mask all six SSE exceptions, clear their flags, round to nearest.
  unsigned int mxcsr = 0x1F80;
  __asm__ __volatile__("ldmxcsr %0" : : "m"(mxcsr));
#endif
}

unsigned short GetFpuControlWord() {
  unsigned short cw = 0;
#if defined(__i386__) || defined(__x86_64__)
  __asm__ __volatile__("fnstcw %0" : "=m"(cw));
#endif
  return cw;
}

}  // namespace qf
