// A domain's log settings text: levels, size and end time set in the
// domain's log state, and the whole text handed to the server half.
#include <gtest/gtest.h>

#include <chrono>

#include "core/log.h"
#include "pbx/domain/domain_log_settings.h"
#include "system/bridge/srv_catalogue.h"
#include "support/control_standin.h"
#include "support/log_records.h"
#include "system/threads.h"

namespace {

constexpr int domain = 61;

class domain_log_settings : public ::testing::Test {
protected:
    void SetUp() override
    {
        log_delete_domain(domain);
        take_posted_commands();
    }
    void TearDown() override
    {
        log_delete_domain(domain);
        take_posted_commands();
    }
    static void apply(const char* text)
    {
        ctrl_run_mutex.lock("domain_log_settings_test", 1);
        set_domain_log_settings(domain, str(text), false);
        ctrl_run_mutex.unlock("domain_log_settings_test", 2);
    }
    static int level(int facility) { return domain_log_state(domain).levels[facility].load(); }
    static int length() { return domain_log_state(domain).max_length.load(); }
    static uint64_t stop_time() { return domain_log_state(domain).stop_time.load(); }
    static uint64_t now_ms()
    {
        using namespace std::chrono;
        return uint64_t(duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
    }
    // The one filter command posted, as (domain, text).
    static std::pair<std::string, std::string> posted_filter()
    {
        const std::vector<recorded_message> posted = take_posted_commands();
        EXPECT_EQ(posted.size(), 1u);
        if (posted.size() != 1u)
            return {};
        EXPECT_EQ(posted[0].tag, int(cmd_sip_filter));
        return {to_std(tlv_element(posted[0].value, tlv_domain)), to_std(tlv_element(posted[0].value, tlv_value))};
    }
};

TEST_F(domain_log_settings, length_is_cut_at_five_hundred)
{
    const struct {
        const char* text;
        int length;
    } rows[] = {
        {"length=2000", 500}, {"length=300", 300}, {"length=500", 500}, {"length=abc", 0},
        {"length==42", 42},   // a run of "=" is one separator
        {"length=7 length=9", 9},   // the last one holds
    };
    for (const auto& row : rows) {
        apply(row.text);
        EXPECT_EQ(length(), row.length) << row.text;
        posted_filter();
    }
}

TEST_F(domain_log_settings, duration_sets_or_clears_the_end_time)
{
    const uint64_t before = now_ms();
    apply("duration=3600");
    const uint64_t after = now_ms();
    EXPECT_GE(stop_time(), before + 3600 * 1000 - 1000);
    EXPECT_LE(stop_time(), after + 3600 * 1000 + 1000);
    for (const char* clear : {"duration=never", "duration=", "duration"}) {
        apply("duration=3600");
        ASSERT_NE(stop_time(), 0u);
        apply(clear);
        EXPECT_EQ(stop_time(), 0u) << clear;
    }
    take_posted_commands();
}

TEST_F(domain_log_settings, level_texts_and_facility_names)
{
    const struct {
        const char* text;
        int facility;
        int level;
    } rows[] = {
        {"sip=true", fac_sip, 5},        {"sip=TRUE", fac_sip, 5},      {"sip=yes", fac_sip, 0},
        {"sip=9", fac_sip, 9},           {"general=4", fac_general, 4}, {"media=3", fac_media, 3},
        {"app=2", fac_app, 2},           {"email=6", fac_email, 6},     {"webserver=7", fac_webserver, 7},
        {"register=8", fac_register, 8}, {"snmp=1", fac_snmp, 1},       {"trunk=2", fac_trunk, 2},
        {"soap=3", fac_soap, 3},         {"tftp=5", fac_prov, 5},       {"webclient=4", fac_webclient, 4},
        {"pstn=6", fac_pstn, 6},         {"tls=7", fac_tls, 7},         {"ldap=8", fac_ldap, 8},
        {"config=9", fac_config, 9},
        {"  sip=1   sip=4  ", fac_sip, 4},   // runs of blanks, last value holds
    };
    for (const auto& row : rows) {
        apply(row.text);
        EXPECT_EQ(level(row.facility), row.level) << row.text;
        posted_filter();
    }
}

TEST_F(domain_log_settings, facilities_without_an_item_keep_their_level)
{
    for (int f : {int(fac_packets), int(fac_acme), int(fac_dns), int(fac_bill), int(fac_script), int(fac_csta),
                  int(fac_crm)})
        set_domain_log_level(domain, f, str("3"));
    apply("packets=9 acme=9 dns=9 bill=9 script=9 csta=9 crm=9 SIP=9 rps=9");
    for (int f : {int(fac_packets), int(fac_acme), int(fac_dns), int(fac_bill), int(fac_script), int(fac_csta),
                  int(fac_crm)})
        EXPECT_EQ(level(f), 3) << f;
    EXPECT_EQ(level(fac_sip), 0);   // names are matched in lower case only
    EXPECT_EQ(level(fac_rps), 0);
    posted_filter();
}

TEST_F(domain_log_settings, only_existing_facilities_take_a_domain_level)
{
    set_domain_log_level(domain, fac_rps, str("9"));
    set_domain_log_level(domain, log_facility_count, str("9"));
    set_domain_log_level(domain, -1, str("9"));
    set_domain_log_level(domain, fac_crm, str("9"));
    EXPECT_EQ(level(fac_rps), 0);
    EXPECT_EQ(level(fac_crm), 9);
    EXPECT_EQ(domain_log_facility(str("tftp")), int(fac_prov));
    EXPECT_EQ(domain_log_facility(str("regs")), -1);
    EXPECT_EQ(domain_log_facility(str("")), -1);
}

TEST_F(domain_log_settings, the_whole_text_reaches_the_server_half)
{
    const struct {
        const char* text;
    } rows[] = {
        {"regs=true watchlist=10.0.0.1"},
        {""},
        {"sip=5  length=20 dialog=true"},
    };
    for (const auto& row : rows) {
        apply(row.text);
        const auto [d, text] = posted_filter();
        EXPECT_EQ(d, "61");
        EXPECT_EQ(text, row.text);
    }
}

TEST_F(domain_log_settings, filter_items_and_empty_text_change_no_log_parameter)
{
    apply("sip=4 length=30 duration=600");
    posted_filter();
    const uint64_t end = stop_time();
    for (const char* text : {"regs=true watchlist=10.0.0.1", ""}) {
        apply(text);
        EXPECT_EQ(level(fac_sip), 4) << text;
        EXPECT_EQ(length(), 30) << text;
        EXPECT_EQ(stop_time(), end) << text;
        posted_filter();
    }
}

}  // namespace
