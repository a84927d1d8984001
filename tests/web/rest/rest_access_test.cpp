// The REST access checks on connections with real loopback clients:
// Basic credentials of the main administrator, of "admins" rows and of
// extensions, the session levels, the address filters, and the counting
// of failed Basic credentials.
#include <string>

#include "core/codec.h"
#include "crypto/hash.h"
#include "net/blacklist.h"
#include "pbx/account/permissions.h"
#include "rest_test_stand.h"
#include "web/rest/rest_access.h"

namespace {

class rest_access_test : public rest_stand {
protected:
    void SetUp() override
    {
        rest_stand::SetUp();
        system_row = add_admin("sysadm", "", "sys-pw");
        domain_row = add_admin("domadm", std::to_string(domain), "dom-pw");
        empty_row = add_admin("nopass", "", "");
        ASSERT_TRUE(peer.connect(c));
    }
    int add_admin(const char* name, const std::string& admin_domain, const char* password)
    {
        const int row = tbl_admins.new_row(false);
        tbl_admins.set(row, col::admins::name, str(name), save::later);
        tbl_admins.set(row, col::admins::domain, str(admin_domain.c_str()), save::later);
        tbl_admins.set(row, col::admins::password, str(password), save::later);
        return row;
    }
    // The connection's request carries these credentials (scheme "Basic").
    void basic(tcp_connection& on, const std::string& credentials, const char* scheme = "Basic")
    {
        on.headers = str("Host: example.com\r\nAuthorization: ") + str(scheme) + str(" ") +
                     base64_encode(str(credentials.c_str()), 100) + str("\r\n");
    }
    void no_credentials(tcp_connection& on) { on.headers = str("Host: example.com\r\n"); }
    void session(tcp_connection& on, int level, int viewed_domain, int account)
    {
        make_session("s1", level, viewed_domain, account);
        on.set_session(str("s1"));
    }
    int system_row = 0, domain_row = 0, empty_row = 0;
};

TEST_F(rest_access_test, basic_credentials_of_the_administrators)
{
    struct row {
        const char* credentials;
        const char* pw_pass;  // the password set, "" for none
        bool system, strict, domain_admin;
    } rows[] = {
        {"admin:", "", true, true, true},           // the empty password from this machine
        {"admin", "", true, true, true},            // no ":" is the empty password
        {"admin:", "root-pw", false, false, false},
        {"admin:root-pw", "root-pw", true, true, true},
        {"admin:root-pw:x", "root-pw:x", true, true, true},  // the password keeps its ":"
        {"admin:wrong", "root-pw", false, false, false},
        {"sysadm:sys-pw", "", true, false, true},
        {"sysadm:other", "", false, false, false},
        {"domadm:dom-pw", "", false, false, true},
        {"nopass:", "", false, false, false},       // an empty stored password matches nothing
        {"nobody:x", "", false, false, false},
    };
    for (const row& r : rows) {
        ctrl_write_registry(setting::pw_pass, *r.pw_pass ? md5_hex(str(r.pw_pass)) : str(), false);
        basic(c, r.credentials);
        EXPECT_EQ(check_system_admin(c), r.system) << r.credentials;
        EXPECT_EQ(check_system_admin_strict(c, false), r.strict) << r.credentials;
        EXPECT_EQ(check_domain_admin(c, domain), r.domain_admin) << r.credentials;
        EXPECT_EQ(check_account_access(c, extension), r.domain_admin) << r.credentials;
    }
    // Scheme words are not examined.
    ctrl_write_registry(setting::pw_pass, md5_hex(str("root-pw")), false);
    basic(c, "admin:root-pw", "Bearer");
    EXPECT_TRUE(check_system_admin(c));
    // With a password set, the strict check's refusal no longer applies.
    EXPECT_TRUE(check_system_admin_strict(c, true));
    ctrl_write_registry(setting::pw_pass, str(), false);
    basic(c, "admin:");
    EXPECT_FALSE(check_system_admin_strict(c, true)) << "nobody while no password is set";
}

TEST_F(rest_access_test, the_empty_password_opens_only_from_this_machine)
{
    tcp_connection other;
    connection_peer from_other;
    ASSERT_TRUE(from_other.connect_from(other, "127.0.0.2"));
    basic(other, "admin:");
    EXPECT_FALSE(check_system_admin(other));
    EXPECT_GE(auth_failure_count(), 1) << "the failed credentials count";
    basic(c, "admin:");
    EXPECT_TRUE(check_system_admin(c));
}

TEST_F(rest_access_test, address_lists_hold_back_credentials)
{
    tcp_connection other;
    connection_peer from_other;
    ASSERT_TRUE(from_other.connect_from(other, "127.0.0.2"));
    ctrl_write_registry(setting::pw_pass, md5_hex(str("root-pw")), false);
    ctrl_write_registry(setting::pw_adr, str("10.0.0.0/8"), false);
    basic(other, "admin:root-pw");
    EXPECT_FALSE(check_system_admin(other));
    basic(c, "admin:root-pw");
    EXPECT_TRUE(check_system_admin(c)) << "127.0.0.1 passes every list";
    ctrl_write_registry(setting::pw_adr, str("127.0.0.0/24"), false);
    basic(other, "admin:root-pw");
    EXPECT_TRUE(check_system_admin(other));
    EXPECT_TRUE(list_allows_address(str(), str("\x0a\x00\x00\x01", 4)));
    EXPECT_TRUE(list_allows_address(str("192.0.2.0/24"), str("\x7f\x00\x00\x01", 4)));
    EXPECT_FALSE(list_allows_address(str("192.0.2.0/24"), str("\x7f\x00\x00\x02", 4)));
}

TEST_F(rest_access_test, session_levels)
{
    struct row {
        int level, viewed_domain, account;
        bool system, strict, domain_admin, own_account, other_account;
    } rows[] = {
        {web_level_administrator, 0, 0, true, true, true, true, true},
        {web_level_admin, 0, 0, true, false, true, true, true},
        {web_level_domain, 1, 0, false, false, true, true, true},
        {web_level_domain, 99, 0, false, false, false, false, false},
        {web_level_user, 1, 1, false, false, false, true, false},
        {web_level_login, 0, 0, false, false, false, false, false},
    };
    for (const row& r : rows) {
        no_credentials(c);
        session(c, r.level, r.viewed_domain == 1 ? domain : r.viewed_domain, r.account ? extension : 0);
        EXPECT_EQ(check_system_admin(c), r.system) << r.level;
        EXPECT_EQ(check_system_admin_strict(c, false), r.strict) << r.level;
        EXPECT_EQ(check_domain_admin(c, domain), r.domain_admin) << r.level;
        EXPECT_EQ(check_account_access(c, extension), r.own_account) << r.level;
        EXPECT_EQ(check_account_access(c, other_extension), r.other_account) << r.level;
    }
    session(c, web_level_domain, 0, 0);
    EXPECT_FALSE(check_domain_admin(c, 0)) << "domain 0 never passes a domain administrator";
    EXPECT_FALSE(check_account_access(c, 0));
    // Basic credentials, even failing ones, leave the session unconsulted.
    session(c, web_level_administrator, 0, 0);
    basic(c, "nobody:x");
    EXPECT_FALSE(check_system_admin(c));
}

TEST_F(rest_access_test, an_extension_and_the_manager_of_an_acd)
{
    basic(c, "40:web-pw-40");
    EXPECT_TRUE(check_account_access(c, extension));
    EXPECT_FALSE(check_account_access(c, other_extension));
    basic(c, "40:wrong");
    EXPECT_FALSE(check_account_access(c, extension));
    // With the second factor on, a weak web password needs a code.
    ctrl_write_registry(setting::two_step_auth, str("email"), false);
    basic(c, "40:web-pw-40");
    EXPECT_FALSE(check_account_access(c, extension));
    ctrl_write_registry(setting::two_step_auth, str(), false);

    // Without the usage permission "acd" the ACD is out of reach.
    EXPECT_FALSE(check_account_access(c, acd));
    no_credentials(c);
    session(c, web_level_user, domain, extension);
    c.account_id = extension;
    EXPECT_FALSE(check_account_access(c, acd));
}

TEST_F(rest_access_test, a_manager_with_the_acd_permission)
{
    // A group of the domain that grants extension 40 "acd" towards the ACD.
    const int group = tbl_groups.new_row(false);
    tbl_groups.set(group, str("domain"), str(domain, 0), save::later);
    tbl_groups.set(group, str("scope"), str("specific"), save::later);
    const auto add = [group](table& t, const char* column, const str& value) {
        const int row = t.new_row(false);
        t.set(row, str("ref"), str(group, 0), save::later);
        t.set(row, str(column), value, save::later);
    };
    add(tbl_group_members, "user", str(extension, 0));
    add(tbl_group_access, "user", str(acd, 0));
    add(tbl_group_permissions, "name", str("acd"));

    basic(c, "40:web-pw-40");
    EXPECT_TRUE(check_account_access(c, acd));
    EXPECT_FALSE(check_account_access(c, other_extension)) << "the ACD, not its agents";
    basic(c, "40:wrong");
    EXPECT_FALSE(check_account_access(c, acd));
    no_credentials(c);
    session(c, web_level_user, domain, extension);
    EXPECT_TRUE(check_account_access(c, acd));
    EXPECT_TRUE(check_acd_access(c, extension, acd));
    session(c, web_level_administrator, 0, 0);
    EXPECT_TRUE(check_acd_access(c, extension, acd));
    EXPECT_FALSE(check_acd_access(c, other_extension, acd)) << "neither agent nor manager";
}

// Credentials whose password holds but that a check refuses are no failed
// login: forty refusals of an extension's requests for administrators'
// paths count nothing, and it still reaches its own account. A wrong
// password counts for the address and the account it names.
TEST_F(rest_access_test, a_right_password_refused_a_path_is_no_failed_login)
{
    struct refused {
        const char* credentials;
        bool (*check)(tcp_connection&, int);
    } cases[] = {
        {"40:web-pw-40", [](tcp_connection& on, int) { return check_system_admin(on); }},
        {"40:web-pw-40", [](tcp_connection& on, int d) { return check_domain_admin(on, d); }},
        {"40@example.com:web-pw-40", [](tcp_connection& on, int) { return check_system_admin_strict(on, false); }},
        {"sysadm:sys-pw", [](tcp_connection& on, int) { return check_system_admin_strict(on, false); }},
        {"domadm:dom-pw", [](tcp_connection& on, int) { return check_system_admin(on); }},
    };
    for (const refused& r : cases)
        for (int i = 0; i < 40; i++) {
            basic(c, r.credentials);
            ASSERT_FALSE(r.check(c, domain)) << r.credentials;
        }
    EXPECT_EQ(auth_failure_count(), 0);
    EXPECT_EQ(login_failure_records(), 0);
    basic(c, "40:web-pw-40");
    EXPECT_TRUE(check_account_access(c, extension));

    basic(c, "40:wrong");
    EXPECT_FALSE(check_account_access(c, extension));
    EXPECT_EQ(auth_failure_weight(ip_address(c.socket.get_peer_address().ip, 0)), 16);
    EXPECT_EQ(std::string(login_failures_json().data(), size_t(login_failures_json().length())),
              "[{\"account\":\"40@example.com\",\"failures\":1,\"locked\":0}]");
    basic(c, "40:web-pw-40");
    EXPECT_TRUE(check_account_access(c, extension));
    EXPECT_EQ(login_failure_records(), 0) << "a correct login ends the count";
}

// Ten wrong passwords within the hour lock the account: the right one is
// refused too (and not counted), until the lock ends; the next wrong one
// locks it again for twice as long; an administrator's lift ends it at
// once. Every account kind has its own count.
TEST_F(rest_access_test, wrong_passwords_lock_the_account_for_a_growing_while)
{
    ctrl_write_registry(setting::pw_pass, md5_hex(str("root-pw")), false);
    ctrl_write_registry(setting::blacklist_attempts, str("1000"), false);
    login_failures_clock = time_ns(int64_t(5000) * 1000000000);
    const auto advance = [](int seconds) { login_failures_clock += int64_t(seconds) * 1000000000; };
    struct account_case {
        const char* wrong;
        const char* right;
        const char* name;
        bool (*check)(tcp_connection&, int);
    } cases[] = {
        {"40:nope", "40:web-pw-40", "40@example.com",
         [](tcp_connection& on, int account) { return check_account_access(on, account); }},
        {"domadm:nope", "domadm:dom-pw", "domadm@example.com",
         [](tcp_connection& on, int account) { return check_account_access(on, account); }},
    };
    for (const account_case& a : cases) {
        SCOPED_TRACE(a.name);
        for (int i = 0; i < 9; i++) {
            basic(c, a.wrong);
            ASSERT_FALSE(a.check(c, extension));
            advance(300);
        }
        basic(c, a.right);
        EXPECT_TRUE(a.check(c, extension)) << "nine failures lock nothing; the login ends the count";
        for (int i = 0; i < 10; i++) {
            basic(c, a.wrong);
            ASSERT_FALSE(a.check(c, extension));
        }
        basic(c, a.right);
        EXPECT_FALSE(a.check(c, extension)) << "locked";
        EXPECT_TRUE(log_has(std::string("Login of ") + a.name + " refused: locked for 60 more seconds after 10 failed logins"));
        advance(59);
        EXPECT_FALSE(a.check(c, extension));
        advance(2);
        basic(c, a.wrong);
        EXPECT_FALSE(a.check(c, extension));
        EXPECT_TRUE(log_has(std::string("Password logins of ") + a.name + " locked for 120 seconds after 11 failed logins"));
        basic(c, a.right);
        EXPECT_FALSE(a.check(c, extension));
        EXPECT_TRUE(lift_login_lock(str(a.name)));
        EXPECT_TRUE(a.check(c, extension));
    }
    EXPECT_EQ(login_failure_records(), 0);
    // The system administrator is locked for logins from elsewhere, never
    // for its right password from this machine (the test's client).
    for (int i = 0; i < 10; i++) {
        basic(c, "admin:nope");
        ASSERT_FALSE(check_system_admin(c));
    }
    EXPECT_TRUE(login_locked(login_account::system_admin(), ip_address(str("\xc0\x00\x02\x07", 4), 0)));
    basic(c, "admin:root-pw");
    EXPECT_TRUE(check_system_admin(c));
    EXPECT_EQ(login_failure_records(), 0) << "and its login ends the count";
    // Eleven failures spread over more than an hour lock nothing.
    for (int i = 0; i < 11; i++) {
        basic(c, "40:nope");
        EXPECT_FALSE(check_account_access(c, extension));
        advance(400);
    }
    basic(c, "40:web-pw-40");
    EXPECT_TRUE(check_account_access(c, extension));
}

// Through the request handler: a wrong extension password on a REST path
// is counted once (by the access check, not again by the routing's Basic
// step), on another path by the routing's Basic step; credentials that
// name no extension are not counted there. (The host names a tenant, so
// each failure weighs 4.)
TEST_F(rest_access_test, each_failed_request_counts_once)
{
    const ip_address client(str("\x7f\x00\x00\x01", 4), 0);
    const auto basic_header = [](const char* credentials) {
        const str encoded = base64_encode(str(credentials), 100);
        return "Authorization: Basic " + std::string(encoded.data(), size_t(encoded.length())) + "\r\n";
    };
    const std::string wrong = basic_header("40:wrong");
    EXPECT_EQ(status_of(request("GET", "/rest/user/40@example.com/registration", "", wrong)),
              "HTTP/1.1 403 Permission Denied");
    EXPECT_EQ(auth_failure_weight(client), 4);
    request("GET", "/img/a.png", "", wrong);
    EXPECT_EQ(auth_failure_weight(client), 8);
    const std::string device = basic_header("001122334455:secret");
    request("GET", "/img/a.png", "", device);
    EXPECT_EQ(auth_failure_weight(client), 8);
    EXPECT_EQ(std::string(login_failures_json().data(), size_t(login_failures_json().length())),
              "[{\"account\":\"40@example.com\",\"failures\":2,\"locked\":0}]");
}

TEST_F(rest_access_test, a_success_forgives_the_address_once)
{
    no_credentials(c);
    session(c, web_level_administrator, 0, 0);
    EXPECT_FALSE(c.address_trusted);
    EXPECT_TRUE(check_system_admin(c));
    EXPECT_TRUE(c.address_trusted);
    EXPECT_TRUE(check_system_admin(c));
}

TEST_F(rest_access_test, caller_ids_under_the_domains_policy)
{
    struct row {
        const char* policy;
        const char* value;
        bool allowed;
    } rows[] = {
        {"ani", "+4930123", true},   {"", "+4930123", false},          {"unknown", "+4930123", false},
        {"nanpa", "+12125551234", true}, {"nanpa", "+442071234567", false}, {"nanpa", "+1212555", false},
        {"own", "+4930123", true},   {"own", "+4930999", false},       {"domain", "+4930777", true},
        {"domain", "+4930123", true}, {"domain", "+4930999", false},
        // Under every policy only a dialled number is a caller ID.
        {"ani", "alice", false},     {"ani", "+49 30-123", true},       {"ani", "12*3", false},
        {"ani", "+", false},
    };
    tbl_users.set(extension, col::users::ani, str("+4930123"), save::later);
    tbl_domains.set(domain, col::domains::ani, str("+4930777"), save::later);
    for (const row& r : rows) {
        tbl_domains.set(domain, col::domains::anipolicy, str(r.policy), save::later);
        EXPECT_EQ(check_ani_allowed(domain, extension, str("ani"), str(r.value)), r.allowed)
            << r.policy << " " << r.value;
    }
    tbl_domains.set(domain, col::domains::anipolicy, str(), save::later);
    EXPECT_TRUE(check_ani_allowed(domain, extension, str("display"), str("anything")));
}

} // namespace
