#pragma once

#include <stdexcept>
#include <string>
#include <utility>

#include "Messages.h"

// The one error type of the program. Its message is shown to the user as it
// stands (the window adds a full stop where one is missing). An error about a
// file may also carry the file's path and the system's reason, which the batch
// tool adds to the message ("tav-batch: <path>: Stream write error (No space
// left on device)"); the window's box shows the message itself.
class TavError : public std::runtime_error {
 public:
  explicit TavError(const std::string& message, std::string path = {}, std::string reason = {})
      : std::runtime_error(message), path_(std::move(path)), reason_(std::move(reason)) {}
  const std::string& Path() const { return path_; }
  const std::string& Reason() const { return reason_; }

 private:
  std::string path_;
  std::string reason_;
};

// "Cannot open file "<path>". <reason>" and its siblings: the reason is the
// system's text for errno, without trailing blanks or full stops. These texts are
// the basin folders' own and stay in English, their reason too; TrSystemReason is the
// reason in the messages' language, for the other messages.
std::string SystemReason(int errorNumber);
std::string TrSystemReason(int errorNumber);
std::string CannotOpenMessage(const std::string& path, int errorNumber);
std::string CannotCreateMessage(const std::string& path, int errorNumber);
// The same two for the files of studies, maps and tables, in the messages' language.
std::string TrCannotOpenMessage(const std::string& path, int errorNumber);
std::string TrCannotCreateMessage(const std::string& path, int errorNumber);

inline constexpr const char* kStreamReadError = "Stream read error";
inline constexpr const char* kStreamWriteError = "Stream write error";
inline constexpr const char* kBitmapNotValid = "Bitmap image is not valid";
// The reason a run-length compressed BMP file is not valid, and what to do.
inline constexpr const char* kRleNotRead = TrLater(
    "RLE compression is not read; save the layer as an uncompressed BMP, for example with "
    "ImageMagick: convert LAYER.bmp -compress none BMP3:NEW.bmp");
inline constexpr const char* kScanLineOutOfRange = "Scan line index out of range";
