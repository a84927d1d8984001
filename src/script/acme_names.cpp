// Placeholder; see acme_names.h and SEAMS.md.
#include "script/acme_names.h"

acme_names_record acme_names_seam;

void acme_refresh_names(const std::vector<str>& names)
{
    acme_names_seam.calls++;
    acme_names_seam.last = names;
}
