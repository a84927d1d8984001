// The template expander as a phone's file is made from it: tags, helpers,
// conditions, loops, accounts, escaping and the positions of secrets.
#include "provisioning_fixture.h"

#include "core/clock.h"
#include "core/codec.h"
#include "core/time_text.h"
#include "core/ip_address.h"
#include "services/provisioning/template_expander.h"
#include "system/registry.h"

namespace {

class template_expander : public provisioning_fixture {
protected:
    void SetUp() override
    {
        provisioning_fixture::SetUp();
        reload_pnp_definitions(0, str("<plug-and-play>"
                                      "<file name=\"cfg.txt\"><vendor>Acme</vendor>"
                                      "<parameter name=\"volume\"><value>5</value><display>Volume</display></parameter>"
                                      "<parameter name=\"self\"><value>{parameter self}</value></parameter>"
                                      "<parameter name=\"secret\"><value>{password}</value></parameter>"
                                      "</file></plug-and-play>"));
        props.clear();
        props[str("mac")] = str("000413A1B2C3");
        props[str("ip")] = parse_ip(str("10.0.0.3"));
        props[str("model")] = str("X100");
        props[str("version")] = str("8.10.1");
    }
    std::string expand(const std::string& text, const std::vector<int>& accounts, const char* encoding = "",
                       bool account_copy = false)
    {
        secrets.clear();
        const str out = pnp_expand_template(domain, str(text.c_str()), str("cfg.txt"), str(encoding), accounts,
                                            props, 1, secrets, account_copy);
        return s(out);
    }
    std::map<str, str> props;
    secret_map secrets;
};

TEST_F(template_expander, table_of_templates)
{
    set_account_setting(a41, str("first_name"), str("Ann"));
    struct row {
        const char* text;
        const char* expected;
        bool with_accounts;
    };
    const row rows[] = {
        {"no tags at all", "no tags at all", true},
        {"{a {mac} b}", "{a 000413A1B2C3 b}", true},
        {"{MAC}|{mac colon}", "000413A1B2C3|00:04:13:a1:b2:c3", true},
        {"[{}][{ }]", "[][ ]", true},
        {"{foo bar}", "foo bar", true},
        {"{open-curly}mac{close-curly}", "{mac}", true},
        {"{if model == \"x100\"}A{elif model == \"x200\"}B{else}C{fi}", "A", true},
        {"{if model == \"x1\"}A{elif model == \"X100\"}B{elif 1 == 1}C{else}D{fi}", "B", true},
        {"{if \"1\" == \"2\"}{if \"1\" == \"1\"}A{else}B{fi}{fi}.", ".", true},
        {"{if version >= \"8.7\"}new{else}old{fi}", "new", true},
        {"{if version == 8.10.1}same{else}other{fi}", "other", true},
        {"{if version == \"8.10.1\"}same{else}other{fi}", "same", true},
        {"{if ip < \"10.0.0.20\"}in{else}out{fi}", "in", true},
        {"{if a == b || c}T{else}F{fi}", "T", true},
        {"{if \"1\" < \"2\" < \"3\"}T{else}F{fi}", "F", true},
        {"{if_gt undefined 3}shown{fi_gt}", "shown", true},
        {"{if_gt volume 4}loud{else}soft{fi}", "loud", true},
        {"{if_gt volume 5}loud{else}soft{fi}", "soft", true},
        {"{if_model T46S X100}A{else}B{fi}", "A", true},
        {"{if_parm model x100}A{fi_parm}{ifn_parm model x100}B{fin_parm}", "A", true},
        {"{if_attr model x1}A{fi_attr}", "A", true},
        {"{loop-start}{lc}:{account};{loop-end}{lc}", "1:41;2:42;2", true},
        {"{loop-start 2 3}{lc}:{account};{loop-end}", "2:41;", true},
        {"{loop-start 2 2}x{loop-end}", "", true},
        {"{use-account 2}{account}|{use-account 0}{account}|", "42||", true},
        {"{account}{password}{id}", "", false},
        {"{attribute model}/{attribute-partial version 2}/{attribute-match model [0-9]+}", "X100/8.10/100", true},
        {"{get volume}|{parameter volume}|{get account}|{get active}", "5|5|41|true", true},
        {"{global pw_pass}|{get pw_pass}|{global tos_sip}|{global tos_sip int}|{global tos_rtp int}", "||cs5|160|184",
         true},
        {"{parameter self}", "", true},
        {"{enum extension first_name x Ann=Anna Bob=Bert}", "Anna", true},
        {"{enum extension first_name x Bob=Bert}", "x", true},
        {"{emergency-numbers}", "", true},
        {"{spa-buttons}[{lines}]", "[0]", true},
        {"{ere short model !X(1)00!\\1!}{attribute short}", "1", true},
    };
    for (const row& r : rows) {
        const std::vector<int> accounts = r.with_accounts ? std::vector<int>{a41, a42} : std::vector<int>{};
        EXPECT_EQ(expand(r.text, accounts), r.expected) << r.text;
    }
}

TEST_F(template_expander, values_are_escaped_by_encoding_and_secrets_recorded)
{
    set_account_setting(a41, str("password"), str("p\"w&<"));
    set_account_setting(a41, str("first_name"), str("A&B"));
    set_account_setting(a41, str("display_name"), str("C\r\nD"));
    EXPECT_EQ(expand("<p>{password}</p>", {a41}, "xml"), "<p>p&quot;w&amp;&lt;</p>");
    EXPECT_EQ(secrets, (secret_map{{3, 17}}));
    EXPECT_EQ(expand("\"{password}\"", {a41}, "json"), "\"p\\\"w&<\"");
    EXPECT_EQ(secrets, (secret_map{{1, 6}}));
    // A display name with CR LF cannot start a line of its own in a plain file.
    const std::string plain = expand("name={display-name}\n", {a41}, "");
    EXPECT_EQ(plain.find('\r'), std::string::npos) << plain;
    EXPECT_EQ(std::count(plain.begin(), plain.end(), '\n'), 1) << plain;
    // Two secrets, each at the length of the output before it.
    EXPECT_EQ(expand("a{password}b{web-pass}", {a41}, ""), "ap\"w&<bweb-41");
    EXPECT_EQ(secrets, (secret_map{{1, 5}, {7, 6}}));
    // A parameter that writes a password: its offset in the outer output.
    EXPECT_EQ(expand("xy{parameter secret}", {a41}, ""), "xyp\"w&<");
    EXPECT_EQ(secrets, (secret_map{{2, 5}}));
    // Secrets inside loops are shifted to where the round went.
    EXPECT_EQ(expand("_{loop-start}[{password}]{loop-end}", {a41, a42}, ""), "_[p\"w&<][sip-42]");
    EXPECT_EQ(secrets, (secret_map{{2, 5}, {9, 6}}));
    EXPECT_EQ(s(pnp_mask_secrets(str("_[p\"w&<][sip-42]"), secrets)), "_[*****][******]");
}

TEST_F(template_expander, the_requesters_credentials_are_written_only_as_secrets)
{
    props[str("authorization")] = str("Basic abc");
    EXPECT_EQ(expand("a={get authorization};b={attribute authorization}", {a41}), "a=Basic abc;b=Basic abc");
    EXPECT_EQ(secrets, (secret_map{{2, 9}, {14, 9}}));
}

TEST_F(template_expander, set_changes_nothing_from_an_account_copy)
{
    EXPECT_EQ(expand("{set first_name Zed}", {a41}), "");
    EXPECT_EQ(s(get_account_setting(a41, str("first_name"))), "Zed");
    EXPECT_EQ(expand("{set first_name Eve}", {a41}, "", true), "");
    EXPECT_EQ(s(get_account_setting(a41, str("first_name"))), "Zed");
    // Nor from a parameter value stored for the account itself.
    const int row = tbl_pnp_parms.new_row(false);
    tbl_pnp_parms.set(row, col::pnp_parms::name, str("volume"), save::later);
    tbl_pnp_parms.set(row, col::pnp_parms::user, str(a41, 0), save::later);
    tbl_pnp_parms.set(row, col::pnp_parms::value, str("{set first_name Mal}7"), save::now);
    EXPECT_EQ(expand("{parameter volume}", {a41}), "7");
    EXPECT_EQ(s(get_account_setting(a41, str("first_name"))), "Zed");
}

TEST_F(template_expander, post_process_yealink_drops_repeated_parameters_and_follows_secrets)
{
    EXPECT_EQ(expand("a=1\nb={password}\na=3\nc={web-pass}\n{post-process-yealink}", {a41}), "a=1\nb=sip-41\nc=web-41\n");
    EXPECT_EQ(secrets, (secret_map{{6, 6}, {15, 6}}));
    secret_map m{{2, 1}, {6, 1}, {10, 1}};
    EXPECT_EQ(s(pnp_drop_repeated_parameters(0, str("a=1\nb=2\na=3\n#x=1\n#x=2\n"), m)), "a=1\nb=2\n#x=1\n#x=2\n");
    EXPECT_EQ(m, (secret_map{{2, 1}, {6, 1}}));
    m.clear();
    EXPECT_EQ(s(pnp_drop_repeated_parameters(0, str("x=1\nsecurity.a=1\nsecurity.b=2\nx=2\nsecurity.b=3\n"), m)),
              "x=1\nsecurity.a=1\nsecurity.b=2\nsecurity.b=3\n");
}

TEST_F(template_expander, require_credentials_for_a_request_without_an_account)
{
    device("000413A1B2C3", std::to_string(a41), domain, "devpass");
    props[str("authorization")] = str("Basic ") + base64_encode(str("000413A1B2C3:devpass"), 100);
    EXPECT_EQ(expand("{require-credentials}{account}", {}), "41");
    props[str("authorization")] = str("Basic ") + base64_encode(str("000413A1B2C3:wrong"), 100);
    EXPECT_EQ(expand("x{require-credentials}{account}", {}), "");
    EXPECT_EQ(s(props[str("challenge")]), "true");
    // The password is all after the first ":", a ":" of its own included.
    device("000413A1B2C4", std::to_string(a41), domain, "dev:pass");
    props[str("mac")] = str("000413A1B2C4");
    props.erase(str("challenge"));
    props[str("authorization")] = str("Basic ") + base64_encode(str("000413A1B2C4:dev:pass"), 100);
    EXPECT_EQ(expand("{require-credentials}{account}", {}), "41");
    props[str("authorization")] = str("Basic ") + base64_encode(str("000413A1B2C4:dev"), 100);
    EXPECT_EQ(expand("x{require-credentials}{account}", {}), "");
}

TEST_F(template_expander, helpers)
{
    str before, tag, after;
    EXPECT_FALSE(template_next_tag(str("plain"), before, tag, after));
    ASSERT_TRUE(template_next_tag(str("a{b{c}d}"), before, tag, after));
    EXPECT_EQ(s(before), "a{b");
    EXPECT_EQ(s(tag), "c");
    EXPECT_EQ(s(after), "d}");
    ASSERT_TRUE(template_next_tag(str("a}b{c}d"), before, tag, after));
    EXPECT_EQ(s(before), "a}b");
    EXPECT_EQ(s(tag), "c");
    EXPECT_FALSE(template_next_tag(str("x}{y"), before, tag, after));
    ASSERT_TRUE(template_next_tag(str("{}"), before, tag, after));
    EXPECT_EQ(s(tag), "");
    std::vector<str> args;
    split_tag_arguments(str("if \"a b\" == x"), args);
    ASSERT_EQ(args.size(), 4u);
    EXPECT_EQ(s(args[1]), "\"a b\"");
    EXPECT_EQ(s(pick_allowed_value(str("TLS"), str("udp:udp/tcp/tls"))), "udp");
    EXPECT_EQ(s(pick_allowed_value(str(""), str("tls:udp/tcp"))), "tls");
    EXPECT_TRUE(dotted_greater(str("1.2.1"), str("1.2")));
    EXPECT_FALSE(is_dotted_number(str("8")));
    std::map<str, str> values{{str("name"), str("x")}};
    EXPECT_EQ(s(expand_simple_tags(str("<{ NAME }>{other}"), values)), "<x>");
}

} // namespace

namespace {

class template_values : public template_expander {
protected:
    void TearDown() override
    {
        for (int index : {int(setting::backup_server), int(setting::dateformat), int(setting::timeformat)})
            ctrl_write_setting(index, str(setting_slot(index).default_value));
        template_expander::TearDown();
    }
};

TEST_F(template_values, network_transport_time_and_domain_values)
{
    props[str("ip")] = parse_ip(str("127.0.0.1"));
    props[str("x")] = str("12345678");
    tbl_domains.set(domain, col::domains::prov_pass, str("m:provsecret"), save::later);
    tbl_domains.set(domain, col::domains::prov_pin, str("a:"), save::later);
    tbl_domains.set(domain, col::domains::e911, str("911 112"), save::later);
    struct row {
        const char* text;
        const char* expected;
    };
    const row rows[] = {
        {"{sip-port TLS}|{sip-port udp}|{sip-port}|{sip-tcp-port}", "5061|5060|5060|5060"},
        {"{rtp-port-begin}-{rtp-port-end}", "49152-64512"},
        {"{outbound-layer udp:udp/tcp}|{outbound-layer tls:udp/tcp}|{outbound-layer udp udp=UDP tcp=TCP}",
         "udp|tls|UDP"},
        {"{outbound-secure udp x y}", "y"},
        {"{global tos_sip}|{global tos_sip int}|{global tos_rtp int}|{global no_such_setting}", "cs5|160|184|"},
        {"{attribute-partial x 4}|{attribute-partial x 8}|{attribute-partial none 1}", "1234||"},
        {"{admin-user}|{admin-pass}|{admin-pin}", "admin|provsecret|"},
        {"{emergency-numbers}|{emergency-numbers ,}", "911 112|911,112"},
        {"{domain}|{id}|{mwicallback}", ""},
    };
    for (const row& r : rows) {
        std::string expected = r.expected;
        if (std::string(r.text) == "{domain}|{id}|{mwicallback}")
            expected = "example.com|" + std::to_string(a41) + "|841";
        EXPECT_EQ(expand(r.text, {a41}), expected) << r.text;
    }
    ctrl_write_setting(setting::backup_server, str("backup.example.com"));
    EXPECT_EQ(expand("{backup-ip}:{backup-port udp}|{backup-port tls}", {a41}), "backup.example.com:5060|5061");
    ctrl_write_setting(setting::backup_server, str("backup.example.com:5080"));
    EXPECT_EQ(expand("{backup-port tls}", {a41}), "5080");
    for (const auto& [format, expected] : {std::pair{"us", "b"}, std::pair{"uk", "c"}, std::pair{"eu", "a"}}) {
        ctrl_write_setting(setting::dateformat, str(format));
        EXPECT_EQ(expand("{dateformat a b c}", {a41}), expected) << format;
    }
    ctrl_write_setting(setting::timeformat, str("12"));
    EXPECT_EQ(expand("{timeformat 24h 12h}", {a41}), "12h");
    // The secrets of the domain are written as secrets.
    expand("{admin-pass}", {a41});
    EXPECT_EQ(secrets, (secret_map{{0, 10}}));
}

TEST_F(template_values, mac_hash_and_ldap_password)
{
    device("000413A1B2C3", std::to_string(a41), domain, "devpass");
    EXPECT_EQ(expand("{mac-hash}", {a41}), "devpass");
    EXPECT_TRUE(get_account_setting(a41, str("pnp_open")).is_empty());
    time_ns end = time_ns::now();
    end += int64_t(3600) * 1000000000LL;
    set_account_setting(a41, str("pnp_open"), time_to_hex(end));
    EXPECT_EQ(expand("{mac-hash 30}", {a41}), "devpass");
    const int64_t left = time_from_hex(get_account_setting(a41, str("pnp_open"))).value - time_ns::now().value;
    EXPECT_LE(left, int64_t(30) * 1000000000LL);
    set_account_setting(a41, str("ldap_pass"), str());
    const std::string first = expand("{ldap-pass}", {a41});
    EXPECT_EQ(first.size(), 16u);
    EXPECT_EQ(expand("{ldap-pass}", {a41}), first);
}

} // namespace
