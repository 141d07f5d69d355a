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
// A file named in the study, resolved against the study file's folder.
std::string ResolvePath(const std::string& studyPath, const std::string& file);
// The first character of a text that XML 1.0 cannot hold, as "U+0001", so that
// the map's sidecar files stay valid XML: control characters other than tab, line
// feed and carriage return, U+FFFE, U+FFFF, surrogates, and bytes that are not
// UTF-8 ("a byte that is not UTF-8"). Empty when there is none.
std::string XmlCannotHold(std::string_view text);
// The message about such a character, %1 where it is and what it is.
inline constexpr const char* kXmlCannotHoldIt =
    TrLater("%1, which the map's files cannot hold (they are XML); remove it");
// The same over a study file's whole text, "line 3: U+FFFF"; empty when there is none.
std::string XmlCannotHoldInText(std::string_view text);
// Every key and text value of the study file, checked with XmlCannotHold: the
// first defect as "line 4: <key> holds U+0002".
std::string XmlCannotHoldInTable(const toml::table& table);

// An integer or floating-point value; `ok` false for anything else.
double NumberOf(const toml::node& node, bool& ok);

// A layer under [layers] (its key a role's or a name of its own), the [model]
// table, the [grid] table and the [zones] table.
StudyLayer ParseLayer(const std::string& studyPath, const std::string& name,
                      const toml::node& node);
OwnModel ParseOwnModel(const std::string& studyPath, const toml::table& table);
// The [model] table's classes = [{ from, to, name, colour }, ...]; `where` begins a message.
std::vector<OwnClass> ParseClasses(const std::string& studyPath, const std::string& where,
                                   const toml::node& value);
// The names the study's [model] table gives, against its layers: its index
// compiled, every weight's or AHP criterion's layer a role or under [layers].
void CheckOwnModelNames(Study& study);
ExplicitGrid ParseGrid(const std::string& studyPath, const toml::table& table);
// The [zones] table.
StudyZones ParseZones(const std::string& studyPath, const toml::table& table);
