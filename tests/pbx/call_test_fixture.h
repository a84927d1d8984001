#pragma once
// Calls and legs for the call-core tests: a domain with two extensions and
// one hunt group, a call row and its legs made as the incoming-call code
// makes them, and a pump for the job queue that runs what is due now.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "support/event_mails.h"
#include "core/clock.h"
#include "core/timer.h"
#include "db/large_table.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/call/call_callbacks.h"
#include "pbx/call/call_objects.h"
#include "pbx/call/call_records.h"
#include "pbx/call/call_rows.h"
#include "pbx/trunk/co_lines.h"
#include "pbx/presence/dialog_state.h"
#include "script/call_script_events.h"
#include "support/script_probe.h"
#include "support/control_standin.h"
#include "support/log_capture.h"
#include "system/registry.h"
#include "system/settings_table.h"
#include "system/threads.h"

// The core's own treatment of events is tested with a stand-in for the
// call handler: it notes each method in standin_call_log ("<type>
// <method> <call> <leg>"), a leg hang-up ends the whole call with 486, a
// hold passes only on a connected call, and the answers of called legs and
// the start are left to the core's standard treatment. The call handler's
// own tests put the real class back.
inline std::vector<str>& standin_call_log()
{
    static std::vector<str> lines;
    return lines;
}

namespace attendant_standin {
inline void note(const char* method, int call, int leg)
{
    standin_call_log().push_back(
        format("attendant %s %d %d", format_arg_cstr(method), format_arg_int(call), format_arg_int(leg)));
}
inline void leg_hangup(int call, int leg, int)
{
    note("leg_hangup", call, leg);
    hangup_call(call, 486, str("Busy Here"), false);
}
inline void playback_ended(int call) { note("playback_ended", call, 0); }
inline void leg_playback_ended(int call, int leg, const eof_event&) { note("leg_playback_ended", call, leg); }
inline void dtmf_received(int call, int leg, const str&) { note("dtmf_received", call, leg); }
inline void leg_dtmf_received(int call, const dtmf_event&, const str&) { note("leg_dtmf_received", call, 0); }
inline void timeout_expired(int call, int leg, const str&, const str&) { note("timeout_expired", call, leg); }
inline bool leg_hold(int call, bool, bool)
{
    note("leg_hold", call, 0);
    return tbl_cobjs.get(call, col::cobjs::state) == "connected";
}
inline call_class row()
{
    return call_class{"attendant",   leg_hangup, playback_ended, leg_playback_ended, dtmf_received, leg_dtmf_received,
                      timeout_expired, leg_hold, nullptr,        nullptr,            nullptr,       nullptr};
}
}  // namespace attendant_standin

class call_test : public ::testing::Test {
protected:
    static constexpr int alice = 20;   // extension "40"
    static constexpr int bob = 21;     // extension "41"
    static constexpr int sales = 22;   // hunt group "50"

    static void SetUpTestSuite()
    {
        if (tbl_legs.column_index(str("cid")) < 0)
            init_tables();
    }
    void SetUp() override
    {
        start_log_capture();
        ctrl_run_mutex.lock("call_test", 1);
        replaced_attendant = set_call_class(attendant_standin::row());
        // Every call end runs the record clean-up: its count limits start at
        // their built-in values, not at an empty (zero) registry, and its age
        // limits keep the fixed times of these tests (2023) for ten years.
        for (size_t i = 0; i < std::size(cleanup_limits); i++) {
            saved_cleanup_limits[i] = ctrl_read_registry(cleanup_limits[i]);
            const bool age = cleanup_limits[i] == setting::cdr_keep || cleanup_limits[i] == setting::rec_keep;
            ctrl_write_registry(cleanup_limits[i], age ? str("520w") : str(setting_slot(cleanup_limits[i]).default_value),
                                false);
        }
        clear();
        route_event_mails();
        domain = tbl_domains.new_row(false);
        tbl_domains.set(domain, col::domains::name, str("calls.example.com"), save::later);
        account(alice, "extensions", "40");
        account(bob, "extensions", "41");
        account(sales, "hunts", "50");
    }
    void TearDown() override
    {
        clear();
        unroute_event_mails();
        set_call_class(replaced_attendant);
        for (size_t i = 0; i < std::size(cleanup_limits); i++)
            ctrl_write_registry(cleanup_limits[i], saved_cleanup_limits[i], false);
        ctrl_run_mutex.unlock("call_test", 2);
        take_posted_commands();
        stop_log_capture();
    }
    void clear()
    {
        clear_call_callbacks();
        // A domain goes with its aliases: an alias left behind would name a
        // domain row that is gone to the tests after these.
        for (table* t : {&tbl_cobjs, &tbl_legs, &tbl_users, &tbl_user_alias, &tbl_extensions, &tbl_domains,
                         &tbl_domain_alias, &tbl_colines, &tbl_trunks})
            t->clear();
        for (large_table* t : {&tbl_cdr, &tbl_cdre, &tbl_cdrt, &tbl_cdri})
            t->clear();
        dialog_state_calls = dialog_state_record();
        listen_to_call_events();
        standin_call_log().clear();
    }
    void account(int row, const char* type, const char* name)
    {
        tbl_users.set(row, col::users::type, str(type), save::later);
        tbl_users.set(row, col::users::id, str(row, 0), save::later);
        tbl_users.set(row, col::users::domain, str(domain, 0), save::later);
        const int alias = tbl_user_alias.new_row(false);
        tbl_user_alias.set(alias, col::user_alias::user, str(row, 0), save::later);
        tbl_user_alias.set(alias, col::user_alias::name, str(name), save::later);
        tbl_user_alias.set(alias, col::user_alias::domain, str(domain, 0), save::later);
        tbl_users.set(row, col::users::alias, str(alias, 0), save::later);
        if (str(type) == "extensions")
            tbl_extensions.set(row, col::extensions::first_name, str(name), save::later);
    }
    // A call row from the first to the second party, of the type.
    int new_call(const char* type, const char* from = "<sip:40@calls.example.com>",
                 const char* to = "<sip:+12125550100@calls.example.com>")
    {
        const int call = tbl_cobjs.new_row(false);
        tbl_cobjs.set(call, col::cobjs::id, format("call-%d@test", format_arg_int(call)), save::later);
        tbl_cobjs.set(call, col::cobjs::domain, str(domain, 0), save::later);
        tbl_cobjs.set(call, col::cobjs::type, str(type), save::later);
        tbl_cobjs.set(call, col::cobjs::ofrom, str(from), save::later);
        tbl_cobjs.set(call, col::cobjs::from, str(from), save::later);
        tbl_cobjs.set(call, col::cobjs::oto, str(to), save::later);
        tbl_cobjs.set(call, col::cobjs::to, str(to), save::later);
        return call;
    }
    // A leg of the call on the port; the first leg becomes the primary.
    int new_leg(int call, bool inbound, const char* port, int account = 0)
    {
        const int leg = create_leg(inbound, str(port), format("leg-%s@test", format_arg_cstr(port)),
                                   str("<sip:40@calls.example.com>"), str("<sip:41@calls.example.com>"), str("test/1"),
                                   call, false);
        if (account > 0)
            tbl_legs.set(leg, col::legs::ext, str(account, 0), save::later);
        if (tbl_cobjs.get(call, col::cobjs::leg).is_empty())
            tbl_cobjs.set(call, col::cobjs::leg, str(leg, 0), save::later);
        return leg;
    }
    // Runs every job-queue entry that is due now (the test holds
    // ctrl_run_mutex as the job thread does).
    static void run_due_jobs()
    {
        for (;;) {
            time_ns now;
            int32_t id = 0;
            if (job_queue.delay(now, id) != 0)
                return;
            job_queue.next();
        }
    }
    static int log_count(const std::string& line)
    {
        int n = 0;
        for (const std::string& t : captured_log())
            n += t == line;
        return n;
    }
    static std::string text(const str& s) { return std::string(s.data(), size_t(s.length())); }
    static std::string cell(table& t, int row, const str& column) { return text(t.get(row, column)); }

    int domain = 0;
    call_class replaced_attendant{};
    static constexpr int cleanup_limits[] = {setting::max_cdr_num, setting::max_rec_num, setting::cdr_keep,
                                             setting::rec_keep};
    str saved_cleanup_limits[std::size(cleanup_limits)];
};
