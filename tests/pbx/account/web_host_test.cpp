// Links to the web interface: the scheme and port by the settings, the
// certificates and the web listeners; the host by the domain and the
// system's own name; the base URL and the click-to-dial link built on them.
#include "pbx/account/web_host.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "net/listeners.h"
#include "support/account_rows.h"
#include "system/registry.h"
#include "system/settings_table.h"
#include "system/threads.h"
#include "tls/certificate_store.h"

namespace {

std::string text(const str& v)
{
    return std::string(v.data(), size_t(v.length()));
}

struct listener_spec {
    int port;
    bool secure;
    int kind;
};

class web_links : public testing::Test {
protected:
    static void SetUpTestSuite() { init_tables(); }
    void SetUp() override
    {
        ctrl_run_mutex.lock("web_host_test", 1);
        registry_assign_defaults();
        clear();
        // Domain 2 "pbx.example.com" with account 10 ("40"); domain 3 has a
        // name without a dot.
        put_domain_rows(2, 1, "pbx.example.com");
        put_extension_rows(2, 10, 1, "40", 5);
        tbl_domains.set(3, col::domains::name, str("localpbx"), save::later);
    }
    void TearDown() override
    {
        clear();
        registry_assign_defaults();
        ctrl_run_mutex.unlock("web_host_test", 2);
    }
    static void clear()
    {
        for (table* t : {(table*)&tbl_domains, (table*)&tbl_domain_alias, (table*)&tbl_users,
                         (table*)&tbl_user_alias})
            t->clear();
        listener_list.clear();
        certificate_store().clear();
    }
    // Listener records only: nothing is bound, the port is what links
    // show.
    static void listeners(const std::vector<listener_spec>& specs)
    {
        listener_list.clear();
        for (const listener_spec& s : specs) {
            listen_port l;
            l.record->port = s.port;
            l.secure = s.secure;
            l.kind = s.kind;
            listener_list.push_back(l);
        }
    }
    static void set(int setting_index, const char* value) { ctrl_write_registry(setting_index, str(value), false); }
};

}  // namespace

TEST_F(web_links, the_scheme_by_the_setting_and_the_port_by_the_listeners)
{
    constexpr int web = listener_web;
    struct {
        const char* what;
        const char* tls_web;
        bool certificate;  // a wildcard "domain" certificate of the parent
        std::vector<listener_spec> listeners;
        const char* scheme;
        const char* port;
    } const cases[] = {
        {"false with HTTPS on 443: the plain listener", "false", true, {{443, true, web}, {8080, false, web}},
         "http", "8080"},
        {"false with plain 80", "false", false, {{443, true, web}, {80, false, web}}, "http", ""},
        {"8080 then 80: the default wins", "", false, {{8080, false, web}, {80, false, web}}, "http", ""},
        {"8080 then 8081: the first wins", "", false, {{8080, false, web}, {8081, false, web}}, "http", "8080"},
        {"no matching listener", "false", false, {{443, true, web}}, "http", ""},
        {"other kinds do not count", "false", false, {{5060, false, listener_sip}, {8080, false, web}}, "http",
         "8080"},
        {"true: HTTPS on 8443", "true", false, {{8080, false, web}, {8443, true, web}}, "https", "8443"},
        {"true: HTTPS on 443 after 8443", "true", false, {{8443, true, web}, {443, true, web}}, "https", ""},
        {"by certificate: one for the parent", "", true, {{8443, true, web}, {8080, false, web}}, "https",
         "8443"},
        {"by certificate: none", "auto", false, {{8443, true, web}, {8080, false, web}}, "http", "8080"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        set(setting::http_tls_web, c.tls_web);
        certificate_store().clear();
        if (c.certificate)
            certificate_store()[certificate_store_key(str("domain"), str("*.example.com"))] = certificate();
        listeners(c.listeners);
        str scheme, port;
        use_https_scheme(str("pbx.example.com"), scheme, port);
        EXPECT_EQ(text(scheme), c.scheme);
        EXPECT_EQ(text(port), c.port);
    }
}

TEST_F(web_links, the_host_by_the_domain_and_the_systems_own_name)
{
    listeners({{8080, false, listener_web}});
    set(setting::http_tls_web, "false");
    struct {
        const char* what;
        const char* mode;
        const char* tls_web;
        const char* own;
        int domain;
        const char* host;  // "" when none is found
    } const cases[] = {
        {"true: the domain's name", "true", "false", "sys.example.net", 2, "pbx.example.com"},
        {"true: even without a dot", "true", "false", "sys.example.net", 3, "localpbx"},
        {"true: no domain, own name only over HTTPS", "true", "false", "sys.example.net", 9, ""},
        {"true: no domain, HTTPS and an own name with a dot", "true", "true", "sys.example.net", 9,
         "sys.example.net"},
        {"true: no domain, own name without a dot", "true", "true", "sys", 9, ""},
        {"automatic: the domain's name", "automatic", "false", "sys.example.net", 2, "pbx.example.com"},
        {"automatic: no dot, the own name", "automatic", "false", "sys.example.net", 3, "sys.example.net"},
        {"automatic: no dot anywhere", "automatic", "false", "sys", 3, ""},
        {"automatic: no domain", "automatic", "false", "sys.example.net", 0, "sys.example.net"},
        {"any other value", "false", "false", "sys.example.net", 2, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        set(setting::provision_domain_name, c.mode);
        set(setting::http_tls_web, c.tls_web);
        set(setting::sys_adr, c.own);
        const web_host h = get_web_host(c.domain);
        EXPECT_EQ(text(h.host), c.host);
        EXPECT_EQ(h.found(), *c.host != 0);
        // Scheme and port only with a host.
        EXPECT_EQ(text(h.scheme), !*c.host ? "" : std::string(c.tls_web) == "true" ? "https" : "http");
        EXPECT_EQ(text(h.port), *c.host && std::string(c.tls_web) != "true" ? "8080" : "");
    }
}

TEST_F(web_links, the_base_url_and_the_click_to_dial_link)
{
    listeners({{8080, false, listener_web}, {443, true, listener_web}});
    set(setting::sys_adr, "sys");
    struct {
        const char* what;
        const char* root;
        const char* tls_web;
        int domain;
        const char* base;  // "own" for the fallback to the own address
    } const cases[] = {
        {"fixed root as it is", "https://links.example.org/pbx", "", 2, "https://links.example.org/pbx"},
        {"relative links", "-", "", 2, "-"},
        {"plain with a port", "", "false", 2, "http://pbx.example.com:8080"},
        {"HTTPS on its own port", "", "true", 2, "https://pbx.example.com"},
        {"no host: the own address", "", "false", 3, "own"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        set(setting::c2d_root, c.root);
        set(setting::http_tls_web, c.tls_web);
        const std::string base = text(get_web_base_url(c.domain));
        if (std::string(c.base) == "own") {
            EXPECT_EQ(base, "http://" + text(http_identity(str("8.8.8.8"), false)));
            EXPECT_EQ(base.substr(base.size() - 5), ":8080") << base;
        } else {
            EXPECT_EQ(base, c.base);
        }
    }

    set(setting::http_tls_web, "true");
    set(setting::c2d_root, "");
    EXPECT_EQ(text(click_to_dial_link(10, str("+1 212/555"))),
              "https://pbx.example.com/remote_call.htm?user=40%40pbx.example.com&dest=%2b1%20212%2f555");
    set(setting::c2d_root, "-");
    EXPECT_EQ(text(click_to_dial_link(10, str("41"))), "remote_call.htm?user=40%40pbx.example.com&dest=41");
}

TEST(web_host_text, has_dot)
{
    EXPECT_TRUE(has_dot(str("a.b")));
    EXPECT_TRUE(has_dot(str(".")));
    EXPECT_FALSE(has_dot(str("localhost")));
    EXPECT_FALSE(has_dot(str()));
}
