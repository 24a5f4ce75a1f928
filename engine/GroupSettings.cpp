// The group's side of the group settings record: what it writes and how it applies one.
#include "engine/GroupSettingsRecord.h"
#include "engine/TransformGroup.h"

namespace qf {

void TTransGraphGroup::SaveSettings(std::vector<uint8_t>& record) {
  record.clear();
  TGroupSettings s;
  s.GroupIndex = groupIndex_;
  for (int i = 0; i < kGroupSlots; ++i) {
    // A closed slot's state is not written.
    if (slots_[i])
      slots_[i]->GetState(savedStates_[i]);
    else
      savedStates_[i].clear();
    auto& out = s.Slots[i];
    // A slot the record filled and the user left alone, which holds nothing now (its plug-in
    // failed to open or left the catalogue), keeps its entry for when the plug-in is back.
    if (!slots_[i] && asRead_[i]) {
      out = *asRead_[i];
      continue;
    }
    if (!slots_[i] || !slots_[i]->IsVst())
      out.Kind = pluginNames_[i];
    else
      out.Kind = slots_[i]->IsInstrument() ? kGsKindVsti : kGsKindVst;
    out.DisplayName = displayNames_[i];
    out.Bypass = bypass_[i];
    out.State = savedStates_[i];
  }
  s.Trim = Trim;
  s.Pan = Pan;
  s.Aux1Level = Aux1Level;
  s.Aux2Level = Aux2Level;
  record = EncodeGroupSettings(s);
}

bool TTransGraphGroup::LoadSettings(const uint8_t* record, size_t size, bool keepIndex) {
  unopened_.clear();
  if (DirectShowState != 1) return false;
  TGroupSettings s;
  // A refused record leaves the group as it was.
  if (DecodeGroupSettings(record, size, s) != TGroupSettingsResult::Ok) return false;
  const bool wasRunning = running_;
  Stop();
  CloseSlots();
  std::array<std::string, kGroupSlots> named;
  for (int i = 0; i < kGroupSlots; ++i) {
    const auto& in = s.Slots[i];
    if (!in.Kind.empty()) named[i] = in.DisplayName.empty() ? in.Kind : in.DisplayName;
    displayNames_[i] = in.DisplayName;
    pluginNames_[i].clear();
    pluginIds_[i] = -1;
    const TGroupSlotKind kind = ClassifyGroupSlotKind(in.Kind);
    if (kind == TGroupSlotKind::PluginName) {
      pluginNames_[i] = in.Kind;
    } else {
      std::string path;
      bool found = false;
      if (host_ && host_->FindVstPath) {
        try {
          found = host_->FindVstPath(kind == TGroupSlotKind::Vsti, in.DisplayName, path) &&
                  !path.empty();
        } catch (...) {
          found = false;
        }
      }
      if (found) {
        pluginNames_[i] = path;
        pluginIds_[i] = 4 * groupIndex_ + i + 1;
      } else {
        displayNames_[i] = "None";
      }
    }
    // An empty slot shows no bypass, whatever the record says.
    bypass_[i] = !pluginNames_[i].empty() && in.Bypass;
    savedStates_[i] = in.State;
    asRead_[i] = in;
  }
  if (s.HasMixing) {
    Trim = s.Trim;
    Pan = s.Pan;
    Aux1Level = s.Aux1Level;
    Aux2Level = s.Aux2Level;
    UpdateMainGains();
  }
  if (keepIndex) groupIndex_ = s.GroupIndex;
  OpenSlots();
  // Without a format no slot was tried yet: nothing failed.
  if (inputFormat_ != 0)
    for (int i = 0; i < kGroupSlots; ++i)
      if (!named[i].empty() && !slots_[i]) unopened_.push_back(named[i]);
  if (wasRunning) Start(startTime_, true, samplePosition_);
  return true;
}

void TTransGraphGroup::EmptySlot(int slot) {
  if (slot < 0 || slot >= kGroupSlots) return;
  std::optional<TGroupSlotSettings> read = std::move(asRead_[slot]);
  AssignSlot(std::string(), NoneDisplayName(), -1, slot);
  asRead_[slot] = std::move(read);
}

TKeptSlots TTransGraphGroup::KeptSlots() const {
  TKeptSlots kept;
  for (int i = 0; i < kGroupSlots; ++i)
    if (!slots_[i] && asRead_[i] && !asRead_[i]->Kind.empty()) kept[i] = asRead_[i];
  return kept;
}

void TTransGraphGroup::KeepSlots(const TKeptSlots& kept) {
  for (int i = 0; i < kGroupSlots; ++i)
    if (kept[i] && !slots_[i] && pluginNames_[i].empty()) asRead_[i] = kept[i];
}

}  // namespace qf
