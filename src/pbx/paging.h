#pragma once
// Paging: the queue of pages of a paging account.
//
// Placeholder until paging exists (SEAMS.md): no page is queued, so there
// is none to start; the calls are counted for tests.
#include <cstdint>

// Starts the next queued page of the paging account.
void start_next_page(int account);

extern int64_t paging_next_page_seam;
