// Reading the classes of a study's [model] table.

#include <array>

#include "HexColour.h"
#include "Messages.h"
#include "StudyFileReading.h"
#include "TavError.h"

namespace {

// One class of the classes list; `sawColour` says whether it gave its colour.
OwnClass ParseOwnClass(const std::string& studyPath, const std::string& at,
                       const toml::table& entry, bool& sawColour) {
  // A class must carry both from and to; name and colour are optional and are filled in after the
  // loop.
  OwnClass own;
  bool sawFrom = false, sawTo = false;
  // Reset first so that the caller's flag reflects this entry alone, even when the same variable
  // is reused for an earlier entry.
  sawColour = false;
  for (const auto& [ck, cv] : entry) {
    const std::string_view name = ck.str();
    bool ok = true;
    // One branch serves both ends: the ternaries pick the field to fill and the flag to set from
    // the key's name.
    if (name == "from" || name == "to") {
      (name == "from" ? own.from : own.to) = NumberOf(cv, ok);
      (name == "from" ? sawFrom : sawTo) = true;
      if (!ok)
        FailStudy(studyPath, Format(Tr("%1%2 must be a number (inf and -inf for open ends)"), at,
                                    std::string(name)));
    } else if (name == "name") {
      const auto* text = cv.as_string();
      // A missing or non-text name stops here, so the get() on the next line is reached only with
      // a text.
      if (!text) FailStudy(studyPath, Format(Tr("%1name must be a text"), at));
      own.name = text->get();
      // The name is checked for what XmlCannotHold reports when it is read, so the message can
      // name the class's position in the study file.
      if (const std::string what = XmlCannotHold(own.name); !what.empty())
        FailStudy(studyPath,
                  Format(Tr(kXmlCannotHoldIt), Format(Tr("%1its name holds %2"), at, what)));
    } else if (name == "colour" || name == "color") {
      const auto* text = cv.as_string();
      // A non-text value and a text that ParseHexColour rejects both give nullopt, so one message
      // covers both cases.
      const auto rgb = text ? ParseHexColour(text->get()) : std::nullopt;
      if (!rgb)
        FailStudy(studyPath,
                  Format(Tr("%1colour must be written \"#rrggbb\", e.g. \"#38a800\""), at));
      own.red = (*rgb)[0];
      own.green = (*rgb)[1];
      own.blue = (*rgb)[2];
      sawColour = true;
    } else {
      FailStudy(studyPath, Format(Tr("%1unknown key %2; a class takes from, to, name and colour"),
                                  at, Quoted(name)));
    }
  }
  if (!sawFrom || !sawTo) FailStudy(studyPath, Format(Tr("%1a class needs from and to"), at));
  // An unnamed class is labelled with its half-open interval, "[" from ", " to ")", using
  // ReclassNumber for each end.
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
    FailStudy(studyPath,
              Format(Tr("%1classes must be a list of { from, to, name, colour }"), where));
  // Indexes into result of the classes that gave no colour. They are coloured only after the loop,
  // because a class's place on the ramp depends on how many classes there are in all.
  std::vector<std::size_t> uncoloured;
  for (std::size_t n = 0; n < classes->size(); ++n) {
    const toml::node& item = *classes->get(n);
    const std::string at = Format(Tr("[model] class %1 (%2): "), n + 1, Where(item));
    const auto* entry = item.as_table();
    if (!entry)
      FailStudy(
          studyPath,
          Format(Tr("%1write { from = 0, to = 1.5, name = \"Baixa\", colour = \"#38a800\" }"), at));
    bool sawColour = false;
    OwnClass own = ParseOwnClass(studyPath, at, *entry, sawColour);
    if (!sawColour) uncoloured.push_back(result.size());
    result.push_back(std::move(own));
  }
  for (std::size_t n : uncoloured) {
    // The ramp position is the class's index over the last index. With 5 classes, class 2 gets t =
    // 2/4 = 0.5. A single class gets t = 0, which avoids dividing by zero.
    const double t =
        result.size() > 1 ? static_cast<double>(n) / static_cast<double>(result.size() - 1) : 0;
    const std::array<std::uint8_t, 3> rgb = RampColour(t);
    result[n].red = rgb[0];
    result[n].green = rgb[1];
    result[n].blue = rgb[2];
  }
  // CheckOwnClasses sees the whole list, colours included. Its TavError is raised again through
  // FailStudy so that the message names the study file.
  try {
    CheckOwnClasses(result);
  } catch (const TavError& error) {
    FailStudy(studyPath, error.what());
  }
  return result;
}
