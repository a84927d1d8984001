// Trunk header generation: the template language as a table of cases, the
// headers of whole calls (defaults, Diversion, calls forwarded from a
// trunk, emergency location, the script path), what the variables log
// shows and hides, values refused for line breaks, and the two helpers
// other parts use.
#include "../call_test_fixture.h"
#include "pbx/account/account_names.h"
#include "pbx/extcall/trunk_headers.h"
#include "script/trunk_header_script.h"
#include "net/sip/name_addr.h"
#include "net/sip/uri.h"
#include "support/script_probe.h"

namespace {

class trunk_headers_fixture : public call_test {
protected:
    static constexpr int trunk = 7;

    void SetUp() override
    {
        call_test::SetUp();
        tbl_locations.clear();
        tbl_webpages.clear();
        clear_script_records();
        tbl_domains.set(domain, col::domains::display, str("Example Corp"), save::later);
        tbl_extensions.set(alice, col::extensions::first_name, str("Anna"), save::later);
        tbl_extensions.set(alice, col::extensions::display_name, str("Berg"), save::later);
        trunk_cell("name", "Provider");
        trunk_cell("domain", str(domain, 0));
        trunk_cell("reg_registrar", "sip.provider.example");
        // Numbers in "+" form pass every format unchanged in "plus".
        trunk_cell("glob", "plus");
        call = new_call("extcall", "\"Anna Berg\" <sip:40@calls.example.com>",
                        "<sip:2125550100@calls.example.com>");
        leg = new_leg(call, true, "1", alice);
    }
    void TearDown() override
    {
        tbl_locations.clear();
        tbl_webpages.clear();
        call_test::TearDown();
    }
    void trunk_cell(const char* column, const str& value) { tbl_trunks.set(trunk, str(column), value, save::later); }
    void trunk_cell(const char* column, const char* value) { trunk_cell(column, str(value)); }
    void call_cell(const char* column, const char* value) { tbl_cobjs.set(call, str(column), str(value), save::later); }
    void leg_cell(const char* column, const char* value) { tbl_legs.set(leg, str(column), str(value), save::later); }

    trunk_headers build(int account, const char* request_uri = "sip:2125550100@sip.provider.example",
                        bool hide = false)
    {
        trunk_headers out;
        build_trunk_headers(trunk, domain, account, call, str(request_uri), hide, out);
        return out;
    }
    // The extra header lines expanded from a template: a view on the
    // variables of the call.
    std::string variables(const char* templ, int account)
    {
        trunk_cell("user_defined_hdr", templ);
        return text(build(account).other);
    }
    // Every text and detail of the global log, one after the other.
    static std::string whole_log()
    {
        std::string all;
        log_mutex.lock("trunk_headers_fixture", 1);
        for (const log_entry& e : global_log.records) {
            all += text(e.text) + "\n" + text(e.extra) + "\n";
        }
        log_mutex.unlock("trunk_headers_fixture", 1);
        return all;
    }

    int call = 0;
    int leg = 0;
};

}  // namespace

TEST_F(trunk_headers_fixture, the_template_language)
{
    const header_variables base = {{str("open"), str("{")},
                                   {str("close"), str("}")},
                                   {str("ext-user"), str("40")},
                                   {str("ext-display"), str("A \"B\" \\C")},
                                   {str("clip"), str("true")},
                                   {str("fax"), str("false")},
                                   {str("trunk-uuid"), str()},
                                   {str("from-port"), str()},
                                   {str("loop"), str("{ext-user}")},
                                   {str("a"), str("1")},
                                   {str("b"), str("2")}};
    const struct {
        const char* templ;
        std::vector<std::pair<const char*, const char*>> changes;
        const char* expected;
    } cases[] = {
        {"{if clip true}id{fi clip true}", {}, "id"},
        {"{if clip true}id{fi clip true}", {{"clip", "false"}}, ""},
        {"{ifn fax true}A{fin fax true}B", {}, "AB"},
        {"{ifn fax true}A{fin fax true}B", {{"fax", "true"}}, "B"},
        // Without a comparison value the variable is compared with "".
        {"{if trunk-uuid}X{fi trunk-uuid}Y", {}, "XY"},
        {"{if trunk-uuid}X{fi trunk-uuid}Y", {{"trunk-uuid", "urn:uuid:1"}}, "Y"},
        // A "fi" without its "if" leaves the counter below 0: nothing more.
        {"a{fi a 2}b{if a 1}c", {}, "a"},
        {"a{fi a 1}b", {}, "ab"},
        {"{if a 1}X{if b 2}Y{fi b 2}Z{fi a 1}", {}, "XYZ"},
        {"{if a 1}X{if b 2}Y{fi b 2}Z{fi a 1}", {{"b", "3"}}, "XZ"},
        {"{if a 1}X{if b 2}Y{fi b 2}Z{fi a 1}", {{"a", "0"}}, ""},
        // Conditions inside suppressed text still move the counter.
        {"{if a 1}{ifn b 2}Q{fin b 2}{fi a 1}R", {{"a", "0"}}, "R"},
        {"{if a 1}{ifn b 2}Q{fin b 2}{fi a 1}R", {{"b", "0"}}, "QR"},
        {"{nosuchvariable}", {}, "{nosuchvariable}"},
        {"<{ nosuch  x }>", {}, "<{ nosuch  x }>"},
        {"{}", {}, "{}"},
        {"[{from-port}]", {}, "[]"},
        {"\"{ext-display}\" {ext-display}", {}, "\"A \\\"B\\\" \\\\C\" A \"B\" \\C"},
        // A quote toggles also where nothing is written.
        {"{if a 0}\"{fi a 0}{ext-display}", {}, "A \\\"B\\\" \\\\C"},
        {"a{b", {}, "ab"},
        {"a{b{ext-user}", {}, "a{b40"},
        {"{open}x{close}", {}, "{x}"},
        {"{ ext-user }", {}, "40"},
        {"{ext-user extra}", {}, "40"},
        {"{\text-user\r\n}", {}, "40"},
        {"{loop}", {}, "{ext-user}"},
        {"", {}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.templ);
        header_variables v = base;
        for (const auto& [name, value] : c.changes)
            v[str(name)] = str(value);
        EXPECT_EQ(text(expand_header_template(v, str(c.templ))), c.expected);
    }
}

TEST_F(trunk_headers_fixture, a_condition_over_a_missing_variable_is_logged)
{
    EXPECT_EQ(text(expand_header_template(header_variables(), str("{if nosuch 1}x{fi nosuch 1}y"))), "y");
    EXPECT_EQ(log_count("Trunk header replacement variable not found in if nosuch 1"), 1);
    EXPECT_EQ(log_count("Trunk header replacement variable not found in fi nosuch 1"), 1);
    // A plain group over a missing variable stays silent.
    expand_header_template(header_variables(), str("{nosuch}"));
    EXPECT_FALSE(log_has("Trunk header replacement variable not found in nosuch"));
}

TEST_F(trunk_headers_fixture, empty_columns_give_the_default_headers)
{
    const trunk_headers h = build(alice);
    EXPECT_EQ(text(h.from), "\"Anna Berg\" <sip:40@calls.example.com;user=phone>");
    EXPECT_EQ(text(h.to), "<sip:2125550100@calls.example.com;user=phone>");
    EXPECT_EQ(text(h.uri), "sip:2125550100@calls.example.com");
    for (const str* empty : {&h.pai, &h.ppi, &h.rpid, &h.privacy, &h.charging, &h.other, &h.diversion,
                             &h.outbound, &h.geolocation})
        EXPECT_EQ(text(*empty), "");
    EXPECT_TRUE(log_has("Generating hf header using \"{from-display}\" <{from-uri}>"));
    EXPECT_FALSE(log_has("Generating hpai header using", true));
    EXPECT_TRUE(script_records_of("header").empty());
}

TEST_F(trunk_headers_fixture, the_columns_give_the_headers)
{
    call_cell("diversion", "<sip:41@calls.example.com>;reason=unconditional");
    trunk_cell("hf", "{from}");
    trunk_cell("ht", "{request-uri}");
    trunk_cell("hpai", "\"{ext-display}\" <{ext-uri}>");
    trunk_cell("hppi", "{ext}");
    trunk_cell("hrpi", "{trunk};party=calling");
    trunk_cell("reg_user", "acct");
    trunk_cell("hpr", "{if clip true}id{fi clip true}");
    trunk_cell("hcv", "icid-value={icid-value};orig-ioi={orig-ioi}");
    trunk_cell("icid", "abc");
    trunk_cell("hd", "{rfc}");
    trunk_cell("hru", "{request-uri};x=1");
    trunk_cell("outbound_proxy", "proxy.example:5070");
    tbl_domains.set(domain, col::domains::ani, str("+12125550123"), save::later);

    trunk_headers h = build(alice, "sip:2125550100@sip.provider.example", true);
    EXPECT_EQ(text(h.from), "\"Example Corp\" <sip:+12125550123@sip.provider.example>");
    EXPECT_EQ(text(h.to), "<sip:2125550100@sip.provider.example>");
    EXPECT_EQ(text(h.pai), "\"Anna Berg\" <sip:40@calls.example.com>");
    EXPECT_EQ(text(h.ppi), "\"Anna Berg\" <sip:40@calls.example.com>");
    EXPECT_EQ(text(h.rpid), "<sip:acct@sip.provider.example>;party=calling");
    EXPECT_EQ(text(h.privacy), "id");
    EXPECT_EQ(text(h.charging), "icid-value=abc;orig-ioi=calls.example.com");
    EXPECT_EQ(text(h.diversion), "<sip:41@calls.example.com>;reason=unconditional");
    EXPECT_EQ(text(h.uri), "sip:2125550100@sip.provider.example;x=1");
    EXPECT_EQ(text(h.outbound), "sip:proxy.example:5070");

    // A Diversion template other than "{rfc}" is a name-addr of its own.
    trunk_cell("hd", "<sip:{ext-user}@{domain}>;reason=deflection");
    h = build(alice);
    EXPECT_EQ(text(h.diversion), "<sip:40@calls.example.com>;reason=deflection");
    EXPECT_EQ(text(h.privacy), "");
}

TEST_F(trunk_headers_fixture, a_template_that_expands_to_nothing_leaves_its_header_out)
{
    trunk_cell("hf", "{if clip true}\"Anonymous\" <sip:anonymous@anonymous.invalid>{fi clip true}");
    trunk_cell("hpai", "{if clip true}<{ext-uri}>{fi clip true}");
    trunk_cell("hru", "{if clip true}{request-uri}{fi clip true}");
    trunk_headers h = build(alice);
    EXPECT_EQ(text(h.from), "");
    EXPECT_EQ(text(h.pai), "");
    EXPECT_EQ(text(h.uri), "");
    h = build(alice, "sip:2125550100@sip.provider.example", true);
    EXPECT_EQ(text(h.from), "\"Anonymous\" <sip:anonymous@anonymous.invalid>");
    EXPECT_EQ(text(h.pai), "<sip:40@calls.example.com>");
    EXPECT_EQ(text(h.uri), "sip:2125550100@sip.provider.example");
}

TEST_F(trunk_headers_fixture, the_variables_of_the_call)
{
    trunk_cell("reg_registrar", "[2001:db8::1]:5070");
    trunk_cell("reg_user", "acct");
    trunk_cell("reg_display", "Main Line");
    trunk_cell("remote_party", "+12125550199");
    trunk_cell("uuid", "urn:uuid:7");
    tbl_users.set(alice, col::users::param1, str("own1"), save::later);
    tbl_domains.set(domain, col::domains::parm1, str("dom1"), save::later);
    tbl_domains.set(domain, col::domains::parm2, str("dom2"), save::later);
    leg_cell("cid", "abc@host");

    const struct {
        const char* templ;
        const char* expected;
    } cases[] = {
        {"{trunk-host}|{trunk-port}|{trunk-uri}", "2001:db8::1|5070|acct@[2001:db8::1]:5070"},
        {"{trunk}", "\"Main Line\" <acct@[2001:db8::1]:5070>"},
        {"{trunk-ani}|{trunk-uuid}|{ip-address}", "+12125550199|urn:uuid:7|{x-pre-adr}"},
        {"{ext-user}|{ext-uri}|{ext}", "40|sip:40@calls.example.com|\"Anna Berg\" <sip:40@calls.example.com>"},
        {"{ext-param1}|{ext-param2}|{ext-param3}", "own1|dom2|"},
        {"{domain}|{domain-display}|{domain-param1}", "calls.example.com|Example Corp|dom1"},
        {"{from-trunk}|{from-extension}|{disa}|{fax}|{clip}|{emergency}", "false|true|false|false|false|false"},
        {"{in-reply-to}|{replacement}", "abc@host|sip:2125550100@sip.provider.example"},
        {"{global-uri-number}|{request-uri}", "2125550100|sip:2125550100@sip.provider.example"},
        {"{to-user}|{to-number}|{to-host}|{to-uri}", "2125550100|2125550100|calls.example.com|"
                                                     "sip:2125550100@calls.example.com;user=phone"},
        {"[{ppi}]|{pai-scheme}|[{rpi-user}]", "[\"\" <sip:>]|sip|[]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.templ);
        EXPECT_EQ(variables(c.templ, alice), c.expected);
    }
}

TEST_F(trunk_headers_fixture, a_call_forwarded_from_a_trunk_shows_the_caller_of_the_trunk)
{
    // The call came in on a trunk and goes out again without an account:
    // the incoming leg holds the original caller.
    call_cell("from", "\"Out Side\" <sip:5551234@calls.example.com>");
    tbl_legs.set(leg, col::legs::ext, str(), save::later);
    leg_cell("trunk", "3");
    leg_cell("from", "<sip:2125550111@in.example>");
    trunk_cell("hf", "<{from-uri}>");
    EXPECT_EQ(text(build(0).from), "<sip:2125550111@calls.example.com;user=phone>");
    EXPECT_EQ(variables("{ext-user}|{ext-display}|{ext-uri}|{from-trunk}|{from-extension}", 0),
              "5551234|Out Side|sip:5551234@calls.example.com|true|false");
    // The other families follow the incoming caller too; "to" keeps its number.
    leg_cell("pai", "<sip:777@pai.example>");
    EXPECT_EQ(variables("{pai-uri}|{to-uri}", 0),
              "sip:2125550111@pai.example;user=phone|sip:2125550100@calls.example.com;user=phone");

    // Through DISA the family's own user is shown.
    call_cell("flag", "disa");
    EXPECT_EQ(text(build(0).from), "<sip:5551234@calls.example.com;user=phone>");
    // ... unless it is an emergency call, which is never DISA.
    call_cell("priority", "911");
    EXPECT_EQ(text(build(0).from), "<sip:2125550111@calls.example.com;user=phone>");
}

TEST_F(trunk_headers_fixture, the_address_family_of_a_name_addr)
{
    header_variables v;
    set_address_variables(str("pai"), name_addr(str("\"Desk\" <sip:2125550100@Host.Example:5070;transport=tcp>")), v,
                          call, trunk, str(), false);
    const struct {
        const char* name;
        const char* value;
    } cases[] = {
        {"pai-display", "Desk"},
        {"pai-scheme", "sip"},
        {"pai-user-raw", "2125550100"},
        {"pai-user", "2125550100"},
        {"pai-host", "Host.Example"},
        {"pai-hostport", "Host.Example:5070"},
        {"pai-uri-raw", "sip:2125550100@Host.Example:5070;transport=tcp"},
        {"pai-port", ""},
        {"pai-uri", "sip:2125550100@Host.Example;user=phone"},
        {"pai-noclip", "\"Desk\" <sip:2125550100@Host.Example;user=phone>"},
        {"pai", "\"Desk\" <sip:2125550100@Host.Example;user=phone>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(v.count(str(c.name)), 1u);
        EXPECT_EQ(text(v[str(c.name)]), c.value);
    }
    EXPECT_EQ(v.count(str("pai-number")), 0u);
    EXPECT_EQ(text(expand_header_template(v, str("[{pai-port}]"))), "[]");

    // A "tel" URI gives its number.
    v.clear();
    set_address_variables(str("rpi"), name_addr(str("<tel:+12125550100>")), v, call, trunk, str(), false);
    EXPECT_EQ(text(v[str("rpi-scheme")]), "tel");
    EXPECT_EQ(text(v[str("rpi-user-raw")]), "+12125550100");
    // "-number" is only for the "to" family and becomes the user of its URI.
    v.clear();
    set_address_variables(str("to"), name_addr(str("<sip:2125550100@calls.example.com>")), v, call, trunk,
                          str("+12125550101"), true);
    EXPECT_EQ(text(v[str("to-number")]), "+12125550101");
    EXPECT_EQ(text(v[str("to-uri")]), "sip:+12125550101@calls.example.com;user=phone");
}

TEST_F(trunk_headers_fixture, geolocation_only_for_emergency_calls)
{
    trunk_cell("pidflo", "true");
    const int location = tbl_locations.new_row(false);
    tbl_locations.set(location, col::locations::domain, str(domain, 0), save::later);
    tbl_locations.set(location, col::locations::url, str("https://loc.example/1"), save::later);
    tbl_users.set(alice, col::users::location, str(location, 0), save::later);
    EXPECT_EQ(text(build(alice).geolocation), "");
    call_cell("priority", "911");
    EXPECT_EQ(text(build(alice).geolocation), "<https://loc.example/1>");
    trunk_cell("pidflo", "false");
    EXPECT_EQ(text(build(alice).geolocation), "");

    trunk_cell("pidflo", "true");
    tbl_locations.set(location, col::locations::url, str(), save::later);
    EXPECT_EQ(text(build(alice).geolocation), "");
    EXPECT_TRUE(log_has("Could not find geolocation for emergency call from user 40"));
}

TEST_F(trunk_headers_fixture, the_variables_log_never_shows_the_trunk_password)
{
    trunk_cell("reg_pass", "s3cret-pw");
    trunk_cell("hru", "sip:{trunk-user}:{trunk-password}@{trunk-registrar}");
    trunk_cell("reg_user", "acct");
    const trunk_headers h = build(alice);
    // Templates may still use it.
    EXPECT_EQ(text(h.uri), "sip:acct:s3cret-pw@sip.provider.example");
    ASSERT_TRUE(log_has("Variables for Provider"));
    const std::string log = whole_log();
    EXPECT_EQ(log.find("s3cret-pw"), std::string::npos);
    EXPECT_EQ(log.find("trunk-password"), std::string::npos);
    EXPECT_NE(log.find("  \"trunk-user\":\"acct\""), std::string::npos);
}

TEST_F(trunk_headers_fixture, a_value_with_a_line_break_is_refused)
{
    call_cell("from", "\"Evil\r\nX-Injected: 1\" <sip:40@calls.example.com>");
    EXPECT_EQ(variables("[{ext-display}][{from-display}][{ext}]", 0), "[][][\"\" <sip:40@calls.example.com>]");
    EXPECT_TRUE(log_has("Trunk header variable ext-display refused: its value holds CR, LF or NUL"));
    EXPECT_TRUE(log_has("Trunk header variable from-display refused: its value holds CR, LF or NUL"));
    const trunk_headers h = build(0);
    EXPECT_EQ(text(h.from), "<sip:40@calls.example.com;user=phone>");

    // A dialled number is checked where it enters too.
    trunk_cell("user_defined_hdr", "[{global-uri-number}]");
    EXPECT_EQ(text(build(alice, "sip:12%0D%0AX:%201@sip.provider.example").other), "[]");
    EXPECT_TRUE(log_has("Trunk header variable global-uri-number refused: its value holds CR, LF or NUL"));
}

TEST_F(trunk_headers_fixture, a_trunk_script_takes_the_place_of_the_templates)
{
    trunk_cell("hpai", "<{ext-uri}>");
    trunk_cell("code", "provider");
    // No script for the trunk's code: the templates are used.
    EXPECT_EQ(text(build(alice).pai), "<sip:40@calls.example.com>");
    EXPECT_TRUE(script_records_of("header").empty());

    // The common file and the trunk's own run in the trunk's context (its
    // own global object, where "system" is the heap's); the script sees the
    // call, its legs, the trunk's settings and the caller.
    put_script("trunks.js", "function quoted(n) { return '<sip:' + n + '@b.example>'; }\n");
    put_script("trunk-provider.js",
               "function header(o) {\n"
               "  system.seen = 'header ' + [o.number, o.uri, o.user, o.clip, o.settings.name, o.cobj.type,\n"
               "                             o.legs.length, 'domain' in o.settings].join(' ');\n"
               "  return {From: quoted('a'), 'P-Asserted-Identity': {name: 'Carol', uri: 'sip:c@d.example'},\n"
               "          URI: 'sip:1@e.example', outbound: 'sip:proxy.example', 'X-Unknown': 'dropped'};\n"
               "}\n");
    const trunk_headers h = build(alice);
    EXPECT_EQ(script_eval("system.seen"),
              "header 2125550100 sip:2125550100@sip.provider.example 40 false Provider extcall 1 false");
    EXPECT_EQ(script_eval("typeof header"), "undefined");  // not in the heap's own context
    EXPECT_EQ(text(h.from), "<sip:a@b.example>");
    EXPECT_EQ(text(h.pai), "\"Carol\" <sip:c@d.example>");
    EXPECT_EQ(text(h.uri), "sip:1@e.example");
    EXPECT_EQ(text(h.outbound), "sip:proxy.example");
    // What the script leaves out stays empty: no template fills it.
    EXPECT_EQ(text(h.to), "");
    EXPECT_EQ(text(h.other), "");

    // A script that throws is logged and leaves the headers to the
    // templates, so that the call does not leave without them.
    put_script("trunk-provider.js", "function header(o) { throw new Error('no headers for ' + o.number); }\n");
    EXPECT_EQ(text(build(alice).pai), "<sip:40@calls.example.com>");
    EXPECT_TRUE(log_has("JavaScript threw error for trunk headers Provider"));
    EXPECT_TRUE(log_has("Script error header (trunk-provider.js:1)"));
}

TEST_F(trunk_headers_fixture, number_to_sip_uri_cases)
{
    const struct {
        const char* text;
        const char* expected;
    } cases[] = {
        {"2125550100", "sip:2125550100@calls.example.com"},
        {"alice@example.org", "sip:alice@example.org"},
        {"sips:bob@example.org", "sips:bob@example.org"},
        {"sip:41@other.example;user=phone", "sip:41@other.example;user=phone"},
        {"41@", "sip:41%40@calls.example.com"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(text(number_to_sip_uri(str(c.text), domain).to_text()), c.expected);
    }
}

TEST_F(trunk_headers_fixture, get_account_location_cases)
{
    const int other_domain = tbl_domains.new_row(false);
    const auto location = [](int of_domain) {
        const int row = tbl_locations.new_row(false);
        tbl_locations.set(row, col::locations::domain, str(of_domain, 0), save::later);
        return row;
    };
    const int own = location(domain);
    const int fallback = location(domain);
    const int foreign = location(other_domain);
    const struct {
        const char* what;
        int account;
        int user_location;
        int default_location;
        int expected;
    } cases[] = {
        {"an extension's own location", alice, own, fallback, own},
        {"one of another domain is not taken", alice, foreign, fallback, fallback},
        {"without its own the domain's", alice, 0, fallback, fallback},
        {"a domain default of another domain is none", alice, 0, foreign, 0},
        {"a row that is gone is none", alice, 999, 998, 0},
        {"only extensions have their own", sales, own, fallback, fallback},
        {"no account", 0, 0, fallback, fallback},
        {"nothing set", alice, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.account > 0)
            tbl_users.set(c.account, col::users::location, c.user_location ? str(c.user_location, 0) : str(),
                          save::later);
        tbl_domains.set(domain, col::domains::default_location,
                        c.default_location ? str(c.default_location, 0) : str(), save::later);
        EXPECT_EQ(get_account_location(domain, c.account), c.expected);
    }
}
