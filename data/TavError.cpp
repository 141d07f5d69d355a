#include "TavError.h"

#include <cstring>

std::string SystemReason(int errorNumber) {
  std::string reason = std::strerror(errorNumber);
  while (!reason.empty() && (reason.back() == ' ' || reason.back() == '.')) reason.pop_back();
  return reason;
}

std::string CannotOpenMessage(const std::string& path, int errorNumber) {
  return "Cannot open file \"" + path + "\". " + SystemReason(errorNumber);
}

std::string CannotCreateMessage(const std::string& path, int errorNumber) {
  return "Cannot create file \"" + path + "\". " + SystemReason(errorNumber);
}
