#pragma once
// The host's own VST 3 objects that a plug-in calls: the host application, the memory stream
// that carries states, the parameter changes and event list handed to process, the component
// handler, and the messages and attribute lists a component and its controller exchange.
// All are COM objects on the project's one IUnknown implementation (TComObject): their
// FUnknown is IUnknown's table, and a TUID on Windows is a GUID's bytes.

#ifdef _WIN32

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "base/ComObject.h"
#include "vst/Vst3Abi.h"

namespace qf {

// The three FUnknown methods of a TComObject that implements a VST 3 interface.
#define QF_VST3_FUNKNOWN                                                                    \
  vst3::tresult QF_V3CALL queryInterface(const vst3::TUID iid, void** obj) override {       \
    return ComQueryInterface(*reinterpret_cast<const IID*>(iid), obj);                      \
  }                                                                                         \
  uint32_t QF_V3CALL addRef() override { return ComAddRef(); }                              \
  uint32_t QF_V3CALL release() override { return ComRelease(); }

// A VST 3 interface identifier as the REFIID TComObject compares with.
inline bool IsIid(REFIID iid, const vst3::TTuid& tuid) {
  return vst3::SameTuid(reinterpret_cast<const uint8_t*>(&iid), tuid);
}

// The object's FUnknown as the IUnknown TComObject hands out (the tables are the same).
template <class I, class T>
inline IUnknown* Vst3Identity(T* self) {
  return reinterpret_cast<IUnknown*>(static_cast<vst3::FUnknown*>(static_cast<I*>(self)));
}

// UTF-16 text of the plug-in's fields in the 8-bit code page, and back.
std::string Vst3Text(const vst3::TChar* text, size_t capacity);
void Vst3CopyText(const std::string& text, vst3::TChar* out, size_t capacity);
// The longest start of an 8-bit text of that code page (0: the ANSI one) that fits room
// bytes and ends on a whole character: a multi-byte code page's character is never split.
std::string Vst3FitText(const std::string& text, size_t room, unsigned codePage = 0);

class TVst3HostApplication : public TComObject, public vst3::IHostApplication {
 public:
  QF_VST3_FUNKNOWN
  vst3::tresult QF_V3CALL getName(vst3::String128 name) override;
  // Makes messages and attribute lists, the two classes a host offers.
  vst3::tresult QF_V3CALL createInstance(vst3::TUID cid, vst3::TUID iid, void** obj) override;
  IUnknown* Identity() override { return Vst3Identity<vst3::IHostApplication>(this); }

 protected:
  void* GetInterface(REFIID iid) override;
};

// A growable stream in memory; reads stop at the end, writes extend it.
class TVst3MemoryStream : public TComObject, public vst3::IBStream {
 public:
  TVst3MemoryStream() = default;
  explicit TVst3MemoryStream(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}
  QF_VST3_FUNKNOWN
  vst3::tresult QF_V3CALL read(void* buffer, int32_t numBytes, int32_t* numBytesRead) override;
  vst3::tresult QF_V3CALL write(void* buffer, int32_t numBytes,
                                int32_t* numBytesWritten) override;
  vst3::tresult QF_V3CALL seek(int64_t pos, int32_t mode, int64_t* result) override;
  vst3::tresult QF_V3CALL tell(int64_t* pos) override;
  IUnknown* Identity() override { return Vst3Identity<vst3::IBStream>(this); }

  const std::vector<uint8_t>& Bytes() const { return bytes_; }
  void Rewind() { pos_ = 0; }

 protected:
  void* GetInterface(REFIID iid) override;

 private:
  std::vector<uint8_t> bytes_;
  size_t pos_ = 0;
};

class TVst3ParamValueQueue : public TComObject, public vst3::IParamValueQueue {
 public:
  QF_VST3_FUNKNOWN
  vst3::ParamID QF_V3CALL getParameterId() override { return id_; }
  int32_t QF_V3CALL getPointCount() override { return static_cast<int32_t>(points_.size()); }
  vst3::tresult QF_V3CALL getPoint(int32_t index, int32_t* sampleOffset,
                                   vst3::ParamValue* value) override;
  vst3::tresult QF_V3CALL addPoint(int32_t sampleOffset, vst3::ParamValue value,
                                   int32_t* index) override;
  IUnknown* Identity() override { return Vst3Identity<vst3::IParamValueQueue>(this); }

  void Reset(vst3::ParamID id) {
    id_ = id;
    points_.clear();
  }

 protected:
  void* GetInterface(REFIID iid) override;

 private:
  vst3::ParamID id_ = 0;
  std::vector<std::pair<int32_t, vst3::ParamValue>> points_;
};

// The changes of one block: a queue per parameter; queues are kept for the next block.
class TVst3ParameterChanges : public TComObject, public vst3::IParameterChanges {
 public:
  ~TVst3ParameterChanges() override;
  QF_VST3_FUNKNOWN
  int32_t QF_V3CALL getParameterCount() override { return used_; }
  vst3::IParamValueQueue* QF_V3CALL getParameterData(int32_t index) override;
  vst3::IParamValueQueue* QF_V3CALL addParameterData(const vst3::ParamID& id,
                                                      int32_t* index) override;
  IUnknown* Identity() override { return Vst3Identity<vst3::IParameterChanges>(this); }

  void Clear() { used_ = 0; }

 protected:
  void* GetInterface(REFIID iid) override;

 private:
  std::vector<TVst3ParamValueQueue*> queues_;  // owned references
  int32_t used_ = 0;
};

class TVst3EventList : public TComObject, public vst3::IEventList {
 public:
  QF_VST3_FUNKNOWN
  int32_t QF_V3CALL getEventCount() override { return static_cast<int32_t>(events_.size()); }
  vst3::tresult QF_V3CALL getEvent(int32_t index, vst3::Event* e) override;
  vst3::tresult QF_V3CALL addEvent(vst3::Event* e) override;
  IUnknown* Identity() override { return Vst3Identity<vst3::IEventList>(this); }

  void Clear() { events_.clear(); }

 protected:
  void* GetInterface(REFIID iid) override;

 private:
  std::vector<vst3::Event> events_;
};

// What the controller reports of its edits; each hook is optional.
class TVst3ComponentHandler : public TComObject, public vst3::IComponentHandler {
 public:
  QF_VST3_FUNKNOWN
  vst3::tresult QF_V3CALL beginEdit(vst3::ParamID id) override;
  vst3::tresult QF_V3CALL performEdit(vst3::ParamID id, vst3::ParamValue value) override;
  vst3::tresult QF_V3CALL endEdit(vst3::ParamID id) override;
  vst3::tresult QF_V3CALL restartComponent(int32_t flags) override;
  IUnknown* Identity() override { return Vst3Identity<vst3::IComponentHandler>(this); }

  std::function<void(vst3::ParamID, vst3::ParamValue)> OnPerformEdit;
  std::function<void(vst3::ParamID, bool begin)> OnEditGesture;
  std::function<void(int32_t flags)> OnRestart;

 protected:
  void* GetInterface(REFIID iid) override;
};

// The frame of a plug-in's view: its requests for another size go to the hook.
class TVst3PlugFrame : public TComObject, public vst3::IPlugFrame {
 public:
  QF_VST3_FUNKNOWN
  vst3::tresult QF_V3CALL resizeView(vst3::IPlugView* view, vst3::ViewRect* newSize) override;
  IUnknown* Identity() override { return Vst3Identity<vst3::IPlugFrame>(this); }

  std::function<bool(vst3::IPlugView*, const vst3::ViewRect&)> OnResize;

 protected:
  void* GetInterface(REFIID iid) override;
};

class TVst3AttributeList : public TComObject, public vst3::IAttributeList {
 public:
  QF_VST3_FUNKNOWN
  vst3::tresult QF_V3CALL setInt(const char* id, int64_t value) override;
  vst3::tresult QF_V3CALL getInt(const char* id, int64_t* value) override;
  vst3::tresult QF_V3CALL setFloat(const char* id, double value) override;
  vst3::tresult QF_V3CALL getFloat(const char* id, double* value) override;
  vst3::tresult QF_V3CALL setString(const char* id, const vst3::TChar* string) override;
  vst3::tresult QF_V3CALL getString(const char* id, vst3::TChar* string,
                                    uint32_t sizeInBytes) override;
  vst3::tresult QF_V3CALL setBinary(const char* id, const void* data, uint32_t size) override;
  vst3::tresult QF_V3CALL getBinary(const char* id, const void** data, uint32_t* size) override;
  IUnknown* Identity() override { return Vst3Identity<vst3::IAttributeList>(this); }

 protected:
  void* GetInterface(REFIID iid) override;

 private:
  struct TValue {
    int kind = 0;  // 0 int, 1 float, 2 string, 3 binary
    int64_t i = 0;
    double f = 0;
    std::vector<uint8_t> bytes;  // the string's UTF-16 units (with the end) or the binary
  };
  const TValue* Find(const char* id, int kind) const;
  std::map<std::string, TValue> values_;
};

class TVst3Message : public TComObject, public vst3::IMessage {
 public:
  TVst3Message();
  ~TVst3Message() override;
  QF_VST3_FUNKNOWN
  const char* QF_V3CALL getMessageID() override { return id_.c_str(); }
  void QF_V3CALL setMessageID(const char* id) override { id_ = id ? id : ""; }
  vst3::IAttributeList* QF_V3CALL getAttributes() override { return attributes_; }
  IUnknown* Identity() override { return Vst3Identity<vst3::IMessage>(this); }

 protected:
  void* GetInterface(REFIID iid) override;

 private:
  std::string id_;
  TVst3AttributeList* attributes_;  // owned reference
};

// Holds one reference to a COM object of ours and drops it at the end.
template <class T>
class TVst3Ref {
 public:
  template <class... A>
  explicit TVst3Ref(A&&... args) : p_(new T(std::forward<A>(args)...)) {
    p_->ComAddRef();
  }
  ~TVst3Ref() { p_->ComRelease(); }
  TVst3Ref(const TVst3Ref&) = delete;
  TVst3Ref& operator=(const TVst3Ref&) = delete;
  T* operator->() const { return p_; }
  T* get() const { return p_; }

 private:
  T* p_;
};

}  // namespace qf

#endif  // _WIN32
