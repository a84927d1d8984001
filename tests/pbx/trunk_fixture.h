#pragma once
// Shared set-up of the trunk administration and trunk text tests: tables in
// a folder of the test process's own (row files are compared byte for
// byte), two domains, the trunks change callback, and sessions.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/trunk/trunk_colines.h"
#include "pbx/trunk/trunks.h"
#include "support/control_standin.h"
#include "support/log_records.h"
#include "support/scratch_folder.h"
#include "system/threads.h"
#include "net/connection/web_sessions.h"

class trunk_tables : public ::testing::Test {
protected:
    static constexpr int domain_a = 2;  // "a.example"
    static constexpr int domain_b = 3;  // "b.example"

    static void SetUpTestSuite()
    {
        folder.enter("trunk");
        ctrl_run_mutex.lock("trunk_fixture", 1);
        init_tables();
        ctrl_run_mutex.unlock("trunk_fixture", 2);
    }
    static void TearDownTestSuite() { folder.leave(); }
    static inline scratch_folder folder;

    void SetUp() override
    {
        ctrl_run_mutex.lock("trunk_fixture", 3);
        clear();
        tbl_domains.set(domain_a, col::domains::name, str("a.example"), save::now);
        tbl_domains.set(domain_b, col::domains::name, str("b.example"), save::now);
        tbl_trunks.set_change_callback(on_trunk_changed);
        trunk_colines_seen = trunk_colines_calls{};
        commands();
    }
    void TearDown() override
    {
        tbl_trunks.set_change_callback(nullptr);
        clear();
        ctrl_run_mutex.unlock("trunk_fixture", 4);
        take_posted_commands();
    }
    static void clear()
    {
        tbl_trunks.set_change_callback(nullptr);
        for (table* t : {&tbl_trunks, &tbl_domains, &tbl_dial_plan, &tbl_dial_plan_entry, &tbl_user_alias,
                         &tbl_users, &tbl_extensions, &tbl_colines})
            t->clear();
    }

    // The commands posted to the server half since the last call.
    static std::vector<recorded_message> commands()
    {
        ctrl_run_mutex.unlock("trunk_fixture", 5);
        std::vector<recorded_message> out = take_posted_commands();
        ctrl_run_mutex.lock("trunk_fixture", 6);
        return out;
    }

    static web_session session(int level, int domain)
    {
        web_session s;
        s.level = level;
        s.values[str("domain")] = str(domain, 0);
        return s;
    }

    static std::string cell(int trunk, const str& column) { return to_std(tbl_trunks.get(trunk, column)); }

    static std::string row_file(int trunk)
    {
        std::ifstream in("trunks/" + std::to_string(trunk) + ".xml", std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // An account with aliases (the first is primary) in a domain.
    static void account(int row, int domain, const char* type, int per_type,
                        std::initializer_list<std::pair<int, const char*>> aliases)
    {
        namespace u = col::users;
        namespace ua = col::user_alias;
        tbl_users.set(row, u::type, str(type), save::later);
        tbl_users.set(row, u::domain, str(domain, 0), save::later);
        tbl_users.set(row, u::id, str(per_type, 0), save::later);
        bool first = true;
        for (const auto& [alias, name] : aliases) {
            if (first)
                tbl_users.set(row, u::alias, str(alias, 0), save::later);
            first = false;
            tbl_user_alias.set(alias, ua::user, str(row, 0), save::later);
            tbl_user_alias.set(alias, ua::domain, str(domain, 0), save::later);
            tbl_user_alias.set(alias, ua::name, str(name), save::later);
        }
    }
    static void bind(int alias, int trunk)
    {
        tbl_user_alias.set(alias, col::user_alias::trunk, str(trunk, 0), save::later);
    }
};
