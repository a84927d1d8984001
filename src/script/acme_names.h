#pragma once
// Renewal of the certificates of a list of host names through the script
// "acme.js" (its "refresh" handler, once per name).
//
// Placeholder until the script host exists (SEAMS.md): no script runs; the
// calls are counted and the last list kept.
#include <cstdint>
#include <vector>

#include "core/str.h"

void acme_refresh_names(const std::vector<str>& names);

struct acme_names_record {
    int64_t calls = 0;
    std::vector<str> last;
};
extern acme_names_record acme_names_seam;
