#pragma once
// The conversation about registrations and subscriptions between the
// halves: events 33 (policy wanted), 43 (a request to decide), 44 (a plain
// refresh), 42 (record dropped) and commands 76 (the policy), 45 (the
// decision), 71 (new credentials of a live dialog) and 89 (a row kept
// across a restart, whose record is made again). A stamped policy
// (command 76) is kept by the server half for the address of record, and
// the stamp travels back with each request authenticated against it (43).
//
// Server-half builders and handlers run in the SIP timer thread under
// srv_run_mutex; control-half builders and handlers in the job thread (or
// main thread) under ctrl_run_mutex. The halves share nothing but these
// messages: the control half never reads a srv_registration.
#include <cstdint>
#include <utility>
#include <vector>

#include "core/str.h"
#include "core/ip_address.h"
#include "sip/registration_intake.h"
#include "system/bridge/srv_catalogue.h"

class sip_message;
struct saved_registration;
struct srv_registration;

// Server-half builders.
void out_register_unauthenticated(const srv_registration& registration, const sip_message& request);
void out_register_request(const srv_registration& registration, const sip_message& request,
                          const register_report& report);
void out_registration_update(const str& call_id, uint32_t cseq, const str& expires, const str& body,
                             const ip_address& source, const str& transport_name);
void out_registration_removed(const str& call_id);

// Server-half handlers of commands 76, 45, 71 and 89.
void soap_register_policy_set(const str& value);
void soap_register_response(const str& value);
void soap_set_password(const str& value);
void soap_restore_registration(const str& value);

// The control half's view of event 33 and event 43.
struct register_check_record {
    str call_id;
    str from;
    str to;
    str source;
    str connection;
};

struct register_request_record {
    str call_id;
    uint32_t cseq = 0;
    str from;
    str to;
    str transport;
    str connection;
    str expires;
    str contacts;
    str event;
    str instance;
    str web_contact;
    str user_agent;
    str supported;
    str proxy_require;
    str body;
    str login_user;
    ip_address source;
    // Not 0: the server half authenticated the request against the policy
    // it kept for the address of record, as stamped then; the registrar
    // checks that it still holds before deciding.
    int64_t policy_stamp = 0;
};

using registration_credentials = std::vector<std::pair<str, str>>;

// Control-half builders (post with nastel_post). A policy_stamp other than
// 0 lets the server half keep the answer for the From's address of record
// and apply it to the next new Call-ID of it without asking; 0 makes it
// forget what it kept for that address.
void set_register_policy(bool allowed, int domain, const register_check_record& check, const str& networks,
                         const str& realm, const registration_credentials& credentials, bool no_further_auth,
                         int64_t policy_stamp = 0);
void send_register_response(const register_request_record& request, uint32_t cseq, int code, const str& reason,
                            int expires);
void set_srv_password(const str& call_id, const registration_credentials& credentials);
// Command 89: a row the registrar kept across a restart, for the server
// half to make its record again (restore_srv_registration).
void post_saved_registration(const saved_registration& saved);

// Control-half handlers of events 33, 43, 44 and 42.
void handle_register_unauthenticated(const str& value);
void handle_register_event(const str& value);
void handle_registration_update(const str& value);
void handle_registration_removed(const str& value);

// Decoders, shared by the handlers and their tests.
register_check_record decode_register_check(const str& value);
register_request_record decode_register_request(const str& value);
