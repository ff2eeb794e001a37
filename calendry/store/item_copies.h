// One item (UID) kept in several files of a calendar: an invitation saved beside the synced
// copy, an update or cancellation of one meeting saved as a file of its own.
#pragma once

#include <span>

#include "calendry/store/ical_events.h"

namespace calendry {

// Leaves, for every UID found in more than one of `files` (the files of one calendar, in name
// order), the occurrences of its latest copy: the series of the file whose main event has the
// highest SEQUENCE (then the latest DTSTAMP), and for each occurrence the copy with the highest
// SEQUENCE, a replacement of that single occurrence before the series' own, then the latest
// DTSTAMP. A replacement from another file older than the chosen series no longer counts.
void keepLatestCopies(std::span<ExpandedFile> files);

}  // namespace calendry
