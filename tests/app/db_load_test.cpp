// The database load: the corruption check of the real program on cells
// written under another key, the sanity check's repairs and the refresh of
// the manual access lists.
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "app/db_load.h"
#include "app/db_sanity.h"
#include "core/codec.h"
#include "core/file.h"
#include "core/log.h"
#include "db/large_table.h"
#include "db/row_sync.h"
#include "db/schema.h"
#include "db/table.h"
#include "net/access_list.h"
#include "pbx/account/account_create.h"
#include "system/program_runner.h"
#include "system/registry.h"
#include "system/settings_file.h"
#include "system/settings_table.h"
#include "system/system_fixture.h"

namespace {

// The tables are declared once per process; their files are found relative
// to the working directory, each test's own.
void declare_tables_once()
{
    static bool declared = false;
    if (!declared)
        init_tables();
    declared = true;
}

class db_load_test : public system_test {
protected:
    void SetUp() override
    {
        system_test::SetUp();
        declare_tables_once();
    }
    // A "user_alias" row for the account, made its primary alias.
    static int give_alias(int account, const char* name, int domain)
    {
        table* aliases = table_by_name(str("user_alias"));
        const int alias = aliases->new_row(false);
        aliases->set(alias, str("name"), str(name), save::later);
        aliases->set(alias, str("user"), str(account, 0), save::later);
        aliases->set(alias, str("domain"), str(domain, 0), save::later);
        table_by_name(str("users"))->set(account, str("alias"), str(alias, 0), save::later);
        return alias;
    }
};

// Mailbox PINs written under another installation's key make the start
// stop, unless the operator asks to go on.
TEST_F(db_load_test, pins_under_another_key_stop_the_start)
{
    // A first start makes the settings file with this installation's key.
    // Runs until the loading is over ("Starting threads"), however long a
    // busy machine makes that.
    EXPECT_EQ(run_program({"--no-daemon", "--dir", "."}, 30000, "Starting threads"), -1) << read_whole("output.txt");
    ASSERT_TRUE(path_exists("pbx.xml"));

    registry_assign_defaults();
    registry_load();
    const str installation_key = ctrl_read_registry(setting::random);
    ASSERT_FALSE(installation_key.is_empty());

    // Rows written here under a key of their own.
    const str other_key = base64_encode(str("0123456789abcdef"), 0);
    ctrl_write_registry(setting::random, other_key, false);
    table* extensions = table_by_name(str("extensions"));
    std::vector<int> rows;
    for (int i = 0; i < 3; i++) {
        rows.push_back(extensions->new_row(true));
        extensions->set(rows.back(), str("mb_pin"), str("4711"), save::now);
    }
    // The check decodes the PINs under the installation's key and counts
    // those that are no valid UTF-8; a 4-byte cell decoded under a wrong
    // key still reads as valid UTF-8 about 9% of the time. Cells that do
    // are written again (a new PIN, so a new vector) until every cell is one
    // the check must refuse.
    for (int attempt = 1;; attempt++) {
        ASSERT_LT(attempt, 200) << "no cell the check refuses";
        ctrl_write_registry(setting::random, installation_key, false);
        extensions->load(str("extensions"));
        std::vector<int> readable;
        for (int row : rows)
            if (str_is_valid_utf8(extensions->get(row, str("mb_pin"))))
                readable.push_back(row);
        ctrl_write_registry(setting::random, other_key, false);
        extensions->load(str("extensions"));
        if (readable.empty())
            break;
        for (int row : readable)
            extensions->set(row, str("mb_pin"), str(4711 + attempt, 0), save::now);
    }

    EXPECT_EQ(run_program({"--no-daemon", "--dir", "."}, 30000), 1);
    EXPECT_NE(read_whole("output.txt").find("Database seems to be corrupt. Run PBX with option --ignore-corrupt to proceed anyway\n"),
              std::string::npos)
        << read_whole("output.txt");
    EXPECT_EQ(run_program({"--no-daemon", "--dir", ".", "--ignore-corrupt"}, 30000, "Starting threads"), -1)
        << read_whole("output.txt");
}

TEST_F(db_load_test, sanity_check_repairs_and_upgrades)
{
    table* domains = table_by_name(str("domains"));
    domains->clear();
    int plain = domains->new_row(false);
    domains->set(plain, str("prov_pass"), str("secret"), save::later);
    domains->set(plain, str("prov_pin"), str("a:1234"), save::later);
    int empty = domains->new_row(false);
    domains->set(empty, str("name"), str("b.example"), save::later);

    table* users = table_by_name(str("users"));
    table* extensions = table_by_name(str("extensions"));
    users->clear();
    extensions->clear();
    int ext = extensions->new_row(false);
    extensions->set(ext, str("password"), str("*"), save::later);
    extensions->set(ext, str("web_pass"), str("kept"), save::later);
    extensions->set(ext, str("mb_pin"), str("\xff\xfe"), save::later);
    extensions->set(ext, str("cfb"), str("BUSY"), save::later);
    extensions->set(ext, str("display_name"), str("Ada Lovelace"), save::later);
    extensions->set(ext, str("cell_dis"), str("+12125550100"), save::later);
    table_by_name(str("cells"))->clear();
    int account = users->new_row(false);
    users->set(account, str("type"), str("extensions"), save::later);
    users->set(account, str("id"), str(ext, 0), save::later);
    give_alias(account, "40", empty);

    table* messages = table_by_name(str("messages"));
    messages->clear();
    int message = messages->new_row(false);
    messages->set(message, str("filename"), str("recordings/missing.wav"), save::later);
    messages->set(message, str("mp3"), str("../outside.mp3"), save::later);
    write_whole("../outside.mp3", "x");

    // Files an earlier run listed for deletion: the list is emptied.
    table* wipers = table_by_name(str("wipers"));
    wipers->clear();
    int wiper = wipers->new_row(false);
    wipers->set(wiper, str("name"), str("recordings/room.wav"), save::later);
    wipers->set(wiper, str("context"), str("c:4"), save::later);

    ctrl_write_registry(setting::version, str("1.9.9"), false);
    database_sanity_check();

    EXPECT_EQ(to_std(domains->get(plain, str("prov_pass"))), "m:secret");
    EXPECT_EQ(to_std(domains->get(plain, str("prov_pin"))), "a:1234");
    std::string pass = to_std(domains->get(empty, str("prov_pass")));
    EXPECT_EQ(pass.size(), 18u);
    EXPECT_EQ(pass.rfind("a:", 0), 0u);
    EXPECT_EQ(to_std(domains->get(empty, str("prov_pin"))).size(), 12u);
    EXPECT_EQ(to_std(domains->get(empty, str("code_cm"))), "*54");
    EXPECT_EQ(to_std(domains->get(empty, str("prov_user"))), "admin");

    EXPECT_EQ(to_std(extensions->get(ext, str("password"))).size(), 16u);
    EXPECT_EQ(to_std(extensions->get(ext, str("web_pass"))), "kept");
    EXPECT_EQ(to_std(extensions->get(ext, str("mb_pin"))).size(), 10u);
    EXPECT_EQ(to_std(extensions->get(ext, str("ldap_pass"))), "");
    EXPECT_EQ(to_std(extensions->get(ext, str("bob"))), "true");
    EXPECT_EQ(to_std(extensions->get(ext, str("first_name"))), "Ada");
    EXPECT_EQ(to_std(extensions->get(ext, str("display_name"))), "Lovelace");

    // The cell-phone rows, kept only in memory, come back from the list.
    table* cells = table_by_name(str("cells"));
    const int cell = cells->find_first(str("user"), str(account, 0));
    ASSERT_NE(cell, 0);
    EXPECT_EQ(to_std(cells->get(cell, str("number"))), "+12125550100");
    EXPECT_EQ(to_std(cells->get(cell, str("out"))), "true");

    EXPECT_FALSE(messages->row_exists(message));
    EXPECT_TRUE(path_exists("../outside.mp3"));   // named outside its folder: kept
    unlink("../outside.mp3");
    EXPECT_EQ(read_whole("recordings/index.txt"), " ");
    EXPECT_EQ(wipers->row_count(), 0);
    EXPECT_EQ(to_std(ctrl_read_registry(setting::version)), "5.1.0");
    EXPECT_TRUE(log_contains("Upgrading from 1.x to 2.0"));
}

TEST_F(db_load_test, sanity_check_mends_phones_co_lines_and_push_registrations)
{
    table* domains = table_by_name(str("domains"));
    table* users = table_by_name(str("users"));
    table* macs = table_by_name(str("macs"));
    table* lines = table_by_name(str("colines"));
    table* trunks = table_by_name(str("trunks"));
    table* pushes = table_by_name(str("fcmregs"));
    for (table* t : {domains, users, macs, lines, trunks, pushes, table_by_name(str("user_alias")),
                     table_by_name(str("extensions"))})
        t->clear();
    const int domain = domains->new_row(false);
    domains->set(domain, str("name"), str("a.example"), save::later);
    // The domain's own log comes back from its stored text.
    domains->set(domain, str("log_level"), str("sip=7 length=40"), save::later);
    domain_log_state(domain).levels[fac_sip] = 0;
    auto account = [&](const char* type, int id) {
        const int row = users->new_row(false);
        users->set(row, str("type"), str(type), save::later);
        users->set(row, str("id"), str(id, 0), save::later);
        users->set(row, str("domain"), str(domain, 0), save::later);
        give_alias(row, std::to_string(row).c_str(), domain);
        return row;
    };
    table* extensions = table_by_name(str("extensions"));
    const int alice = account("extensions", extensions->new_row(false));
    const int bob = account("extensions", extensions->new_row(false));

    // Two rows of one phone without a domain merge into the first; a phone
    // nobody holds goes.
    auto mac = [&](const char* address, const char* user, const char* row_domain) {
        const int row = macs->new_row(false);
        macs->set(row, str("adr"), str(address), save::later);
        macs->set(row, str("user"), str(user), save::later);
        macs->set(row, str("domain"), str(row_domain), save::later);
        return row;
    };
    const int shared = mac("000B82000001", std::to_string(bob).c_str(), "");
    const int twin = mac("000B82000001", std::to_string(alice).c_str(), "");
    const int orphan = mac("000B82000002", "", "");
    const int placed = mac("000B82000003", "", std::to_string(domain).c_str());

    // A CO line whose trunk exists keeps its account and loses its call; the
    // one without a trunk goes with its account.
    const int trunk = trunks->new_row(false);
    trunks->set(trunk, str("name"), str("t"), save::later);
    trunks->set(trunk, str("hf"), str("{from}"), save::later);
    const int line = lines->new_row(false);
    lines->set(line, str("trunk"), str(trunk, 0), save::later);
    lines->set(line, str("leg"), str("17"), save::later);
    lines->set(line, str("user"), str("40"), save::later);
    const int line_account = account("colines", line);
    const int lost = lines->new_row(false);
    lines->set(lost, str("trunk"), str("99"), save::later);
    const int lost_account = account("colines", lost);

    // Push registrations take their account's domain, or go.
    const int push = pushes->new_row(false);
    pushes->set(push, str("user"), str(alice, 0), save::later);
    const int stray = pushes->new_row(false);
    pushes->set(stray, str("user"), str("9999"), save::later);

    database_sanity_check();

    EXPECT_TRUE(macs->row_exists(shared));
    EXPECT_FALSE(macs->row_exists(twin));
    EXPECT_EQ(to_std(macs->get(shared, str("user"))), std::to_string(alice) + " " + std::to_string(bob));
    EXPECT_EQ(to_std(macs->get(shared, str("domain"))), std::to_string(domain));
    EXPECT_FALSE(macs->row_exists(orphan));
    EXPECT_TRUE(macs->row_exists(placed));
    EXPECT_TRUE(log_contains("Fix domain for MAC 000B82000001"));
    EXPECT_TRUE(log_contains("Delete MAC 000B82000002 because there is no user linked to it"));

    EXPECT_TRUE(lines->row_exists(line));
    EXPECT_EQ(to_std(lines->get(line, str("leg"))), "");
    EXPECT_EQ(to_std(lines->get(line, str("user"))), "");
    EXPECT_TRUE(users->row_exists(line_account));
    EXPECT_FALSE(lines->row_exists(lost));
    EXPECT_FALSE(users->row_exists(lost_account));
    EXPECT_TRUE(log_contains("Database sanity check: Deleting coline " + std::to_string(lost)));

    EXPECT_EQ(to_std(pushes->get(push, str("domain"))), std::to_string(domain));
    EXPECT_FALSE(pushes->row_exists(stray));

    EXPECT_EQ(domain_log_state(domain).levels[fac_sip].load(), 7);
    EXPECT_EQ(domain_log_state(domain).max_length.load(), 40);
    log_delete_domain(domain);
}

// A trunk stored before trunks had header templates gets the defaults; a
// trunk whose From template is left empty beside others keeps every one.
TEST_F(db_load_test, sanity_check_gives_header_templates_only_to_a_trunk_without_any)
{
    table* trunks = table_by_name(str("trunks"));
    trunks->clear();
    struct trunk_case {
        std::map<std::string, std::string> stored;
        std::map<std::string, std::string> after;
    } cases[] = {
        {{}, {{"hru", "{request-uri}"}, {"hf", "{from}"}, {"ht", "{to}"}, {"hpai", ""}}},
        {{{"hf", ""}, {"hpai", "<sip:{from-number}@carrier.example>"}, {"hpr", "id"}, {"ht", "<sip:{number}@c>"}},
         {{"hf", ""}, {"hpai", "<sip:{from-number}@carrier.example>"}, {"hpr", "id"}, {"ht", "<sip:{number}@c>"},
          {"hru", ""}}},
        {{{"user_defined_hdr", "X-Account: {account}"}}, {{"hf", ""}, {"user_defined_hdr", "X-Account: {account}"}}},
        {{{"hf", "{trunk}"}, {"hpai", "<sip:1@c>"}}, {{"hf", "{trunk}"}, {"hpai", "<sip:1@c>"}, {"ht", ""}}},
    };
    std::vector<int> rows;
    for (const trunk_case& t : cases) {
        const int row = trunks->new_row(false);
        trunks->set(row, str("name"), str("t"), save::later);
        for (const auto& [column, value] : t.stored)
            trunks->set(row, str(column.c_str()), str(value.c_str()), save::later);
        rows.push_back(row);
    }
    database_sanity_check();
    for (size_t i = 0; i < rows.size(); ++i)
        for (const auto& [column, value] : cases[i].after)
            EXPECT_EQ(to_std(trunks->get(rows[i], str(column.c_str()))), value) << "case " << i << " " << column;
}

// Aliases, accounts and per-type tables are checked against each other;
// old forms of stored values are brought to the current ones.
TEST_F(db_load_test, sanity_check_mends_aliases_accounts_and_old_values)
{
    table* domains = table_by_name(str("domains"));
    table* users = table_by_name(str("users"));
    table* aliases = table_by_name(str("user_alias"));
    table* extensions = table_by_name(str("extensions"));
    table* hunts = table_by_name(str("hunts"));
    table* queues = table_by_name(str("acds"));
    for (table* t : {domains, users, aliases, extensions, hunts, queues, table_by_name(str("macs")),
                     table_by_name(str("colines")), table_by_name(str("fcmregs"))})
        t->clear();
    const int domain = domains->new_row(false);
    domains->set(domain, str("name"), str("a.example"), save::later);
    auto account = [&](const char* type, int id, const char* name) {
        const int row = users->new_row(false);
        users->set(row, str("type"), str(type), save::later);
        users->set(row, str("id"), str(id, 0), save::later);
        users->set(row, str("domain"), str(domain, 0), save::later);
        if (name)
            give_alias(row, name, domain);
        return row;
    };
    auto alias = [&](const char* name, int user, int alias_domain, const char* trunk) {
        const int row = aliases->new_row(false);
        aliases->set(row, str("name"), str(name), save::later);
        aliases->set(row, str("user"), str(user, 0), save::later);
        aliases->set(row, str("domain"), str(alias_domain, 0), save::later);
        aliases->set(row, str("trunk"), str(trunk), save::later);
        return row;
    };

    const int ext = extensions->new_row(false);
    extensions->set(ext, str("name_use"), str("personal"), save::later);
    const int keeper = account("extensions", ext, "41");
    const int converted = alias("tel:4930123", keeper, domain, "");
    const int taken = alias("tel:4930999", keeper, domain, "");
    alias("+4930999", keeper, domain, "");
    const int homeless = alias("4444", keeper, 999, "");
    const int orphan = alias("4445", 9999, domain, "");
    const int of_trunk = alias("4446", 9999, 998, "1");

    const int unnamed = account("extensions", extensions->new_row(false), nullptr);
    users->set(unnamed, str("alias"), str("777"), save::later);
    const int rowless = account("extensions", 4242, "43");

    const int lone_group = hunts->new_row(false);
    const int group_row = hunts->new_row(false);
    const int group = account("hunts", group_row, "60");
    const int empty_group = account("hunts", 5151, "61");

    const int queue_row = queues->new_row(false);
    queues->set(queue_row, str("speed_limit"), str("2/30"), save::later);
    account("acds", queue_row, "70");

    // The one personal greeting of old releases becomes greeting 1.
    const std::string old_greeting = "recordings/personal" + std::to_string(keeper) + ".wav";
    mkdir("recordings", 0700);
    write_whole(old_greeting, "RIFF-greeting");
    ASSERT_TRUE(path_exists(old_greeting));

    // Recording times of an old settings file move into every domain.
    legacy_recording_times.present = true;
    legacy_recording_times.record_start = str("08:00");
    legacy_recording_times.mailbox_call = str("500");

    // An extended record of an old release gets its local date.
    large_table* records = large_table_by_name(str("cdre"));
    ASSERT_NE(records, nullptr);
    const int record = records->new_row(false);
    records->set(record, str("u"), str(keeper, 0), false);
    records->set(record, str("s"), str("1700000000.250"), true);

    ctrl_write_registry(setting::version, str("5.1.0"), false);
    database_sanity_check();

    EXPECT_EQ(to_std(records->get(record, str("sd"))), "20231114");
    EXPECT_EQ(records->find_first_2col(str("sd"), str("20231114"), str("u"), str(keeper, 0)), record);

    struct expected_alias {
        int row;
        bool kept;
        const char* name;
        const char* line;
    } alias_cases[] = {
        {converted, true, "+4930123", nullptr},
        {taken, true, "tel:4930999", nullptr},
        {homeless, true, "4444", "User 41 had an alias without domain, fixing it"},
        {orphan, false, "", "User alias 4445 points to non-existing user 9999: Removing alias."},
        {of_trunk, true, "4446", nullptr},
    };
    for (const auto& c : alias_cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(aliases->row_exists(c.row), c.kept);
        if (c.kept) {
            EXPECT_EQ(to_std(aliases->get(c.row, str("name"))), c.name);
        }
        if (c.line) {
            EXPECT_TRUE(log_contains(c.line));
        }
    }
    EXPECT_FALSE(aliases->get(converted, str("display")).is_empty());
    EXPECT_EQ(to_std(aliases->get(homeless, str("domain"))), std::to_string(domain));
    EXPECT_EQ(to_std(aliases->get(converted, str("type"))), "did");
    EXPECT_EQ(to_std(aliases->get(homeless, str("type"))), "acc");

    EXPECT_TRUE(users->row_exists(keeper));
    EXPECT_FALSE(users->row_exists(unnamed));
    EXPECT_TRUE(log_contains("Database sanity check: Deleting user " + std::to_string(unnamed) + " (777)"));
    EXPECT_FALSE(users->row_exists(rowless));
    EXPECT_EQ(aliases->find_first(str("name"), str("43")), 0);

    EXPECT_TRUE(users->row_exists(group));
    EXPECT_TRUE(hunts->row_exists(group_row));
    EXPECT_FALSE(hunts->row_exists(lone_group));
    EXPECT_TRUE(log_contains("Database sanity check: Deleting account " + std::to_string(lone_group) + " (type hunts)"));
    EXPECT_FALSE(users->row_exists(empty_group));
    EXPECT_TRUE(log_contains("Database sanity check: Deleting account " + std::to_string(empty_group) + " (61@a.example)"));

    EXPECT_EQ(to_std(queues->get(queue_row, str("speed_limit"))), "2");
    EXPECT_EQ(to_std(queues->get(queue_row, str("delay"))), "30");

    EXPECT_EQ(to_std(extensions->get(ext, str("personal"))), "1");
    EXPECT_EQ(to_std(extensions->get(ext, str("personal_greetings"))), "1");
    EXPECT_EQ(to_std(extensions->get(ext, str("name_use"))), "false");
    EXPECT_FALSE(path_exists(old_greeting));
    EXPECT_EQ(read_whole("recordings/personal" + std::to_string(keeper) + "-1.wav"), "RIFF-greeting");

    EXPECT_EQ(to_std(domains->get(domain, str("record_start"))), "08:00");
    EXPECT_EQ(to_std(domains->get(domain, str("record_end"))), "");
    EXPECT_EQ(to_std(domains->get(domain, str("mailbox_call"))), "500");
    EXPECT_FALSE(legacy_recording_times.present);
}

// Name to inode and modification time of every file of the folders.
static std::map<std::string, std::string> file_identities(const std::vector<std::string>& folders)
{
    std::map<std::string, std::string> out;
    for (const std::string& folder : folders) {
        std::vector<directory_entry> entries;
        list_directory(entries, str(folder.c_str()));
        for (const directory_entry& entry : entries) {
            const std::string path = folder + "/" + to_std(entry.name);
            struct stat st;
            if (stat(path.c_str(), &st) == 0)
                out[path] = std::to_string(st.st_ino) + " " + std::to_string(st.st_mtim.tv_sec) + "." +
                            std::to_string(st.st_mtim.tv_nsec);
        }
    }
    return out;
}

// The paths whose identity differs between the two.
static std::set<std::string> changed_files(const std::map<std::string, std::string>& a,
                                           const std::map<std::string, std::string>& b)
{
    std::set<std::string> out;
    for (const auto& [path, identity] : a)
        if (!b.count(path) || b.at(path) != identity)
            out.insert(path);
    for (const auto& [path, identity] : b)
        if (!a.count(path))
            out.insert(path);
    return out;
}

// The check writes only the rows it changes, all of them as one batch: an
// extension as the creation makes it (its "bob" filled in) gives it nothing
// to write; one without "bob" or with a plug-and-play window open is
// written, and every other row file stays the file it was.
TEST_F(db_load_test, sanity_check_writes_only_the_rows_it_changes_in_one_batch)
{
    table* domains = table_by_name(str("domains"));
    table* users = table_by_name(str("users"));
    table* aliases = table_by_name(str("user_alias"));
    table* extensions = table_by_name(str("extensions"));
    for (table* t : {domains, users, aliases, extensions})
        t->clear();
    const int domain = domains->new_row(false);
    domains->set(domain, str("name"), str("a.example"), save::later);
    std::vector<int> rows;
    for (int n = 0; n < 6; n++) {
        const int ext = extensions->new_row(false);
        extensions->set(ext, str("first_name"), str(("F" + std::to_string(n)).c_str()), save::later);
        fill_extension_bob(ext, false);
        const int account = users->new_row(false);
        users->set(account, str("type"), str("extensions"), save::later);
        users->set(account, str("id"), str(ext, 0), save::later);
        users->set(account, str("domain"), str(domain, 0), save::later);
        give_alias(account, std::to_string(40 + n).c_str(), domain);
        rows.push_back(ext);
    }
    for (table* t : {domains, users, aliases, extensions})
        for (int row = t->first(); row != 0; row = t->next(row))
            t->save_row(row, false);
    EXPECT_EQ(to_std(extensions->get(rows[0], str("bob"))), "false");
    ctrl_write_registry(setting::version, str("5.1.0"), false);
    database_sanity_check();

    // An old extension without "bob" whose busy forwarding becomes it, and
    // one with a plug-and-play window that no restart keeps.
    extensions->set(rows[1], str("bob"), str(), save::later);
    extensions->set(rows[1], str("cfb"), str("busy"), save::now);
    extensions->set(rows[2], str("pnp_open"), str("1700000000"), save::now);
    const std::vector<std::string> folders = {"domains", "users", "user_alias", "extensions"};
    const auto before = file_identities(folders);
    ASSERT_EQ(before.count("extensions/" + std::to_string(rows[5]) + ".xml"), 1u);
    const uint64_t syncs = row_batch_sync_count();
    database_sanity_check();
    EXPECT_EQ(to_std(extensions->get(rows[1], str("bob"))), "true");
    EXPECT_EQ(to_std(extensions->get(rows[1], str("cfb"))), "");
    EXPECT_EQ(to_std(extensions->get(rows[2], str("pnp_open"))), "");
    const auto after = file_identities(folders);
    EXPECT_EQ(changed_files(before, after),
              (std::set<std::string>{"extensions/" + std::to_string(rows[1]) + ".xml",
                                     "extensions/" + std::to_string(rows[2]) + ".xml"}));
    EXPECT_EQ(row_batch_sync_count(), syncs + 2) << "the changed rows were not written as one batch";
    table back(true);
    back.add_column(str("bob"), false, false);
    back.add_column(str("cfb"), false, false);
    back.load(str("extensions"));
    EXPECT_EQ(to_std(back.get(rows[1], str("bob"))), "true");
    EXPECT_EQ(to_std(back.get(rows[1], str("cfb"))), "");

    // Nothing left to change: nothing written, nothing synced.
    database_sanity_check();
    EXPECT_EQ(changed_files(after, file_identities(folders)), std::set<std::string>{});
    EXPECT_EQ(row_batch_sync_count(), syncs + 2);
}

TEST_F(db_load_test, version_numbers)
{
    struct version_case {
        const char* text;
        int number;
    } cases[] = {{"", 0}, {"2.0.4", 204}, {"5.1", 510}, {"12.3.1", 1231}, {"x.y", 0}};
    for (const version_case& c : cases)
        EXPECT_EQ(database_version_number(str(c.text)), c.number) << c.text;
}

TEST_F(db_load_test, manual_access_entries_come_from_the_table)
{
    clear_access_lists();
    table* accesslist = table_by_name(str("accesslist"));
    accesslist->clear();
    int black = accesslist->new_row(false);
    accesslist->set(black, str("adr"), str("192.0.2.0"), save::later);
    accesslist->set(black, str("mask"), str("24"), save::later);
    accesslist->set(black, str("type"), str("false"), save::later);
    int white = accesslist->new_row(false);
    accesslist->set(white, str("adr"), str("192.0.2.9"), save::later);
    accesslist->set(white, str("mask"), str("32"), save::later);
    accesslist->set(white, str("type"), str("true"), save::later);
    refresh_runtime_state();
    EXPECT_EQ(check_address_lists(ip_address(parse_ip(str("192.0.2.8")), 5060), 1), -1);
    EXPECT_EQ(check_address_lists(ip_address(parse_ip(str("192.0.2.9")), 5060), 1), 1);
    accesslist->clear();
    clear_access_lists();
}

}  // namespace
