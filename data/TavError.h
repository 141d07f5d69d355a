#pragma once

#include <stdexcept>
#include <string>

// The one error type of the program. Its message is shown to the user as it
// stands (the window adds a full stop where one is missing).
class TavError : public std::runtime_error {
 public:
  explicit TavError(const std::string& message) : std::runtime_error(message) {}
};

// "Cannot open file "<path>". <reason>" and its siblings: the reason is the
// system's text for errno, without trailing blanks or full stops.
std::string SystemReason(int errorNumber);
std::string CannotOpenMessage(const std::string& path, int errorNumber);
std::string CannotCreateMessage(const std::string& path, int errorNumber);

inline constexpr const char* kStreamReadError = "Stream read error";
inline constexpr const char* kStreamWriteError = "Stream write error";
inline constexpr const char* kBitmapNotValid = "Bitmap image is not valid";
inline constexpr const char* kScanLineOutOfRange = "Scan line index out of range";
