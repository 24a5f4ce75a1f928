/*
 * Carries a block of bytes to another process, in the shared data area if it fits, else in a named
 * section of its own. Put fills the message and TakeBytes on the other side follows it. The named
 * section lasts while lent_ is open, so Release or another Put must wait until the receiver has
 * copied the bytes.
 */
#include "wire/HelperBytes.h"

#include "wire/HelperAnswer.h"

#include <algorithm>
#include <cstring>

namespace qf::helper {

bool TLentBytes::Put(THelperSection* section, TMessage& message, const uint8_t* bytes,
                     size_t size, const char* namePrefix) {
  Release();
  message.inSection = 0;
  message.dataSize = 0;
  // dataSize is a signed 32-bit field, and this is its largest value.
  if (size > 0x7FFFFFFF) return false;
  message.dataSize = int32_t(size);
  if (size <= kDataBytes) {
    if (size) std::memcpy(section->data, bytes, size);
    return true;
  }
  // The serial rises with each section, even one that fails to open, because CheckLentName refuses
  // a serial it has already taken.
  const std::string name = std::string("Local\\") + namePrefix + "." +
                           std::to_string(GetCurrentProcessId()) + "." +
                           std::to_string(++serial_);
  lent_ = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, DWORD(size),
                             name.c_str());
  void* view = lent_ ? MapViewOfFile(lent_, FILE_MAP_WRITE, 0, 0, size) : nullptr;
  if (!view) {
    Release();
    message.dataSize = 0;
    return false;
  }
  std::memcpy(view, bytes, size);
  // The contents outlive this view, since lent_ still holds the section.
  UnmapViewOfFile(view);
  message.inSection = 1;
  std::memcpy(message.chunkName, name.c_str(), name.size() + 1);
  return true;
}

void TLentBytes::Release() {
  if (lent_) CloseHandle(lent_);
  lent_ = nullptr;
}

bool TakeBytes(const THelperSection* section, const TMessage& message,
               std::vector<uint8_t>& bytes) {
  const size_t size = size_t(std::max(message.dataSize, 0));
  if (!message.inSection) {
    bytes.assign(section->data, section->data + std::min<size_t>(size, kDataBytes));
    return true;
  }
  const std::string name(message.chunkName, strnlen(message.chunkName, kChunkNameBytes));
  HANDLE h = OpenFileMappingA(FILE_MAP_READ, FALSE, name.c_str());
  // Mapping exactly size bytes fails if the section is smaller, so the copy below stays inside the
  // view.
  const void* view = h ? MapViewOfFile(h, FILE_MAP_READ, 0, 0, size) : nullptr;
  if (view) {
    bytes.assign(static_cast<const uint8_t*>(view), static_cast<const uint8_t*>(view) + size);
    UnmapViewOfFile(view);
  }
  if (h) CloseHandle(h);
  bytes.resize(view ? size : 0);
  return view != nullptr;
}

bool TakeBytes(const THelperSection* section, const TMessage& message,
               std::vector<uint8_t>& bytes, TLentFrom& from, std::string& broke) {
  bytes.clear();
  size_t size = 0;
  // No view exists yet, so 0 limits the size alone, before any section is opened.
  broke = CheckBytesSize(message, 0, size);
  if (!broke.empty()) return false;
  if (!message.inSection) {
    bytes.assign(section->data, section->data + size);
    return true;
  }
  broke = CheckLentName(message, from.prefix, from.pid, from.lastSerial);
  if (!broke.empty()) return false;
  const std::string name(message.chunkName, strnlen(message.chunkName, kChunkNameBytes));
  HANDLE h = OpenFileMappingA(FILE_MAP_READ, FALSE, name.c_str());
  const void* view = h ? MapViewOfFile(h, FILE_MAP_READ, 0, 0, 0) : nullptr;
  if (h) CloseHandle(h);
  // broke stays empty here: the bytes could not be taken, but no rule was broken.
  if (!view) return false;
  MEMORY_BASIC_INFORMATION info{};
  // The region is counted in whole pages: with 4096-byte pages, a section of 5000 bytes gives
  // 8192.
  const size_t mapped = VirtualQuery(view, &info, sizeof info) ? size_t(info.RegionSize) : 0;
  // A failed query passes 1, because 0 would skip the comparison with the view.
  broke = CheckBytesSize(message, mapped ? mapped : 1, size);
  if (broke.empty()) {
    const auto* at = static_cast<const uint8_t*>(view);
    bytes.assign(at, at + size);
  }
  UnmapViewOfFile(view);
  return broke.empty();
}

}  // namespace qf::helper
