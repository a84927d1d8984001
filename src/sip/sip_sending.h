#pragma once
// Control-side sending of the SIP packets the server half hands over (the
// send-packet event), their log and their capture, and the log line of a
// received INVITE once its domain is known. Control side, ctrl_run_mutex:
// the sockets and connections used here are never touched by the server
// half.
//
// A sender fills the "{x-pre-...}" placeholders of the tagged pieces with
// the local address of the socket really used (packet_assembly.h). Send
// results are not checked: a packet that could not be written is still
// logged and captured.
//
// Authorization and Proxy-Authorization values and SDP crypto keys are
// hidden in every logged text, and in the capture of a packet that went
// over TLS.
#include "core/str.h"
#include "core/ip_address.h"

class resultset;
class tcp_connection;
class udp_socket;

// call_port: 0..1023, anything else for none; rtp_port: the media port
// text, empty for none.
void send_sip_udp(int domain, int call_port, udp_socket& socket, const ip_address& destination, const str& pieces,
                  const str& rtp_port);
// A SIP connection (kind 7) of the connection server; "tls" or "tcp" as its
// flag says.
void send_sip_on_connection(tcp_connection& connection, int domain, int call_port, const str& pieces,
                            const str& rtp_port);
// A browser phone's WebSocket connection (kind 6): a text beginning
// "SIP/2.0 " goes to the gateway's response side, any other to its request
// side.
void send_sip_to_webrtc(tcp_connection& connection, int domain, int call_port, const str& pieces,
                        const str& rtp_port);
// One WebSocket text frame to every live browser connection of the account;
// the app-token row of each connection's token leaves the row set, so the
// caller pushes only to the apps without a live connection. True when at
// least one connection got the text.
bool websocket_send_to_account(int account, const str& text, resultset& app_tokens);
// The address to announce on a UDP socket toward the destination: the bound
// address, or for a wildcard bind the interface address that reaches it.
ip_address sip_udp_local_address(const udp_socket& socket, const ip_address& destination);

// "SIP %s %s:" with the direction and the peer to the global log when the
// packet's category setting or the watch list asks for it, and to the
// domain's log when its filter accepts the packet. A packet of a call port
// (0..1023) also goes to that port's capture, whatever the log settings;
// secure: it went over TLS, so the capture gets it with secrets hidden.
void log_sip_packet(int domain, int call_port, const str& packet, const str& cseq_method, const char* direction,
                    const ip_address& source, const ip_address& destination, bool secure = false);
void log_sip_rx(int domain, int call_port, const ip_address& peer, const str& packet);
// Forgets a domain's filter after its log settings changed.
void drop_domain_sip_filter(int domain);
