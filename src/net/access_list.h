#pragma once
// IP access control: the manual white and black lists (address prefixes
// from table "accesslist", for every transport) and the automatic lists of
// the three transports (exact addresses, with or without port, added by the
// system after logins and by automatic black-listing, blacklist.h).
//
// Transport list numbers: 1 SIP over UDP, 2 SIP over TCP and TLS, 3 HTTP and
// every other TCP service (also TFTP); 0 names the manual lists (removal).
//
// Concurrency: the control half writes the lists under ctrl_run_mutex, but
// the server half's SIP intake filter reads them from the SIP timer thread,
// which may not take ctrl_run_mutex. So the lists, white counts and the
// counters of blacklist.h share one lock of their own, access_list_mutex,
// taken by every operation here and in blacklist.cpp and never held while
// calling out (settings, logging, notifications happen outside it).
#include <cstdint>
#include <mutex>

#include "core/str.h"
#include "core/ip_address.h"

// The key of every list: 16 address bytes (IPv4 in the first 4, zero
// tail), the port (0 in prefix keys) and the number of significant bits
// (48 or 144 for an address with port).
struct bitstring {
    uint8_t address[16] = {};
    uint16_t port = 0;
    uint16_t bits = 0;

    // Full key: bytes, port, 8 x length + 16 bits.
    static bitstring of_address(const ip_address& address);
    // The first n bits kept, port 0, bits n.
    bitstring prefix(int n) const;
    // Bytes unchanged, port 0, 128 bits for IPv6 keys (bits >= 64), else 32.
    bitstring address_only() const;
    bool is_ipv6() const { return bits >= 64; }
    // The address bytes (4 or 16) without port.
    str address_bytes() const;
    // The address text of an automatic key (brackets for IPv6).
    str address_text() const;

    // The 20-byte text form carried by expiry jobs.
    str to_text() const;
    // False with "Bitstring length does not match" for another length.
    static bool from_text(const str& text, bitstring& key);

    bool operator<(const bitstring& other) const;
    bool operator==(const bitstring& other) const;
};

extern std::mutex access_list_mutex;

// +1 white, -1 black, 0 not listed. The longest manual prefix of the
// address's family decides first; else the automatic list of the transport:
// the address with port, then the whole address.
int check_address_lists(const ip_address& address, int list);
// check_address_lists >= 0.
bool address_allowed(const ip_address& address, int list);

// bits 48 or 144: the address with its port; else a prefix length. Forgets
// the failure record of the address and port (blacklist.h). duration 0
// makes the entry permanent; an empty comment keeps the old one.
void add_address_entry(const ip_address& address, int bits, bool allow, int list, int duration, const str& comment);
// A manual entry (row id of table "accesslist"); lengths without a list of
// their own are not held.
void set_address_entry(const ip_address& address, int bits, bool allow, int id);
// list 0: the manual list of that length; 1..3: the automatic list.
void remove_address_entry(const ip_address& address, int bits, int list);

// The expiry jobs (job thread): remove the key of the text form.
void expire_udp_entry(const str& key_text);
void expire_tcp_entry(const str& key_text);
void expire_http_entry(const str& key_text);

// Empties every list, white count and counter (tests, restart of state).
void clear_access_lists();

// What the reports of blacklist.cpp walk; the caller holds
// access_list_mutex.
struct auto_entry_view {
    bitstring key;
    bool allow;
    int32_t seconds_left;
    str comment;
};
struct manual_entry_view {
    bitstring key;
    bool ipv6;
    int position;   // index of the list: 0..14 IPv4, 0..3 IPv6
    int id;
    bool allow;
};
// The rows of white counts of list 1..3 as (address bytes, count).
void walk_white_counts(int list, void (*visit)(const str& address, int count, void* context), void* context);
void walk_auto_entries(int list, void (*visit)(const auto_entry_view& entry, void* context), void* context);
void walk_manual_entries(void (*visit)(const manual_entry_view& entry, void* context), void* context);
int auto_list_size(int list);
int white_count_rows(int list);
int manual_list_size(bool ipv6, int position);
// Whether the automatic list holds exactly this key; caller holds the lock.
bool auto_list_holds_nolock(int list, const bitstring& key);
int white_count_nolock(int list, const str& address_bytes);
