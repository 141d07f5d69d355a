#pragma once

// Writing a study back to its file, as the window's parameters page does.
//
// The text is made with toml++, which keeps neither comments nor the order of
// keys: SaveStudyFile keeps the file as it was beside it, as `STUDY.toml~`, and
// that copy alone holds the user's comments.

#include <string>

#include "StudyFile.h"

// The study file's text for `study`: name, model (a name, or the [model] table
// with its weights and classes), the layers it has, each as `role = "file"`, or
// an inline table where the band is not 1, the source is a DEM or a polygon
// theme, or the layer has rules, the [grid] table and the [zones] table. Parsing the text
// (ParseStudy) gives the same study back.
std::string StudyFileText(const Study& study);

// The path of the copy SaveStudyFile keeps: the study file's path with "~" added.
std::string StudyBackupPath(const std::string& studyPath);

// Writes `text` to the study file at `studyPath`, after copying the file that is
// there (if any) to StudyBackupPath. Both files are replaced atomically: a
// failure leaves the study file as it was. Errors are raised as TavError naming the file.
void SaveStudyFile(const std::string& studyPath, const std::string& text);
