#pragma once
// The server half's trunks: srvtrunks holds one srv_trunk per trunk the
// control half set up, by trunk key (its row number in "trunks" as
// decimal text). The commands that feed it (server/srv_trunks.h) set a
// trunk up, remove it and make it register again; the SIP stack registers
// the trunks, keeps their addresses alive and tells their requests by
// them.
//
// srvtrunks and its index maps (sip/trunk_registration.h) belong to the
// server half and are touched only under srv_run_mutex.
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <utility>

#include "core/str.h"
#include "core/timer.h"
#include "core/ip_address.h"
#include "sip/reg_metrics.h"
#include "sip/sip_transport.h"

class name_addr;
class sip_message;

struct srv_trunk {
    str key;
    str name;
    str line;            // 8 lower-case hex digits naming the trunk
    str type;
    str reg_display;
    str reg_account;     // empty: the trunk does not register
    str reg_registrar;
    str reg_user;
    str reg_pass;
    str expires;
    str fraction;
    str minimum;
    str aadr;
    str dir;
    str require;
    str other_headers;
    str outbound_proxy;
    str uuid;
    std::set<str> domain_names;
    std::set<str> numbers;
    str dial_extension;
    str glob;
    str country_code;
    str area_code;
    bool rfcrtp = false;
    bool rtcpxr = false;
    str use_sdes;
    int32_t rtp_begin = 0;
    int32_t rtp_end = 0;
    bool analog = false;
    bool prack = true;
    str sdpreq;
    bool ice = false;
    bool behind_nat = false;
    bool dtmf = false;
    int32_t request_timeout = 0;
    bool send_instance_id = true;
    bool reregister_dns = false;
    int32_t use_history = 1000;
    bool ignore_18x_sdp = false;
    int32_t sip_port = 0;
    int32_t domain_id = 0;
    // Registration state (trunk registration).
    str reg_call_id;
    str reg_from_tag;
    int32_t state = 0;
    bool disabled = false;
    bool registered = false;
    str cid_update;
    str contact_hdr;
    // Digest authentication: the nonces of the challenges sent to the
    // trunk (nonce -> cnonce, nc) and the answer to its last REGISTER
    // challenge that offered qop "auth" (sip/digest_answer.h).
    std::map<str, std::pair<str, str>> nonces;
    str auth_qop;
    int32_t auth_nc = 0;
    str auth_realm;
    str auth_nonce;
    str auth_username;
    str auth_password;
    str auth_opaque;
    str auth_header;  // "Authorization" or "Proxy-Authorization"; "" while none
    // Address state (trunk registration).
    int32_t keepalive_interval = 0;   // seconds
    int32_t keepalive_mode = 0;       // keepalive_none, _stun, _crlf
    timeout keepalive_timer;
    timeout refresh_timer;
    std::set<str> trusted_addresses;
    std::set<str> inbound_addresses;
    reg_metrics metrics;
    // The registrar flow that the trunk's registration learned (none until
    // then): the call ports of the trunk send their initial requests
    // through it.
    sip_transport flow_transport;
    ip_address flow_address;
    // Address discovery: what the running discovery has gathered so far.
    // The published sets above change only when it completes, so a request
    // is compared with the last complete result meanwhile.
    std::set<str> pending_trusted;
    std::set<str> pending_inbound;

    // Sets the line and lists it in trunk_line_index.
    void set_line(const str& text);

    // Registration and keep-alive (sip/trunk_registration.h).
    str flow_connection;          // set and cleared with the two above
    bool firewall_keepalive = false;
    int32_t service_access_fail_count = 0;
    std::shared_ptr<sip_message> register_request;  // the last one sent
    // When the last REGISTER (or OPTIONS) left while no final answer to it
    // has come yet; zero otherwise. A new one waits for that answer
    // (RFC 3261 10.2): register_again says one was asked for meanwhile.
    time_ns register_sent;
    bool register_again = false;
    // The shortest interval the registrar takes, from the Min-Expires of
    // its last 423 (0 while it has named none): no REGISTER asks for less.
    int32_t min_expires = 0;
    // Makes the registration Call-ID, From tag and line (trunk_line_key,
    // sip/trunk_line.h) once, and indexes line and Call-ID.
    void init_dialog();
    void start_registration();
    void send_registration();
    name_addr address_of_record() const;
    void check_firewall_support(const sip_message& response);
};

extern std::map<str, srv_trunk>& srvtrunks;

// Empties srvtrunks and its index maps (the reset, command 49).
void clear_srvtrunks();
// Entries of srvtrunks; read by the control half under both locks.
size_t srvtrunks_size();

