// The forms and buttons of every level that the other browser tests leave
// (tests/data/web_pages_browser.py drives Debian's Chromium, headless,
// against the started program), each submitted in the page and its effect
// read back over REST: the domain's administrator creates an account of
// each remaining type and sets an auto attendant's menu and prompt, a
// queue's agents, who may switch a service flag and a conference's name,
// deletes an account, saves a trunk's setting, asks for its registration
// and deletes another trunk, saves a dial plan's entry and deletes the
// plan, changes and deletes entries of the address book and a button
// template; the user sets a new web password (the former one is refused,
// as the server refuses it), changes an own address-book entry, switches
// the service flag and sets forwarding on the mobile portal; the system
// administrator sets the own password, adds, changes under the same name
// and deletes an administrator, creates a domain, adds, changes and
// deletes its administrator and deletes it, deletes an access entry, adds
// and uploads music on hold, clears the log, loads the certificates again
// and imports a domain's export; the domain settings reserved to the
// system administrator are changed by the system administrator and shown
// read-only to the domain's administrator, who saves another; last, since
// it replaces the configuration, the whole configuration is backed up from
// the page and changed, archives the server refuses (a member outside the
// working directory, a broken header, an empty file) are told with their
// reasons and change nothing, and the backup restored through the page's
// form is told as restored and its domains are served. Each settings
// filter is typed into and
// counted; no page logs an error. Screenshots stay in the build folder
// (web_pages_forms_screenshots, a folder per test).
#include <initializer_list>
#include <string>

#include "system/smtp_peer.h"
#include "web_pages_fixture.h"

namespace {

class web_pages_forms : public web_pages_test {
protected:
    void SetUp() override { set_up("web_pages_forms_screenshots/" + test_name()); }

    // One step of the browser (its name and arguments) that ends well;
    // when it does not, what it printed and the server's log.
    ::testing::AssertionResult step(const std::string& line)
    {
        const std::string out = browser(line);
        if (done(out, line.substr(0, line.find(' '))))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << out << read_whole("output.txt");
    }

    // The server started (with the settings elements given) and, in the
    // pages, its system administrator and the domain example.com with its
    // administrator.
    void start_with_admins(served_pbx& server, const std::string& extra = "")
    {
        ASSERT_NO_FATAL_FAILURE(start(server, extra));
        ASSERT_TRUE(step("admin example.com admin Dom-Adm1n-pw Sys-Adm1n-pw"));
    }

    // The accounts 200 and 201 and the trunk trunk1 of example.com, added
    // in the pages by the domain's administrator.
    void add_accounts()
    {
        ASSERT_TRUE(step("domain example.com admin Dom-Adm1n-pw 200 201 Sip-Ph0ne-pw Web-Us3r-pw trunk1"));
    }

    // The settings elements of a mail server (the peer given) that the
    // server sends its mails through as pbx@example.com.
    static std::string mail_server(const smtp_peer& peer)
    {
        return "<email_smtp>" + peer.server() + "</email_smtp><email_from>PBX &lt;pbx@example.com&gt;</email_from>";
    }

    // The answer of the REST path to the system administrator (the curl
    // options given first: "-d '{...}'" posts).
    std::string system_rest(const std::string& path, const std::string& options = "")
    {
        return run_command("curl -s --max-time 30 -u admin:Sys-Adm1n-pw " + options + " http://127.0.0.1:" +
                           std::to_string(http_port) + "/rest/" + path);
    }

    // The status of a POST of the JSON body to the REST path by the system
    // administrator.
    std::string system_post_status(const std::string& path, const std::string& body)
    {
        return system_rest(path, "-o /dev/null -w '%{http_code}' -d '" + body + "'");
    }

    // Each page's screenshot is in the test's folder, and with phones its
    // view on a phone too.
    void expect_shots(std::initializer_list<const char*> pages, bool phones = false)
    {
        for (const char* page : pages) {
            EXPECT_TRUE(path_exists(shots + "/" + page + ".png")) << page;
            if (phones) {
                EXPECT_TRUE(path_exists(shots + "/" + page + "-phone.png")) << page << " on a phone";
            }
        }
    }
};

TEST_F(web_pages_forms, every_form_of_every_level_takes_and_is_read_back)
{
    served_pbx server([] {});
    ASSERT_NO_FATAL_FAILURE(start_with_admins(server));
    ASSERT_NO_FATAL_FAILURE(add_accounts());

    EXPECT_TRUE(step("domain_forms admin@example.com Dom-Adm1n-pw example.com 201"));
    EXPECT_TRUE(step("user_forms 201@example.com Web-Us3r-pw New-Us3r-pw2 505"));
    // The system administrator takes the web password and the address book
    // away from the users: their pages no longer offer either change.
    ASSERT_EQ(system_post_status("system/config",
                                 "{\"usr_change_webpass\":\"false\",\"usr_change_adrbook\":\"false\"}"),
              "200");
    EXPECT_TRUE(step("permissions 201@example.com New-Us3r-pw2"));
    ASSERT_EQ(system_post_status("system/config", "{\"usr_change_webpass\":\"true\",\"usr_change_adrbook\":\"true\"}"),
              "200");
    EXPECT_TRUE(step("system_forms admin Sys-Adm1n-pw"));
    EXPECT_TRUE(step("reserved example.com admin Dom-Adm1n-pw admin Sys-Adm1n-pw"));
    EXPECT_TRUE(step("restore admin Sys-Adm1n-pw"));
    // The refused archive wrote none of its members.
    EXPECT_FALSE(path_exists("../restore-outside.txt"));
    EXPECT_FALSE(path_exists("domains/restore-inside.txt"));

    expect_shots({"dom_account_attendants", "dom_dialplans-entry", "usr_password-used_before", "reg_domains-admins",
                  "reg_backup-imported", "reg_backup-refused", "reg_backup-restored", "dom_index-settings_system",
                  "dom_index-settings_domain"},
                 true);
}

// The dial plan editor's trunk choice: an entry that refuses the number or
// rings an extension of the domain is shown as such, not as an entry
// without a trunk (which is never used), and a refusing entry can be
// chosen in the page.
TEST_F(web_pages_forms, a_dial_plan_entry_that_refuses_or_rings_an_extension_is_shown_and_chosen_as_such)
{
    served_pbx server([] {});
    ASSERT_NO_FATAL_FAILURE(start_with_admins(server));
    EXPECT_TRUE(step("dialplan_trunks admin@example.com Dom-Adm1n-pw example.com"));
    expect_shots({"dom_dialplans-kinds"});
}

// An address book of more entries than one page of the list shows, the
// user's own and the domain's: the page says how many pages there are,
// and the next page shows the entries that the first one could not.
TEST_F(web_pages_forms, an_address_book_longer_than_a_page_is_paged_through)
{
    served_pbx server([] {});
    ASSERT_NO_FATAL_FAILURE(start_with_admins(server));
    ASSERT_NO_FATAL_FAILURE(add_accounts());
    EXPECT_TRUE(step("adrbook_pages 201@example.com Web-Us3r-pw user example.com"));
    EXPECT_TRUE(step("adrbook_pages admin@example.com Dom-Adm1n-pw domain example.com"));
    expect_shots({"adrbook-page2-user", "adrbook-page2-domain"});
}

// More service flags than one page of the user's list shows: the page
// says how many pages there are, and the next page shows the flags that
// the first one could not.
TEST_F(web_pages_forms, service_flags_longer_than_a_page_are_paged_through)
{
    served_pbx server([] {});
    ASSERT_NO_FATAL_FAILURE(start_with_admins(server));
    ASSERT_NO_FATAL_FAILURE(add_accounts());
    EXPECT_TRUE(step("srvflag_pages admin@example.com Dom-Adm1n-pw 201@example.com Web-Us3r-pw example.com"));
    expect_shots({"srvflags-page2"});
}

// A system log kept longer than one page of the log page shows: the page
// says how many pages there are, and the last one shows the oldest entry.
TEST_F(web_pages_forms, a_system_log_longer_than_a_page_is_paged_through)
{
    served_pbx server([] {});
    ASSERT_NO_FATAL_FAILURE(start_with_admins(server, "<log_length>5000</log_length>"));
    EXPECT_TRUE(step("log_pages admin Sys-Adm1n-pw"));
    expect_shots({"reg_logs-last_page"});
}

// The login page offers a password reset once the server has a mail server
// (an aiosmtpd on loopback) and an account with a mail address: the reset
// asked for in the page sends the mail, whose link and new password log
// the user in.
TEST_F(web_pages_forms, a_password_reset_from_the_login_page_mails_a_password_that_logs_in)
{
    smtp_peer peer("reset_mail", "");
    ASSERT_FALSE(peer.port.empty()) << peer.record();
    served_pbx server([] {});
    ASSERT_NO_FATAL_FAILURE(start_with_admins(server, mail_server(peer)));
    EXPECT_TRUE(step("reset admin Dom-Adm1n-pw example.com 230 " + dir + "/reset_mail.txt")) << peer.record();
    expect_shots({"welcome-reset"});
}

// With the second factor on (two_step_auth "email"), an extension's login
// with its password asks for a code that the page has mailed (to an
// aiosmtpd on loopback): a wrong code is refused and the page says so,
// the right one logs in, and a right code typed before the server takes
// it (5 seconds after its issue) is held by the page, not called wrong.
TEST_F(web_pages_forms, a_login_with_a_mailed_code_refuses_a_wrong_code_and_waits_for_an_early_one)
{
    smtp_peer peer("code_mail", "");
    ASSERT_FALSE(peer.port.empty()) << peer.record();
    served_pbx server([] {});
    ASSERT_NO_FATAL_FAILURE(start_with_admins(server, mail_server(peer) + "<two_step_auth>email</two_step_auth>"));
    EXPECT_TRUE(step("second_factor admin Dom-Adm1n-pw example.com 240 " + dir + "/code_mail.txt"))
        << peer.record();
    expect_shots({"welcome-second_factor", "welcome-second_factor_wrong"});
}

// A trunk renamed in its settings, and an account whose first name is
// changed in its settings, show in their lists under the new name as soon
// as the save is told (the lists showed the former names until the page
// was opened again, as if the save had not taken).
TEST_F(web_pages_forms, a_trunk_or_account_changed_in_its_settings_shows_changed_in_its_list)
{
    served_pbx server([] {});
    ASSERT_NO_FATAL_FAILURE(start_with_admins(server));
    ASSERT_NO_FATAL_FAILURE(add_accounts());
    EXPECT_TRUE(step("lists_after_save admin@example.com Dom-Adm1n-pw trunk1 201"));
    expect_shots({"dom_trunks-renamed", "dom_accounts-renamed"});
}

// The account's settings offered its state ("disabled") as a field that
// the settings route never writes, so typing "true" there disabled
// nothing; the list's button disables the account and enables it again.
TEST_F(web_pages_forms, an_account_is_disabled_and_enabled_from_its_list)
{
    served_pbx server([] {});
    ASSERT_NO_FATAL_FAILURE(start_with_admins(server));
    ASSERT_NO_FATAL_FAILURE(add_accounts());
    EXPECT_TRUE(step("account_state admin@example.com Dom-Adm1n-pw 201"));
    expect_shots({"dom_accounts-disabled"});
}

// The access page said "Done." for an address that was mistyped or a
// prefix length that no list holds, while the server made no entry of it
// (or, before, an entry of another address); the page now tells that no
// entry was made.
TEST_F(web_pages_forms, a_mistyped_access_entry_is_refused_in_the_page)
{
    served_pbx server([] {});
    ASSERT_NO_FATAL_FAILURE(start_with_admins(server));
    EXPECT_TRUE(step("access_typos admin Sys-Adm1n-pw"));
    expect_shots({"reg_access-typos"});
}

// The mail server's password is one of the settings whose value the server
// never shows: the settings page offers it as an empty field, and what the
// system administrator types there is what the next mail logs in with (an
// aiosmtpd on loopback that takes only that password).
TEST_F(web_pages_forms, a_hidden_setting_typed_into_the_settings_page_is_saved)
{
    const std::string password = "Mail-Secr3t-pw";
    smtp_peer peer("secret_mail", "auth=mailer:" + password);
    ASSERT_FALSE(peer.port.empty()) << peer.record();
    served_pbx server([] {});
    ASSERT_NO_FATAL_FAILURE(start_with_admins(server, mail_server(peer) +
                                                          "<email_user>mailer</email_user>"
                                                          "<email_auth_cleartext>true</email_auth_cleartext>"
                                                          "<email_list_performance>ops@example.com"
                                                          "</email_list_performance>"));
    ASSERT_TRUE(step("secret_setting admin Sys-Adm1n-pw email_pass " + password));

    ASSERT_EQ(system_post_status("system/testemail", "{\"subject\":\"Typed in the page\",\"body\":\"Hello.\"}"), "200");
    EXPECT_TRUE(wait_until([&] { return peer.record().find("to=ops@example.com") != std::string::npos; }, 90000))
        << peer.record() << read_whole("output.txt");
    const std::string record = peer.record();
    EXPECT_NE(record.find("AUTH PLAIN ok"), std::string::npos) << record;
    EXPECT_NE(record.find("message from=pbx@example.com to=ops@example.com tls=no auth=yes"), std::string::npos)
        << record;
    expect_shots({"reg_settings-secret"});
}

// A domain's settings stored encrypted (the domain's own mail password) are
// left out of the settings the server shows: the domain settings offer
// them as empty fields, and what the domain's administrator types there is
// stored, as the system administrator reads it once the settings show
// passwords to him (rest_show_passwords); an account's the same.
TEST_F(web_pages_forms, a_setting_stored_encrypted_typed_into_the_domain_or_account_settings_is_saved)
{
    served_pbx server([] {});
    ASSERT_NO_FATAL_FAILURE(start_with_admins(server));
    ASSERT_TRUE(step("secret_setting admin@example.com Dom-Adm1n-pw email_pass Dom-Ma1l-pw7 example.com"));

    ASSERT_EQ(system_rest("system/config", "-d '{\"rest_show_passwords\":\"true\"}'"), "{}");
    const std::string settings = system_rest("domain/example.com/settings");
    EXPECT_NE(settings.find("\"email_pass\":\"Dom-Ma1l-pw7\""), std::string::npos) << settings;
    expect_shots({"dom_index-secret"});

    // An account's settings stored encrypted (the password of its CRM
    // login) likewise, on the account's page.
    ASSERT_NO_FATAL_FAILURE(add_accounts());
    ASSERT_TRUE(step("secret_setting admin@example.com Dom-Adm1n-pw crm_password Crm-Secr3t-4 example.com 201"));
    bool stored = false;
    for (const auto& row : server.records("extensions"))
        stored = stored || (row.count("crm_password") && row.at("crm_password") == "Crm-Secr3t-4");
    EXPECT_TRUE(stored);
    expect_shots({"dom_accounts-secret"});
}

}  // namespace
