#pragma once
// The library's exception with a message. Anything derived from std::exception that escapes an
// event handler reaches Application's exception hook; this is the one to throw from our code.

#include <stdexcept>
#include <string>

namespace qf {

class Exception : public std::runtime_error {
 public:
  explicit Exception(const std::string& message) : std::runtime_error(message) {}
  std::string Message() const { return what(); }
};

}  // namespace qf
