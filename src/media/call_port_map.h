#pragma once
// The map from SIP Call-ID to call port, and the release of a port.
//
// call_port_map is an ordered multimap: one Call-ID may name several ports
// (forked or looped legs), visited in the order they were inserted. An
// entry lives from allocate_call_port (call_port_alloc.h) to erase_call_port;
// a port that the dialog-state command takes by its index has none. It
// holds at most 1024 entries.
//
// Locking: every function here and every access to the map runs with
// srv_run_mutex held (SIP timer thread, RTP thread for media time-outs, the
// control half for the size under both locks).
#include <cstddef>
#include <cstdint>
#include <map>

#include "core/str.h"

struct call_port;

constexpr int call_port_count = 1024;

// Builds the 1024 free ports. Once, at start-up, before the threads start;
// a second call does nothing.
void create_call_ports();
// Each port's address once the ports are built (create_call_ports), null
// before: a table of pointers, which code that sees no complete call_port
// can index.
extern call_port* call_port_addresses[call_port_count];
// Builds the ports when they are not yet, and gives the one of that index.
call_port* first_get_call_port(int index);
// The port with that index; nullptr outside 0..1023. Inline: a call looks
// its ports up by number some hundred times.
inline call_port* get_call_port(int index)
{
    if (static_cast<unsigned>(index) >= static_cast<unsigned>(call_port_count))
        return nullptr;
    call_port* port = call_port_addresses[index];
    if (!port) [[unlikely]]
        return first_get_call_port(index);
    return port;
}
// Builds the process-wide tables of the AES that SRTP uses. Once, at
// start-up, before the threads start.
void init_aes_tables();

extern std::multimap<str, int32_t>& call_port_map;
// The next port allocate_call_port looks at: 0..1023 in rotation.
extern int32_t port_cursor;

// Counts the changes to the set of media sockets the RTP thread watches: a
// port listed or released, a socket of a listed port opened, closed or
// moved, or a change of the flags that say which of them carry media
// (send_v4, send_v6). The RTP thread looks at the ports again when it
// moved; it also looks every 100 milliseconds, so a change made without
// the count is picked up late, never missed. srv_run_mutex held.
//
// A change that concerns one port names it (media_port_sockets_changed):
// the RTP thread then looks at the named ports alone instead of all of
// them. A change without a port, or more named ports between two looks than
// changed_media_ports holds, makes it look at every port.
extern uint64_t media_sockets_generation;
constexpr size_t max_changed_media_ports = 64;
// The ports named since the RTP thread last took them, and whether it looks
// at every port next (both cleared by the thread's look).
extern int32_t changed_media_ports[max_changed_media_ports];
extern size_t changed_media_port_count;
extern bool all_media_ports_changed;
inline void media_sockets_changed()
{
    media_sockets_generation++;
    all_media_ports_changed = true;
}
inline void media_port_sockets_changed(int32_t index)
{
    media_sockets_generation++;
    if (all_media_ports_changed)
        return;
    if (index < 0 || index >= call_port_count || changed_media_port_count == max_changed_media_ports) {
        all_media_ports_changed = true;
        return;
    }
    for (size_t i = 0; i < changed_media_port_count; i++)
        if (changed_media_ports[i] == index)
            return;
    changed_media_ports[changed_media_port_count++] = index;
}

// Entries of call_port_map (the memory report's "call_port_index").
size_t call_port_map_size();

// The port of a received message: for a request the local tag is the To
// tag and the remote tag the From tag, for a response the reverse. A port of
// the Call-ID matches when a non-empty tag equals its own tag of that side;
// an empty tag of the port is then filled from the message. Without a match,
// the only port of the Call-ID is taken unless no_fallback is set. -1 when
// none.
int find_port(const str& call_id, const str& local_tag, const str& remote_tag, bool no_fallback);

// Releases the port: hangs up the ports monitoring it, unlinks its relay
// partners, removes its first map entry under its Call-ID, clears it,
// closes its dialog key and tells the control half (event 16). Numbers
// outside 0..1023 are ignored; a free port is reported all the same.
void erase_call_port(int index);
