#pragma once
// Paging: a call of a "hoots" account speaks or plays audio to many member
// phones at once, calling each member's free registrations with an
// intercom ring tone, or sending one multicast stream.
//
// A page is a "cobjs" row of type "hoot" whose "iu" is the paging account.
// For each event a hoot_call is built on the stack over the row, one method
// runs, and the destructor writes back the columns it keeps: "is" the
// paging state, "if" the prompts a playback page plays, "i1" the port ids
// of the member legs (tab-separated), "i2" the member legs still pending,
// "i3" the page message being played.
//
// Control half (main or job thread), ctrl_run_mutex held.
#include <set>

#include "core/str.h"

struct call_class;
struct contact_lists;

class hoot_call {
public:
    // leg 0: the call's own primary leg ("leg" of the row).
    hoot_call(int call, int leg);
    ~hoot_call();
    hoot_call(const hoot_call&) = delete;
    hoot_call& operator=(const hoot_call&) = delete;

    void start();
    void member_ringing();
    void member_answered(const str& port);
    void member_failed(const str& port);
    void caller_playback_ended();
    void member_playback_ended(int member_leg);
    void hangup(int hung_up, int primary_leg);
    void timeout(int timer_leg, const str& name, const str& argument);

    str begin_audio(const str& port) const;
    str end_audio(const str& port) const;
    // Plays the page message on this playback call.
    void play_message(int message);
    // Calls the members for a playback page and enters state.
    void call_members(const str& next_state, int message);
    void set_state(const str& next);
    void members_ready();
    void connect_members();
    void start_duration_limit();

    str caller_port;      // legs "id" of the primary leg
    int call = 0;
    int leg = 0;
    int account = 0;      // cobjs "iu", never written back
    str state;            // "is"
    str play_list;        // "if"
    str member_list;      // "i1"
    int pending = 0;      // "i2"
    str page_message;     // "i3"

private:
    str group_column(const str& column) const;
    // The group's own file ("wavfile"), empty when none is set or it is a
    // file of another domain.
    str group_file() const;
    int domain() const;
    void answer(const str& prompts, bool loop, bool report_end);
    void play_to_members(const str& prompts);
    void start_multicast();
    // The members of a unicast page after the playback rule.
    std::set<int> page_members(int caller) const;
    void call_member(int member, int caller, bool secure, bool member_timer);

    str loaded_state, loaded_play_list, loaded_member_list, loaded_pending, loaded_page_message;
};

// The accounts a list of names pages: extensions with pageable contacts,
// nested groups down to depth levels.
std::set<int> resolve_paging_members(int domain, const str& names, int depth);
// The account's free, non-WebRTC registrations.
void get_pageable_contacts(int account, contact_lists& out);

// The registry row of the type "hoot" (call_objects.h).
call_class hoot_call_class();
