#pragma once

// Reading input files whole or mapped, and replacing output files so that a failed
// write never destroys what was there. The layers of basin folders are read here and
// every file the program writes replaces its target through here (the files of one
// run together through OutputSet); GDAL reads the study's rasters, and writes the
// files it makes into the temporary files of TemporaryFiles.h. Errors are raised as
// TavError with the program's messages ("Cannot open file "<path>". <reason>",
// "Cannot create file "<path>". <reason>", "Stream read error", "Stream write error").

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

// The bytes of one input file, read whole or mapped. Move-only.
class FileBytes {
 public:
  FileBytes() = default;
  ~FileBytes();
  FileBytes(FileBytes&& other) noexcept;
  FileBytes& operator=(FileBytes&& other) noexcept;
  FileBytes(const FileBytes&) = delete;
  FileBytes& operator=(const FileBytes&) = delete;

  std::span<const std::uint8_t> Bytes() const { return {data_, size_}; }
  bool Mapped() const { return mapped_; }

 private:
  friend FileBytes ReadWholeFile(const std::string& path);
  friend FileBytes MapWholeFile(const std::string& path);
  void Release();
  const std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
  bool mapped_ = false;
  std::unique_ptr<std::uint8_t[]> buffer_;  // read bytes; not cleared before the read fills them
};

// Reads a regular file to its end, whatever size the system reports for it. What is
// not a regular file (FIFO, device, socket, folder) is refused before any read that
// could block: "Cannot open file "<path>". Not a regular file".
FileBytes ReadWholeFile(const std::string& path);

// The same bytes mapped read-only instead of copied, for one short batch run. A file
// truncated while mapped does not kill the process: the missing pages read as zeros
// and MappedFileTruncated() turns true, so the run can end with an error instead.
FileBytes MapWholeFile(const std::string& path);
bool MappedFileTruncated();
// Raises "The file "<path>" was cut short while it was being read" when any mapped file was.
void CheckMappedFilesIntact();

// Whether two paths name the same file (same device and inode, through links).
bool SameFile(const std::string& a, const std::string& b);

// A file no output may be: a file a run reads, or one that goes with it (GDAL's
// "<file>.aux.xml", a QGIS style "<stem>.qml", a shapefile's ".dbf").
struct InputFile {
  std::string path;   // the file
  std::string input;  // the input it goes with, as the user named it; `path` for the input itself
};

// Raises "The output "<output>" is the input "<input>"; choose another output file"
// when `output` names the same file as any of `inputs`. Paths that do not exist never match.
void RefuseOutputThatIsAnInput(const std::string& output, const std::vector<std::string>& inputs);

// What every file a run writes must pass, checked before the run and creating
// nothing: the name's links are followed (a loop of links is refused); what is
// there must be a regular file the process may write, or nothing in a folder that
// exists; and it is none of `inputs`, by device and inode. `besideOf` names the
// output a sidecar is written beside, for the message. Raises TavError naming `target`.
void CheckOutputFile(const std::string& target, const std::vector<InputFile>& inputs,
                     const std::string& besideOf = {});

// The file a name finally writes: its symbolic links followed (a dangling link
// gives the name it points to, where the file would be made). A loop of links
// raises "Cannot create file "<target>". Too many levels of symbolic links".
std::string FinalPathOf(const std::string& target);

// Whether two names write the same file, whether it exists yet or not: their
// final paths lie in the same folder under the same name.
bool SameOutputFile(const std::string& a, const std::string& b);

// The folder a path lies in: "." for a bare name, "/" at the root.
std::string FolderOf(const std::string& path);

// Whether the device that holds `folder` is as good as full: less than a mebibyte
// left for this process. How a write that failed without saying why is explained.
bool DeviceFull(const std::string& folder);

class TemporaryFile;

// A file that replaces `target` only when Commit() succeeds, alone or with the
// other files of a run (OutputSet).
//
// A symbolic link is followed and its final target is replaced (the link stays a
// link); a loop of links is refused. A target that exists but is not a regular file
// (device, FIFO, socket, folder) is refused. The new content goes to a temporary
// file (TemporaryFiles.h) beside the final target; Commit() syncs it, gives it the
// owner, group and mode of the file it replaces (where the process may), renames
// it over the target and syncs the folder. Where the folder takes no new file but
// the target itself is writable, the content goes to a temporary file in the
// private folder instead, and Commit() writes it into the target in place
// (WritesInPlace()) once it has checked that the device has room for it; a write
// that fails even so says that the old file is damaged. The destructor removes an
// uncommitted temporary file, as SIGINT and SIGTERM do.
class ReplacementFile {
 public:
  explicit ReplacementFile(const std::string& target);
  ~ReplacementFile();
  ReplacementFile(const ReplacementFile&) = delete;
  ReplacementFile& operator=(const ReplacementFile&) = delete;

  const std::string& Target() const { return target_; }
  // The file finally replaced, links resolved.
  const std::string& FinalPath() const { return finalPath_; }
  // Where to write: always a temporary file, beside the target or in the private folder.
  const std::string& WritePath() const { return writePath_; }
  bool WritesInPlace() const { return inPlace_; }
  // An open descriptor on WritePath(), for writers that take one.
  int Descriptor() const { return fd_; }
  // Appends bytes at the current position; raises "Stream write error" (with the
  // system's reason available from LastWriteReason()).
  void Write(std::span<const std::uint8_t> bytes);
  // Writes bytes at `offset` of the content, leaving the current position as it
  // is; a gap before it reads as zeros until written. Raises as Write does.
  void WriteAt(std::uint64_t offset, std::span<const std::uint8_t> bytes);
  // Drops the content written so far, to be written again from the start.
  void Restart();
  void Commit();

  // The system's reason for the last failed write or commit, e.g. "No space left on device".
  const std::string& LastWriteReason() const { return lastReason_; }

 private:
  friend class OutputSet;
  // Syncs the content, however it was written (GDAL writes WritePath() by name);
  // gives its size.
  std::uint64_t FinishContent();
  // In place: the bytes the device must have free to take the content.
  std::uint64_t RoomNeededInPlace() const;
  // In place: raises, saying the target is unchanged, when the device has less than
  // `needed` bytes free.
  void CheckRoomInPlace(std::uint64_t needed) const;
  // In place: the content copied into the target; raises saying the target is damaged.
  void WriteIntoTarget();
  // The temporary file has been renamed over the target.
  void Renamed();
  [[noreturn]] void FailWrite(int error);

  std::string target_;     // the name the caller gave
  std::string finalPath_;  // the file finally replaced, links resolved
  std::string writePath_;
  std::unique_ptr<TemporaryFile> temporary_;
  int fd_ = -1;
  bool inPlace_ = false;
  bool committed_ = false;
  bool replacing_ = false;
  std::string lastReason_;
  std::uint64_t written_ = 0;   // bytes written, wherever
  std::uint64_t position_ = 0;  // where Write goes on
  std::uint64_t size_ = 0;      // the content's size, once finished
};

// Where the file layer tells of something the user may want to know but that is
// no error (a file written in place because its folder takes no new files).
// The batch tool prints these on stderr; by default they go nowhere.
void SetFileNoticeHandler(void (*handler)(const std::string& text));
// Tells the handler set above, if any.
void TellFileNotice(const std::string& text);

// For tests only: called after every piece of a ReplacementFile's content is
// written, with the number of bytes written so far.
void SetWriteHookForTests(void (*hook)(std::uint64_t bytesWritten));
