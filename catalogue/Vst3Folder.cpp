// The cache file: one "M" line per module (size, time, path), its classes after it as "C" lines
// (class id, flags, sub-categories, vendor, version, name), its fault as an "F" line, and "E"
// to end the record. Fields are tab-separated; no path holds a tab, and a tab in a plug-in's
// text is kept as a blank.
#include "catalogue/Vst3Folder.h"

#include <windows.h>
#include <shlobj.h>

#include <cstdio>
#include <map>
#include <set>
#include <sstream>

#include "base/Platform.h"
#include "base/StringList.h"
#include "vst/DVst3Preset.h"
#include "vst/DVstHelperProxy.h"

namespace qf {

namespace {

// Finds the VST 3 modules under a set of folders and tells what classes each offers, opening as
// few of them as it can. A scan walks the folder trees, resolves each hit to its module file and
// compares that file's size and write time with the cached record. A match reuses the stored
// classes and fault; otherwise the lister runs, either in this process or through a helper for the
// other machine type. The cache is read once before the loop and rewritten after it only if
// something differs. Cache records, stamps and the duplicate check share one key, the upper-cased
// module path.
struct TFileStamp {
  uint64_t size = 0;
  uint64_t time = 0;
  bool operator==(const TFileStamp&) const = default;
};

// What one finished cache record holds; a non-empty fault is remembered just as classes are, so a
// failing module is not retried while its stamp stays the same.
struct TCached {
  TFileStamp stamp;
  std::vector<TVst3ClassInfo> classes;
  std::string fault;
};

// Joins the 32-bit halves Windows reports into 64-bit values: a high half of 1 and a low half of 2
// give 4294967298. On failure the stamp is left untouched.
bool StampOf(const std::string& path, TFileStamp& stamp) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data)) return false;
  stamp.size = (uint64_t(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  stamp.time = (uint64_t(data.ftLastWriteTime.dwHighDateTime) << 32) |
               data.ftLastWriteTime.dwLowDateTime;
  return true;
}

// The test ignores case and needs something before the extension, so "a.VST3" passes and a bare
// ".vst3" does not.
bool EndsWithVst3(const std::string& name) {
  return name.size() > 5 && CompareText(name.substr(name.size() - 5), ".vst3") == 0;
}

// Linked folders are followed, as users move vendors' folders to other drives; a link that
// leads back up ends at this depth instead of the stack's.
constexpr int kMaxDepth = 32;

// Bundles are not entered: what lies inside one is its own.
void Walk(const std::string& folder, std::vector<std::string>& found, int depth = 0) {
  if (depth > kMaxDepth) return;
  WIN32_FIND_DATAA data;
  HANDLE find = FindFirstFileA((folder + "\\*").c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return;
  // Subfolders are gathered first and entered after FindClose, so no search handle stays open
  // during the recursion.
  std::vector<std::string> subfolders;
  do {
    const std::string name = data.cFileName;
    if (name == "." || name == "..") continue;
    const std::string path = folder + "\\" + name;
    const bool isFolder = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    if (EndsWithVst3(name))
      found.push_back(path);
    else if (isFolder)
      subfolders.push_back(path);
  } while (FindNextFileA(find, &data));
  FindClose(find);
  for (const std::string& sub : subfolders) Walk(sub, found, depth + 1);
}

std::string Clean(std::string text) {
  for (char& c : text)
    if (c == '\t' || c == '\r' || c == '\n') c = ' ';
  return text;
}

// Splits at tabs into at most count fields, the last taking the rest of the line, further tabs
// included. With count 4, "M\t10\t20\tC:\\a.vst3" gives four fields; a line with too few tabs
// gives fewer, so callers check the size. The result has at least one field, which makes back()
// valid even then.
std::vector<std::string> Fields(const std::string& line, size_t count) {
  std::vector<std::string> fields;
  size_t at = 0;
  while (fields.size() + 1 < count) {
    const size_t tab = line.find('\t', at);
    if (tab == std::string::npos) break;
    fields.push_back(line.substr(at, tab - at));
    at = tab + 1;
  }
  fields.push_back(line.substr(at));
  return fields;
}

// Accepts plain decimal digits only; an empty text, a sign or a blank is refused. "12" builds up
// as 1, then 1 * 10 + 2.
bool ParseNumber(const std::string& text, uint64_t& value) {
  if (text.empty() || text.size() > 20) return false;
  value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + uint64_t(c - '0');
  }
  return true;
}

// A damaged cache is only slower: a record counts only whole, up to its "E" line, and a line
// it cannot read drops its record.
std::map<std::string, TCached> ReadCache(const std::string& file) {
  std::map<std::string, TCached> cache;
  std::FILE* f = std::fopen(file.c_str(), "rb");
  if (!f) return cache;
  std::string text;
  char buffer[4096];
  size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, got);
  std::fclose(f);
  std::istringstream lines(text);
  std::string line, key;
  TCached record;
  // True only between a readable "M" line and its "E"; the other line kinds count only while it is
  // set.
  bool open = false;
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.rfind("M\t", 0) == 0) {
      const std::vector<std::string> f = Fields(line, 4);
      // Starting afresh here discards a previous record that never reached its "E".
      record = TCached{};
      open = f.size() == 4 && ParseNumber(f[1], record.stamp.size) &&
             ParseNumber(f[2], record.stamp.time);
      if (open) key = AnsiUpperCase(f[3]);
    } else if (open && line.rfind("C\t", 0) == 0) {
      const std::vector<std::string> f = Fields(line, 7);
      TVst3ClassInfo info;
      uint64_t flags = 0;
      // The flags must fit 32 bits, so the narrowing below loses nothing. When a check fails, the
      // half-filled class is still appended, but with open now false the record is never stored
      // and the next "M" line clears it.
      open = f.size() == 7 && ParseVst3ClassText(f[1], info.cid) && ParseNumber(f[2], flags) &&
             flags <= 0xFFFFFFFFu;
      info.classFlags = uint32_t(flags);
      info.subCategories = f.size() == 7 ? f[3] : "";
      info.vendor = f.size() == 7 ? f[4] : "";
      info.version = f.size() == 7 ? f[5] : "";
      info.name = f.back();
      record.classes.push_back(info);
    } else if (open && line.rfind("F\t", 0) == 0) {
      record.fault = line.substr(2);
    } else if (open && line == "E") {
      // Should a path occur twice, the later record replaces the earlier one.
      cache[key] = std::move(record);
      record = TCached{};
      open = false;
    } else {
      open = false;
    }
  }
  return cache;
}

std::string CacheText(const std::vector<TVst3FoundModule>& modules,
                      const std::map<std::string, TFileStamp>& stamps) {
  std::string text;
  for (const TVst3FoundModule& m : modules) {
    auto stamp = stamps.find(AnsiUpperCase(m.modulePath));
    // A module without a stamp was found but not listed, as happens with the other machine's
    // modules under the built-in lister, so it gets no record.
    if (stamp == stamps.end()) continue;
    text += "M\t" + std::to_string(stamp->second.size) + "\t" + std::to_string(stamp->second.time) +
            "\t" + m.modulePath + "\r\n";
    for (const TVst3ClassInfo& c : m.classes)
      text += "C\t" + Vst3ClassText(c.cid) + "\t" + std::to_string(c.classFlags) + "\t" +
              Clean(c.subCategories) + "\t" + Clean(c.vendor) + "\t" + Clean(c.version) + "\t" +
              Clean(c.name) + "\r\n";
    if (!m.fault.empty()) text += "F\t" + Clean(m.fault) + "\r\n";
    text += "E\r\n";
  }
  return text;
}

// Writes beside the real file and swaps it in only when every byte got out, so a failed write
// leaves the former cache in place.
void WriteCache(const std::string& file, const std::string& text) {
  const std::string temporary = file + ".new";
  std::FILE* f = std::fopen(temporary.c_str(), "wb");
  if (!f) return;
  bool written = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  // The calls stand before "&& written" so that flush and close still run after an earlier
  // failure; otherwise the file would stay open.
  written = std::fflush(f) == 0 && !std::ferror(f) && written;
  written = std::fclose(f) == 0 && written;
  if (!written || !ReplaceFileWith(temporary, file)) std::remove(temporary.c_str());
}

// Gives an empty string when the shell cannot name the folder; whether the VST3 subfolder exists
// is not checked.
std::string FolderOf(int csidl) {
  char path[MAX_PATH];
  if (FAILED(SHGetFolderPathA(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, path))) return {};
  return std::string(path) + "\\VST3";
}

std::vector<TVst3ClassInfo> ListHere(const TVst3ModuleFile& file, std::string& fault) {
  std::vector<TVst3ClassInfo> classes;
  TVst3Module module;
  try {
    module.Open(file.path);
    classes = module.Classes();
  } catch (const EVstError& e) {
    // The module's own fault text is preferred to the exception's, and is read before Close.
    fault = module.LastFault().empty() ? e.what() : module.LastFault();
  }
  module.Close();
  return classes;
}

}  // namespace

std::vector<TVst3ClassInfo> ListVst3Classes(const TVst3ModuleFile& module, std::string& fault) {
  if (module.machine == ProgramMachine()) return ListHere(module, fault);
  std::vector<TVst3ClassInfo> classes;
  if (!TVstHelperProxy::ListVst3Classes(module.path, module.machine, classes, fault)) {
    // A failed helper may have filled part of the list; that is dropped, and the caller gets a
    // reason in any case.
    classes.clear();
    if (fault.empty()) fault = "its helper gave no classes";
  }
  return classes;
}

std::vector<std::string> StandardVst3Folders() {
  std::vector<std::string> folders;
  std::vector<int> kinds{CSIDL_PROGRAM_FILES_COMMON};
  if (ProgramMachine() == TPeMachine::x86_64) kinds.push_back(CSIDL_PROGRAM_FILES_COMMONX86);
  for (int kind : kinds) {
    const std::string folder = FolderOf(kind);
    // An unresolved folder counts as known, and so does one already listed in another case, so
    // neither is added.
    bool known = folder.empty();
    for (const std::string& f : folders) known = known || CompareText(f, folder) == 0;
    if (!known) folders.push_back(folder);
  }
  return folders;
}

TVst3FolderScan::TVst3FolderScan(std::string cacheFile, TVst3ClassLister lister)
    : cacheFile_(std::move(cacheFile)), lister_(std::move(lister)) {
  // An empty lister selects in-process opening, which only suits modules of this program's
  // machine, hence the flag that Scan tests.
  if (!lister_) {
    lister_ = ListHere;
    ownMachineOnly_ = true;
  }
}

std::vector<TVst3FoundModule> TVst3FolderScan::Scan(const std::vector<std::string>& folders) {
  opened_ = 0;
  std::vector<std::string> paths;
  for (std::string folder : folders) {
    while (!folder.empty() && (folder.back() == '\\' || folder.back() == '/')) folder.pop_back();
    Walk(folder, paths);
  }
  const std::map<std::string, TCached> cache = ReadCache(cacheFile_);
  std::map<std::string, TFileStamp> stamps;
  std::set<std::string> seen;
  std::vector<TVst3FoundModule> modules;
  bool changed = false;
  for (const std::string& path : paths) {
    TVst3ModuleFile file;
    if (!ResolveVst3Module(path, file)) continue;  // a folder named so with no module in it
    TVst3FoundModule found;
    found.path = path;
    found.modulePath = file.path;
    found.machine = file.machine;
    // Overlapping folders and linked ones lead to a module more than once.
    const std::string key = AnsiUpperCase(file.path);
    if (!seen.insert(key).second) continue;
    if (file.machine == ProgramMachine() || !ownMachineOnly_) {
      TFileStamp stamp;
      // A file whose attributes cannot be read is left out of the result altogether.
      if (!StampOf(file.path, stamp)) continue;
      auto hit = cache.find(key);
      if (hit != cache.end() && hit->second.stamp == stamp) {
        found.classes = hit->second.classes;
        found.fault = hit->second.fault;
      } else {
        ++opened_;
        changed = true;
        found.opened = true;
        found.classes = lister_(file, found.fault);
      }
      // The stamp was taken before the lister ran, so a module replaced while being listed no
      // longer matches at the next scan and is listed again.
      stamps[key] = stamp;
    }
    modules.push_back(std::move(found));
  }
  // Modules gone from the folders leave the cache.
  changed = changed || stamps.size() != cache.size();
  // Comparing sizes is enough: if nothing was listed, every stamp came from a cache hit, so the
  // counts differ only when cached modules were not met again. With 5 records and 4 hits, the file
  // is rewritten with 4.
  if (changed) WriteCache(cacheFile_, CacheText(modules, stamps));
  return modules;
}

}  // namespace qf
