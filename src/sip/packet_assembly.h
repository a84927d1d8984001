#pragma once
// Control-side assembly of SIP packets. The server half writes every outgoing
// packet as tagged pieces whose local address, port, transport and media
// ports are "{x-pre-...}" placeholders; the control side, which owns the
// sockets and so knows the local address, fills them in here. Runs in the
// control half holding ctrl_run_mutex; the replacement map is used only there.
#include "core/str.h"
#include "core/ip_address.h"

// The packet text from the pieces; the CSeq method piece goes to cseq_method.
// rtp_port is the media port text (may be empty: then body placeholders stay
// untouched); transport is "udp", "tcp" or "tls".
str assemble_sip_packet(const str& pieces, const ip_address& local, const str& rtp_port, const str& transport,
                        str& cseq_method);

// One piece of text with its placeholders replaced.
str insert_replacement(const str& text, const ip_address& local, const str& rtp_port, const str& transport);

// Loads the setting ip_replacement_list into the control side's map (entries
// are added, never removed) and marks it loaded.
void ctrl_load_ip_replacements();
// The replacement text the list maps an address text to, else the text.
str ctrl_ip_replacement(const str& address);
