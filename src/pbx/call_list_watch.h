#pragma once
// What presence keeps for the web clients' pages: busy-lamp watches and the
// subscribers to the call lists of a domain and of the whole system, each
// keyed by the WebSocket connection id of the page.
//
// Placeholder until presence and phone buttons exist (SEAMS.md): no watch or
// subscription is kept and nothing is sent; the calls are counted. Control
// half, ctrl_run_mutex held.
#include <cstdint>
#include <vector>

// Adds (add) or removes the watches of the watcher account on the accounts.
void update_blf_subscriptions(int64_t connection_id, int domain, int watcher, const std::vector<int>& accounts,
                              bool add);
// Adds (on) or removes the connection as a subscriber to the domain's calls.
void subscribe_domain_calls(int domain, int64_t connection_id, bool on);
// The same for the calls of the whole system.
void subscribe_system_calls(int64_t connection_id, bool on);
// Sends the system's call list to every subscribed connection.
void send_system_calls();

struct call_list_watch_seam_state {
    int blf_updates = 0;
    int domain_subscriptions = 0;
    int system_subscriptions = 0;
    int system_sends = 0;
};
extern call_list_watch_seam_state call_list_watch_seam;
