#pragma once
// The server half's REGISTER and SUBSCRIBE intake: the contact check, the
// registration records by Call-ID and their index by source address.
//
// The index changes only after the registrar has authenticated a request
// (registration_authenticated), never from what an unauthenticated packet
// says, so nobody can move another's registration to his own address.
// SIP timer thread, srv_run_mutex held.
#include <array>
#include <cstdint>
#include <list>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/str_hash.h"
#include "core/timer.h"
#include "core/ip_address.h"
#include "sip/digest_auth.h"
#include "sip/message.h"

// What event 43 reports of one request (besides the record's own texts).
struct register_report {
    uint32_t cseq = 0;
    // The request's From as printed: the record's fingerprint holds it too.
    str from_text;
    str expires;
    str contacts;
    str instance;
    str web_contact;
    str supported;
    str proxy_require;
    str body;
};

// One REGISTER or SUBSCRIBE dialog of the server half, by Call-ID. The
// control half decides the policy and the outcome; this record holds what
// the SIP side needs meanwhile and afterwards serves as the way to reach the
// registered party (NOTIFY, MESSAGE, REFER).
struct srv_registration {
    ip_address source;
    sip_transport transport;
    bool answered = false;   // a 200 went out for the record
    int32_t log_domain = 0;
    name_addr from;
    // Whether from holds an address: it is taken from the first request
    // that has one and kept, and asking the name_addr would parse it.
    bool has_from = false;
    // register_policy_key of from, made when first asked for once from
    // holds an address (it is not replaced then): every request of the
    // record reads it.
    str policy_key;
    int32_t auth_countdown = 0;  // 0: authenticate the next request; -1: never
    str call_id;
    str event;  // of a SUBSCRIBE dialog (lower case); empty for a registration
    // Path (or Record-Route) values with the registered Contact last, the
    // connection of the latest request, whether the source is a flow to be
    // used as outbound proxy, and the phone's User-Agent.
    std::vector<name_addr> route;
    // address_key of transport and source as the address index lists the
    // record; empty until it is listed.
    str source_key;
    str connection_id;
    bool use_flow = false;
    str user_agent;

    // REGISTER handling (sip/register_handling.cpp).
    bool path_supported = false;
    // As has_from, for to; to_tag is the tag to reads back (a token tag,
    // else empty), kept so that the record's end need not parse to.
    bool has_to = false;
    name_addr to;
    str to_tag;
    int32_t notify_cseq = 1;
    str event_params;
    bool policy_known = false;
    bool policy_asked = false;
    bool allowed = false;
    str check_addresses;
    str check_realm;
    credential_list credentials;
    str login_user;
    bool add_date = false;
    str_pair_map nonces;
    // Not 0: the policy came from the one kept for the address of record,
    // as the control half stamped it (reported with the request, so that
    // the registrar can tell whether it still holds).
    int64_t policy_stamp = 0;
    // The nonces as they stood before a request proved itself against the
    // kept policy. When the registrar then finds that the kept policy no
    // longer holds (the account was deleted and made again, or moved) and
    // renews it, they are given back, so that the waiting request proves
    // itself once more against the new policy with the nonce it answered;
    // spent by the first proof, that nonce would be unknown, and the phone,
    // challenged again for credentials it had just sent, would give up.
    // Emptied when the registrar answers.
    str_pair_map kept_policy_nonces;
    std::vector<sip_message> held_requests;
    std::vector<sip_message> pending_requests;
    int32_t granted_expires = 20;
    // The record's end. A move to a later time leaves the armed entry where
    // it is and notes the time here; when the entry falls due it is moved on
    // to it (registration_expiry_due). A registration is extended two or
    // three times within its first moments (challenge, report, answer) and
    // is mostly replaced or refreshed long before its first entry falls due,
    // so the timer queue sees one entry instead of one per move. Zero: the
    // armed entry is the end.
    timeout expiry_timer;
    time_ns expiry_extended_to;
    // Milliseconds until the record's end (the extension included); 0 when
    // the timer is not armed.
    int64_t expiry_ms_left() const;
    std::array<str, 11> last_request;
    // Where the last authenticated request came from: a request that
    // differs in any of these is authenticated again, however much of the
    // countdown is left.
    ip_address auth_source;
    sip_transport auth_transport;
    str auth_connection;
    str auth_contact;
    // The bindings the record was last answered 200 for (see
    // claim_registration_binding): by its Contact, by the phone's instance
    // when it names one, else by the socket it registers from; empty until
    // then.
    std::array<str, 3> binding_keys;

    // Challenges the request against the policy's address restriction,
    // realm and credentials; true when a 401 or 403 was sent.
    bool authenticate(sip_message& request);
    // Requests to the registered party (sip/registration_requests.cpp).
    void send_notify(const str& event, const str& content_type, const str& body);
    void send_request(const str& method, const str& from_text, const str& to_text, const str& request_call_id,
                      const str& content_type, const str& body, const std::vector<std::pair<str, str>>& headers);
    void send_via_route(sip_message& request);
    void send_ok(const sip_message& request);
};

// The bytes of a value in a block of their own. A record lives for as long
// as its registration, and a view of a received request would keep the
// whole packet's block for all that time: what a record keeps of a
// request is copied so.
inline str owned_text(const str& view)
{
    str copy;
    copy.append(view);
    return copy;
}

// The records by Call-ID. Hashed: the order of the Call-IDs is needed only
// by reg_ins_info, which sorts them.
extern std::unordered_map<str, srv_registration, str_hash>& reg_ins;

// The index of the records by source key: for every key its Call-IDs in the
// order they were listed. Phones behind one address (a NAT, a load tester)
// share one key, so the index also keeps the place of every (key, Call-ID)
// pair: listing, unlisting and asking whether or how often a key is listed
// never walk the Call-IDs of the key. Hashed: the order of the keys among
// themselves is never asked for.
class registration_address_index {
public:
    // A key's pairs, each as (key, Call-ID), oldest listed first.
    using entries_type = std::list<std::pair<str, str>>;
    using iterator = entries_type::iterator;

    // Lists the Call-ID under the key unless it is listed there already.
    void add(const str& key, const str& call_id);
    // Unlists the pair; nothing when it is not listed.
    void remove(const str& key, const str& call_id);
    // The key's pairs; an empty range when it has none.
    std::pair<iterator, iterator> equal_range(const str& key);
    // The key's first pair; end() when it has none.
    iterator find(const str& key);
    iterator end() { return none.end(); }
    size_t count(const str& key) const;
    size_t size() const { return places.size(); }
    void clear();

private:
    // A pair looked up by references to its two values: finding one copies
    // neither.
    using pair_view = std::pair<const str&, const str&>;
    struct pair_hash {
        using is_transparent = void;
        size_t operator()(const std::pair<str, str>& pair) const { return of(pair.first, pair.second); }
        size_t operator()(const pair_view& pair) const { return of(pair.first, pair.second); }
        static size_t of(const str& first, const str& second);
    };
    struct pair_equal {
        using is_transparent = void;
        template <class A, class B>
        bool operator()(const A& a, const B& b) const
        {
            return a.first.equals(b.first) && a.second.equals(b.second);
        }
    };
    std::unordered_map<str, entries_type, str_hash> per_key;
    std::unordered_map<std::pair<str, str>, iterator, pair_hash, pair_equal> places;
    entries_type none;
};

// The policies the control half let the server half keep, by address of
// record (the From URI's user or number, "@", its host): a new Call-ID of a
// known address is challenged at once instead of waiting for a policy of
// its own. The registrar checks the stamp of the policy that authenticated
// a request before it decides on it and, when the policy no longer holds,
// sends the current one, which replaces the kept one and makes the record
// authenticate its pending requests again.
struct srv_register_policy {
    int32_t domain = 0;
    str check_addresses;
    str check_realm;
    credential_list credentials;
    int64_t stamp = 0;
};
str register_policy_key(const name_addr& from);
// The record's register_policy_key. The request whose From the record took
// may be given: its From, parsed already, is read instead of the record's
// copy when the two texts are equal.
str registration_policy_key(srv_registration& registration, const sip_message* request = nullptr);
// Applies the kept policy of the request's From to the record; false when
// none is kept or the request came over a connection whose policy may
// differ (a stream or a browser's: a logged-in web session waives the
// password), so that the control half must be asked.
bool apply_kept_register_policy(srv_registration& registration, const sip_message& request);
void keep_register_policy(const str& key, const srv_register_policy& policy);
void forget_register_policy(const str& key);
void forget_register_policies();
int kept_register_policy_count();
extern registration_address_index& ipadr2regs;

str address_key(const sip_transport& transport, const ip_address& address);
// Takes the Call-ID off the address key (every entry of it).
void unlist_registration_address(const str& key, const str& call_id);
// Empties the address index.
void clear_registration_addresses();
void authenticate_by_transport(sip_message& request);
// What a REGISTER asks of the registrar: 1 binding, 2 remove every binding
// (Contact "*" with Expires 0), 3 list the bindings (no Contact).
enum registration_kind : int { registration_bind = 1, registration_remove_all = 2, registration_query = 3 };
int registration_kind_of(const sip_message& request);

// The REGISTER or SUBSCRIBE of the record (sip/register_handling.cpp):
// asks for the policy, holds, authenticates, answers a plain refresh at
// once and reports everything else to the control half. A request the
// record holds or reports is moved into it: the caller must not read the
// request afterwards.
void handle_register_request(srv_registration& registration, sip_message& request);
// The same for a request whose kind (registration_kind_of) is known.
void handle_register_request(srv_registration& registration, sip_message& request, int kind);
// The control half's answer to a reported request (command 45): the
// waiting request with that CSeq number is answered.
void register_response(srv_registration& registration, uint32_t cseq, int code, const str& reason, int expires);
void send_register_ok(srv_registration& registration, const sip_message& request, const str& required);
// The record's timer ran out (or its flow closed): the record goes, with
// its index entries and CSeq keys, and the control half is told (event 42).
// An unknown Call-ID is logged.
void registration_expired(const str& call_id);
// The same for a record already found.
void registration_expired(std::unordered_map<str, srv_registration, str_hash>::iterator found);
// The expiry timer's work: an extended record is armed again for the end it
// was extended to, any other goes as registration_expired.
void registration_expiry_due(const str& call_id);

// After a 200 to a REGISTER of a binding: the record becomes the holder of
// that binding (the address of record with the Contact URI, and with the
// "+sip.instance" when the Contact has one, else with the socket it came
// from and the Contact's address). An older record of another
// Call-ID that held it is dropped as if it had expired (RFC 3261 10.3 step
// 7: a binding whose Call-ID changed is replaced): the registrar has moved
// the binding to the new Call-ID. Only an answered registration with no
// request still waiting is dropped; one still waiting takes the binding
// back when its own 200 goes out, as the registrar's row then holds its
// Call-ID again. Since only a 200 claims, and the registrar answers 200
// only to the authenticated owner of the address of record, nobody can
// drop another's registration.
void claim_registration_binding(srv_registration& registration, const sip_message& request);
// Forgets the bindings the record holds (when it goes).
void release_registration_bindings(const srv_registration& registration);
// Forgets every binding (with the records).
void forget_registration_bindings();
// The number of bindings held, for the memory report and tests.
int registration_binding_count();

// Called once the request of the registration has passed authentication:
// re-indexes its source address and transport, and reports a change of
// address of an answered registration.
void registration_authenticated(const str& call_id, const sip_message& request);
// The same for a record at hand (one of reg_ins, named by its call_id).
void registration_authenticated(srv_registration& registration, const sip_message& request);
// The Call-ID of the registration (not subscription) a request came from: same transport and
// source address, address-of-record user equal to the From user; "" when
// none. Several match: logged, the last one is taken.
str find_registration_of_request(const sip_message& request);

// Every value of the headers of that name (or compact name), split at ','
// and joined again with ','.
str joined_header_values(const sip_message& request, const str& name, const str& compact);
// "eventlist" when a SUBSCRIBE for "dialog" lists "eventlist" in Supported.
str required_eventlist(const sip_message& request);
bool has_allowed_event(const sip_message& request, const str& event);
// One "\r\nr=%d/n=%d/sp=%d/rp=%d" line per record, in Call-ID order.
str reg_ins_info();
str registration_counts_text(const srv_registration& registration);
// Sizes for the memory report (srv_run_mutex held by the caller).
int reg_ins_count();
int ipadr2regs_count();
// The registration an out-of-dialog MESSAGE comes from: active, no event
// package, indexed (so authenticated) under the request's transport and
// source address, its address-of-record user equal to the From user;
// nullptr when none. Several match: logged, the last one is taken.
const srv_registration* find_sender_registration(const sip_message& request);
// Drops a record with its index entries.
void srv_remove_registration(const str& call_id);

// A registration or subscription the registrar kept across a restart
// (`save_registration`), as its row holds it. The record of its Call-ID is
// made again from it, so that requests to the party (NOTIFY, MESSAGE,
// REFER) and calls to it follow its route and flow at once instead of
// after its next refresh.
struct saved_registration {
    str call_id;
    str event;       // empty for a registration
    str from, to;    // name-addr texts with their tags
    str contacts;    // the Path (or Record-Route) hops and the Contact, "," joined
    str instance;    // the Contact's "+sip.instance", or empty
    ip_address source;
    sip_transport transport;
    str connection;  // the connection text its last request came over
    str user_agent;
    str login_user;
    int32_t domain = 0;
    int32_t seconds_left = 0;  // until the row ends, grace included
};
// Makes the record, its timer and (for a registration) its binding keys;
// false, with nothing made, when a record of the Call-ID exists or the
// saved values name no SIP Contact, no source or no time left.
bool restore_srv_registration(const saved_registration& saved);
