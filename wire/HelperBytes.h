#pragma once
// Bytes of any length across the section: those that fit in its data area go there, larger
// ones in a temporary section named in the message. The sender keeps the temporary section
// open until the receiver has read it (its next message says so). Windows only.

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "wire/HelperSection.h"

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

// Whose temporary sections a side takes: the other process and the prefix it names them with,
// and the serial it last used, which only grows.
struct TLentFrom {
  const char* prefix;
  uint32_t pid;
  uint32_t lastSerial = 0;
};

// The bytes a helper's answer carries, trusting nothing in it: a size the data area or the
// mapped view holds, a temporary section of the name it was asked to use. False when they
// cannot be taken; broke then says what the helper did, if it broke a rule.
bool TakeBytes(const THelperSection* section, const TMessage& message,
               std::vector<uint8_t>& bytes, TLentFrom& from, std::string& broke);

}  // namespace qf::helper
