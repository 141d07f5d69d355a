// Reading the classes of a study's [model] table.

#include <array>

#include "HexColour.h"
#include "StudyFileReading.h"
#include "TavError.h"

namespace {

// One class of the classes list; `sawColour` says whether it gave its colour.
OwnClass ParseOwnClass(const std::string& studyPath, const std::string& at,
                       const toml::table& entry, bool& sawColour) {
  OwnClass own;
  bool sawFrom = false, sawTo = false;
  sawColour = false;
  for (const auto& [ck, cv] : entry) {
    const std::string_view name = ck.str();
    bool ok = true;
    if (name == "from" || name == "to") {
      (name == "from" ? own.from : own.to) = NumberOf(cv, ok);
      (name == "from" ? sawFrom : sawTo) = true;
      if (!ok)
        FailStudy(studyPath,
                  at + std::string(name) + " must be a number (inf and -inf for open ends)");
    } else if (name == "name") {
      const auto* text = cv.as_string();
      if (!text) FailStudy(studyPath, at + "name must be a text");
      own.name = text->get();
      if (const std::string what = XmlCannotHold(own.name); !what.empty())
        FailStudy(studyPath, at + "its name holds " + what + kXmlCannotHoldIt);
    } else if (name == "colour" || name == "color") {
      const auto* text = cv.as_string();
      const auto rgb = text ? ParseHexColour(text->get()) : std::nullopt;
      if (!rgb) FailStudy(studyPath, at + "colour must be written \"#rrggbb\", e.g. \"#38a800\"");
      own.red = (*rgb)[0];
      own.green = (*rgb)[1];
      own.blue = (*rgb)[2];
      sawColour = true;
    } else {
      FailStudy(studyPath,
                at + "unknown key " + Quoted(name) + "; a class takes from, to, name and colour");
    }
  }
  if (!sawFrom || !sawTo) FailStudy(studyPath, at + "a class needs from and to");
  if (own.name.empty())
    own.name = std::string("[") + ReclassNumber(own.from) + ", " + ReclassNumber(own.to) + ")";
  return own;
}

}  // namespace

// classes = [{ from, to, name, colour }, ...]: a class without a colour takes its
// place on the built-in classes' ramp, green to red.
std::vector<OwnClass> ParseClasses(const std::string& studyPath, const std::string& where,
                                   const toml::node& value) {
  std::vector<OwnClass> result;
  const auto* classes = value.as_array();
  if (!classes)
    FailStudy(studyPath, where + "classes must be a list of { from, to, name, colour }");
  std::vector<std::size_t> uncoloured;
  for (std::size_t n = 0; n < classes->size(); ++n) {
    const toml::node& item = *classes->get(n);
    const std::string at = "[model] class " + std::to_string(n + 1) + " (" + Where(item) + "): ";
    const auto* entry = item.as_table();
    if (!entry)
      FailStudy(studyPath,
                at + "write { from = 0, to = 1.5, name = \"Baixa\", colour = \"#38a800\" }");
    bool sawColour = false;
    OwnClass own = ParseOwnClass(studyPath, at, *entry, sawColour);
    if (!sawColour) uncoloured.push_back(result.size());
    result.push_back(std::move(own));
  }
  for (std::size_t n : uncoloured) {
    const double t =
        result.size() > 1 ? static_cast<double>(n) / static_cast<double>(result.size() - 1) : 0;
    const std::array<std::uint8_t, 3> rgb = RampColour(t);
    result[n].red = rgb[0];
    result[n].green = rgb[1];
    result[n].blue = rgb[2];
  }
  try {
    CheckOwnClasses(result);
  } catch (const TavError& error) {
    FailStudy(studyPath, error.what());
  }
  return result;
}
