// Writes the demo job's "LastQuillfoldGroup.tgs": the DirectX test gain at 0.5, then the VST
// gain and the VST echo named as the VST list names them.
//   DemoGroup <file.tgs> <vst gain name> <vst echo name>
#include <cstdio>
#include <cstring>

#include "tests/e2e/GroupFile.h"
#include "testplugins/dshow/TestPluginIds.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: DemoGroup <file.tgs> <vst gain name> <vst echo name>\n");
    return 2;
  }
  const CLSID& c = qf::testplugins::CLSID_QfTestGain;
  char clsid[40];
  std::snprintf(clsid, sizeof clsid, "{%08lX-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                static_cast<unsigned long>(c.Data1), c.Data2, c.Data3, c.Data4[0], c.Data4[1],
                c.Data4[2], c.Data4[3], c.Data4[4], c.Data4[5], c.Data4[6], c.Data4[7]);
  std::vector<uint8_t> gainState = {'Q', 'F', 'G', 'N', 0, 0, 0, 0, 0, 0, 0, 0};
  const double gain = 0.5;
  std::memcpy(gainState.data() + 4, &gain, 8);

  qf::e2e::TGroupFile group;
  group.Slots[0] = {clsid, "QF Test Gain", false, gainState};
  group.Slots[1] = {"VST", argv[2], false, {}};
  group.Slots[2] = {"VST", argv[3], false, {}};
  const auto record = qf::e2e::WriteGroupFile(group);
  FILE* f = std::fopen(argv[1], "wb");
  if (!f || std::fwrite(record.data(), 1, record.size(), f) != record.size()) return 1;
  return std::fclose(f) == 0 ? 0 : 1;
}
