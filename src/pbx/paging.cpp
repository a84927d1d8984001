// Placeholder; see paging.h and SEAMS.md.
#include "pbx/paging.h"

int64_t paging_next_page_seam = 0;

void start_next_page(int)
{
    paging_next_page_seam++;
}
