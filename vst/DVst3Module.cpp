#include "vst/DVst3Module.h"

#include <cstring>

#include "base/Platform.h"

namespace qf {

using namespace vst3;

namespace {

constexpr const char kBundleExtension[] = ".vst3";

std::string FixedText(const char* field, size_t size) {
  return std::string(field, strnlen(field, size));
}

bool EndsWithNoCase(const std::string& s, const char* tail) {
  const size_t n = std::strlen(tail);
  if (s.size() < n) return false;
  for (size_t i = 0; i < n; ++i)
    if (AnsiUpperChar(s[s.size() - n + i]) != AnsiUpperChar(tail[i])) return false;
  return true;
}

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

const char* MachineFolder(TPeMachine machine) {
  return machine == TPeMachine::x86_64 ? "x86_64-win" : "x86-win";
}

}  // namespace

bool TVst3ClassInfo::IsInstrument() const {
  // Sub-categories are "|"-separated words; "Instrument" is one of them or leads one
  // ("Instrument|Synth").
  size_t start = 0;
  while (start <= subCategories.size()) {
    size_t end = subCategories.find('|', start);
    if (end == std::string::npos) end = subCategories.size();
    if (subCategories.compare(start, end - start, "Instrument") == 0) return true;
    start = end + 1;
  }
  return false;
}

bool ResolveVst3Module(const std::string& path, TVst3ModuleFile& file) {
  std::string bundle = path;
  while (bundle.size() > 1 && IsSeparator(bundle.back())) bundle.pop_back();
  if (FileExists(bundle) && !DirectoryExists(bundle)) {
    file.path = bundle;
    TPeMachineResult pe = ReadPeMachineFile(bundle);
    file.machine = pe.ok ? pe.machine : ProgramMachine();
    return true;
  }
  if (!DirectoryExists(bundle) || !EndsWithNoCase(bundle, kBundleExtension)) return false;
  size_t slash = bundle.size();
  while (slash > 0 && !IsSeparator(bundle[slash - 1])) --slash;
  const std::string name = bundle.substr(slash);  // "Name.vst3", also the module's name
  const char sep = PathSeparator();
  const TPeMachine own = ProgramMachine();
  const TPeMachine other = own == TPeMachine::i386 ? TPeMachine::x86_64 : TPeMachine::i386;
  for (TPeMachine machine : {own, other}) {
    std::string candidate =
        bundle + sep + "Contents" + sep + MachineFolder(machine) + sep + name;
    if (FileExists(candidate) && !DirectoryExists(candidate)) {
      file.path = candidate;
      file.machine = machine;
      return true;
    }
  }
  return false;
}

TVst3Module::~TVst3Module() { Close(); }

void TVst3Module::Open(const std::string& path) {
  Close();
  lastFault_.clear();
  TVst3ModuleFile file;
  if (!ResolveVst3Module(path, file)) throw EVstError("This is not a valid Vst Plugin!");
  modulePath_ = file.path;
  TModuleHandle module = nullptr;
  // A DLL's own start-up code runs inside LoadLibrary.
  if (!Call("Vst3 load", [&] { module = LoadModule(file.path); })) {
    throw EVstError("Loading failed!");
  }
  module_ = module;
  void* getFactory = module_ ? GetModuleSymbol(module_, "GetPluginFactory") : nullptr;
  if (!getFactory) {
    Close();
    throw EVstError("This is not a valid Vst Plugin!");
  }
  // InitDll is Windows' own; a module without it needs none.
  if (void* init = GetModuleSymbol(module_, "InitDll")) {
    bool answered = false;
    if (!Call("Vst3 InitDll", [&] { answered = reinterpret_cast<InitModuleProc>(init)(); }) ||
        !answered) {
      if (lastFault_.empty()) lastFault_ = "Vst3 InitDll: refused";
      Close();
      throw EVstError("Loading failed!");
    }
  }
  initialised_ = true;
  IPluginFactory* factory = nullptr;
  if (!Call("Vst3 GetPluginFactory",
            [&] { factory = reinterpret_cast<GetFactoryProc>(getFactory)(); }) ||
      !factory) {
    if (lastFault_.empty()) lastFault_ = "Vst3 GetPluginFactory: no factory";
    Close();
    throw EVstError("Loading failed!");
  }
  factory_ = factory;
  ListClasses();
  if (!lastFault_.empty()) {
    Close();
    throw EVstError("Loading failed!");
  }
}

void TVst3Module::ListClasses() {
  classes_.clear();
  PFactoryInfo info{};
  IPluginFactory2* factory2 = nullptr;
  int32_t count = 0;
  bool ok = Call("Vst3 factory", [&] {
    if (factory_->getFactoryInfo(&info) == kResultOk) vendor_ = FixedText(info.vendor, 64);
    void* f2 = nullptr;
    if (factory_->queryInterface(kIidPluginFactory2.bytes, &f2) == kResultOk)
      factory2 = static_cast<IPluginFactory2*>(f2);
    count = factory_->countClasses();
  });
  for (int32_t i = 0; ok && i < count; ++i) {
    PClassInfo2 info2{};
    bool have2 = false;
    PClassInfo info1{};
    bool have1 = false;
    ok = Call("Vst3 factory class info", [&] {
      have2 = factory2 && factory2->getClassInfo2(i, &info2) == kResultOk;
      if (!have2) have1 = factory_->getClassInfo(i, &info1) == kResultOk;
    });
    if (!ok || (!have1 && !have2)) continue;
    const char* category = have2 ? info2.category : info1.category;
    if (FixedText(category, 32) != kAudioModuleClass) continue;
    TVst3ClassInfo c;
    if (have2) {
      std::memcpy(c.cid.bytes, info2.cid, 16);
      c.name = FixedText(info2.name, 64);
      c.subCategories = FixedText(info2.subCategories, 128);
      c.vendor = FixedText(info2.vendor, 64);
      c.version = FixedText(info2.version, 64);
      c.classFlags = info2.classFlags;
    } else {
      std::memcpy(c.cid.bytes, info1.cid, 16);
      c.name = FixedText(info1.name, 64);
    }
    classes_.push_back(std::move(c));
  }
  if (factory2) Call("Vst3 factory release", [&] { factory2->release(); });
}

int TVst3Module::FindClass(const std::string& name) const {
  for (size_t i = 0; i < classes_.size(); ++i)
    if (classes_[i].name == name) return static_cast<int>(i);
  return -1;
}

void* TVst3Module::CreateInstance(const TTuid& cid, const TTuid& iid) {
  if (!factory_) return nullptr;
  void* object = nullptr;
  tresult r = kResultFalse;
  if (!Call("Vst3 createInstance", [&] { r = factory_->createInstance(cid.bytes, iid.bytes, &object); }))
    throw EVstError("Loading failed!");
  return r == kResultOk ? object : nullptr;
}

void TVst3Module::Close() {
  if (factory_) {
    IPluginFactory* factory = factory_;
    factory_ = nullptr;
    Call("Vst3 factory release", [&] { factory->release(); });
  }
  if (initialised_ && module_) {
    if (void* exitDll = GetModuleSymbol(module_, "ExitDll"))
      Call("Vst3 ExitDll", [&] { reinterpret_cast<ExitModuleProc>(exitDll)(); });
  }
  initialised_ = false;
  if (module_) {
    TModuleHandle module = module_;
    module_ = nullptr;
    Call("Vst3 unload", [&] { FreeModuleHandle(module); });
  }
  classes_.clear();
  vendor_.clear();
}

}  // namespace qf
