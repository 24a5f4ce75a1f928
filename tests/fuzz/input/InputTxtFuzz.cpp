// Feeds arbitrary bytes to the INPUT.TXT reader and to the number field on its own.

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>

#include "job/Input.h"
#include "job/JobFileHelpers.h"

namespace {
void Quiet(const std::string&, const std::string&) {}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qf::SetMessageSink(Quiet);
  for (auto* pages : {&qf::InputNames, &qf::OutputNames})
    for (auto& page : *pages) page.reset();
  if (!qf::InitJob()) return 0;
  const std::string text(reinterpret_cast<const char*>(data), size);
  bool ok = qf::ReadInputText(text);
  if (ok == qf::ErrorFlag) std::abort();
  if (qf::JobInfo->NumberOfInputFiles > qf::kMaxInputFiles && ok) std::abort();
  if (qf::JobInfo->Tool > qf::kMaxTool && ok) std::abort();

  // No stored path holds a NUL, and every stored input is among the names the clean-up spares.
  const std::set<std::string> spared(qf::NamedInputs.begin(), qf::NamedInputs.end());
  for (auto* pages : {&qf::InputNames, &qf::OutputNames})
    for (auto& page : *pages)
      if (page)
        for (const std::string& name : *page) {
          if (name.find('\0') != std::string::npos) std::abort();
          if (pages == &qf::InputNames && !name.empty() && !spared.count(name)) std::abort();
        }

  // An accepted number is the nearest integer to what strtod reads, ties to even.
  int32_t value = 0;
  if (qf::ParseNumberField(text, false, 1, value) && size < 64) {
    double d = std::strtod(text.c_str(), nullptr);
    if (std::nearbyint(d) != static_cast<double>(value)) std::abort();
  }
  return 0;
}
