#pragma once
// Stored rows copied into a web session's values, so that an edit page shows
// the entry it edits. Only reads the tables; an existing value of the same
// key is overwritten. ctrl_run_mutex held.
#include "core/str.h"

struct web_session;

// The music-on-hold page: moh_id, moh_name, moh_type, moh_file, moh_domain.
// Id 0 (a new entry) leaves them all empty and reads no row.
void load_moh_form_values(web_session& session, int id);

// The address-book page: adrbook (the id as given), first, last, number,
// mobile, fax, speed, type, cmc, comment. Numbers show their display form
// where one is stored.
void adrbook_form_values(web_session& session, const str& id);
