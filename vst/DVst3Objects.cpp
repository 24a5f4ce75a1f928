#include "vst/DVst3Objects.h"

#include <algorithm>
#include <cstring>

namespace qf {

using namespace vst3;

std::string Vst3Text(const TChar* text, size_t capacity) {
  size_t n = 0;
  while (n < capacity && text[n]) ++n;
  if (n == 0) return std::string();
  std::string out(n * 2 + 1, '\0');
  int written = WideCharToMultiByte(CP_ACP, 0, reinterpret_cast<const wchar_t*>(text),
                                    static_cast<int>(n), out.data(),
                                    static_cast<int>(out.size()), nullptr, nullptr);
  out.resize(written > 0 ? static_cast<size_t>(written) : 0);
  return out;
}

void Vst3CopyText(const std::string& text, TChar* out, size_t capacity) {
  std::fill(out, out + capacity, u'\0');
  if (text.empty() || capacity < 2) return;
  MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()),
                      reinterpret_cast<wchar_t*>(out), static_cast<int>(capacity - 1));
}

std::string Vst3FitText(const std::string& text, size_t room, unsigned codePage) {
  if (text.size() <= room) return text;
  const int n = MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()),
                                    nullptr, 0);
  std::wstring wide(static_cast<size_t>(std::max(n, 0)), L'\0');
  MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()), wide.data(), n);
  for (size_t keep = wide.size(); keep > 0; --keep) {
    if (keep < wide.size() && IS_LOW_SURROGATE(wide[keep])) continue;  // the pair stays whole
    const int bytes = WideCharToMultiByte(codePage, 0, wide.data(), static_cast<int>(keep),
                                          nullptr, 0, nullptr, nullptr);
    if (bytes <= 0 || static_cast<size_t>(bytes) > room) continue;
    std::string out(static_cast<size_t>(bytes), '\0');
    WideCharToMultiByte(codePage, 0, wide.data(), static_cast<int>(keep), out.data(), bytes,
                        nullptr, nullptr);
    return out;
  }
  return std::string();
}

// ---- host application

tresult TVst3HostApplication::getName(String128 name) {
  if (!name) return kInvalidArgument;
  Vst3CopyText("Quillfold", name, 128);
  return kResultOk;
}

tresult TVst3HostApplication::createInstance(TUID cid, TUID iid, void** obj) {
  if (!obj) return kInvalidArgument;
  *obj = nullptr;
  if (!cid || !iid) return kInvalidArgument;
  TComObject* made = nullptr;
  if (SameTuid(cid, kIidMessage)) made = new TVst3Message();
  else if (SameTuid(cid, kIidAttributeList)) made = new TVst3AttributeList();
  else return kNoInterface;
  IUnknown* unk = made->Identity();
  unk->AddRef();
  HRESULT hr = unk->QueryInterface(*reinterpret_cast<const IID*>(iid), obj);
  unk->Release();
  return hr;
}

void* TVst3HostApplication::GetInterface(REFIID iid) {
  if (IsIid(iid, kIidHostApplication)) return Iface<IHostApplication>(this);
  return TComObject::GetInterface(iid);
}

// ---- memory stream

tresult TVst3MemoryStream::read(void* buffer, int32_t numBytes, int32_t* numBytesRead) {
  if (numBytesRead) *numBytesRead = 0;
  if (numBytes < 0 || (!buffer && numBytes > 0)) return kInvalidArgument;
  const size_t n = std::min(static_cast<size_t>(numBytes), bytes_.size() - std::min(pos_, bytes_.size()));
  if (n) std::memcpy(buffer, bytes_.data() + pos_, n);
  pos_ += n;
  if (numBytesRead) *numBytesRead = static_cast<int32_t>(n);
  return kResultOk;
}

tresult TVst3MemoryStream::write(void* buffer, int32_t numBytes, int32_t* numBytesWritten) {
  if (numBytesWritten) *numBytesWritten = 0;
  if (numBytes < 0 || (!buffer && numBytes > 0)) return kInvalidArgument;
  const size_t n = static_cast<size_t>(numBytes);
  if (pos_ + n > bytes_.size()) bytes_.resize(pos_ + n);
  if (n) std::memcpy(bytes_.data() + pos_, buffer, n);
  pos_ += n;
  if (numBytesWritten) *numBytesWritten = numBytes;
  return kResultOk;
}

tresult TVst3MemoryStream::seek(int64_t pos, int32_t mode, int64_t* result) {
  int64_t base = 0;
  switch (mode) {
    case kSeekSet: base = 0; break;
    case kSeekCur: base = static_cast<int64_t>(pos_); break;
    case kSeekEnd: base = static_cast<int64_t>(bytes_.size()); break;
    default: return kInvalidArgument;
  }
  const int64_t target = base + pos;
  if (target < 0) return kInvalidArgument;
  pos_ = static_cast<size_t>(target);  // past the end: a write there fills the gap with zeros
  if (result) *result = target;
  return kResultOk;
}

tresult TVst3MemoryStream::tell(int64_t* pos) {
  if (!pos) return kInvalidArgument;
  *pos = static_cast<int64_t>(pos_);
  return kResultOk;
}

void* TVst3MemoryStream::GetInterface(REFIID iid) {
  if (IsIid(iid, kIidBStream)) return Iface<IBStream>(this);
  return TComObject::GetInterface(iid);
}

// ---- parameter changes

tresult TVst3ParamValueQueue::getPoint(int32_t index, int32_t* sampleOffset, ParamValue* value) {
  if (index < 0 || index >= static_cast<int32_t>(points_.size())) return kInvalidArgument;
  if (sampleOffset) *sampleOffset = points_[index].first;
  if (value) *value = points_[index].second;
  return kResultOk;
}

tresult TVst3ParamValueQueue::addPoint(int32_t sampleOffset, ParamValue value, int32_t* index) {
  // Points stay in offset order; a second point at one offset replaces the first.
  auto at = std::lower_bound(points_.begin(), points_.end(), sampleOffset,
                             [](const auto& p, int32_t o) { return p.first < o; });
  if (at != points_.end() && at->first == sampleOffset)
    at->second = value;
  else
    at = points_.insert(at, {sampleOffset, value});
  if (index) *index = static_cast<int32_t>(at - points_.begin());
  return kResultOk;
}

void* TVst3ParamValueQueue::GetInterface(REFIID iid) {
  if (IsIid(iid, kIidParamValueQueue)) return Iface<IParamValueQueue>(this);
  return TComObject::GetInterface(iid);
}

TVst3ParameterChanges::~TVst3ParameterChanges() {
  for (TVst3ParamValueQueue* q : queues_) q->ComRelease();
}

IParamValueQueue* TVst3ParameterChanges::getParameterData(int32_t index) {
  if (index < 0 || index >= used_) return nullptr;
  return queues_[index];
}

IParamValueQueue* TVst3ParameterChanges::addParameterData(const ParamID& id, int32_t* index) {
  for (int32_t i = 0; i < used_; ++i)
    if (queues_[i]->getParameterId() == id) {
      if (index) *index = i;
      return queues_[i];
    }
  if (used_ == static_cast<int32_t>(queues_.size())) {
    auto* q = new TVst3ParamValueQueue();
    q->ComAddRef();
    queues_.push_back(q);
  }
  queues_[used_]->Reset(id);
  if (index) *index = used_;
  return queues_[used_++];
}

void* TVst3ParameterChanges::GetInterface(REFIID iid) {
  if (IsIid(iid, kIidParameterChanges)) return Iface<IParameterChanges>(this);
  return TComObject::GetInterface(iid);
}

// ---- event list

tresult TVst3EventList::getEvent(int32_t index, Event* e) {
  if (!e || index < 0 || index >= static_cast<int32_t>(events_.size())) return kInvalidArgument;
  *e = events_[index];
  return kResultOk;
}

tresult TVst3EventList::addEvent(Event* e) {
  if (!e) return kInvalidArgument;
  events_.push_back(*e);
  return kResultOk;
}

void* TVst3EventList::GetInterface(REFIID iid) {
  if (IsIid(iid, kIidEventList)) return Iface<IEventList>(this);
  return TComObject::GetInterface(iid);
}

// ---- component handler

tresult TVst3ComponentHandler::beginEdit(ParamID id) {
  if (OnEditGesture) OnEditGesture(id, true);
  return kResultOk;
}

tresult TVst3ComponentHandler::performEdit(ParamID id, ParamValue value) {
  if (OnPerformEdit) OnPerformEdit(id, value);
  return kResultOk;
}

tresult TVst3ComponentHandler::endEdit(ParamID id) {
  if (OnEditGesture) OnEditGesture(id, false);
  return kResultOk;
}

tresult TVst3ComponentHandler::restartComponent(int32_t flags) {
  if (OnRestart) OnRestart(flags);
  return kResultOk;
}

void* TVst3ComponentHandler::GetInterface(REFIID iid) {
  if (IsIid(iid, kIidComponentHandler)) return Iface<IComponentHandler>(this);
  return TComObject::GetInterface(iid);
}

// ---- view frame

tresult TVst3PlugFrame::resizeView(IPlugView* view, ViewRect* newSize) {
  if (!view || !newSize) return kInvalidArgument;
  return OnResize && OnResize(view, *newSize) ? kResultOk : kResultFalse;
}

void* TVst3PlugFrame::GetInterface(REFIID iid) {
  if (IsIid(iid, kIidPlugFrame)) return Iface<IPlugFrame>(this);
  return TComObject::GetInterface(iid);
}

// ---- attribute lists and messages

const TVst3AttributeList::TValue* TVst3AttributeList::Find(const char* id, int kind) const {
  if (!id) return nullptr;
  auto it = values_.find(id);
  return it != values_.end() && it->second.kind == kind ? &it->second : nullptr;
}

tresult TVst3AttributeList::setInt(const char* id, int64_t value) {
  if (!id) return kInvalidArgument;
  TValue v;
  v.kind = 0;
  v.i = value;
  values_[id] = std::move(v);
  return kResultOk;
}

tresult TVst3AttributeList::getInt(const char* id, int64_t* value) {
  const TValue* v = Find(id, 0);
  if (!v || !value) return kResultFalse;
  *value = v->i;
  return kResultOk;
}

tresult TVst3AttributeList::setFloat(const char* id, double value) {
  if (!id) return kInvalidArgument;
  TValue v;
  v.kind = 1;
  v.f = value;
  values_[id] = std::move(v);
  return kResultOk;
}

tresult TVst3AttributeList::getFloat(const char* id, double* value) {
  const TValue* v = Find(id, 1);
  if (!v || !value) return kResultFalse;
  *value = v->f;
  return kResultOk;
}

tresult TVst3AttributeList::setString(const char* id, const TChar* string) {
  if (!id || !string) return kInvalidArgument;
  size_t n = 0;
  while (string[n]) ++n;
  TValue v;
  v.kind = 2;
  const auto* bytes = reinterpret_cast<const uint8_t*>(string);
  v.bytes.assign(bytes, bytes + (n + 1) * sizeof(TChar));
  values_[id] = std::move(v);
  return kResultOk;
}

tresult TVst3AttributeList::getString(const char* id, TChar* string, uint32_t sizeInBytes) {
  const TValue* v = Find(id, 2);
  if (!v || !string || sizeInBytes < sizeof(TChar)) return kResultFalse;
  const size_t n = std::min<size_t>(v->bytes.size(), sizeInBytes & ~1u);
  std::memcpy(string, v->bytes.data(), n);
  string[n / sizeof(TChar) - 1] = 0;
  return kResultOk;
}

tresult TVst3AttributeList::setBinary(const char* id, const void* data, uint32_t size) {
  if (!id || (!data && size)) return kInvalidArgument;
  TValue v;
  v.kind = 3;
  const auto* bytes = static_cast<const uint8_t*>(data);
  v.bytes.assign(bytes, bytes + size);
  values_[id] = std::move(v);
  return kResultOk;
}

tresult TVst3AttributeList::getBinary(const char* id, const void** data, uint32_t* size) {
  const TValue* v = Find(id, 3);
  if (!v || !data || !size) return kResultFalse;
  *data = v->bytes.data();
  *size = static_cast<uint32_t>(v->bytes.size());
  return kResultOk;
}

void* TVst3AttributeList::GetInterface(REFIID iid) {
  if (IsIid(iid, kIidAttributeList)) return Iface<IAttributeList>(this);
  return TComObject::GetInterface(iid);
}

TVst3Message::TVst3Message() : attributes_(new TVst3AttributeList()) { attributes_->ComAddRef(); }
TVst3Message::~TVst3Message() { attributes_->ComRelease(); }

void* TVst3Message::GetInterface(REFIID iid) {
  if (IsIid(iid, kIidMessage)) return Iface<IMessage>(this);
  return TComObject::GetInterface(iid);
}

}  // namespace qf
