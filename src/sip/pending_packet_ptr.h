#pragma once
// The counted handle of a SIP transaction record (pending_packet). A record
// lives as long as one handle holds it. The handles of one record are
// copied and destroyed only by the server half's threads, which hold
// srv_run_mutex, so the count is a plain integer (core/counted_ptr.h).
// This header needs no definition of the record, so deferred calls
// (core/callback.h) can carry a handle without knowing the transaction.
#include "core/counted_ptr.h"

struct pending_packet;

using pending_packet_ptr = counted_ptr<pending_packet>;
