#pragma once
// Bytes of any length across the section: those that fit in its data area go there, larger
// ones in a temporary section named in the message. The sender keeps the temporary section
// open until the receiver has read it (its next message says so). Windows only.

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "helper/HelperSection.h"

namespace qf::helper {

class TLentBytes {
 public:
  TLentBytes() = default;
  ~TLentBytes() { Release(); }
  TLentBytes(const TLentBytes&) = delete;
  TLentBytes& operator=(const TLentBytes&) = delete;

  // Fills the message's dataSize, inSection and chunkName; false when there is no room.
  bool Put(THelperSection* section, TMessage& message, const uint8_t* bytes, size_t size,
           const char* namePrefix);
  void Release();

 private:
  HANDLE lent_ = nullptr;
  int serial_ = 0;
};

// The bytes a message carries; false when its temporary section cannot be read.
bool TakeBytes(const THelperSection* section, const TMessage& message,
               std::vector<uint8_t>& bytes);

}  // namespace qf::helper
