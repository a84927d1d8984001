// Placeholder; see paging.h and SEAMS.md.
#include "pbx/paging.h"

#include "core/format.h"

int64_t paging_next_page_seam = 0;
std::vector<str> paging_announce_seam;

void start_next_page(int)
{
    paging_next_page_seam++;
}

void announce_call_by_paging(int call, const str& announce)
{
    if (announce.is_empty())
        return;
    paging_announce_seam.push_back(format("%d %s", format_arg_int(call), format_arg_str(announce)));
}
