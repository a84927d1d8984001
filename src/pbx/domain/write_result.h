#pragma once
// What creating, deleting or changing an account, a domain or a trunk did,
// for the callers that answer it (REST, the form posts, SOAP). The call
// logic decides and says why; each caller only turns that into its own
// answer, so a REST body, a form's notice and a SOAP fault tell the same
// reason the log line does.
//
// A row whose file could not be written stays changed in memory and is
// written again later (db/table.h); the change is then "unsaved", with the
// system's reason, and is not to be answered as done.
#include <cstdint>

#include "core/str.h"

enum class write_outcome : uint8_t {
    taken,
    refused,        // the request is not one the logic takes
    limit_reached,  // a limit of the domain ("max_" of its type) stops it
    unsaved,        // done in memory; the disk did not take every row yet
};

struct write_result {
    write_outcome outcome = write_outcome::taken;
    // Why, in a few words that may go to a domain administrator (no
    // secret); empty when taken.
    str reason;
    // Where the log line says more than the answer; empty: the reason.
    str log_text;
    // unsaved: the errno of the failed write (ENOSPC or EDQUOT when the
    // disk or the quota is full), 0 when unknown.
    int cause = 0;
    // The row made (an account, a trunk), 0 when none.
    int id = 0;

    bool taken() const { return outcome == write_outcome::taken; }
    const str& logged() const { return log_text.is_empty() ? reason : log_text; }

    static write_result made(int id);
    static write_result refusal(const str& reason);
    static write_result over_limit(const str& reason);
};

// Whether the rows written while it lives reached the disk. Taken before
// the change; after it, unsaved() is true when a row save failed since, and
// then fills the result with the system's reason.
class row_write_watch {
public:
    row_write_watch();
    bool unsaved(write_result& out) const;

private:
    uint64_t failures_before;
};
