#include "TavError.h"

#include <locale.h>

#include <cstring>

#include "Messages.h"

namespace {

std::string Trimmed(std::string reason) {
  while (!reason.empty() && (reason.back() == ' ' || reason.back() == '.')) reason.pop_back();
  return reason;
}

}  // namespace

std::string SystemReason(int errorNumber) {
  static const locale_t english = ::newlocale(LC_ALL_MASK, "C", nullptr);
  return Trimmed(english ? ::strerror_l(errorNumber, english) : std::strerror(errorNumber));
}

std::string TrSystemReason(int errorNumber) { return Trimmed(std::strerror(errorNumber)); }

std::string CannotOpenMessage(const std::string& path, int errorNumber) {
  return "Cannot open file \"" + path + "\". " + SystemReason(errorNumber);
}

std::string CannotCreateMessage(const std::string& path, int errorNumber) {
  return "Cannot create file \"" + path + "\". " + SystemReason(errorNumber);
}

std::string TrCannotOpenMessage(const std::string& path, int errorNumber) {
  return Format(Tr("Cannot open file \"%1\". %2"), path, TrSystemReason(errorNumber));
}

std::string TrCannotCreateMessage(const std::string& path, int errorNumber) {
  return Format(Tr("Cannot create file \"%1\". %2"), path, TrSystemReason(errorNumber));
}
