#pragma once

// The dates of a finished PDF set after it is written. Qt's PDF writer stamps the
// time of writing into the document information (`/CreationDate (D:...)`) and
// has no way to set it; a sheet carries the date of its inputs instead, so that
// the same inputs give the same file. The date fields are overwritten in place
// with text of the same length, so every byte offset, and with them the
// cross-reference table, stays valid.

#include <string>

// Writes `isoUtc` ("2026-12-15T09:00:00Z") into every `/CreationDate` and
// `/ModDate` of `pdf`, in UTC, in the width the field already has: "D:20261215090000Z"
// or, where the writer gave an offset, "D:20261215090000+00'00'". A date that is
// not of that form, a PDF without a `/CreationDate`, or a field of another width
// is a TavError.
void SetPdfDates(std::string& pdf, const std::string& isoUtc);
