#pragma once

// The temporary files of a run, and what removes them however the run ends.
//
// A temporary file is made under a unique name with O_EXCL, and named after the
// process that made it: either hidden beside the file it will replace
// (".tav-<pid>-XXXXXX", so that renaming it over that file is atomic), or in the
// process's private folder ("tav-<pid>-XXXXXX" in TMPDIR, made with mkdtemp and
// readable by its owner only), where GDAL writes what it makes by name. Each is
// removed when its object goes, GDAL's "<file>.aux.xml" beside it too, and the
// private folder when the process exits.
//
// SIGINT, SIGTERM and SIGHUP remove every temporary file and the private folder
// before the process ends with 130, 143 or 129; SIGXFSZ and SIGPIPE are ignored, so
// that a file-size limit or a pipe nobody reads is a write error. SIGKILL cannot be caught: what a
// killed process left is removed by a later one, private folders when it makes its own and hidden
// files beside an output before it writes there. A file or folder is never removed while the
// process named in it lives or while it is locked (each holds a lock while in use).

#include <memory>
#include <string>

// Installs the signal handling, and removes the private folders that processes
// that no longer exist left in TMPDIR. Every run calls it first, before any
// temporary file exists; the calls after the first do nothing.
void InstallRunSignalHandling();

// The process's private folder, made at the first call (folders of processes that
// no longer exist are removed then). A TMPDIR that is not a folder is passed over
// for /tmp with a notice; when neither takes the folder, a TavError names TMPDIR.
const std::string& PrivateTemporaryFolder();

// Removes the private folder now, for a process that ends by _exit (a forked child).
void RemovePrivateTemporaryFolder();

// While an object lives, SIGINT, SIGTERM and SIGHUP wait: a few renames that must all
// happen, or none, are not cut in two. The signal takes effect when the last goes.
class SignalsDeferred {
 public:
  SignalsDeferred();
  ~SignalsDeferred();
  SignalsDeferred(const SignalsDeferred&) = delete;
  SignalsDeferred& operator=(const SignalsDeferred&) = delete;
};

// One temporary file, created empty, open and locked while the object lives.
class TemporaryFile {
 public:
  // In the private folder, its name ending in `suffix` (".tif").
  explicit TemporaryFile(const std::string& suffix);
  // Hidden in `folder`; none when the folder takes no new file, with the
  // system's error number in `error`.
  static std::unique_ptr<TemporaryFile> Beside(const std::string& folder, int& error);
  ~TemporaryFile();
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  const std::string& Path() const { return path_; }
  int Descriptor() const { return fd_; }
  // The file has been renamed into place: the name is no longer ours to remove.
  void Release();

 private:
  TemporaryFile() = default;
  void Register();
  std::string path_;
  int fd_ = -1;
  int slot_ = -1;                 // where the signal handling finds the name
  std::unique_ptr<char[]> name_;  // the name as the signal handling reads it
};

// Removes what processes that no longer exist left in `folder`: hidden temporary
// files beside outputs. Each folder is looked through once per process.
void RemoveStaleTemporaries(const std::string& folder);
