#pragma once

// The files one run writes, put in place together or not at all.
//
// Each output is written to a temporary file first (ReplacementFile); nothing the
// user has changes until Commit(). Commit() then, holding a lock on the folders of
// the outputs (so that two runs writing the same files commit one after the
// other): keeps each file it replaces aside under a hidden name, renames the
// outputs into place in the order they were added, the one marked Last (the map)
// after all the others, removes the files the run retires, and writes last the
// outputs whose folders take no new files, in place. Where any step fails, every
// file kept aside is put back and every new file removed: the user has the files
// of before. A set that is not committed removes its temporary files.
//
// Every output is checked as it is added (CheckOutputFile): none may be a file the
// run reads, a device, a loop of links, or another output of the set.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "FileLayer.h"

enum class CommitOrder : std::uint8_t { WithTheOthers, Last };

class OutputSet {
 public:
  explicit OutputSet(std::vector<InputFile> inputs = {});
  ~OutputSet();
  OutputSet(const OutputSet&) = delete;
  OutputSet& operator=(const OutputSet&) = delete;

  // The file to write `target` through, valid while the set lives. `besideOf`
  // names the output a sidecar goes with, for messages. Raises TavError.
  ReplacementFile& Add(const std::string& target, CommitOrder order = CommitOrder::WithTheOthers,
                       const std::string& besideOf = {});
  // `target` (the name itself, not what a link names) is removed by Commit(): a
  // sidecar of an earlier map that would describe the new one wrongly. An output
  // of that name added before is dropped.
  void Retire(const std::string& target, const std::string& besideOf = {});
  void Commit();

 private:
  struct Output;
  struct Kept;
  void Rollback(std::vector<Kept>& kept) noexcept;
  std::vector<InputFile> inputs_;
  std::vector<std::unique_ptr<Output>> outputs_;
  bool committed_ = false;
};
