#pragma once
// The server half's DNS resolver: one process-wide cache of answers and the
// queries that fill it. Users call canonical_name, then cache_lookup, and on
// a miss request_dns with a callback that repeats the lookup once the
// request has ended (the callback gets no result: the request leaves either
// records or a negative entry in the cache).
//
// Safety against forged answers: query ids are drawn at random, an answer
// is taken only from a server the query went to, with a pending id and the
// question of that query, and only records of the asked name or of the
// aliases it leads to are cached. Compression pointers must point backwards
// and alias chains are bounded, so a looping answer is unusable rather than
// endless.
//
// Locking: resolver_mutex (recursive) guards every member; server-half
// callers also hold srv_run_mutex. Callbacks of an ended request run after
// resolver_mutex is released, so they may look up and request again.
#include <cstdint>
#include <list>
#include <map>

#include "core/callback.h"
#include "core/str.h"
#include "core/timer.h"
#include "core/ip_address.h"

class debug_mutex;

// Record type codes: 0 "A", 1 "SRV", 2 "CNAME", 3 "NAPTR", 4 "AAAA".
enum dns_type : int { dns_a = 0, dns_srv = 1, dns_cname = 2, dns_naptr = 3, dns_aaaa = 4 };
// The name of a code; "" for any other code.
const char* dns_type_name(int type);

struct dns_cache_entry {
    str value;       // "" marks a negative entry
    timeout expiry;  // runs unregister_entry with the key
};

struct dns_request {
    int32_t id = 0;
    std::list<callback_argument> callbacks;
    str name;  // as requested, default domain appended
    int32_t type = 0;
    str query;
    int32_t retry_count = 0;
    timeout resend_timer;
};

class dns_resolver {
public:
    std::map<int32_t, dns_request> pending;
    std::map<str, int32_t> pending_by_name;
    str current_server;        // raw address bytes
    std::list<str> servers;    // raw address bytes, for resends
    std::map<str, dns_cache_entry> cache;

    // Datagrams handed to on_pdu_available, usable or not.
    int64_t answers_seen = 0;

    bool cache_lookup(const str& name, int type, str& value, bool all);
    void add_cache(const str& name, const str& value, int ttl, int type, bool append);
    void unregister_entry(const str& key);
    str canonical_name(const str& name);
    str json_stringify();

    void request_dns(const str& name, int type, const callback_argument& callback);
    void on_pdu_available(const str& datagram, const ip_address& source);
    // Fills the cache from an answer to the pending request id; false when
    // the answer is unusable (the request then stays pending).
    bool process_answer(const str& datagram, int id);
    void resend_request(int id);
    void call_and_delete(int id);
};

extern dns_resolver& server_dns_resolver;
extern debug_mutex& resolver_mutex;

// The cache key: type name, blank, name.
str dns_cache_key(int type, const str& name);
// The name with the default domain appended when it has no second label.
str dns_add_default_domain(const str& name);
// The address text that "/etc/hosts" gives the lower-case name, or "".
str hosts_lookup(const str& name);
// The file read instead of "/etc/hosts" (tests); "" restores it.
void set_hosts_path(const str& path);

// The query packet; "" when the name cannot be encoded (a label over 63
// bytes or a name over 253 characters).
str build_dns_query(const str& name, int id, int type);
// Reads one encoded name, lower-cased, labels joined by "."; false when a
// pointer does not point backwards, more than 32 pointers are followed or
// the name grows past 255 characters.
bool read_dns_name(const str& datagram, int offset, str& name, int& next_offset);
// Non-empty and no byte of 0xC0 or above.
bool is_valid_dns_name(const str& name);
