// Deleting a domain: afterwards no row of it is left in any table, in
// memory or as a row file, its files are requested for deletion, its trunks
// leave the server half and the domain list is sent again. Deleting domain
// aliases.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "db/large_table.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/account/account_delete.h"
#include "pbx/account/account_macs.h"
#include "script/acme.h"
#include "system/bridge/srv_catalogue.h"
#include "support/scratch_folder.h"
#include "support/control_standin.h"
#include "support/log_capture.h"
#include "support/log_records.h"
#include "support/script_probe.h"
#include "system/threads.h"

namespace {

using cells = std::vector<std::pair<const str*, std::string>>;
using names = std::vector<std::string>;

class domain_delete : public ::testing::Test {
protected:
    // Row files are checked on disk.
    static void SetUpTestSuite()
    {
        folder.enter("domain_delete");
        init_tables();
    }
    static void TearDownTestSuite() { folder.leave(); }
    static inline scratch_folder folder;
    void SetUp() override
    {
        take_posted_commands();
        ctrl_run_mutex.lock("domain_delete_test", 1);
        clear_everything();
    }
    void TearDown() override
    {
        clear_everything();
        ctrl_run_mutex.unlock("domain_delete_test", 2);
        take_posted_commands();
    }
    // Every table of the catalogue, so that a row some other test left
    // cannot hide or fake a leftover of the deleted domain.
    static void clear_everything()
    {
        int count = 0;
        const schema_table* tables = schema_catalogue(count);
        for (int i = 0; i < count; i++) {
            if (tables[i].memory != nullptr)
                tables[i].memory->clear();
            else
                tables[i].large->clear();
        }
        rebuild_user2mac();
    }
    // Writes a row and remembers its file when it belongs to domain 1.
    int put(table& t, int row, const cells& values, bool of_domain_1)
    {
        for (const auto& [column, value] : values)
            t.set(row, *column, str(value.c_str()), save::later);
        t.save_row(row, false);
        if (of_domain_1)
            files_of_domain_1.push_back(to_std(t.get_name()) + "/" + std::to_string(row) + ".xml");
        return row;
    }
    int put_large(large_table& t, const cells& values, bool of_domain_1)
    {
        const int row = t.new_row(false);
        for (const auto& [column, value] : values)
            t.set(row, *column, str(value.c_str()), false);
        t.save_row(row);
        if (of_domain_1)
            files_of_domain_1.push_back(to_std(t.get_name()) + "/" + std::to_string(row) + ".xml");
        return row;
    }
    static std::vector<recorded_message> commands()
    {
        ctrl_run_mutex.unlock("domain_delete_test", 3);
        std::vector<recorded_message> taken = take_posted_commands();
        ctrl_run_mutex.lock("domain_delete_test", 4);
        return taken;
    }
    static std::string cell(table& t, int row, const str& column) { return to_std(t.get(row, column)); }

    std::vector<std::string> files_of_domain_1;
};

}  // namespace

TEST_F(domain_delete, nothing_of_the_domain_remains)
{
    namespace u = col::users;
    namespace a = col::user_alias;
    // Domain 1 is deleted; domain 2 keeps everything.
    put(tbl_domains, 1, {{&col::domains::name, "one.example"}}, true);
    put(tbl_domains, 2, {{&col::domains::name, "two.example"}}, false);
    put(tbl_domain_alias, 1, {{&col::domain_alias::domain, "1"}, {&col::domain_alias::name, "one.example"}}, true);
    put(tbl_domain_alias, 2, {{&col::domain_alias::domain, "1"}, {&col::domain_alias::name, "One.Example.Net"}}, true);
    put(tbl_domain_alias, 3, {{&col::domain_alias::domain, "2"}, {&col::domain_alias::name, "two.example"}}, false);

    // 5: an extension of the domain. 6: primary alias in the domain, another
    // in domain 2, so it moves there. 7: an account of the domain without any
    // alias. 8: its aliases all in domain 2. 9: an account of domain 2 with an
    // alias bound to the domain's trunk.
    put(tbl_users, 5, {{&u::type, "extensions"}, {&u::domain, "1"}, {&u::alias, "10"}, {&u::id, "105"}}, true);
    put(tbl_extensions, 105, {{&col::extensions::first_name, "Ann"}}, true);
    put(tbl_user_alias, 10, {{&a::user, "5"}, {&a::domain, "1"}, {&a::name, "40"}}, true);
    put(tbl_users, 6, {{&u::type, "hunts"}, {&u::domain, "1"}, {&u::alias, "11"}, {&u::id, "106"}}, false);
    put(tbl_hunts, 106, {{&col::hunts::st1_ext, "40"}}, false);
    put(tbl_user_alias, 11, {{&a::user, "6"}, {&a::domain, "1"}, {&a::name, "41"}}, true);
    put(tbl_user_alias, 12, {{&a::user, "6"}, {&a::domain, "2"}, {&a::name, "41"}}, false);
    put(tbl_users, 7, {{&u::type, "hunts"}, {&u::domain, "1"}, {&u::id, "107"}}, true);
    put(tbl_hunts, 107, {{&col::hunts::st1_ext, "40"}}, true);
    put(tbl_users, 8, {{&u::type, "hunts"}, {&u::domain, "1"}, {&u::alias, "77"}}, false);
    put(tbl_user_alias, 13, {{&a::user, "8"}, {&a::domain, "2"}, {&a::name, "43"}}, false);
    put(tbl_users, 9, {{&u::type, "hunts"}, {&u::domain, "2"}, {&u::alias, "15"}}, false);
    put(tbl_user_alias, 14, {{&a::user, "9"}, {&a::domain, "2"}, {&a::name, "44"}, {&a::trunk, "1"}}, true);
    put(tbl_user_alias, 15, {{&a::user, "9"}, {&a::domain, "2"}, {&a::name, "45"}}, false);

    put(tbl_dial_plan, 1, {{&col::dial_plan::domain, "1"}}, true);
    put(tbl_dial_plan_entry, 1, {{&col::dial_plan_entry::id, "1"}}, true);
    put(tbl_dial_plan, 2, {{&col::dial_plan::domain, "2"}}, false);
    put(tbl_dial_plan_entry, 2, {{&col::dial_plan_entry::id, "2"}}, false);
    put(tbl_trunks, 1, {{&col::trunks::domain, "1"}, {&col::trunks::global, "true"}}, true);
    put(tbl_trunks, 2, {{&col::trunks::domain, "2"}}, false);
    put(tbl_colines, 1, {{&col::colines::trunk, "1"}}, true);
    put(tbl_colines, 2, {{&col::colines::trunk, "2"}}, false);

    put(tbl_registrations, 1, {{&col::registrations::domain, "1"}}, true);
    put(tbl_registrations, 2, {{&col::registrations::domain, "2"}}, false);
    put(tbl_adrbook, 1, {{&col::adrbook::domain, "1"}}, true);
    put(tbl_admins, 1, {{&col::admins::domain, "1"}}, true);
    // Synchronised contacts are held in memory only: no file to look for,
    // but the row must go all the same.
    put(tbl_syncedcontacts, 1, {{&col::syncedcontacts::domain, "1"}}, false);
    put(tbl_locations, 1, {{&col::locations::domain, "1"}}, true);
    put(tbl_mohs, 1, {{&col::mohs::domain, "1"}, {&col::mohs::type, "file"}, {&col::mohs::file, "moh1.wav"}}, true);
    put(tbl_mohs, 2, {{&col::mohs::domain, "1"}, {&col::mohs::type, "file"}, {&col::mohs::file, "custom/moh1.wav"}},
        true);
    put(tbl_mohs, 3, {{&col::mohs::domain, "1"}, {&col::mohs::type, "stream"}, {&col::mohs::file, "x.wav"}}, true);
    put(tbl_mohs, 5, {{&col::mohs::domain, "1"}, {&col::mohs::type, "file"}, {&col::mohs::file, "audio_upload/moh-5.wav"}},
        true);
    put(tbl_mohs, 4, {{&col::mohs::domain, "2"}, {&col::mohs::type, "file"}, {&col::mohs::file, "moh2.wav"}}, false);
    put(tbl_audiofiles, 1, {{&col::audiofiles::domain, "1"}, {&col::audiofiles::name, "audio/a1.wav"}}, true);
    put(tbl_images, 1, {{&col::images::domain, "1"}}, true);
    put(tbl_webpages, 1, {{&col::webpages::domain, "1"}}, true);
    put(tbl_btmpl, 1, {{&col::btmpl::domain, "1"}}, true);
    put(tbl_groups, 1, {{&col::groups::domain, "1"}}, true);
    put(tbl_group_members, 1, {{&col::group_members::ref, "1"}, {&col::group_members::user, "*"}}, true);
    put(tbl_macs, 1, {{&col::macs::domain, "1"}, {&col::macs::adr, "001122334455"}}, true);
    put(tbl_pnp_parms, 1, {{&col::pnp_parms::domain, "1"}}, true);
    put(tbl_billdata, 1, {{&col::billdata::domain, "1"}}, true);
    put(tbl_fcmregs, 1, {{&col::fcmregs::domain, "1"}}, true);
    put(tbl_wipers, 1, {{&col::wipers::domain, "1"}, {&col::wipers::context, "c:9"}, {&col::wipers::name, "recordings/c9.wav"}},
        true);
    put(tbl_wipers, 2, {{&col::wipers::domain, "2"}, {&col::wipers::context, "c:9"}, {&col::wipers::name, "recordings/c2.wav"}},
        false);
    put_large(tbl_emails, {{&col::emails::domain, "1"}, {&col::emails::to, "a@one.example"}}, true);
    const int other_mail = put_large(tbl_emails, {{&col::emails::domain, "2"}}, false);

    put_large(tbl_cdr, {{&col::cdr::d, "1"}, {&col::cdr::p, "pcap/20261214/1000-0001.pcap"}}, true);
    put_large(tbl_cdr, {{&col::cdr::d, "1"}}, true);
    put_large(tbl_cdr, {{&col::cdr::d, "2"}, {&col::cdr::p, "pcap/20261214/1000-0002.pcap"}}, false);
    put_large(tbl_cdre, {{&col::cdre::d, "1"}}, true);
    put_large(tbl_cdrt, {{&col::cdrt::d, "1"}}, true);
    put_large(tbl_cdri, {{&col::cdri::d, "1"}}, true);
    put_large(tbl_billcdr, {{&col::billcdr::d, "1"}}, true);
    put_large(tbl_recs, {{&col::recs::d, "1"}, {&col::recs::f, "recordings/r1.wav"}}, true);
    put_large(tbl_weblogin, {{&col::weblogin::domain, "1"}}, true);
    const int history = put_large(tbl_chist, {{&col::chist::d, "1"}}, true);
    put_large(tbl_chat, {{&col::chat::r, std::to_string(history)}}, true);
    for (const std::string& file : files_of_domain_1)
        ASSERT_TRUE(std::filesystem::exists(file)) << file;

    record_acme_calls();
    log_capture_scope capture;
    delete_domain(1);

    // No table holds a row of the domain, in memory or on disk.
    int count = 0;
    const schema_table* tables = schema_catalogue(count);
    for (int i = 0; i < count; i++) {
        const schema_table& t = tables[i];
        for (int c = 0; c < t.column_count; c++) {
            const str& column = *t.columns[c].name;
            if (column != "domain" && column != "d")
                continue;
            int left = 0;
            if (t.memory != nullptr) {
                left = int(t.memory->find_all(column, str("1")).size());
            } else {
                // Read every row: a large table finds rows by indexed columns only.
                for (int row : t.large->all_rows())
                    left += t.large->get(row, column) == "1" ? 1 : 0;
            }
            EXPECT_EQ(left, 0) << to_std(*t.name);
        }
    }
    for (const std::string& file : files_of_domain_1)
        EXPECT_FALSE(std::filesystem::exists(file)) << file;
    EXPECT_FALSE(tbl_domains.row_exists(1));

    // Domain 2 keeps its rows; accounts with an alias there moved there.
    EXPECT_EQ(to_std(tbl_domain_alias.all_rows().to_text()), "[3]");
    EXPECT_EQ(to_std(tbl_users.all_rows().to_text()), "[6,8,9]");
    EXPECT_EQ(to_std(tbl_hunts.all_rows().to_text()), "[106]");
    EXPECT_EQ(cell(tbl_users, 6, u::domain), "2");
    EXPECT_EQ(cell(tbl_users, 6, u::alias), "12");
    EXPECT_EQ(cell(tbl_users, 8, u::domain), "2");
    EXPECT_EQ(cell(tbl_users, 8, u::alias), "13");
    EXPECT_EQ(cell(tbl_users, 9, u::alias), "15");
    EXPECT_EQ(to_std(tbl_user_alias.all_rows().to_text()), "[12,13,15]");
    EXPECT_EQ(to_std(tbl_dial_plan_entry.all_rows().to_text()), "[2]");
    EXPECT_EQ(to_std(tbl_trunks.all_rows().to_text()), "[2]");
    EXPECT_EQ(to_std(tbl_colines.all_rows().to_text()), "[2]");
    EXPECT_EQ(to_std(tbl_mohs.all_rows().to_text()), "[4]");
    EXPECT_EQ(tbl_cdr.size(), 1);
    EXPECT_EQ(to_std(tbl_wipers.all_rows().to_text()), "[2]");
    EXPECT_EQ(to_std(tbl_emails.all_rows().to_text()), "[" + std::to_string(other_mail) + "]");

    // The file deletion requests, the trunk's removal and the domain list.
    names deleted;
    bool trunk_removed = false;
    int replications = 0;
    for (const recorded_message& m : commands()) {
        switch (m.tag) {
        case cmd_delete_file:
            EXPECT_NE(tlv_element(m.value, 16), str("true"));
            deleted.push_back(to_std(tlv_element(m.value, tlv_name)));
            break;
        case cmd_delete_trunk:
            trunk_removed = trunk_removed || tlv_element(m.value, tlv_name) == "1";
            EXPECT_EQ(to_std(tlv_element(m.value, tlv_name)), "1");
            break;
        case cmd_replicate_domains:
            replications++;
            break;
        default:
            break;
        }
    }
    // Of the music, the domain's upload goes; the installation's music
    // that its rows named stays for the other domains.
    EXPECT_EQ(deleted, (names{"recordings/name5.wav", "pcap/20261214/1000-0001.pcap", "recordings/r1.wav",
                              "audio_upload/moh-5.wav", "audio/a1.wav", "recordings/c9.wav"}));
    EXPECT_TRUE(trunk_removed);
    EXPECT_EQ(replications, 1);
    EXPECT_EQ(script_records_of("acme delete"),
              (std::vector<std::string>{"acme delete one.example", "acme delete one.example.net"}));
    EXPECT_TRUE(log_has("Delete domain one.example"));
    EXPECT_TRUE(log_has("Deleting recording recordings/r1.wav"));
}

TEST_F(domain_delete, deleting_domain_aliases)
{
    put(tbl_domains, 1, {{&col::domains::name, "one.example"}}, false);
    put(tbl_domain_alias, 1, {{&col::domain_alias::domain, "1"}, {&col::domain_alias::name, "one.example"}}, false);
    put(tbl_domain_alias, 2, {{&col::domain_alias::domain, "1"}, {&col::domain_alias::name, "alt.example"}}, false);
    put(tbl_domain_alias, 3, {{&col::domain_alias::domain, "1"}, {&col::domain_alias::name, "third.example"}}, false);
    const auto replications = [] {
        int n = 0;
        for (const recorded_message& m : commands())
            n += m.tag == cmd_replicate_domains ? 1 : 0;
        return n;
    };

    // An alias that is not the domain's name: only the alias goes.
    delete_domain_alias(2);
    EXPECT_EQ(to_std(tbl_domain_alias.all_rows().to_text()), "[1,3]");
    EXPECT_EQ(cell(tbl_domains, 1, col::domains::name), "one.example");
    EXPECT_EQ(replications(), 1);

    // The name's alias: the lowest other alias names the domain.
    delete_domain_alias(1);
    EXPECT_EQ(cell(tbl_domains, 1, col::domains::name), "third.example");
    EXPECT_FALSE(tbl_domains.is_dirty(1));
    EXPECT_EQ(replications(), 1);

    // The last one takes the domain with it.
    log_capture_scope capture;
    delete_domain_alias(3);
    EXPECT_FALSE(tbl_domains.row_exists(1));
    EXPECT_EQ(tbl_domain_alias.row_count(), 0);
    EXPECT_TRUE(log_has("Deleting last alias, removing all domain data"));
    EXPECT_EQ(replications(), 2);
}

TEST_F(domain_delete, domain_zero_is_no_domain)
{
    put(tbl_trunks, 1, {{&col::trunks::domain, "0"}, {&col::trunks::global, "true"}}, false);
    put(tbl_mohs, 1, {{&col::mohs::domain, "0"}, {&col::mohs::type, "file"}, {&col::mohs::file, "moh.wav"}}, false);
    delete_domain(0);
    EXPECT_TRUE(tbl_trunks.row_exists(1));
    EXPECT_TRUE(tbl_mohs.row_exists(1));
    EXPECT_TRUE(commands().empty());
}
