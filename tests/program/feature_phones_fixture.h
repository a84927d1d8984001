#pragma once
// Steps of the whole-program tests of extension features (camp-on, call
// monitoring, intercom): extensions 40, 41 and 42 of a domain without
// mailboxes, a group right for one of them, and their registered phones.
#include <initializer_list>
#include <string>

#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/account/accounts.h"
#include "served_pbx.h"
#include "sipp_road_fixture.h"
#include "system/program_runner.h"
#include "system/system_fixture.h"

class feature_phones_test : public sipp_road_test {
protected:
    // The "extensions" row of the extension (the caller holds the tables).
    static int extension_row(int domain, const char* name)
    {
        return tbl_users.get(find_account(domain, str(name)), col::users::id).to_int();
    }
    // Turns the mailbox of each extension named off (the caller holds the
    // tables).
    static void without_mailboxes(int domain, std::initializer_list<const char*> names)
    {
        for (const char* name : names)
            tbl_extensions.set(extension_row(domain, name), str("mb_enable"), str("false"), save::now);
    }
    // A public group of the domain that holds the right, with the extension
    // as its one member (the caller holds the tables).
    static void grant_right(int domain, const char* name, const char* right)
    {
        const int group = tbl_groups.new_row(true);
        tbl_groups.set(group, col::groups::domain, str(domain, 0), save::later);
        tbl_groups.set(group, col::groups::scope, str("public"), save::now);
        const int member = tbl_group_members.new_row(true);
        tbl_group_members.set(member, col::group_members::ref, str(group, 0), save::later);
        tbl_group_members.set(member, col::group_members::user, str(find_account(domain, str(name)), 0), save::now);
        const int permission = tbl_group_permissions.new_row(true);
        tbl_group_permissions.set(permission, col::group_permissions::ref, str(group, 0), save::later);
        tbl_group_permissions.set(permission, col::group_permissions::name, str(right), save::now);
    }
    // The phones of 40, 41 and 42.
    int phone_a = 0, phone_b = 0, phone_c = 0;
    using sipp_road_test::register_phones;
    // Picks the three phones' ports and registers the extensions named on
    // theirs with the started server.
    void register_phones(std::initializer_list<const char*> names)
    {
        phone_a = free_udp_port();
        phone_b = free_udp_port();
        phone_c = free_udp_port();
        for (const char* name : names)
            register_phone(name, std::string(name) == "40" ? phone_a : std::string(name) == "41" ? phone_b : phone_c);
    }
    // Starts the server and registers the extensions named on their phones.
    void start_with_phones(served_pbx& server, std::initializer_list<const char*> names)
    {
        ASSERT_NO_FATAL_FAILURE(start(server));
        register_phones(names);
    }
};
