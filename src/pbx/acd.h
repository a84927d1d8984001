#pragma once
// Automatic call distribution.
//
// Placeholder until call distribution exists (SEAMS.md): no queue exists.

// The periodic work of the call queues (keep-alive job).
void acd_keep_alive();

#include <cstdint>

// An agent into or out of every queue of its domain; placeholders (SEAMS.md)
// that count the calls.
void acd_agent_login_all(int domain, int account);
void acd_agent_logout_all(int domain, int account);
extern int64_t acd_agent_logins_seam;
extern int64_t acd_agent_logouts_seam;

// Sends the agent group's user-change event to the web clients;
// placeholder (SEAMS.md) that counts the calls.
void acd_send_user_change(int account);
extern int64_t acd_user_changes_seam;
// Whether the account is an agent of the queue (placeholder, SEAMS.md: no
// queue has agents yet).
bool acd_is_agent(int acd, int account);

// The queue step when an "acd" call's phases end: the next waiting call of
// the same agent group is offered to the agents. Placeholder (SEAMS.md)
// that keeps "<call> <leg>" lines.
void acd_serve_queue(int call, int leg);
// The caller leaves the queue by a music-on-hold key. Placeholder
// (SEAMS.md) that keeps "<call> <leg>" lines.
void acd_leave_queue(int call, int leg);
#include <vector>

#include "core/str.h"
struct acd_queue_record {
    std::vector<str> served;
    std::vector<str> left;
    std::vector<str> enqueued;  // "<call> <acd>"
    std::vector<str> inputs;    // "<call> <letter>"
    std::vector<str> hangups;   // "<call> <leg> <primary leg>"
};

// The queue call object over an "acd" call row. Placeholder (SEAMS.md):
// each operation is kept in acd_queue_seam and nothing else happens.
class acd_call {
public:
    acd_call(int call, int leg);
    // The call enters the queue of the ACD row (0: the call's own).
    void acd_enqueue_call(int acd);
    // The result of an agent callback: "U" not answered, "P" rejected.
    void input(const str& letter);
    void hangup(int leg, int primary_leg);

private:
    int call;
    int leg;
};
extern acd_queue_record acd_queue_seam;
