// "QF Test Stereo Only": takes two channels only and swaps left and right.
#include "testplugins/dshow/TestFilter.h"
#include "testplugins/dshow/TestPluginIds.h"
#include "testplugins/dshow/TestServer.h"

namespace qf::testplugins {
namespace {

class TStereoOnlyFilter : public TTestFilter {
public:
  TStereoOnlyFilter() : TTestFilter(CLSID_QfTestStereoOnly, true) {}

  // Refusing other channel counts while pins connect is what lets Process assume pairs of samples.
  bool Accepts(const WAVEFORMATEX& wf) override { return wf.nChannels == 2; }

  void Process(BYTE* data, long bytes, const WAVEFORMATEX& wf) override {
    // A stereo frame is 8 bytes as float and 4 as 16-bit, so 32 bytes hold 4 or 8 frames.
    if (wf.wFormatTag == WAVE_FORMAT_IEEE_FLOAT) Swap(reinterpret_cast<float*>(data), bytes / 8);
    else Swap(reinterpret_cast<short*>(data), bytes / 4);
  }

private:
  template <class T>
  static void Swap(T* s, long frames) {
    // Samples are interleaved, so frame i has its left sample at 2i and its right at 2i + 1: 1, 2,
    // 3, 4 becomes 2, 1, 4, 3.
    for (long i = 0; i < frames; ++i) {
      T t = s[2 * i];
      s[2 * i] = s[2 * i + 1];
      s[2 * i + 1] = t;
    }
  }
};

const TTestClass kClasses[] = {
    {&CLSID_QfTestStereoOnly, "QF Test Stereo Only", &CreateComObject<TStereoOnlyFilter>, true},
};

}  // namespace

const TTestServer gTestServer = {kClasses, 1};

}  // namespace qf::testplugins
