#pragma once
// Auto-attendant calls for the tests of the caller's keys and of the digit
// evaluation: alice is "Anna Smith" (40), bob "Bob Smith" (41), a call of
// the auto attendant "60" in a chosen state, and keys pressed one event at
// a time as the call core delivers them.
#include "handler_fixture.h"

#include <string>

#include "pbx/attendant/pin_attempts.h"
#include "system/registry.h"
#include "system/settings_table.h"

class keys_test : public handler_test {
protected:
    void SetUp() override
    {
        handler_test::SetUp();
        for (table* t : {&tbl_cells, &tbl_autocallback, &tbl_groups, &tbl_group_members, &tbl_group_access,
                         &tbl_group_permissions})
            t->clear();
        pin_attempts_clear();
        name(alice, "Anna", "Smith");
        name(bob, "Bob", "Smith");
    }
    void TearDown() override
    {
        ctrl_write_registry(setting::code_ipadr, str(), false);
        ctrl_write_registry(setting::code_version, str(), false);
        pin_attempts_clear();
        handler_test::TearDown();
    }
    void name(int account, const char* first, const char* display)
    {
        tbl_extensions.set(account, col::extensions::first_name, str(first), save::later);
        tbl_extensions.set(account, col::extensions::display_name, str(display), save::later);
    }
    // An extension of the test domain with its alias.
    int extension(int row, const char* alias, const char* first, const char* display)
    {
        account(row, "extensions", alias);
        name(row, first, display);
        return row;
    }
    // A call of the auto attendant in the state.
    int menu_call(const char* state)
    {
        const int call = handler_call(reception);
        tbl_cobjs.set(call, col::cobjs::is, str(state), save::later);
        return call;
    }
    // Each key is one event with its own handler, as the call core does it.
    void press(int call, const std::string& keys)
    {
        for (char k : keys) {
            call_handler h(call, 0);
            h.on_dtmf(str(&k, 1));
        }
    }
    static std::string state_of(int call) { return text(tbl_cobjs.get(call, col::cobjs::is).field(0, ' ')); }
    // The fields as the next event will load them.
    struct fields {
        std::string number, name_digits, name_matches;
        int account = 0;
    };
    static fields fields_of(int call)
    {
        call_handler h(call, 0);
        fields f{text(h.number), text(h.name_digits), text(h.name_matches), h.account};
        h.call = 0;
        return f;
    }
    // A group of the domain that grants the permission to its member; the
    // "specific" scope with no access row makes it reach nobody.
    void grant(int member, const char* permission, const char* scope)
    {
        const int group = tbl_groups.new_row(false);
        tbl_groups.set(group, str("domain"), str(domain, 0), save::later);
        tbl_groups.set(group, str("scope"), str(scope), save::later);
        const int p = tbl_group_permissions.new_row(false);
        tbl_group_permissions.set(p, str("ref"), str(group, 0), save::later);
        tbl_group_permissions.set(p, str("name"), str(permission), save::later);
        const int m = tbl_group_members.new_row(false);
        tbl_group_members.set(m, str("ref"), str(group, 0), save::later);
        tbl_group_members.set(m, str("user"), str(member, 0), save::later);
    }
};
