#pragma once
// Call-handler calls for the tests of the handler's object, states and
// redirection: an "attendant" call row with the caller's leg, the commands
// it posts to the call port decoded, and an auto attendant to own calls.
#include "../call_test_fixture.h"

#include <string>
#include <vector>

#include "pbx/attendant/call_handler.h"
#include "pbx/call/call_phases.h"
#include "pbx/number/dialing_seams.h"
#include "pbx/mailbox/mailbox_call.h"

// One command posted to the call port, the elements the tests look at.
struct posted_command {
    int tag = 0;
    std::string port;
    std::string list;    // 65: play list; 69: music source; 75: file
    bool loop = false;   // 65
    bool report = false; // 65
    bool cache = false;  // 65
    int code = 0;        // 65; 69: target gain
    std::string reason;  // 65; 69: seek; 75: key
    int step = 0;        // 69: gain step
    std::string format;  // 75
};

inline std::vector<posted_command> posted_port_commands()
{
    auto s = [](const str& t) { return std::string(t.data(), size_t(t.length())); };
    std::vector<posted_command> out;
    for (const recorded_message& m : take_posted_commands()) {
        posted_command c;
        c.tag = m.tag;
        c.port = s(tlv_element(m.value, 19));
        switch (m.tag) {
        case 65:
            c.list = s(tlv_element(m.value, 99));
            c.loop = tlv_element(m.value, 100) == "true";
            c.report = tlv_element(m.value, 98) == "true";
            c.cache = tlv_element(m.value, 16) == "true";
            c.code = tlv_element(m.value, 136).to_int();
            c.reason = s(tlv_element(m.value, 137));
            break;
        case 69:
            c.list = s(tlv_element(m.value, 82));
            c.code = tlv_element(m.value, 81).to_int();
            c.step = tlv_element(m.value, 80).to_int();
            c.reason = s(tlv_element(m.value, 165));
            break;
        case 75:
            c.list = s(tlv_element(m.value, 109));
            c.reason = s(tlv_element(m.value, 64));
            c.format = s(tlv_element(m.value, 108));
            break;
        default: continue;
        }
        out.push_back(c);
    }
    return out;
}

class handler_test : public call_test {
protected:
    static constexpr int reception = 23;  // auto attendant "60", attendants row 7
    static constexpr int reception_row = 7;

    void SetUp() override
    {
        call_test::SetUp();
        set_call_class(attendant_call_class());
        for (table* t : {&tbl_attendants, &tbl_mohs})
            t->clear();
        account(reception, "attendants", "60");
        tbl_users.set(reception, col::users::id, str(reception_row, 0), save::later);
        tbl_attendants.set(reception_row, str("flag"), str(), save::later);
        take_posted_commands();
    }
    // A plain call-handler call from alice's phone (or, with an owner, an
    // auto attendant's call) with its caller's leg on port "7".
    int handler_call(int owner = 0)
    {
        const int call = new_call("attendant");
        caller_leg = new_leg(call, true, "7", alice);
        if (owner != 0)
            tbl_cobjs.set(call, col::cobjs::iu, str(owner, 0), save::later);
        return call;
    }
    static std::string cobj(int call, const str& column) { return cell(tbl_cobjs, call, column); }
    void set_attendant(const char* column, const char* value)
    {
        tbl_attendants.set(reception_row, str(column), str(value), save::later);
    }
    // The dialog-state commands posted since the last look.
    static std::vector<posted_command> posted(int tag)
    {
        std::vector<posted_command> out;
        for (const posted_command& c : posted_port_commands())
            if (c.tag == tag)
                out.push_back(c);
        return out;
    }

    int caller_leg = 0;
};
