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
#include <string>

#include "system/smtp_peer.h"
#include "web_pages_fixture.h"

namespace {

class web_pages_forms : public web_pages_test {
protected:
    void SetUp() override { set_up("web_pages_forms_screenshots/" + test_name()); }
};

TEST_F(web_pages_forms, every_form_of_every_level_takes_and_is_read_back)
{
    served_pbx server([] {});
    ASSERT_NO_FATAL_FAILURE(start(server));
    std::string out = browser("admin example.com admin Dom-Adm1n-pw Sys-Adm1n-pw");
    ASSERT_TRUE(done(out, "admin")) << out << read_whole("output.txt");
    out = browser("domain example.com admin Dom-Adm1n-pw 200 201 Sip-Ph0ne-pw Web-Us3r-pw trunk1");
    ASSERT_TRUE(done(out, "domain")) << out << read_whole("output.txt");

    out = browser("domain_forms admin@example.com Dom-Adm1n-pw example.com 201");
    EXPECT_TRUE(done(out, "domain_forms")) << out << read_whole("output.txt");
    out = browser("user_forms 201@example.com Web-Us3r-pw New-Us3r-pw2 505");
    EXPECT_TRUE(done(out, "user_forms")) << out << read_whole("output.txt");
    // The system administrator takes the web password and the address book
    // away from the users: their pages no longer offer either change.
    const std::string config = "curl -s -o /dev/null -w '%{http_code}' --max-time 30 -u admin:Sys-Adm1n-pw "
                               "http://127.0.0.1:" + std::to_string(http_port) + "/rest/system/config -d ";
    ASSERT_EQ(run_command(config + "'{\"usr_change_webpass\":\"false\",\"usr_change_adrbook\":\"false\"}'"), "200");
    out = browser("permissions 201@example.com New-Us3r-pw2");
    EXPECT_TRUE(done(out, "permissions")) << out << read_whole("output.txt");
    ASSERT_EQ(run_command(config + "'{\"usr_change_webpass\":\"true\",\"usr_change_adrbook\":\"true\"}'"), "200");
    out = browser("system_forms admin Sys-Adm1n-pw");
    EXPECT_TRUE(done(out, "system_forms")) << out << read_whole("output.txt");
    out = browser("reserved example.com admin Dom-Adm1n-pw admin Sys-Adm1n-pw");
    EXPECT_TRUE(done(out, "reserved")) << out << read_whole("output.txt");
    out = browser("restore admin Sys-Adm1n-pw");
    EXPECT_TRUE(done(out, "restore")) << out << read_whole("output.txt");
    // The refused archive wrote none of its members.
    EXPECT_FALSE(path_exists("../restore-outside.txt"));
    EXPECT_FALSE(path_exists("domains/restore-inside.txt"));

    for (const char* page : {"dom_account_attendants", "dom_dialplans-entry", "usr_password-used_before",
                             "reg_domains-admins", "reg_backup-imported", "reg_backup-refused", "reg_backup-restored",
                             "dom_index-settings_system", "dom_index-settings_domain"}) {
        EXPECT_TRUE(path_exists(shots + "/" + page + ".png")) << page;
        EXPECT_TRUE(path_exists(shots + "/" + page + "-phone.png")) << page;
    }
}

// The dial plan editor's trunk choice: an entry that refuses the number or
// rings an extension of the domain is shown as such, not as an entry
// without a trunk (which is never used), and a refusing entry can be
// chosen in the page.
TEST_F(web_pages_forms, a_dial_plan_entry_that_refuses_or_rings_an_extension_is_shown_and_chosen_as_such)
{
    served_pbx server([] {});
    ASSERT_NO_FATAL_FAILURE(start(server));
    std::string out = browser("admin example.com admin Dom-Adm1n-pw Sys-Adm1n-pw");
    ASSERT_TRUE(done(out, "admin")) << out << read_whole("output.txt");
    out = browser("dialplan_trunks admin@example.com Dom-Adm1n-pw example.com");
    EXPECT_TRUE(done(out, "dialplan_trunks")) << out << read_whole("output.txt");
    EXPECT_TRUE(path_exists(shots + "/dom_dialplans-kinds.png"));
}

// An address book of more entries than one page of the list shows, the
// user's own and the domain's: the page says how many pages there are,
// and the next page shows the entries that the first one could not.
TEST_F(web_pages_forms, an_address_book_longer_than_a_page_is_paged_through)
{
    served_pbx server([] {});
    ASSERT_NO_FATAL_FAILURE(start(server));
    std::string out = browser("admin example.com admin Dom-Adm1n-pw Sys-Adm1n-pw");
    ASSERT_TRUE(done(out, "admin")) << out << read_whole("output.txt");
    out = browser("domain example.com admin Dom-Adm1n-pw 200 201 Sip-Ph0ne-pw Web-Us3r-pw trunk1");
    ASSERT_TRUE(done(out, "domain")) << out << read_whole("output.txt");
    out = browser("adrbook_pages 201@example.com Web-Us3r-pw user example.com");
    EXPECT_TRUE(done(out, "adrbook_pages")) << out << read_whole("output.txt");
    out = browser("adrbook_pages admin@example.com Dom-Adm1n-pw domain example.com");
    EXPECT_TRUE(done(out, "adrbook_pages")) << out << read_whole("output.txt");
    for (const char* page : {"adrbook-page2-user", "adrbook-page2-domain"})
        EXPECT_TRUE(path_exists(shots + "/" + page + ".png")) << page;
}

// More service flags than one page of the user's list shows: the page
// says how many pages there are, and the next page shows the flags that
// the first one could not.
TEST_F(web_pages_forms, service_flags_longer_than_a_page_are_paged_through)
{
    served_pbx server([] {});
    ASSERT_NO_FATAL_FAILURE(start(server));
    std::string out = browser("admin example.com admin Dom-Adm1n-pw Sys-Adm1n-pw");
    ASSERT_TRUE(done(out, "admin")) << out << read_whole("output.txt");
    out = browser("domain example.com admin Dom-Adm1n-pw 200 201 Sip-Ph0ne-pw Web-Us3r-pw trunk1");
    ASSERT_TRUE(done(out, "domain")) << out << read_whole("output.txt");
    out = browser("srvflag_pages admin@example.com Dom-Adm1n-pw 201@example.com Web-Us3r-pw example.com");
    EXPECT_TRUE(done(out, "srvflag_pages")) << out << read_whole("output.txt");
    EXPECT_TRUE(path_exists(shots + "/srvflags-page2.png"));
}

// A system log kept longer than one page of the log page shows: the page
// says how many pages there are, and the last one shows the oldest entry.
TEST_F(web_pages_forms, a_system_log_longer_than_a_page_is_paged_through)
{
    served_pbx server([] {});
    ASSERT_NO_FATAL_FAILURE(start(server, "<log_length>5000</log_length>"));
    std::string out = browser("admin example.com admin Dom-Adm1n-pw Sys-Adm1n-pw");
    ASSERT_TRUE(done(out, "admin")) << out << read_whole("output.txt");
    out = browser("log_pages admin Sys-Adm1n-pw");
    EXPECT_TRUE(done(out, "log_pages")) << out << read_whole("output.txt");
    EXPECT_TRUE(path_exists(shots + "/reg_logs-last_page.png"));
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
    ASSERT_NO_FATAL_FAILURE(start(server, "<email_smtp>" + peer.server() +
                                              "</email_smtp><email_from>PBX &lt;pbx@example.com&gt;</email_from>"));
    std::string out = browser("admin example.com admin Dom-Adm1n-pw Sys-Adm1n-pw");
    ASSERT_TRUE(done(out, "admin")) << out << read_whole("output.txt");
    std::string here = run_command("pwd");
    here.erase(here.find_last_not_of('\n') + 1);
    out = browser("reset admin Dom-Adm1n-pw example.com 230 " + here + "/reset_mail.txt");
    EXPECT_TRUE(done(out, "reset")) << out << peer.record() << read_whole("output.txt");
    EXPECT_TRUE(path_exists(shots + "/welcome-reset.png"));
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
    ASSERT_NO_FATAL_FAILURE(start(server, "<email_smtp>" + peer.server() +
                                              "</email_smtp><email_from>PBX &lt;pbx@example.com&gt;</email_from>"
                                              "<two_step_auth>email</two_step_auth>"));
    std::string out = browser("admin example.com admin Dom-Adm1n-pw Sys-Adm1n-pw");
    ASSERT_TRUE(done(out, "admin")) << out << read_whole("output.txt");
    std::string here = run_command("pwd");
    here.erase(here.find_last_not_of('\n') + 1);
    out = browser("second_factor admin Dom-Adm1n-pw example.com 240 " + here + "/code_mail.txt");
    EXPECT_TRUE(done(out, "second_factor")) << out << peer.record() << read_whole("output.txt");
    for (const char* page : {"welcome-second_factor", "welcome-second_factor_wrong"})
        EXPECT_TRUE(path_exists(shots + "/" + page + ".png")) << page;
}

// A trunk renamed in its settings, and an account whose first name is
// changed in its settings, show in their lists under the new name as soon
// as the save is told (the lists showed the former names until the page
// was opened again, as if the save had not taken).
TEST_F(web_pages_forms, a_trunk_or_account_changed_in_its_settings_shows_changed_in_its_list)
{
    served_pbx server([] {});
    ASSERT_NO_FATAL_FAILURE(start(server));
    std::string out = browser("admin example.com admin Dom-Adm1n-pw Sys-Adm1n-pw");
    ASSERT_TRUE(done(out, "admin")) << out << read_whole("output.txt");
    out = browser("domain example.com admin Dom-Adm1n-pw 200 201 Sip-Ph0ne-pw Web-Us3r-pw trunk1");
    ASSERT_TRUE(done(out, "domain")) << out << read_whole("output.txt");
    out = browser("lists_after_save admin@example.com Dom-Adm1n-pw trunk1 201");
    EXPECT_TRUE(done(out, "lists_after_save")) << out << read_whole("output.txt");
    for (const char* page : {"dom_trunks-renamed", "dom_accounts-renamed"})
        EXPECT_TRUE(path_exists(shots + "/" + page + ".png")) << page;
}

// The account's settings offered its state ("disabled") as a field that
// the settings route never writes, so typing "true" there disabled
// nothing; the list's button disables the account and enables it again.
TEST_F(web_pages_forms, an_account_is_disabled_and_enabled_from_its_list)
{
    served_pbx server([] {});
    ASSERT_NO_FATAL_FAILURE(start(server));
    std::string out = browser("admin example.com admin Dom-Adm1n-pw Sys-Adm1n-pw");
    ASSERT_TRUE(done(out, "admin")) << out << read_whole("output.txt");
    out = browser("domain example.com admin Dom-Adm1n-pw 200 201 Sip-Ph0ne-pw Web-Us3r-pw trunk1");
    ASSERT_TRUE(done(out, "domain")) << out << read_whole("output.txt");
    out = browser("account_state admin@example.com Dom-Adm1n-pw 201");
    EXPECT_TRUE(done(out, "account_state")) << out << read_whole("output.txt");
    EXPECT_TRUE(path_exists(shots + "/dom_accounts-disabled.png"));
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
    ASSERT_NO_FATAL_FAILURE(start(server, "<email_smtp>" + peer.server() +
                                              "</email_smtp><email_from>PBX &lt;pbx@example.com&gt;</email_from>"
                                              "<email_user>mailer</email_user>"
                                              "<email_auth_cleartext>true</email_auth_cleartext>"
                                              "<email_list_performance>ops@example.com</email_list_performance>"));
    std::string out = browser("admin example.com admin Dom-Adm1n-pw Sys-Adm1n-pw");
    ASSERT_TRUE(done(out, "admin")) << out << read_whole("output.txt");
    out = browser("secret_setting admin Sys-Adm1n-pw email_pass " + password);
    ASSERT_TRUE(done(out, "secret_setting")) << out << read_whole("output.txt");

    ASSERT_EQ(run_command("curl -s -o /dev/null -w '%{http_code}' --max-time 30 -u admin:Sys-Adm1n-pw "
                          "http://127.0.0.1:" + std::to_string(http_port) +
                          "/rest/system/testemail -d '{\"subject\":\"Typed in the page\",\"body\":\"Hello.\"}'"),
              "200");
    EXPECT_TRUE(wait_until([&] { return peer.record().find("to=ops@example.com") != std::string::npos; }, 90000))
        << peer.record() << read_whole("output.txt");
    const std::string record = peer.record();
    EXPECT_NE(record.find("AUTH PLAIN ok"), std::string::npos) << record;
    EXPECT_NE(record.find("message from=pbx@example.com to=ops@example.com tls=no auth=yes"), std::string::npos)
        << record;
    EXPECT_TRUE(path_exists(shots + "/reg_settings-secret.png"));
}

// A domain's settings stored encrypted (the domain's own mail password) are
// left out of the settings the server shows: the domain settings offer
// them as empty fields, and what the domain's administrator types there is
// stored, as the system administrator reads it once the settings show
// passwords to him (rest_show_passwords); an account's the same.
TEST_F(web_pages_forms, a_setting_stored_encrypted_typed_into_the_domain_or_account_settings_is_saved)
{
    served_pbx server([] {});
    ASSERT_NO_FATAL_FAILURE(start(server));
    std::string out = browser("admin example.com admin Dom-Adm1n-pw Sys-Adm1n-pw");
    ASSERT_TRUE(done(out, "admin")) << out << read_whole("output.txt");
    out = browser("secret_setting admin@example.com Dom-Adm1n-pw email_pass Dom-Ma1l-pw7 example.com");
    ASSERT_TRUE(done(out, "secret_setting")) << out << read_whole("output.txt");

    const std::string curl = "curl -s --max-time 30 -u admin:Sys-Adm1n-pw http://127.0.0.1:" +
                             std::to_string(http_port) + "/rest/";
    ASSERT_EQ(run_command(curl + "system/config -d '{\"rest_show_passwords\":\"true\"}'"), "{}");
    const std::string settings = run_command(curl + "domain/example.com/settings");
    EXPECT_NE(settings.find("\"email_pass\":\"Dom-Ma1l-pw7\""), std::string::npos) << settings;
    EXPECT_TRUE(path_exists(shots + "/dom_index-secret.png"));

    // An account's settings stored encrypted (the password of its CRM
    // login) likewise, on the account's page.
    out = browser("domain example.com admin Dom-Adm1n-pw 200 201 Sip-Ph0ne-pw Web-Us3r-pw trunk1");
    ASSERT_TRUE(done(out, "domain")) << out << read_whole("output.txt");
    out = browser("secret_setting admin@example.com Dom-Adm1n-pw crm_password Crm-Secr3t-4 example.com 201");
    ASSERT_TRUE(done(out, "secret_setting")) << out << read_whole("output.txt");
    bool stored = false;
    for (const auto& row : server.records("extensions"))
        stored = stored || (row.count("crm_password") && row.at("crm_password") == "Crm-Secr3t-4");
    EXPECT_TRUE(stored);
    EXPECT_TRUE(path_exists(shots + "/dom_accounts-secret.png"));
}

}  // namespace
