#pragma once
// Call-handler calls for the handler tests: the two extensions and the hunt
// group of call_test, an auto attendant "60", a call of type "attendant"
// with the caller's leg, and readers of what went to the server half.
#include <string>
#include <vector>

#include "../call_test_fixture.h"
#include "pbx/account/account_settings.h"
#include "pbx/attendant/call_handler.h"
#include "pbx/call/call_emails.h"
#include "pbx/call/call_phases.h"
#include "pbx/number/number_formats.h"
#include "pbx/paging/paging.h"
#include "system/bridge/srv_catalogue.h"
#include "pbx/mail/email_messages.h"
#include "support/queued_mails.h"

class start_test_base : public call_test {
protected:
    static constexpr int reception = 23;  // auto attendant "60"
    static constexpr int e_code = 136;
    static constexpr int e_reason = 137;

    void SetUp() override
    {
        call_test::SetUp();
        clear_handler_tables();
        account(reception, "attendants", "60");
        // No camp-on offer unless a test asks for it.
        tbl_domains.set(domain, col::domains::camp_enabled, str("false"), save::later);
    }
    void TearDown() override
    {
        clear_handler_tables();
        call_test::TearDown();
    }
    void clear_handler_tables()
    {
        for (table* t : {&tbl_attendants, &tbl_groups, &tbl_adrbook, &tbl_autocallback})
            t->clear();
        hold_queued_mails();
        paging_announcements.clear();
    }
    // The envelope recipient ("<address>") of the queued mail.
    static std::string mail_target(size_t i)
    {
        const queued_mail m = queued_mails().at(i);
        return m.recipients.empty() ? std::string() : m.recipients[0];
    }
    // A call of type "attendant" with the caller's leg on port "11"; the
    // caller is the extension, or nobody (0) for an outside caller.
    int handler_call(int caller_extension, const char* trunk = "")
    {
        const int call = new_call("attendant");
        caller_leg = new_leg(call, true, "11", caller_extension);
        if (*trunk)
            tbl_legs.set(caller_leg, col::legs::trunk, str(trunk), save::later);
        take_posted_commands();
        return call;
    }
    // The fields the call-handler object has for the call; set here so that
    // the test does not depend on how the row is loaded.
    void prepare(call_handler& h, int user = 0)
    {
        h.leg = caller_leg;
        h.port_id = str("11");
        h.domain = domain;
        h.user = user;
        h.attendant = user == reception ? reception : 0;
    }
    // Whether the caller of handler_call may be offered camp-on on bob: the
    // domain switches it on or off, and the caller's number "40" is on
    // bob's white list, so that an outside caller qualifies too.
    void allow_camp_on(bool allowed)
    {
        tbl_domains.set(domain, col::domains::camp_enabled, str(allowed ? "true" : "false"), save::later);
        tbl_adrbook.clear();
        const int entry = tbl_adrbook.new_row(false);
        tbl_adrbook.set(entry, col::adrbook::domain, str(domain, 0), save::later);
        tbl_adrbook.set(entry, col::adrbook::user, str(bob, 0), save::later);
        tbl_adrbook.set(entry, col::adrbook::number, to_global_number(domain, str("40")), save::later);
        tbl_adrbook.set(entry, col::adrbook::type, str("white"), save::later);
    }
    void set_extension(int row, const char* column, const char* value)
    {
        tbl_extensions.set(row, str(column), str(value), save::later);
    }
    // "<port> <code> <reason>" of every dialog-state command, and the tags
    // of everything else.
    struct posted_commands {
        std::vector<std::string> dialog_states;
        std::vector<recorded_message> others;
        bool has_state(const std::string& wanted) const
        {
            for (const std::string& s : dialog_states)
                if (s == wanted)
                    return true;
            return false;
        }
        int count(int tag) const
        {
            int n = 0;
            for (const recorded_message& m : others)
                n += m.tag == tag;
            return n;
        }
        str first(int tag) const
        {
            for (const recorded_message& m : others)
                if (m.tag == tag)
                    return m.value;
            return str();
        }
    };
    static posted_commands posted()
    {
        posted_commands out;
        for (const recorded_message& m : take_posted_commands()) {
            if (m.tag == cmd_dialog_state_set)
                out.dialog_states.push_back(text(tlv_element(m.value, tlv_port_number)) + " " +
                                            text(tlv_element(m.value, e_code)) + " " +
                                            text(tlv_element(m.value, e_reason)));
            else
                out.others.push_back(m);
        }
        return out;
    }
    // A log record that ends with the text (the handler's log prefix may
    // stand before it).
    static bool log_ends_with(const std::string& tail)
    {
        for (const std::string& t : captured_log())
            if (t.size() >= tail.size() && t.compare(t.size() - tail.size(), tail.size(), tail) == 0)
                return true;
        return false;
    }
    // The call's running timing phase is the one named.
    static bool phase_seen(int call, const char* phase) { return cell(tbl_cobjs, call, col::cobjs::st) == phase; }

    int caller_leg = 0;
};
