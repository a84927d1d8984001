#pragma once
// A call handler call from Alice (extension "40", leg on port 11) in the
// call-core fixture's domain, with helpers for Bob's registrations, his
// extension settings and the called legs of the call.
#include <string>
#include <vector>

#include "../call_test_fixture.h"
#include "core/format.h"
#include "pbx/attendant/call_handler.h"

class offer_test_base : public call_test {
protected:
    void SetUp() override
    {
        call_test::SetUp();
        clear_more();
        // No camp-on offer unless a test asks for it.
        tbl_domains.set(domain, col::domains::camp_enabled, str("false"), save::later);
        call = new_call("attendant");
        caller = new_leg(call, true, "11", alice);
        take_posted_commands();
    }
    void TearDown() override
    {
        clear_more();
        call_test::TearDown();
    }
    static void clear_more()
    {
        for (table* t : {&tbl_registrations, &tbl_fcmregs, &tbl_cells, &tbl_autocallback, &tbl_attendants})
            t->clear();
    }
    // The handler over the call as the class registry builds it, with the
    // fields of a call that is offered to the account.
    void prepare(call_handler& h, int to_account, const char* state = "")
    {
        h.domain = domain;
        h.port_id = str("11");
        h.account = to_account;
        h.state = str(state);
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
    static void setting(int account_row, const char* column, const char* value)
    {
        tbl_extensions.set(account_row, str(column), str(value), save::later);
    }
    // The legs of the call other than the caller's.
    std::vector<int> called_legs() const
    {
        std::vector<int> out;
        for (const int l : tbl_legs.find_all(col::legs::ref, str(call, 0)))
            if (l != caller)
                out.push_back(l);
        return out;
    }
    // Lines that end with the text (the handler puts its prefix first).
    static int logged(const std::string& tail)
    {
        int n = 0;
        for (const std::string& t : captured_log())
            n += t.size() >= tail.size() && t.compare(t.size() - tail.size(), tail.size(), tail) == 0;
        return n;
    }
    bool terminated(int leg) const { return cell(tbl_legs, leg, col::legs::state) == "terminated"; }

    int call = 0;
    int caller = 0;
};
