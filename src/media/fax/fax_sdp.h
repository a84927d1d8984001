#pragma once
// What the fax part of a call port does with a session description.
//
// The T.38 road: the description answering the port's T.38 offer, or a
// peer's re-INVITE during the fax, sets the T.38 destination; a T.38 offer
// to a port without peers starts the fax session and is answered with the
// port's T.38 description. The session's T.30 procedure (fax.h) runs once
// the destination is known.
#include <cstdint>

#include "core/str.h"

struct call_port;
class sdp_record;

// A description reaching a port whose fax session runs (the answer to its
// T.38 offer, or the peer's re-INVITE during the fax).
void fax_take_sdp(call_port& port, const sdp_record& sdp);
// A T.38 offer to a port that receives the fax itself: true when the fax
// part took it and answered with its own T.38 description.
bool fax_answer_t38_offer(call_port& port, const sdp_record& sdp);

// Descriptions handled since start (diagnostics).
extern int64_t fax_descriptions_taken;
extern int64_t t38_offers_seen;
