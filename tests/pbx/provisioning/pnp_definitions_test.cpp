// The plug-and-play description: files, patterns, protocols, includes and
// the parameter rows it makes and prunes; request matching and requester
// identification against it.
#include "services/provisioning/provisioning_fixture.h"

#include "core/codec.h"
#include "core/clock.h"
#include "core/time_text.h"
#include "core/text_util.h"
#include "net/access_list.h"
#include "services/provisioning/description_files.h"
#include "pbx/provisioning/pnp_access.h"
#include "services/provisioning/pnp_matching.h"
#include "services/provisioning/template_expander.h"
#include "tls/builtin_certificates.h"
#include "services/provisioning/pnp_requester.h"
#include "pbx/phrases/ring_melodies.h"
#include "sip/port_invite.h"
#include "support/control_standin.h"
#include "support/log_capture.h"
#include "support/log_records.h"

namespace {

class pnp_definitions_test : public provisioning_fixture {
protected:
    static const pnp_file_definition& only(const char* name, int d = 0)
    {
        return pnp_definitions[d].find(str(name))->second;
    }
    static int rows_named(const char* name, const char* level)
    {
        return tbl_pnp_parms.count_2col(col::pnp_parms::name, str(name), col::pnp_parms::domain, str(level));
    }
};

TEST_F(pnp_definitions_test, file_elements)
{
    reload_pnp_definitions(0, str("<?xml version=\"1.0\"?><!-- c --><plug-and-play>"
                                  "<file name=\"a\"><protocol>TFTP, Https</protocol><authenticate>Digest</authenticate>"
                                  "<pattern>x####</pattern><macpos>0</macpos><pattern>y####</pattern>"
                                  "<pattern mac=\"\">z####</pattern><pattern mac=\"7\">w####</pattern></file>"
                                  "<file name=\"b\"><protocol></protocol><authenticate>basic</authenticate></file>"
                                  "<file name=\"c\"><uamac>1</uamac><anonymous>TRUE</anonymous></file>"
                                  "<file name=\"c\"><user-agent>second</user-agent></file>"
                                  "<prefix-user-agent>Acme</prefix-user-agent><mwi-notify>Phone.*</mwi-notify>"
                                  "</plug-and-play>"));
    const pnp_file_definition& a = only("a");
    EXPECT_TRUE(a.tftp && a.https && !a.http);
    EXPECT_TRUE(a.digest);
    EXPECT_EQ(a.patterns.at(str("x####")), 0);
    EXPECT_EQ(a.patterns.at(str("y####")), -1);
    EXPECT_EQ(a.patterns.at(str("z####")), -1);
    EXPECT_EQ(a.patterns.at(str("w####")), 7);
    const pnp_file_definition& b = only("b");
    EXPECT_TRUE(!b.tftp && !b.http && !b.https && !b.digest);
    EXPECT_EQ(pnp_definitions[0].count(str("c")), 2u);
    EXPECT_EQ(s(std::next(pnp_definitions[0].find(str("c")))->second.user_agent), "second");
    EXPECT_TRUE(only("c").anonymous);
    EXPECT_EQ(pnp_user_agent_prefixes.count(str("acme")), 1u);
    EXPECT_TRUE(pnp_mwi_notify_matches(domain, str("phone 1.2")));
    EXPECT_FALSE(pnp_mwi_notify_matches(domain, str("other")));
    EXPECT_EQ(pnp_definition_count(), 1u);

    // Another root name, or a text cut short, changes nothing.
    reload_pnp_definitions(0, str("<Plug-And-Play><file name=\"z\"/></Plug-And-Play>"));
    reload_pnp_definitions(0, str("<plug-and-play><file name=\"z\">"));
    EXPECT_EQ(pnp_definitions[0].count(str("a")), 1u);
    EXPECT_EQ(pnp_definitions[0].count(str("z")), 0u);
}

TEST_F(pnp_definitions_test, tenants_do_not_redirect_other_phones_to_the_tftp_folder)
{
    reload_pnp_definitions(0, str("<plug-and-play><prefix-user-agent>Acme</prefix-user-agent></plug-and-play>"));
    // A tenant's own description is loaded with cleaning, as the start-up
    // and every save of it load it: the system's prefixes stay.
    for (const char* tenant : {"<plug-and-play><prefix-user-agent>Other</prefix-user-agent></plug-and-play>",
                               "<plug-and-play><file name=\"t\"/></plug-and-play>"}) {
        resultset rows;
        load_pnp_definitions(domain, str(tenant), true, rows);
        EXPECT_EQ(pnp_user_agent_prefixes, (std::set<str>{str("acme")})) << tenant;
        reload_pnp_definitions(domain, str(tenant));
        EXPECT_EQ(pnp_user_agent_prefixes, (std::set<str>{str("acme")})) << tenant;
    }
    // The system's own cleaning load starts them afresh.
    reload_pnp_definitions(0, str("<plug-and-play><prefix-user-agent>Beta</prefix-user-agent></plug-and-play>"));
    EXPECT_EQ(pnp_user_agent_prefixes, (std::set<str>{str("beta")}));
}

TEST_F(pnp_definitions_test, includes_load_once_even_in_a_cycle)
{
    store_file("a.xml", "<plug-and-play><include>b.xml</include><file name=\"fa\"/></plug-and-play>");
    store_file("b.xml", "<plug-and-play><include>a.xml</include><file name=\"fb\"/></plug-and-play>");
    reload_pnp_definitions(0, str("<plug-and-play><include>a.xml</include></plug-and-play>"));
    EXPECT_EQ(pnp_definitions[0].count(str("fa")), 1u);
    EXPECT_EQ(pnp_definitions[0].count(str("fb")), 1u);
    EXPECT_TRUE(is_pnp_description_file(str("a.xml")));
    EXPECT_TRUE(is_pnp_description_file(str("b.xml")));
    EXPECT_TRUE(is_pnp_description_file(str("pnp.xml")));
    EXPECT_FALSE(is_pnp_description_file(str("c.xml")));
    // A description that includes itself is read once.
    store_file("pnp.xml", "<plug-and-play><include>pnp.xml</include><file name=\"self\"/></plug-and-play>");
    load_area_codes(0, str("pnp.xml"));
    EXPECT_EQ(pnp_definitions[0].count(str("self")), 1u);
}

TEST_F(pnp_definitions_test, parameter_rows_are_made_and_pruned)
{
    const char* with_both = "<plug-and-play><file name=\"f\"><parameter name=\"early\"><display>E</display></parameter>"
                            "<vendor>Acme</vendor>"
                            "<parameter name=\"vol\"><value>5</value><display>Volume</display></parameter>"
                            "<parameter name=\"hidden\"><value>1</value></parameter></file></plug-and-play>";
    reload_pnp_definitions(0, str(with_both));
    EXPECT_EQ(rows_named("vol", ""), 1);
    EXPECT_EQ(rows_named("early", ""), 0);  // no vendor yet: logged, no row
    EXPECT_EQ(rows_named("hidden", ""), 0);
    EXPECT_EQ(s(pnp_parameter_definitions[str("hidden")].value), "1");
    reload_pnp_definitions(0, str(with_both));
    EXPECT_EQ(rows_named("vol", ""), 1);

    // A domain's row of the parameter stays when the system file drops it.
    const int row = tbl_pnp_parms.new_row(false);
    tbl_pnp_parms.set(row, col::pnp_parms::name, str("vol"), save::later);
    tbl_pnp_parms.set(row, col::pnp_parms::domain, str(domain, 0), save::now);
    reload_pnp_definitions(0, str("<plug-and-play><file name=\"f\"><vendor>Acme</vendor></file></plug-and-play>"));
    EXPECT_EQ(rows_named("vol", ""), 0);
    EXPECT_EQ(rows_named("vol", std::to_string(domain).c_str()), 1);
    // The domain's own file without it prunes the domain's row.
    reload_pnp_definitions(domain, str("<plug-and-play><file name=\"g\"/></plug-and-play>"));
    EXPECT_EQ(rows_named("vol", std::to_string(domain).c_str()), 0);
}

TEST_F(pnp_definitions_test, patterns_and_paths)
{
    struct row {
        const char* name;
        const char* pattern;
        bool match;
        const char* captured;
    };
    const row rows[] = {
        {"000413AABBCC.HTM", "############.htm", true, ""},
        {"000413aabbcg.htm", "############.htm", false, ""},
        {"000413aabbcc.htmx", "############.htm", false, ""},
        {"000413aabbc.htm", "############.htm", false, ""},
        {"y12345.cfg", "y?????.cfg", true, "12345"},
    };
    for (const row& r : rows) {
        str captured;
        EXPECT_EQ(pnp_pattern_match(str(r.name), str(r.pattern), captured), r.match) << r.name;
        if (r.match) {
            EXPECT_EQ(s(captured), r.captured);
        }
    }
    EXPECT_EQ(s(pnp_path_tail(str("prov/phones/000413aabbcc.htm"), str("############.htm"))), "000413aabbcc.htm");
    EXPECT_EQ(s(pnp_path_tail(str("prov/phones/000413aabbcc.htm"), str("phones/############.htm"))),
              "phones/000413aabbcc.htm");
    EXPECT_EQ(s(pnp_path_tail(str("000413aabbcc.htm"), str("phones/############.htm"))), "000413aabbcc.htm");
}

TEST_F(pnp_definitions_test, request_matching_prefers_the_first_file_name_and_falls_back_to_the_system)
{
    reload_pnp_definitions(0, str("<plug-and-play><file name=\"z.cfg\"><pattern>############.cfg</pattern></file>"
                                  "<file name=\"a.cfg\"><pattern>############.cfg</pattern></file>"
                                  "<file name=\"ua.cfg\"><user-agent>Yea</user-agent><pattern>y?????.cfg</pattern></file>"
                                  "</plug-and-play>"));
    reload_pnp_definitions(domain, str("<plug-and-play><file name=\"d.cfg\"><pattern>d####.cfg</pattern></file>"
                                       "</plug-and-play>"));
    str file;
    ASSERT_TRUE(pnp_request(str("example.com"), str("x/000413aabbcc.cfg"), str(), file));
    EXPECT_EQ(s(file), "000413aabbcc.cfg");
    std::map<str, str> props;
    const pnp_identification id = pnp_identify_requester(0, file, str("http"), str(), props);
    EXPECT_EQ(s(id.template_name), "a.cfg");
    EXPECT_TRUE(pnp_request(str("example.com"), str("d1234.cfg"), str(), file));
    EXPECT_FALSE(pnp_request(str("example.com"), str("y12345.cfg"), str("Other"), file));
    EXPECT_TRUE(pnp_request(str("example.com"), str("y12345.cfg"), str("yealink"), file));
}

TEST_F(pnp_definitions_test, mac_addresses)
{
    EXPECT_EQ(s(mac_from_user_agent(str("Phone/8.7 000413AABBCC"), 0)), "000413AABBCC");
    EXPECT_EQ(s(mac_from_user_agent(str("Phone/8.7 00:04:13:aa:bb:cc"), 0)), "");
    EXPECT_EQ(s(mac_from_user_agent(str("Phone/8.7 00:04:13:aa:bb:cc"), ':')), "000413AABBCC");
    EXPECT_EQ(s(mac_from_user_agent(str("Phone sn 0123456789abcdef"), 0)), "");
    EXPECT_EQ(s(mac_from_text(str("00-04-13-aa-bb-cc.cfg"))), "000413AABBCC");
    EXPECT_EQ(s(mac_from_text(str("0004.cfg"))), "");
}

TEST_F(pnp_definitions_test, identification_by_protocol_and_credentials)
{
    reload_pnp_definitions(0, str("<plug-and-play>"
                                  "<file name=\"s.cfg\"><protocol>https</protocol><pattern mac=\"1\">s############.cfg</pattern></file>"
                                  "<file name=\"t.cfg\"><pattern mac=\"0\">############.cfg</pattern></file>"
                                  "<file name=\"u.cfg\"><uamac>1</uamac><uri-username>u</uri-username>"
                                  "<uri-password>p</uri-password><pattern>u.cfg</pattern></file>"
                                  "</plug-and-play>"));
    std::map<str, str> props;
    EXPECT_FALSE(pnp_identify_requester(domain, str("s000413aabbcc.cfg"), str("http"), str(), props).matched);
    pnp_identification id = pnp_identify_requester(domain, str("s000413aabbcc.cfg"), str("https"), str(), props);
    EXPECT_TRUE(id.matched);
    EXPECT_EQ(s(id.mac), "000413AABBCC");
    // Basic with the account's web password names it; a wrong one or an
    // empty stored password never does.
    props[str("authorization")] = str("Basic ") + base64_encode(str("41:web-41"), 100);
    id = pnp_identify_requester(domain, str("000413aabbcc.cfg"), str("http"), str(), props);
    EXPECT_EQ(s(props[str("curr_user")]), std::to_string(a41));
    props.erase(str("curr_user"));
    props[str("authorization")] = str("Basic ") + base64_encode(str("41:wrong"), 100);
    pnp_identify_requester(domain, str("000413aabbcc.cfg"), str("http"), str(), props);
    EXPECT_EQ(props.count(str("curr_user")), 0u);
    set_account_setting(a42, str("web_pass"), str());
    props[str("authorization")] = str("Basic ") + base64_encode(str("42:"), 100);
    pnp_identify_requester(domain, str("000413aabbcc.cfg"), str("http"), str(), props);
    EXPECT_EQ(props.count(str("curr_user")), 0u);
    // Query credentials make a device row for a MAC in the User-Agent. The
    // properties hold the query as read (decoded once): a "%2D" still in a
    // value is part of the password, not decoded again.
    props.clear();
    props[str("u")] = str("41");
    props[str("p")] = str("web%2D41");
    pnp_identify_requester(domain, str("u.cfg"), str("http"), str("Phone 000413ddeeff"), props);
    EXPECT_EQ(props.count(str("curr_user")), 0u);
    props[str("p")] = str("web-41");
    id = pnp_identify_requester(domain, str("u.cfg"), str("http"), str("Phone 000413ddeeff"), props);
    EXPECT_EQ(s(id.mac), "000413DDEEFF");
    EXPECT_EQ(s(props[str("curr_user")]), std::to_string(a41));
    const int row = tbl_macs.find_first(col::macs::adr, str("000413DDEEFF"));
    ASSERT_NE(row, 0);
    EXPECT_EQ(tbl_macs.get(row, col::macs::pass).length(), 16);
}

TEST_F(pnp_definitions_test, device_accounts_and_windows)
{
    device("000413AABBCC", std::to_string(a42) + " " + std::to_string(a41), domain, "devpass");
    const ip_address peer(parse_ip(str("127.0.0.9")), 5000);
    EXPECT_TRUE(pnp_device_accounts(domain, str("000413AABBCC"), peer, false, str()).empty());
    EXPECT_EQ(pnp_device_accounts(domain, str("000413AABBCC"), peer, true, str()), (std::vector<int>{a41, a42}));
    // An open window of an hour is cut to pnp_after minutes, never made longer.
    time_ns end = time_ns::now();
    end += int64_t(3600) * 1000000000LL;
    set_account_setting(a42, str("pnp_open"), time_to_hex(end));
    EXPECT_EQ(pnp_device_accounts(domain, str("000413AABBCC"), peer, false, str()), (std::vector<int>{a41, a42}));
    const int64_t left = time_from_hex(get_account_setting(a42, str("pnp_open"))).value - time_ns::now().value;
    EXPECT_LE(left, int64_t(5) * 60 * 1000000000LL);
    EXPECT_GT(left, int64_t(4) * 60 * 1000000000LL);
    end = time_ns::now();
    end += int64_t(30) * 1000000000LL;
    set_account_setting(a42, str("pnp_open"), time_to_hex(end));
    pnp_device_accounts(domain, str("000413AABBCC"), peer, false, str());
    EXPECT_LE(time_from_hex(get_account_setting(a42, str("pnp_open"))).value, end.value);
    EXPECT_TRUE(pnp_device_window_open(tbl_macs.find_first(col::macs::adr, str("000413AABBCC"))));
    // The requester was white-listed for HTTP, UDP and TCP.
    for (int list : {1, 2, 3})
        EXPECT_EQ(check_address_lists(peer, list), 1) << list;
}

TEST_F(pnp_definitions_test, ringtones_load_and_list)
{
    load_ringtones(str("<ringtones><tone/><tone name=\"a\" type=\"internal\" file=\"a.wav\">"
                       "<vendor type=\"Answer-Mode\" ua=\"Acme\">x</vendor><vendor>y</vendor></tone>"
                       "<tone name=\"i\" type=\"intercom\"/><tone name=\"j\" type=\"Intercom\"/></ringtones>"));
    EXPECT_EQ(ringtone_definitions[str("a")].index, 1);
    EXPECT_EQ(ringtone_definitions[str("a")].vendors[0].kind, 2);
    EXPECT_EQ(ringtone_definitions[str("a")].vendors[1].kind, 0);
    EXPECT_TRUE(ringtone_definitions[str("i")].intercom);
    EXPECT_FALSE(ringtone_definitions[str("j")].intercom);
    EXPECT_EQ(s(ringtones_json(0, str())).rfind("[{\"index\":1,\"value\":\"a\",\"text\":\"a\",\"intercom\":false,"
                                                  "\"comment\":\"\",\"file\":\"a.wav\"}", 0),
              0u);
    load_ringtones(str("<ringtones><tone name=\"b\"/></ringtones>"));
    EXPECT_EQ(ringtone_count(), 4);  // nothing is removed by a reload
}

TEST_F(pnp_definitions_test, a_reloaded_ring_tone_file_reaches_the_server_half_by_command)
{
    store_file("ringtones.xml", "<ringtones><tone name=\"office\" type=\"internal\">"
                                "<vendor ua=\"Acme\" type=\"call-info\">&lt;http://a&gt;</vendor></tone></ringtones>");
    take_posted_commands();
    load_area_codes(0, str("ringtones.xml"));
    ctrl_run_mutex.unlock("pnp_definitions_test", 3);
    run_posted_commands();
    ctrl_run_mutex.lock("pnp_definitions_test", 4);
    auto& table = ringtone_table();
    ASSERT_EQ(table.count(str("office")), 1u);
    ASSERT_EQ(table[str("office")].size(), 1u);
    EXPECT_EQ(s(table[str("office")][0].value), "<http://a>");
    EXPECT_EQ(s(table[str("office")][0].kind), "call-info");
    EXPECT_EQ(s(table[str("office")][0].user_agent), "Acme");
    str internal, external;
    default_ring_melodies(internal, external);
    EXPECT_EQ(s(internal), "office");
    // A domain's save reloads nothing.
    load_area_codes(domain, str("ringtones.xml"));
    EXPECT_TRUE(take_posted_commands().empty());
}

} // namespace

namespace {

TEST_F(pnp_definitions_test, the_top_requests_are_reported_every_ten_thousand_matches)
{
    start_log_capture();
    for (int i = 0; i < 10000; i++)
        pnp_count_request(str(i % 10 == 0 ? "a####" : (i % 2 == 0 ? "b####" : "c####")));
    // Matches of earlier tests of the process count too: at least the
    // three patterns here are listed.
    bool reported = false;
    for (const std::string& line : captured_log())
        reported = reported || (line.rfind("Top ", 0) == 0 && line.find(" provisioning out of 10000 requests") !=
                                                                  std::string::npos);
    EXPECT_TRUE(reported);
    stop_log_capture();
}

TEST_F(pnp_definitions_test, the_root_certificate_of_the_host)
{
    load_default_certificates();
    std::map<str, str> props;
    props[str("host")] = str("example.com");
    secret_map secrets;
    const std::string text =
        s(pnp_expand_template(domain, str("{certificate 16}"), str("f"), str(), {}, props, 0, secrets));
    ASSERT_FALSE(text.empty());
    const size_t line = text.find("\r\n");
    EXPECT_EQ(line == std::string::npos ? text.size() : line, 64u) << text.substr(0, 200);
}

} // namespace
