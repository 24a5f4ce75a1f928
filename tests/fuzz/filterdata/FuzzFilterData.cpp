// Reads fuzzed bytes as a filter mapper FilterData record: never beyond its size, and a
// record taken stays taken with any bytes after it.
#include "catalogue/FilterData.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A copy of exactly the size, so a read past the end is caught.
  std::vector<uint8_t> record(data, data + size);
  const bool taken = qf::FilterDataTakesAudio(record.data(), record.size());
  if (taken) {
    record.push_back(0xA5);
    if (!qf::FilterDataTakesAudio(record.data(), record.size())) std::abort();
  }
  return 0;
}
