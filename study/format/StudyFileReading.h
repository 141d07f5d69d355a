#pragma once

// The parts of reading a study file that its tables share: where a value is, how a
// failure is told, numbers as TOML writes them. For the study file's own readers only.

#include <toml++/toml.h>

#include <string>
#include <string_view>

#include "StudyFile.h"

[[noreturn]] void FailStudy(const std::string& studyPath, const std::string& what);
// "line 12", where a value of the file starts.
std::string Where(const toml::node& node);
// The text between double quotes.
std::string Quoted(std::string_view text);
// Every role's key, declividade first: "declividade, solo, ...".
std::string RoleList();
// An integer or floating-point value; `ok` false for anything else.
double NumberOf(const toml::node& node, bool& ok);

// A layer under [layers], the [model] table, the [grid] table and the [zones] table.
StudyLayer ParseLayer(const std::string& studyPath, LayerKind role, const toml::node& node);
OwnModel ParseOwnModel(const std::string& studyPath, const toml::table& table);
ExplicitGrid ParseGrid(const std::string& studyPath, const toml::table& table);
// The [zones] table.
StudyZones ParseZones(const std::string& studyPath, const toml::table& table);
