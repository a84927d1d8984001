#pragma once
// The server half's trunks: srvtrunks holds one srv_trunk per trunk the
// control half set up, by trunk key (its row number in "trunks" as
// decimal text). It is fed only by commands: 61 sets up a trunk and
// (re)starts its registration, 13 removes it, 48 makes it register again,
// 41 refreshes the registrations that are due.
//
// srvtrunks and its index maps (sip/trunk_registration.h) belong to the
// server half and are touched only under srv_run_mutex. The builders run in
// the control half under ctrl_run_mutex; the control half's own outbound
// connections of a trunk are closed there (by reregister_trunk before it
// posts, or by the main loop when the server half asks through
// request_sip_client_disconnect), never from a server-half thread.
#include <cstddef>

#include "core/str.h"
#include "sip/srv_trunk.h"

// The texts of command 61 as the control half reads them from the trunk's
// row (and its domain's aliases and numbers, already joined by blanks).
struct trunk_setup {
    int domain_id = 0;
    int sip_port = 0;
    str key, name, reg_display, type, reg_account, reg_registrar, reg_user, reg_pass, outbound_proxy;
    str expires, fraction, minimum, reg_keep, request_timeout, rfcrtp, analog, dial_extension, prack;
    str sdpreq, ice, dtmf, use_uuid, reregister_dns, use_history, uuid, interoffice;
    str dir, dis, require, other_headers, aadr;   // sent only when not empty
    str domain_names, numbers, area_code, country_code, glob;
    str cid_update;                               // sent only when not empty
    str rtp_begin, rtp_end, rtcpxr, behind_nat, contact_hdr, use_sdes, ignore_18x_sdp;
};

// Command 61; command 13; command 48 (after closing the control half's
// outbound connections of the trunk); command 41 inside the "Refresh trunk
// registration" scope.
void setup_trunk(const trunk_setup& setup);
void remove_srv_trunk(const str& key);
void reregister_trunk(const str& key);
void refresh_trunk_registrations();

// Handlers (SIP timer thread, srv_run_mutex held).
void soap_setup_trunk(const str& value);
void soap_delete_trunk(const str& value);
void soap_reregister_trunk(const str& value);
// Command 41's handler: the empty value is not read.
void soap_refresh_trunk_registration(const str& value);
