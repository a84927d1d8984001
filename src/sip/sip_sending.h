#pragma once
// Control-side logging of the SIP packets that leave the system, and of a
// received INVITE once its domain is known. Control side, ctrl_run_mutex.
//
// Authorization and Proxy-Authorization values and SDP crypto keys are
// hidden in every logged text. The capture of call ports is fed by the
// server half (add_pcap_sip), not from here.
#include "core/str.h"
#include "net/ip_address.h"

// "SIP %s %s:" with the direction and the peer to the global log when the
// packet's category setting or the watch list asks for it, and to the
// domain's log when its filter accepts the packet.
void log_sip_packet(int domain, int call_port, const str& packet, const str& cseq_method, const char* direction,
                    const ip_address& source, const ip_address& destination);
void log_sip_rx(int domain, int call_port, const ip_address& peer, const str& packet);
// Whether the raw address is on log_sip_watchlist (control half's copy).
bool is_watched_address(const str& address);
// Forgets a domain's filter after its log settings changed.
void drop_domain_sip_filter(int domain);
