#pragma once
// The two dispatchers: from an outer tag to its handler.
//
// One table per direction maps each tag (0..255) to the function that takes
// the element's value. The tables are filled at first use from the handler
// rows of srv_dispatch.cpp, one row per built handler, each for a tag of the
// catalogue (srv_catalogue.h); a new handler is one new row there and
// touches neither the queues nor the dispatch code. A tag without a handler
// (not in the catalogue, or its handler not built yet) is logged once per
// tag and dropped.
//
// Entries are atomic: the control stand-in of the tests installs its own
// handlers while the server threads may dispatch.
#include "core/str.h"

using srv_handler = void (*)(const str& value);

// Hands each outer element of a command to its handler; SIP timer thread,
// srv_run_mutex held, no queue mutex held.
void dispatch_srv_commands(const str& message);
// Hands each outer element of an event to its handler inside a
// "Process SOAP %d" resource scope; job thread, ctrl_run_mutex held.
void dispatch_srv_events(const str& message);
// The same for a message the drain owns and gives up: a message of one
// element becomes its own value for the handler (the queues' usual case).
void dispatch_taken_srv_command(str& message);
void dispatch_taken_srv_event(str& message);

// The handler of a tag, nullptr when there is none.
srv_handler command_handler(int tag);
srv_handler event_handler(int tag);
// Replaces the handler of a tag and gives back the one before; a tag
// outside 0..255 changes nothing and gives nullptr. For tests and the
// control stand-in; the system itself never changes the tables.
srv_handler set_command_handler(int tag, srv_handler handler);
srv_handler set_event_handler(int tag, srv_handler handler);
