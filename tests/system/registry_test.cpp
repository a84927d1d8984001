#include <set>
#include <string>
#include <vector>

#include "core/log.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "script/acme.h"
#include "server/settings.h"
#include "server/settings.h"
#include "server/srv_bridge.h"
#include "support/control_standin.h"
#include "support/script_probe.h"
#include "system/registry.h"
#include "system/settings_table.h"
#include "system/threads.h"
#include "system_fixture.h"

using registry = system_test;

TEST(settings_table, every_slot_has_its_record)
{
    std::set<std::string> names;
    int named = 0;
    for (int i = 0; i < registry_setting_count; i++) {
        const setting_record& slot = setting_slot(i);
        EXPECT_EQ(slot.index, i);
        std::string name = slot.name;
        if (i == 47 || i == 191) {
            EXPECT_EQ(name, "") << i;
            continue;
        }
        named++;
        ASSERT_FALSE(name.empty()) << i;
        EXPECT_TRUE(names.insert(name).second) << "repeated name " << name;
        for (char c : name)
            EXPECT_TRUE((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_') << name;
    }
    EXPECT_EQ(named, 422);
    EXPECT_EQ(setting_slot(-1).index, -1);
    EXPECT_EQ(setting_slot(430).index, -1);
    EXPECT_STREQ(setting_slot(setting::tls_ec_key).name, "tls_ec_key");
    EXPECT_STREQ(setting_slot(setting::column_key_constant).name, "column_key_constant");
}

TEST(settings_table, defaults_as_written)
{
    struct expected {
        int index;
        const char* name;
        const char* value;
    };
    const expected cases[] = {
        {0, "random", ""},
        {2, "log_length", "100"},
        {4, "log_keep", "3"},
        {11, "log_event_general", "5"},
        {75, "code_version", "*#5120943#"},
        {88, "ip_snmp_community", "gncdfo"},
        {178, "codec_preference", "0 8 9 18"},
        {183, "max_tar", "2097152"},
        {218, "cdr_file_name", "$c/$m/$d.csv"},
        {236, "app_product", "Tarvu PBX"},
        {302, "max_tcp_length", "16777216"},
        {379, "fill_chars", ". -()/"},
        {411, "update_exceptions", "message-summary:Grandstream; message-summary:Yealink"},
        {419, "toheader_ua", "\"Grandstream HT*\""},
        {420, "login_lock_attempts", "10"},
        {421, "login_lock_seconds", "60"},
        {422, "sip_new_dialog_rate", "100"},
        {423, "script_timeout", "2000"},
    };
    for (const expected& e : cases) {
        EXPECT_STREQ(setting_slot(e.index).name, e.name);
        EXPECT_STREQ(setting_slot(e.index).default_value, e.value) << e.name;
    }
    EXPECT_EQ(std::string(setting_slot(setting::toheader_ua).default_value).size(), 17u);
    EXPECT_EQ(setting::affinity_mask, 43);
    EXPECT_EQ(setting::tunnel_server, 402);
}

TEST_F(registry, lookup_by_name_and_index)
{
    EXPECT_EQ(registry_index_of(str("LOG_FILENAME")), 1);
    EXPECT_EQ(registry_index_of(str("Codec_Preference")), 178);
    EXPECT_EQ(registry_index_of(str("no_such_setting")), 424);
    EXPECT_EQ(registry_index_of(str("")), 424);
    // The key constant is no numbered setting: no lookup finds it.
    EXPECT_EQ(registry_index_of(str("column_key_constant")), 424);
    EXPECT_EQ(registry_name_of(1), "log_filename");
    EXPECT_EQ(registry_name_of(424), "");
    EXPECT_EQ(registry_name_of(-1), "");
    EXPECT_EQ(registry_name_of(47), "");
    EXPECT_EQ(ctrl_read_registry(-1), "");
    EXPECT_EQ(ctrl_read_registry(430), "");
    EXPECT_EQ(ctrl_read_registry(47), "");
    EXPECT_EQ(ctrl_read_registry(setting::log_length), "100");
}

TEST_F(registry, codec_preference_reads_as_payload_numbers)
{
    struct codec_case {
        const char* stored;
        const char* read;
    };
    const codec_case cases[] = {
        {"G722 ulaw  101 speex opus", "9 0 101 opus"},
        {"", ""},
        {"0 8 9 18", "0 8 9 18"},
        {"ALAW gsm g729 g726 l16 iLBC -5 12x", "8 3 18 2 10 ilbc -5"},
    };
    for (const codec_case& c : cases) {
        ctrl_write_registry(setting::codec_preference, str(c.stored), false);
        EXPECT_EQ(ctrl_read_registry(setting::codec_preference), c.read) << c.stored;
        EXPECT_EQ(registry_read_nolock(setting::codec_preference), c.stored);
    }
}

TEST_F(registry, every_write_is_posted_but_side_effects_need_a_change)
{
    take_posted_commands();
    ctrl_write_registry(setting::log_filename, str("pbx$.log"), false);
    EXPECT_EQ(log_file_pattern, "pbx$.log");
    std::vector<recorded_message> posted = take_posted_commands();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].tag, cmd_setting);
    EXPECT_EQ(tlv_element(posted[0].value, tlv_name), "log_filename");
    EXPECT_EQ(tlv_element(posted[0].value, tlv_value), "pbx$.log");

    // The same value again: no side effect (the pattern changed behind the
    // registry's back stays), still posted; the server half's copy takes it
    // when the command is handled.
    set_log_file(str("other.log"));
    ctrl_write_registry(setting::log_filename, str("pbx$.log"), false);
    EXPECT_EQ(log_file_pattern, "other.log");
    EXPECT_EQ(command_queue_size(), 1);
    run_posted_commands();
    EXPECT_EQ(srv_read_registry(setting::log_filename), "pbx$.log");
    set_log_file(str());

    // Outside the slots nothing is stored, saved or posted.
    ctrl_write_registry(500, str("x"), true);
    ctrl_write_registry(-1, str("x"), true);
    ctrl_write_setting(500, str("x"));
    EXPECT_EQ(command_queue_size(), 0);
    EXPECT_FALSE(path_exists("pbx.xml"));

    // The codec preference goes across in payload form.
    ctrl_write_registry(setting::codec_preference, str("g722 ulaw"), false);
    posted = take_posted_commands();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(tlv_element(posted[0].value, tlv_value), "9 0");
}

TEST_F(registry, log_levels_follow_their_settings)
{
    ctrl_write_registry(setting::log_event_sip, str("3"), false);
    EXPECT_EQ(get_log_level(fac_sip), 3);
    ctrl_write_registry(setting::log_event_tftp, str("true"), false);
    EXPECT_EQ(get_log_level(fac_prov), 5);
    ctrl_write_registry(setting::log_event_rps, str("7"), false);
    EXPECT_EQ(get_log_level(fac_rps), 7);
    ctrl_write_registry(setting::log_event_crm, str("off"), false);
    EXPECT_EQ(get_log_level(fac_crm), 0);
    EXPECT_EQ(log_level_slot_of_setting(setting::log_event_ldap), 14);
    EXPECT_EQ(log_level_slot_of_setting(setting::log_event_config), 16);
    EXPECT_EQ(log_level_slot_of_setting(10), -1);
    EXPECT_EQ(log_level_slot_of_setting(34), -1);
}

TEST_F(registry, log_duration_restarts_on_every_write)
{
    ctrl_write_registry(setting::log_duration, str("60"), false);
    uint64_t first = global_log.stop_time.load();
    EXPECT_NE(first, 0u);
    global_log.stop_time = 1;
    ctrl_write_registry(setting::log_duration, str("60"), false);
    EXPECT_GT(global_log.stop_time.load(), 1u);
    ctrl_write_registry(setting::log_duration, str("never"), false);
    EXPECT_EQ(global_log.stop_time.load(), 0u);
}

TEST_F(registry, call_tables_are_persistent_exactly_for_true)
{
    ctrl_write_registry(setting::write_legs_to_fs, str("true"), false);
    EXPECT_TRUE(tbl_legs.is_persistent());
    ctrl_write_registry(setting::write_legs_to_fs, str("TRUE"), false);
    EXPECT_FALSE(tbl_legs.is_persistent());
    ctrl_write_registry(setting::write_cobjs_to_fs, str("true"), false);
    EXPECT_TRUE(tbl_cobjs.is_persistent());
    ctrl_write_registry(setting::write_cobjs_to_fs, str("false"), false);
    EXPECT_FALSE(tbl_cobjs.is_persistent());
}

TEST_F(registry, acme_follows_the_directory_and_the_host_name)
{
    declare_tables();
    table* domains = &tbl_domains;
    table* aliases = &tbl_domain_alias;
    domains->clear();
    aliases->clear();
    domains->set(1, col::domains::name, str("a.example"), save::later);
    domains->set(2, col::domains::name, str("b.example"), save::later);
    aliases->set(1, col::domain_alias::domain, str("1"), save::later);
    aliases->set(1, col::domain_alias::name, str("a.example"), save::later);

    // sys_adr empty: every domain's names, none for the host name.
    record_acme_calls();
    ctrl_write_registry(setting::acme_url, str("https://acme.example/directory"), false);
    EXPECT_EQ(script_records_of("acme "), std::vector<std::string>{"acme create a.example"});

    // The old host name (none yet) is deleted, the new one created.
    ctrl_write_registry(setting::sys_adr, str("pbx.example"), false);
    EXPECT_EQ(script_records_of("acme "), std::vector<std::string>{"acme create pbx.example"});
    ctrl_write_registry(setting::sys_adr, str("next.example"), false);
    EXPECT_EQ(script_records_of("acme "),
              (std::vector<std::string>{"acme delete pbx.example", "acme create next.example"}));

    // Any write of the directory asks again for every name it knows.
    ctrl_write_registry(setting::acme_url, str(), false);
    EXPECT_EQ(script_records_of("acme "),
              (std::vector<std::string>{"acme create next.example", "acme create a.example"}));
    // Without a directory the host name's change orders nothing.
    ctrl_write_registry(setting::sys_adr, str("other.example"), false);
    EXPECT_TRUE(script_records_of("acme ").empty());
    ctrl_write_registry(setting::sys_adr, str(), false);
    tbl_webpages.clear();
    domains->clear();
    aliases->clear();
}

TEST_F(registry, thread_level_sets_the_mutex_levels)
{
    unsigned levels[5];
    parse_thread_level(str("ctrl=1 srv=2"), levels);
    EXPECT_EQ(levels[0], 1u);
    EXPECT_EQ(levels[1], 2u);
    EXPECT_EQ(levels[2], 0u);
    EXPECT_EQ(levels[3], 0u);
    EXPECT_EQ(levels[4], 0u);
    parse_thread_level(str("  tls=3 log=4   ctrl=2 ctrl=5 ip=1 str"), levels);
    EXPECT_EQ(levels[0], 5u);
    EXPECT_EQ(levels[1], 0u);
    EXPECT_EQ(levels[2], 4u);
    EXPECT_EQ(levels[3], 1u);
    EXPECT_EQ(levels[4], 0u);

    ctrl_write_registry(setting::thread_level, str("srv=2"), false);
    EXPECT_EQ(srv_run_mutex.level(), 2u);
    EXPECT_EQ(ctrl_run_mutex.level(), 0u);
    ctrl_write_registry(setting::thread_level, str(), false);
    EXPECT_EQ(srv_run_mutex.level(), 0u);
}

TEST_F(registry, post_all_sends_every_setting_then_finished_then_domains)
{
    declare_tables();
    table* domains = &tbl_domains;
    domains->clear();
    domains->set(3, col::domains::log_level, str("sip=5"), save::later);
    take_posted_commands();
    registry_post_all();
    EXPECT_EQ(command_queue_size(), 426);
    // The domain's log filter goes last, after "finished".
    const std::vector<recorded_message> posted = take_posted_commands();
    ASSERT_FALSE(posted.empty());
    EXPECT_EQ(posted.back().tag, int(cmd_sip_filter));
    EXPECT_EQ(tlv_element(posted.back().value, tlv_domain), "3");
    EXPECT_EQ(tlv_element(posted.back().value, tlv_value), "sip=5");
    EXPECT_EQ(tlv_element(posted[posted.size() - 2].value, tlv_name), "finished");
    registry_post_all();
    run_posted_commands();
    EXPECT_TRUE(srv_settings_complete());
    EXPECT_EQ(srv_read_registry(setting::toheader_ua), "\"Grandstream HT*\"");
    domains->clear();
}
