#pragma once
// The JSON body of a call record: the "cdr" row merged with the leg,
// interval and recording rows of its call. A Call-ID is chosen by the
// caller, so the rows of a record are those with its primary Call-ID in the
// record's own domain; another domain's call with the same Call-ID never
// shows in it. Control half, ctrl_run_mutex held; only reads.
#include "core/str.h"

// The body of the record row; for a missing row the "cdr" values are empty
// and the four lists too.
str cdr_json(int domain, int cdr_row);
// The members of the JSON list of a DTMF history ("key:time key:time"),
// without the brackets; empty for an empty history.
str cdr_dtmf_json(const str& history);
