#pragma once
// Originated calls in the call-core fixture's domain: the real "caller"
// class in the registry, Bob's phone registered so that he can be rung,
// and the records of the subsystems the calls hand over to emptied.
#include <string>
#include <vector>

#include "../attendant/outside_route_fixture.h"
#include "../call_test_fixture.h"
#include "core/format.h"
#include "media/fax/fax_pages.h"
#include "pbx/acd/acd.h"
#include "pbx/call/call_emails.h"
#include "pbx/caller/caller_call.h"
#include "pbx/caller/fax_jobs.h"
#include "pbx/conference/conferences.h"
#include "pbx/number/dialing_seams.h"
#include "pbx/incoming/incoming_calls.h"
#include "pbx/mailbox/mailbox_call.h"
#include "pbx/leg/ringing_seams.h"
#include "pbx/mail/email_messages.h"
#include "pbx/outside/action_urls.h"
#include "support/queued_mails.h"
#include "system/registry.h"
#include "system/settings_table.h"

// One posted command 65 (leg dialog state), the elements the tests read.
struct caller_dialog_command {
    std::string port;
    std::string list;
    bool loop = false;
    bool report = false;
    int code = 0;
    std::string reason;
};

class caller_call_fixture : public call_test {
protected:
    void SetUp() override
    {
        call_test::SetUp();
        replaced_caller = set_call_class(caller_call_class());
        clear_more();
        tbl_domains.set(domain, col::domains::code_cm, str("*88"), save::later);
        ctrl_write_setting(setting::email_from, str("pbx@calls.example.com"));
    }
    void TearDown() override
    {
        clear_more();
        ctrl_write_setting(setting::email_from, str());
        set_call_class(replaced_caller);
        call_test::TearDown();
    }
    static void clear_more()
    {
        for (table* t : {&tbl_registrations, &tbl_fcmregs, &tbl_cells})
            t->clear();
        action_url_calls = action_url_record();
        hold_queued_mails();
        tbl_outbounds.clear();
        ringing_seams = ringing_seams_record();
        outside_route::clear();
        fax_jobs.clear();
    }
    // "<to> <subject> <body>" of the queued mail.
    static std::string mail_line(size_t i)
    {
        const queued_mail m = queued_mails().at(i);
        return text(m.to) + " " + text(email_header_value(m.headers, str("Subject"))) + " " + text(m.body);
    }
    // A current SIP registration of the account.
    int registration(int account_row, const char* contact = "<sip:41@192.0.2.5:5060>")
    {
        const int r = tbl_registrations.new_row(false);
        tbl_registrations.set(r, col::registrations::tuser, str(account_row, 0), save::later);
        tbl_registrations.set(r, col::registrations::fuser, str(account_row, 0), save::later);
        tbl_registrations.set(r, col::registrations::contact, str(contact), save::later);
        tbl_registrations.set(r, col::registrations::callid, format("reg-%d@phone", format_arg_int(r)), save::later);
        tbl_registrations.set(r, col::registrations::socket, str("udp:3"), save::later);
        tbl_registrations.set(r, col::registrations::adr, str("udp:192.0.2.5:5060"), save::later);
        tbl_registrations.set(r, col::registrations::user_agent, str("desk/1"), save::later);
        return r;
    }
    // A new call for Alice (the requester) from her to the number.
    int create_call(int for_account = alice)
    {
        caller_call* object = caller_call::create(for_account, str("<sip:40@calls.example.com>"),
                                                  str("<sip:42@calls.example.com>"), str("ref-1"));
        const int row = object->call;
        delete object;
        return row;
    }
    std::vector<int> legs_of_call(int call) const
    {
        std::vector<int> out;
        for (const int l : tbl_legs.find_all(col::legs::ref, str(call, 0)))
            out.push_back(l);
        return out;
    }
    // Gives each leg of the call a port number of its own ("31", "32" ...
    // across the test), as the server half does once the INVITE is out.
    std::vector<int> ported_legs(int call)
    {
        std::vector<int> legs = legs_of_call(call);
        for (const int l : legs)
            tbl_legs.set(l, col::legs::id, str(next_port++, 0), save::later);
        return legs;
    }
    // A final response on the leg's port, through the core's road.
    static void respond(int leg, int code, const char* reason)
    {
        leg_response r;
        r.port = tbl_legs.get(leg, col::legs::id).to_int();
        r.code = code;
        r.reason = str(reason);
        handle_leg_response(r);
    }
    static std::vector<caller_dialog_command> dialog_commands()
    {
        std::vector<caller_dialog_command> out;
        for (const recorded_message& m : take_posted_commands()) {
            if (m.tag != 65)
                continue;
            caller_dialog_command c;
            c.port = text(tlv_element(m.value, 19));
            c.list = text(tlv_element(m.value, 99));
            c.loop = tlv_element(m.value, 100) == "true";
            c.report = tlv_element(m.value, 98) == "true";
            c.code = tlv_element(m.value, 136).to_int();
            c.reason = text(tlv_element(m.value, 137));
            out.push_back(c);
        }
        return out;
    }
    bool hung_up(int call) const { return log_count("Call " + std::to_string(call) + ": Hangup") > 0; }

    call_class replaced_caller{};
    int next_port = 31;
};
