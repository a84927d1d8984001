#pragma once
// The star-code call tests' fixture: a star-code call of alice ("40") on
// her own phone, dialled codes and keys through the same entry and key
// dispatch the call events use.
#include <gtest/gtest.h>

#include <string>

#include "../call_test_fixture.h"
#include "core/time_text.h"
#include "pbx/account/account_settings.h"
#include "pbx/account/accounts.h"
#include "pbx/attendant/pin_attempts.h"
#include "pbx/starcode/starcode_call.h"
#include "pbx/starcode/starcode_pins.h"

class starcode_call_test : public call_test {
protected:
    void SetUp() override
    {
        call_test::SetUp();
        pin_attempts_clear();
    }
    // A star-code call of alice ("40") on her own phone.
    int code_call()
    {
        const int call = new_call("starcode");
        tbl_cobjs.set(call, col::cobjs::iu, str(alice, 0), save::later);
        new_leg(call, true, "31", alice);
        return call;
    }
    void code(const char* column, const char* value)
    {
        tbl_domains.set(domain, str(column), str(value), save::later);
    }
    // Dials the text and gives back the state.
    std::string dial(int call, const char* text, bool pin_checked = false)
    {
        process_star_code(call, str(text), pin_checked);
        return state(call);
    }
    void keys(int call, const char* typed)
    {
        for (const char* k = typed; *k; k++) {
            starcode_call object(call);
            star_code_dialog(object, str(*k, 1));
        }
    }
    std::string state(int call) { return cell(tbl_cobjs, call, col::cobjs::is); }
    std::string leg_state(int call)
    {
        return cell(tbl_legs, tbl_cobjs.get(call, col::cobjs::leg).to_int(), col::legs::state);
    }
    std::string setting(int account, const char* name) { return text(get_account_setting(account, str(name))); }
    std::string prompts_of(const char* state_name, const char* input = "")
    {
        const int call = code_call();
        tbl_cobjs.set(call, col::cobjs::is, str(state_name), save::later);
        tbl_cobjs.set(call, col::cobjs::i1, str(input), save::later);
        starcode_call object(call);
        const std::string list = text(object.state_prompts());
        object.detach();
        tbl_cobjs.delete_row(call);
        return list;
    }
};
