#pragma once
// The VST 3 folder: every bundle and single-file module under a folder tree, with the audio
// classes of each. What a module offers is kept in a cache file, keyed by the module file's
// path, size and time of last change, so a scan opens only modules that are new or changed; a
// module that cannot be opened is kept too, with no classes, so it is not tried again until it
// changes. Windows only.

#ifdef _WIN32

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/PeMachine.h"
#include "vst/DVst3Module.h"

namespace qf {

// The standard folders ("<Common Files>\VST3" from the shell): on win64 the program files' and
// the 32-bit program files' one, on win32 the one the process sees.
std::vector<std::string> StandardVst3Folders();

// The cache's file name beside the list files: the same folder, so each build of the program
// (each machine, each copy) keeps what its own modules offer.
inline constexpr const char* kVst3CacheFile = "VST3PluginCache.ini";

struct TVst3FoundModule {
  std::string path;        // the bundle folder, or the module file when it stands alone
  std::string modulePath;  // the DLL
  TPeMachine machine = ProgramMachine();
  // Empty for one that would not open, and for a module of the other machine unless the
  // scan was given a lister for it.
  std::vector<TVst3ClassInfo> classes;
  std::string fault;    // why it gave no classes ("" when it did)
  bool opened = false;  // listed by this scan, not taken from the cache
};

// Lists a module's audio classes, or says in fault why it gave none; never raises.
using TVst3ClassLister = std::function<std::vector<TVst3ClassInfo>(const TVst3ModuleFile& module,
                                                                     std::string& fault)>;

// The program's lister: a module of this machine opened here, one of the other machine in a
// helper of its own machine (its answer checked; a helper that faults or hangs is ended and
// the module gives no classes, with why in fault).
std::vector<TVst3ClassInfo> ListVst3Classes(const TVst3ModuleFile& module, std::string& fault);

class TVst3FolderScan {
 public:
  // The cache lives in cacheFile (read when there, written when a scan changed it). Without a
  // lister, modules of this machine are opened here (TVst3Module) and those of the other
  // machine are found but not listed; a lister (the probe, a helper) takes every module.
  explicit TVst3FolderScan(std::string cacheFile, TVst3ClassLister lister = {});

  // Every module under the folders, in the order found (folders in the order given, each
  // tree in the file system's order). Never raises for a module; a cache that cannot be
  // written only costs the next scan its speed.
  std::vector<TVst3FoundModule> Scan(const std::vector<std::string>& folders);
  // Modules the last scan listed (the rest came from the cache or were left to a helper).
  int ModulesOpened() const { return opened_; }

 private:
  std::string cacheFile_;
  TVst3ClassLister lister_;
  bool ownMachineOnly_ = false;  // the lister is ours, which opens modules in this process
  int opened_ = 0;
};

}  // namespace qf

#endif  // _WIN32
