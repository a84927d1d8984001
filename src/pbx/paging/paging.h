#pragma once
// Paging: the queue of page messages of a paging group (stored audio that
// its members hear, one message after the other, each on a playback call
// of its own), the requests that add to it, and the announcement of an
// arriving call over a paging group. The paging call itself is
// pbx/paging/hoot_call.h.
//
// The queue is table "messages" (type "page", owner the paging account);
// a running playback is a "cobjs" row of the account without a caller leg.
// Control half, ctrl_run_mutex held.
#include <vector>

#include "core/str.h"

// Queues a page message of the file or prompt list on the paging group
// named in the domain and starts the queue. requester: the account asking
// (the group itself for its own pages). urgent: played without the begin
// and end tones. A requester other than the group must be of the group's
// domain and hold the "page" permission towards it; a non-urgent request
// plays only prompts and files of the system and the domain.
void handle_hoot_request(int requester, int domain, const str& paging_name, const str& file, bool urgent);
// The log line of such a request ("Hoot %s: Request received from %s to
// play %s"), also for a recording that waits in its own message already.
void log_hoot_request(int requester, int domain, const str& paging_name, const str& file);
// Starts the next queued message of the paging account unless a playback
// of the account other than the call disregarded runs.
void play_next_page_message(int account, int disregarded_call);
// The web interface's stop request for a message of the account.
void stop_page_message(int account, int message);
// Announces the arriving call over the paging group named; nothing when the
// name is empty.
void announce_call_by_paging(int call, const str& group_name);
// "recordings/pag<row>.wav" for the account's row.
str page_recording_path(int account);

// The announcements asked for, "<call> <group>", for tests.
extern std::vector<str> paging_announcements;
