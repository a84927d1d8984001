#pragma once
// The recent provisioning files of each account, kept in memory (masked) for
// the account's history page; the call logic forgets an account's or a
// domain's records when it deletes them. Control side, ctrl_run_mutex held;
// the history has no lock of its own.
#include "core/clock.h"
#include "core/str.h"

struct pnp_history_entry {
    time_ms when;
    str header;     // the request's header block, Authorization shown as a fingerprint
    str from;       // address bytes
    str filename;
    str template_name;
    str content;    // masked; empty beyond 1048575 bytes
    str encoding;
    str transport;  // "https", "http" or "tftp"
    int size = 0;
    int id = 0;
};

// The id of the next history entry (1 for the first).
int pnp_next_history_id();
void pnp_history_add(int domain, int account, const pnp_history_entry& entry);
str pnp_history_json(int account);
void pnp_history_clear(int account);
// Forgets the records of every account of the domain.
void pnp_history_clear_domain(int domain);
str pnp_history_content(int account, int id);
str pnp_history_content_type(int account, int id);
