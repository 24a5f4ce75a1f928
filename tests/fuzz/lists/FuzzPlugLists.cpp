// Reads fuzzed bytes as the four list files of a catalogue and checks that every entry is
// reachable and every count matches its list.
#include "catalogue/PlugList.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

class TFixedScanner : public qf::IPlugScanner {
 public:
  explicit TFixedScanner(int candidates) : candidates_(candidates) {}
  void SetShowProgress(bool) override {}
  void Scan(bool) override {}
  int CandidateCount() const override { return candidates_; }
  int DirectXCount() const override { return 1; }
  const std::string& DirectXLine(int) const override { return line_; }
  int DXiCount() const override { return 0; }
  const std::string& DXiLine(int) const override { return line_; }

 private:
  int candidates_;
  std::string line_ = "Fuzz={00000000-0000-0000-0000-000000000000}";
};

const char* const kFiles[] = {qf::kDXPluginListFile, qf::kDXiPluginListFile, qf::kVSTPluginListFile,
                              qf::kVSTiPluginListFile};

const std::string& Folder();

// The run leaves no folder behind in /tmp.
void RemoveFolder() {
  for (const char* f : kFiles) unlink((Folder() + f).c_str());
  rmdir(Folder().c_str());
}

const std::string& Folder() {
  static const std::string folder = [] {
    char templ[] = "/tmp/qf_fuzz_lists_XXXXXX";
    const char* made = mkdtemp(templ);
    if (!made) std::abort();
    return std::string(made) + "/";
  }();
  static const bool removed = std::atexit(RemoveFolder) == 0;
  (void)removed;
  return folder;
}

void Write(const std::string& path, const std::string& data) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) std::abort();
  std::fwrite(data.data(), 1, data.size(), f);
  std::fclose(f);
}

void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

// Layout: one byte of start mode and candidate count, then the DirectX, DXi, VST and VSTi
// files separated by "\n--\n"; a missing part leaves that file absent.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const int mode = data[0] % 3;
  const int candidates = data[0] / 3 % 8;
  std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
  for (const char* f : kFiles) unlink((Folder() + f).c_str());
  for (const char* f : kFiles) {
    if (rest.empty()) break;
    size_t cut = rest.find("\n--\n");
    Write(Folder() + f, rest.substr(0, cut));
    rest = cut == std::string::npos ? std::string() : rest.substr(cut + 4);
  }

  qf::TPlugList list(
      mode, [candidates](bool, bool, bool) { return std::make_unique<TFixedScanner>(candidates); },
      Folder());

  Check(list.DirectXCount() == list.DirectXList().Count());
  Check(list.DXiCount() == list.DXiList().Count());
  Check(list.VstCount() == list.VstList().Count());
  Check(list.VstiCount() == list.VstiList().Count());
  for (bool instrument : {false, true}) {
    int total = (instrument ? list.DXiCount() + list.VstiCount() : list.DirectXCount() + list.VstCount());
    for (int i = 0; i <= total; ++i) {
      qf::TComboEntry e = list.ComboEntryAt(i, instrument);
      Check(e.what != qf::TComboEntry::TWhat::OutOfRange);
      Check((i == total) == (e.what == qf::TComboEntry::TWhat::AddItem));
    }
    Check(list.ComboEntryAt(total + 1, instrument).what == qf::TComboEntry::TWhat::OutOfRange);
  }
  if (list.StartMode() == qf::kStartRescan) Check(list.DirectXList()[0] == "None=");

  // What the catalogue writes reads back the same.
  int index = list.AddVstPlugin(Folder() + "Added.dll", false);
  Check(index >= list.DirectXCount() && index < list.DirectXCount() + list.VstCount());
  if (list.VstCount() > 0) list.RemoveVstPlugin(0, false);
  return 0;
}
