#pragma once
// External calls for the dialogue and event tests: an "extcall" call row
// from alice (PIN "1234") with the caller's leg on port "11", an empty dial
// plan of alice's, and the prompts the call plays, decoded.
#include "../attendant/handler_fixture.h"

#include <string>
#include <vector>

#include "pbx/attendant/pin_attempts.h"
#include "pbx/extcall/extcall_call.h"
#include "pbx/extcall/place_external_call.h"
#include "pbx/caller/wakeup.h"

class extcall_dialogue_fixture : public call_test {
protected:
    void SetUp() override
    {
        call_test::SetUp();
        set_call_class(extcall_call_class());
        clear_more();
        pin_attempts_clear();
        tbl_extensions.set(alice, col::extensions::mb_pin, str("1234"), save::later);
        plan = tbl_dial_plan.new_row(false);
        tbl_dial_plan.set(plan, col::dial_plan::name, str("outbound"), save::later);
        tbl_dial_plan.set(plan, col::dial_plan::domain, str(domain, 0), save::later);
        tbl_users.set(alice, col::users::dial_plan, str(plan, 0), save::later);
        call = new_call("extcall");
        static int serial = 0;  // every test's call is another call
        tbl_cobjs.set(call, col::cobjs::id, format("dialogue-%d@test", format_arg_int(++serial)), save::later);
        tbl_cobjs.set(call, col::cobjs::iu, str(alice, 0), save::later);
        caller = new_leg(call, true, "11", alice);
        take_posted_commands();
    }
    void TearDown() override
    {
        clear_more();
        pin_attempts_clear();
        call_test::TearDown();
    }
    static void clear_more()
    {
        for (table* t : {&tbl_dial_plan, &tbl_dial_plan_entry, &tbl_adrbook, &tbl_callingcards, &tbl_cells})
            t->clear();
    }
    int plan_entry(int preference, const char* pattern, const char* cmc, const char* trunk = "1")
    {
        const int e = tbl_dial_plan_entry.new_row(false);
        tbl_dial_plan_entry.set(e, col::dial_plan_entry::id, str(plan, 0), save::later);
        tbl_dial_plan_entry.set(e, col::dial_plan_entry::preference, str(preference, 0), save::later);
        tbl_dial_plan_entry.set(e, col::dial_plan_entry::trunk, str(trunk), save::later);
        tbl_dial_plan_entry.set(e, col::dial_plan_entry::pattern, str(pattern), save::later);
        tbl_dial_plan_entry.set(e, col::dial_plan_entry::replacement, str("*"), save::later);
        tbl_dial_plan_entry.set(e, col::dial_plan_entry::cmc, str(cmc), save::later);
        return e;
    }
    int adrbook(int user, const char* column, const char* value, const char* number = "")
    {
        const int r = tbl_adrbook.new_row(false);
        tbl_adrbook.set(r, col::adrbook::domain, str(domain, 0), save::later);
        tbl_adrbook.set(r, col::adrbook::user, user ? str(user, 0) : str(), save::later);
        tbl_adrbook.set(r, col::adrbook::number, str(number), save::later);
        tbl_adrbook.set(r, str(column), str(value), save::later);
        return r;
    }
    // A calling card account "70" (callingcards row 3) owning the call.
    int calling_card(const char* callback = "", const char* autodial = "")
    {
        constexpr int card = 30;
        account(card, "callingcards", "70");
        tbl_users.set(card, col::users::id, str("3"), save::later);
        tbl_callingcards.set(3, col::callingcards::callback, str(callback), save::later);
        tbl_callingcards.set(3, col::callingcards::autodial, str(autodial), save::later);
        tbl_cobjs.set(call, col::cobjs::iu, str(card, 0), save::later);
        tbl_legs.set(caller, col::legs::ext, str(), save::later);
        return card;
    }
    // A second leg of the call towards a trunk (row 5, port "12").
    int outside_leg(const char* failover = "")
    {
        tbl_trunks.set(5, col::trunks::name, str("carrier"), save::later);
        tbl_trunks.set(5, col::trunks::domain, str(domain, 0), save::later);
        tbl_trunks.set(5, col::trunks::failover, str(failover), save::later);
        const int out = new_leg(call, false, "12");
        tbl_legs.set(out, col::legs::trunk, str("5"), save::later);
        return out;
    }

    // One event on a fresh object, as the core runs it.
    void keys(const char* sequence)
    {
        for (const char* k = sequence; *k != 0; k++) {
            extcall_call x(call, 0);
            x.on_dtmf(str(*k, 1));
        }
    }
    void prompt_end() { extcall_call(call, 0).on_prompt_end(); }
    void enter(const char* state)
    {
        extcall_call x(call, 0);
        x.set_state(str(state));
    }
    void set_row(const str& column, const char* value) { tbl_cobjs.set(call, column, str(value), save::later); }
    std::string row(const str& column) const { return cell(tbl_cobjs, call, column); }
    std::string state() const { return row(col::cobjs::is); }
    bool ended() const { return !tbl_cobjs.row_exists(call) || tbl_legs.get(caller, col::legs::state) == "terminated"; }
    // The play lists of the dialog-state commands posted since the last look.
    static std::vector<std::string> played()
    {
        std::vector<std::string> out;
        for (const posted_command& c : posted_port_commands())
            if (c.tag == 65)
                out.push_back(c.list.rfind("audio_en/", 0) == 0 ? "$a/" + c.list.substr(9) : c.list);
        return out;
    }
    static std::vector<posted_command> dialog_commands()
    {
        std::vector<posted_command> out;
        for (const posted_command& c : posted_port_commands())
            if (c.tag == 65)
                out.push_back(c);
        return out;
    }

    int plan = 0;
    int call = 0;
    int caller = 0;
};
