// Presets of a slot: a DirectX plug-in's user presets in the registry and its built-in ones.
#include "engine/TransformGraph.h"

#include "base/Guard.h"

namespace qf {

namespace {

constexpr char kPresetsRoot[] = "software\\DirectShow\\Presets\\";

HRESULT FromWin32(LONG error) { return HRESULT_FROM_WIN32(static_cast<DWORD>(error)); }

// Opens the key without creating it; null when it does not exist.
HKEY OpenPresetKey(const std::string& keyName, REGSAM access) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, keyName.c_str(), 0, access, &key) != ERROR_SUCCESS)
    return nullptr;
  return key;
}

}  // namespace

std::string TTransGraph::PresetKeyName() const { return kPresetsRoot + classIdString_; }

HRESULT TTransGraph::SavePreset(const std::string& name) {
  const TGuardOwner owner(&openedName_);
  if (!hasPlugin_) return E_FAIL;
  CaptureState();
  if (IsVst() || workingState_.empty()) return S_FALSE;
  HKEY key = nullptr;
  LONG r = RegCreateKeyExA(HKEY_CURRENT_USER, PresetKeyName().c_str(), 0, nullptr,
                           REG_OPTION_NON_VOLATILE, KEY_SET_VALUE, nullptr, &key, nullptr);
  if (r != ERROR_SUCCESS) return FromWin32(r);
  r = RegSetValueExA(key, name.c_str(), 0, REG_BINARY, workingState_.data(),
                     static_cast<DWORD>(workingState_.size()));
  // Written through at once, not when the registry gets round to it.
  if (r == ERROR_SUCCESS) r = RegFlushKey(key);
  RegCloseKey(key);
  return r == ERROR_SUCCESS ? S_OK : FromWin32(r);
}

HRESULT TTransGraph::LoadPreset(const std::string& name) {
  const TGuardOwner owner(&openedName_);
  if (!hasPlugin_) return E_FAIL;
  if (IsVst()) {
    workingState_.clear();
    return S_FALSE;
  }
  const HRESULT notFound = FromWin32(ERROR_FILE_NOT_FOUND);
  const HRESULT unfit = FromWin32(ERROR_INVALID_DATA);
  HKEY key = OpenPresetKey(PresetKeyName(), KEY_QUERY_VALUE);
  if (!key) return notFound;
  DWORD type = 0;
  DWORD size = 0;
  LONG r = RegQueryValueExA(key, name.c_str(), nullptr, &type, nullptr, &size);
  TStateRecord stored;
  if (r == ERROR_SUCCESS && size > 0) {
    stored.resize(size);
    r = RegQueryValueExA(key, name.c_str(), nullptr, &type, stored.data(), &size);
    stored.resize(size);
  }
  RegCloseKey(key);
  if (r == ERROR_FILE_NOT_FOUND) return notFound;
  if (r != ERROR_SUCCESS) return FromWin32(r);
  if (stored.empty()) return notFound;
  if (type != REG_BINARY) return unfit;
  // Any length: a plug-in's state may hold a name or a list. Only the plug-in can tell
  // whether the bytes are its own; what it holds now is what a refusal goes back to.
  CaptureState();
  const TStateRecord before = workingState_;
  workingState_ = stored;
  if (FAILED(ApplyDirectXState())) {
    // A plug-in may have taken part of it before it gave up.
    workingState_ = before;
    if (!before.empty()) ApplyDirectXState();
    return unfit;
  }
  return S_OK;
}

HRESULT TTransGraph::DeletePreset(const std::string& name) {
  if (!hasPlugin_ || IsVst()) return E_FAIL;
  HKEY key = OpenPresetKey(PresetKeyName(), KEY_SET_VALUE);
  if (!key) return S_FALSE;
  LONG r = RegDeleteValueA(key, name.c_str());
  if (r == ERROR_SUCCESS) r = RegFlushKey(key);
  RegCloseKey(key);
  if (r == ERROR_FILE_NOT_FOUND) return S_FALSE;
  return r == ERROR_SUCCESS ? S_OK : FromWin32(r);
}

std::vector<std::string> TTransGraph::RegistryPresetNames() const {
  std::vector<std::string> names;
  if (classIdString_.empty()) return names;
  HKEY key = OpenPresetKey(PresetKeyName(), KEY_QUERY_VALUE);
  if (!key) return names;
  DWORD longest = 0;
  RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &longest,
                   nullptr, nullptr, nullptr);
  std::string buffer(static_cast<size_t>(longest) + 1, '\0');
  for (DWORD i = 0;; ++i) {
    DWORD length = static_cast<DWORD>(buffer.size());
    const LONG r = RegEnumValueA(key, i, buffer.data(), &length, nullptr, nullptr, nullptr, nullptr);
    if (r != ERROR_SUCCESS) break;  // the end, or an error: what was listed stays
    names.emplace_back(buffer.data(), length);
  }
  RegCloseKey(key);
  return names;
}

std::vector<std::string> TTransGraph::BuiltInPresetNames() {
  return dx_ ? dx_->BuiltInPresetNames() : std::vector<std::string>();
}

HRESULT TTransGraph::SelectBuiltInPreset(int index) {
  return dx_ && index >= 0 ? dx_->SelectBuiltInPreset(index) : E_FAIL;
}

void TTransGraph::RefreshPages() {
  if (dx_) dx_->RefreshPages();
}

}  // namespace qf
