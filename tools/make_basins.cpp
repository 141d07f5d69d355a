// tav-make-basins DATA_ROOT: makes the three built-in basin data sets below
// DATA_ROOT (TAV/BD/Rio_Belem, TAV/BD/Rio_Cotia, TAV/BD/Rio_Irai).
//
// A basin folder that already holds its eight files is left as it is, so the
// command can run before every start of the program and never replaces a
// user's own basin. A folder that holds only some of them is an error, and
// then nothing is written.
#include <exception>
#include <iostream>
#include <string_view>

#include "BasinDataSets.h"
#include "Messages.h"
#include "Version.h"

int main(int argc, char** argv) {
  UseUsersLanguage();
  if (argc == 2 && std::string_view(argv[1]) == "--version") {
    std::cout << "tav-make-basins " << kTavVersion << "\n";
    return 0;
  }
  if (argc == 2 && (std::string_view(argv[1]) == "--help" || std::string_view(argv[1]) == "-h")) {
    std::cout << "usage: tav-make-basins DATA_ROOT\n"
                 "Makes the built-in basins below DATA_ROOT/TAV/BD/, keeping every complete one.\n";
    return 0;
  }
  if (argc != 2 || argv[1][0] == '\0') {
    std::cerr << "usage: tav-make-basins DATA_ROOT\n";
    return 2;
  }
  const std::string root = argv[1];
  constexpr BasinId kBasins[] = {bnBelem, bnCotia, bnIrai};
  try {
    bool partial = false;
    for (BasinId id : kBasins) {
      if (StateOfBasinFolder(root, id) != bsPartial) continue;
      std::cerr << "tav-make-basins: "
                << Format(Tr("\"%1\" holds only some of the eight basin files; complete it or "
                             "move it away"),
                          BasinFolderBelow(root, id))
                << "\n";
      partial = true;
    }
    if (partial) return 1;
    for (BasinId id : kBasins) {
      if (StateOfBasinFolder(root, id) == bsComplete) {
        std::cout << Format(Tr("Kept %1"), BasinFolderBelow(root, id)) << "\n";
        continue;
      }
      WriteBasinDataSet(root, id);
      std::cout << Format(Tr("Made %1"), BasinFolderBelow(root, id)) << "\n";
    }
  } catch (const std::exception& error) {
    std::cerr << "tav-make-basins: " << error.what() << "\n";
    return 1;
  }
  return 0;
}
