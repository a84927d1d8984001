#pragma once
// Paging: the queue of pages of a paging account, and the announcement of
// an arriving call over a paging group.
//
// Placeholder until paging exists (SEAMS.md): no page is queued, so there
// is none to start, and no call is announced; the calls are counted for
// tests.
#include <cstdint>
#include <vector>

#include "core/str.h"

// Starts the next queued page of the paging account.
void start_next_page(int account);

// Announces the arriving call over the paging group that the attendant's
// "announce" setting names; nothing when the setting is empty.
void announce_call_by_paging(int call, const str& announce);

extern int64_t paging_next_page_seam;
extern std::vector<str> paging_announce_seam;  // "<call> <announce>"
