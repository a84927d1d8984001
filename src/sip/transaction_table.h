#pragma once
// The dialog keys of the CSeq table and the transactions listed under a
// Call-ID: what a call port opens when it is taken and closes when it is
// released.
//
// Placeholder until the transaction layer's tables exist (SEAMS.md): the
// CSeq table keeps only its keys with a random first number; no transaction
// is listed, so erasing a port's transactions finds none. SIP timer thread,
// srv_run_mutex held.
#include <cstddef>

#include "core/str.h"

// Opens the key of the dialog (Call-ID alone for an empty tag, else Call-ID,
// blank, tag) with a random first CSeq 0..32767; an open key is kept as is.
void add_cseq_entry(const str& call_id, const str& tag, bool port_dialog);
// Closes the key; nothing when it is not open.
void erase_cseq_entry(const str& call_id, const str& tag);
bool has_cseq_entry(const str& call_id, const str& tag);
size_t cseq_entry_count();
// Disarms and unlists every pending transaction of the Call-ID that names
// the port.
void erase_port_transactions(const str& call_id, int port);
