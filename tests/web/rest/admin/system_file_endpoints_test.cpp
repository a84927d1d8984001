// The access list, the text editor, test e-mails and a domain's report
// e-mail through the HTTP request handler.
#include <sys/stat.h>
#include <unistd.h>

#include "admin_stand.h"
#include "core/file.h"
#include "crypto/hash.h"
#include "pbx/call/call_emails.h"
#include "pbx/mail/cdr_report_email.h"
#include "support/log_capture.h"
#include "script/performance_email.h"
#include "support/script_probe.h"

namespace {

class system_file_endpoints_test : public admin_stand {};

TEST_F(system_file_endpoints_test, access_entries_take_each_address_with_a_prefix_that_fits)
{
    struct row {
        const char* body;
        const char* entries;  // "adr/mask/type" of every row afterwards
    } rows[] = {
        {"{\"ip\":\"10.1.2.0  10.9.9.0\",\"netmask\":\"24\",\"type\":\"true\",\"comment\":\"lan\"}",
         "10.1.2.0/24/true 10.9.9.0/24/true"},
        {"{\"ip\":\"10.1.2.0\",\"netmask\":\"24\",\"type\":\"false\"}", "10.1.2.0/24/false 10.9.9.0/24/true"},
        {"{\"ip\":\"10.3.3.3 ::5\",\"netmask\":\"33\",\"type\":\"false\"}",
         "10.1.2.0/24/false 10.9.9.0/24/true [::5]/33/false"},
        {"{\"ip\":\"10.4.4.4\",\"netmask\":\"-1\",\"type\":\"false\"}",
         "10.1.2.0/24/false 10.9.9.0/24/true [::5]/33/false"},
        {"{\"ip\":\"10.4.4.4\",\"netmask\":\"many\",\"type\":\"false\"}",
         "10.1.2.0/24/false 10.9.9.0/24/true [::5]/33/false"},
        {"{\"ip\":\"no-address ::6\",\"netmask\":\"129\",\"type\":\"false\"}",
         "10.1.2.0/24/false 10.9.9.0/24/true [::5]/33/false"},
        {"{\"ip\":\"10.6.6.300 10.7.7.7.7 no-address ::ffff:10.8.8.8\",\"netmask\":\"24\",\"type\":\"false\"}",
         "10.1.2.0/24/false 10.9.9.0/24/true [::5]/33/false"},
    };
    for (const row& r : rows) {
        EXPECT_EQ(body_of(ask("POST", "/rest/system/access", r.body, main_admin)), "true") << r.body;
        std::string entries;
        for (int id = tbl_accesslist.first(); id != 0; id = tbl_accesslist.next(id)) {
            if (!entries.empty())
                entries += " ";
            entries += text(tbl_accesslist.get(id, col::accesslist::adr)) + "/" +
                       text(tbl_accesslist.get(id, col::accesslist::mask)) + "/" +
                       text(tbl_accesslist.get(id, col::accesslist::type));
        }
        EXPECT_EQ(entries, r.entries) << r.body;
    }
    const std::string listed = body_of(ask("GET", "/rest/system/access", "", main_admin));
    EXPECT_NE(listed.find("\"comment\":\"lan\""), std::string::npos) << listed;
    const int first = tbl_accesslist.first();
    EXPECT_EQ(body_of(ask("DELETE", "/rest/system/access?id=" + std::to_string(first), "", main_admin)), "true");
    EXPECT_FALSE(tbl_accesslist.row_exists(first));
    EXPECT_EQ(body_of(ask("DELETE", "/rest/system/access?type=tcp&adr=1.2.3.4&mask=32", "", main_admin)), "true");
    EXPECT_EQ(status_of(ask("POST", "/rest/system/access", rows[0].body, domain_admin)),
              "HTTP/1.1 403 Permission Denied");
}

class text_editor_test : public admin_stand {
protected:
    void SetUp() override
    {
        admin_stand::SetUp();
        folder = "textedit-" + std::to_string(getpid());
        mkdir(folder.c_str(), 0700);
        ctrl_write_registry(setting::pw_pass, md5_hex(str("Root-pw-1")), false);
    }
    void TearDown() override
    {
        run("rm -rf " + folder);
        admin_stand::TearDown();
    }
    static void run(const std::string& command) { EXPECT_EQ(system(command.c_str()), 0) << command; }
    std::string folder;
    const std::string root = basic("admin:Root-pw-1");
};

TEST_F(text_editor_test, files_of_the_working_directory_are_read_written_listed_moved_and_removed)
{
    const std::string f = folder + "/notes/a.txt";
    EXPECT_EQ(body_of(ask("POST", "/rest/system/textedit?path=" + f, "hello", root)), "true");
    EXPECT_EQ(body_of(ask("GET", "/rest/system/textedit?path=" + f, "", root)), "hello");
    EXPECT_EQ(body_of(ask("POST", "/rest/system/textedit?path=" + folder + "/longer-name.txt", "12", root)), "true");
    const std::string listing = body_of(ask("GET", "/rest/system/textedit?path=" + folder, "", root));
    EXPECT_EQ(listing.rfind("  longer-name.txt       2\nD notes           ", 0), 0u) << listing;
    const std::string json = body_of(ask("GET", "/rest/system/textedit?path=" + folder + "/notes&format=json", "", root));
    EXPECT_EQ(json, "[{\"dir\":false,\"name\":\"a.txt\",\"size\":5}]");
    EXPECT_EQ(body_of(ask("GET", "/rest/system/textedit?path=" + f + "&move=" + folder + "/b.txt", "", root)), "true");
    EXPECT_EQ(body_of(ask("GET", "/rest/system/textedit?path=" + folder + "/b.txt", "", root)), "hello");
    EXPECT_EQ(body_of(ask("GET", "/rest/system/textedit?path=" + f + "&move=" + folder + "/c.txt", "", root)), "false");
    EXPECT_EQ(body_of(ask("POST", "/rest/system/textedit?path=" + folder + "/b.txt", "", root)), "true");
    EXPECT_EQ(body_of(ask("POST", "/rest/system/textedit?path=" + folder + "/b.txt", "", root)), "true")
        << "a file that is gone stays gone";
    EXPECT_EQ(body_of(ask("GET", "/rest/system/textedit?path=" + folder + "/b.txt", "", root)), "");
}

TEST_F(text_editor_test, paths_leading_out_and_other_administrators_are_refused)
{
    run("ln -s /etc " + folder + "/out");
    const std::string refused[] = {
        "GET /rest/system/textedit?path=../x",
        "GET /rest/system/textedit?path=/etc/hostname",
        "GET /rest/system/textedit?path=" + folder + "/out/hostname",
        "POST /rest/system/textedit?path=" + folder + "/out/new.txt",
        "GET /rest/system/textedit?path=" + folder + "/../../x",
        "GET /rest/system/textedit?path=" + folder + "/a.txt&move=../a.txt",
        "GET /rest/system/textedit?path=",
    };
    for (const std::string& r : refused) {
        const size_t blank = r.find(' ');
        EXPECT_EQ(status_of(ask(r.substr(0, blank), r.substr(blank + 1), "x", root)), "HTTP/1.1 403 Permission Denied")
            << r;
    }
    EXPECT_GE(logged("REST: Text editor refused path ").size(), 6u);
    EXPECT_NE(access("/etc/new.txt", F_OK), 0);
    // Only the built-in administrator, and never without a password.
    EXPECT_EQ(status_of(ask("GET", "/rest/system/textedit?path=" + folder, "", system_admin)),
              "HTTP/1.1 403 Permission Denied");
    ctrl_write_registry(setting::pw_pass, str(), false);
    EXPECT_EQ(status_of(ask("GET", "/rest/system/textedit?path=" + folder, "", main_admin)),
              "HTTP/1.1 403 Permission Denied");
}

TEST_F(system_file_endpoints_test, e_mails_are_handed_on)
{
    EXPECT_EQ(body_of(ask("GET", "/rest/system/testemail", "", main_admin)), "[]");
    record_email_scripts();
    EXPECT_EQ(body_of(ask("POST", "/rest/system/testemail", "{\"type\":\"performance\"}", main_admin)), "true");
    EXPECT_EQ(script_records(), std::vector<std::string>{"performance"});
    tbl_webpages.clear();
    EXPECT_EQ(body_of(ask("POST", "/rest/system/testemail", "{\"subject\":\"S\",\"body\":\"B\"}", main_admin)), "true");
    EXPECT_EQ(body_of(ask("POST", "/rest/domain/example.com/email", "{\"email_cdr\":\"\"}", domain_admin)), "true");
    EXPECT_FALSE(log_has("Sending CDR email to", true));
    EXPECT_EQ(body_of(ask("POST", "/rest/domain/example.com/email", "{\"email_cdr\":\"r@x\",\"cdr_as_att\":\"html\"}",
                          domain_admin)),
              "true");
    EXPECT_TRUE(log_has("Sending CDR email to <r@x>"));
    EXPECT_EQ(status_of(ask("GET", "/rest/domain/example.com/email", "", domain_admin)), "HTTP/1.1 404 Not Found");
    EXPECT_EQ(status_of(ask("GET", "/rest/system/testemail", "", domain_admin)), "HTTP/1.1 403 Permission Denied");
}

} // namespace
