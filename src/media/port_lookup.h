#pragma once
// lookup_index: which call port a command is about.
//
// A command names its port either by number (element 19, decimal text) or
// by SIP Call-ID (element 240), as two separate elements: a Call-ID that
// happens to read as a number never selects the port of that number, and a
// number never selects a port through the Call-ID map.
#include "core/str.h"

// The index 0..1023 of the call port in use that the number text or, when
// not empty, the Call-ID names; -1 with the log line "lookup_index error:
// Call port index is %d" (SIP, level 7) for an unknown, free or
// out-of-range port. A number text reads as str::is_integer does (blanks
// around it, an optional "-"). SIP timer thread, srv_run_mutex held; never
// creates or allocates a port.
int lookup_index(const str& number, const str& call_id);

// The port elements of one command, as its handler decodes them.
struct port_reference {
    str number;    // element 19
    str call_id;   // element 240
};
inline int lookup_index(const port_reference& port)
{
    return lookup_index(port.number, port.call_id);
}
