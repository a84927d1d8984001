#pragma once
// Which call ports hear each other: destinations of a port's audio, joined
// ports, and the mute flags of conference members and rooms. Builders for
// the control half and the handlers of the server half.
//
// Locking: builders under ctrl_run_mutex; handlers in the SIP timer thread
// under srv_run_mutex, which the RTP thread also holds while it reads the
// destination sets, slots and flags, so a command takes effect between two
// media ticks.
#include "core/str.h"

// ---- control half ----

// Command 6: the destination port (number or Call-ID) hears the port.
void change_rtp_dest(const str& port_text, const str& destination);
// Command 7: nobody hears the port any more.
void clear_rtp_dest(const str& port_text);
// Command 10: the two ports hear each other.
void connect_calls(const str& port_a, const str& port_b);
// Command 4, and for an extension the web-client notice
// {"action":"mute","muted":true|false} on each of its WebSocket
// connections.
void mute_call(const str& port_text, bool mute, int account);
// Command 9.
void conference_mute(const str& room, bool mute);

// ---- server half: command handlers (SIP timer thread, srv_run_mutex) ----

// 6: [19/240 port][2 destination to add]...[139 destination to remove]...
void soap_change_rtp_dest(const str& value);
// 7: [19/240 port]
void soap_clear_rtp_dest(const str& value);
// 10: [19/240 port]... every named port hears all the others.
void soap_connect_calls(const str& value);
// 4: [19/240 port][84 "true" mutes]
void soap_call_mute(const str& value);
// 9: [30 room][84 "true" mutes]
void soap_conf_mute(const str& value);
