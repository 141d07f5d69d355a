#pragma once

// The dates of a finished PDF set after it is written. Qt's PDF writer stamps the
// time of writing into the document information (`/CreationDate (D:...)`), with
// the local time zone's offset, and has no way to set it; a sheet carries the
// date of its inputs instead, in UTC, so that the same inputs give the same file
// on any machine and in any time zone.

#include <string>

// Writes `isoUtc` ("2026-12-15T09:00:00Z") into every `/CreationDate` and
// `/ModDate` of `pdf` as "D:20261215090000Z". Where a field had another width
// (Qt writes "D:20261215060000-03'00'" outside UTC), the objects after it move,
// and the cross-reference table and `startxref` are rewritten to match. A date
// that is not of that form, a PDF without a `/CreationDate`, a field without its
// end, or (where objects move) a cross-reference table that cannot be read is a
// TavError.
void SetPdfDates(std::string& pdf, const std::string& isoUtc);
