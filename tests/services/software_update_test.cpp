// The software update against a real local HTTPS server whose certificate
// the store trusts: the update list's deletions, downloads and their MD5
// check; the refusals of a list over plain HTTP or from an untrusted
// server, of files without a fingerprint or over plain HTTP and of names
// outside the working directory (each of which refuses the whole list
// before anything changes); the program data file; and the restart that
// the keep-alive job makes after a successful update.
#include "services/software_update.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "app/keep_alive.h"
#include "app/startup.h"
#include "core/log.h"
#include "core/mutex.h"
#include "crypto/hash.h"
#include "db/schema.h"
#include "db/table.h"
#include "system/file_http_peer.h"
#include "system/program_runner.h"
#include "support/web_pump.h"
#include "system/registry.h"
#include "system/settings_table.h"
#include "system/system_fixture.h"
#include "system/threads.h"
#include "tls/certificate_store.h"

namespace {

constexpr int update_limit_ms = 120000;

// Whether a line of the global log holds the text.
bool log_has(const std::string& text)
{
    for (const std::string& line : log_texts())
        if (line.find(text) != std::string::npos)
            return true;
    return false;
}

std::string md5_of(const std::string& text)
{
    return to_std(md5_hex(str(text.data(), int(text.size()))));
}

class software_update_test : public system_test {
protected:
    void SetUp() override
    {
        system_test::SetUp();
        software_update_state = software_update_progress();
        update_queue.clear();
        mkdir("www", 0755);
        ctrl_run_mutex.lock("software_update_test", 5);
        add_certificate("server", str(file_http_peer::authority_name),
                        str(file_http_peer::authority_pem().c_str()), str());
        ctrl_run_mutex.unlock("software_update_test", 6);
        peer = std::make_unique<file_http_peer>("updates", "www", true);
        ASSERT_FALSE(peer->port.empty());
    }
    void TearDown() override
    {
        drop_web_clients();
        peer.reset();
        update_queue.clear();
        ctrl_run_mutex.lock("software_update_test", 7);
        remove_certificate("server", str(file_http_peer::authority_name));
        ctrl_run_mutex.unlock("software_update_test", 8);
        system_test::TearDown();
    }
    // Starts the update from the peer's path (or a whole URL) and waits
    // until it has finished.
    bool run_update(const std::string& path)
    {
        const std::string url = path.rfind("/", 0) == 0 ? peer->url(path) : path;
        ctrl_run_mutex.lock("software_update_test", 1);
        software_update_state.finished = false;
        start_software_update(str(url.c_str()));
        ctrl_run_mutex.unlock("software_update_test", 2);
        return pump_web_clients([] { return software_update_state.finished; }, update_limit_ms);
    }
    std::string file_entry(const std::string& attributes) const
    {
        return "<file " + attributes + "/>";
    }
    std::unique_ptr<file_http_peer> peer;
};

TEST_F(software_update_test, a_list_deletes_first_then_downloads_in_order)
{
    const std::string a = "first version", b = "second file", exe = "#!/bin/sh\necho new\n";
    write_whole("www/a.txt", a);
    write_whole("www/a2.txt", "duplicate");
    write_whole("www/b.txt", b);
    write_whole("www/run.sh", exe);
    write_whole("old1.txt", "old one");
    write_whole("old2.txt", "old two");
    write_whole("empty.txt", "");
    write_whole("run.sh", "previous");
    write_whole("www/list.xml",
                "<?xml version=\"1.0\"?><update-list>"
                "<file link=\"" + peer->url("/a.txt") + "\" name=\"dir/a.txt\" hash=\"" + md5_of(a) + "\"/>"
                "<file link=\"" + peer->url("/a2.txt") + "\" name=\"dir/a.txt\"/>"
                "<delete name=\"old1.txt\"/><delete name=\"old2.txt\"/><delete name=\"empty.txt\"/>"
                "<file link=\"" + peer->url("/b.txt") + "\" name=\"b.txt\" os=\"Windows\"/>"
                "<file link=\"" + peer->url("/b.txt") + "\" name=\"b.txt\" os=\"Server\" condition=\"no-such-dir\"/>"
                "<file link=\"" + peer->url("/b.txt") + "\" name=\"b2.txt\" os=\"CentOS64\" condition=\"dir\" hash=\"" +
                md5_of(b) + "\"/>"
                "<file link=\"" + peer->url("/run.sh") + "\" name=\"run.sh\" rename=\"run.sh.old\" type=\"executable\" "
                "hash=\"" + md5_of(exe) + "\"/>"
                "<need space=\"1\"/><other/></update-list>");
    mkdir("dir", 0755);
    ASSERT_TRUE(run_update("/list.xml"));
    EXPECT_TRUE(software_update_state.success) << ::testing::PrintToString(log_texts());
    EXPECT_EQ(software_update_state.total, 6);
    EXPECT_EQ(software_update_state.done, 6);
    EXPECT_EQ(read_whole("dir/a.txt"), a);
    EXPECT_EQ(read_whole("b2.txt"), b);
    EXPECT_FALSE(path_exists("b.txt"));
    EXPECT_FALSE(path_exists("old1.txt"));
    EXPECT_FALSE(path_exists("old2.txt"));
    EXPECT_TRUE(path_exists("empty.txt"));
    EXPECT_EQ(read_whole("run.sh"), exe);
    EXPECT_EQ(read_whole("run.sh.old"), "previous");
    struct stat st {};
    ASSERT_EQ(stat("run.sh", &st), 0);
    EXPECT_EQ(st.st_mode & 0111, 0111u);
    EXPECT_TRUE(log_contains("Enough disk space available for a software upgrade"));
    // Deletions run in the reverse of their order, all before the first download.
    const std::vector<std::string> lines = log_texts();
    auto at = [&](const std::string& text) {
        for (size_t i = 0; i < lines.size(); i++)
            if (lines[i].find(text) != std::string::npos)
                return int(i);
        return -1;
    };
    ASSERT_GE(at("Removing file old1.txt"), 0);
    EXPECT_LT(at("Removing file old2.txt"), at("Removing file old1.txt"));
    EXPECT_LT(at("Removing file old1.txt"), at("Sending request for file " + peer->url("/a.txt")));
    EXPECT_EQ(at("Sending request for file " + peer->url("/a2.txt")), -1);
    EXPECT_GE(at("Software update finished. If there were no errors"), 0);
}

TEST_F(software_update_test, failed_downloads_clear_the_success)
{
    const std::string good = "good";
    write_whole("www/good.txt", good);
    struct failure_case {
        std::string entry;
        std::string line;
        const char* unwritten;
    } cases[] = {
        {file_entry("link=\"" + peer->url("/good.txt") + "\" name=\"upper.txt\" hash=\"" +
                    to_std(str(md5_of(good).c_str()).to_upper()) + "\""),
         "MD5 fingerprint did not match for file " + peer->url("/good.txt"), "upper.txt"},
        {file_entry("link=\"" + peer->url("/missing.txt") + "\" name=\"missing.txt\" hash=\"" + md5_of(good) + "\""),
         "Received error code 404 for file " + peer->url("/missing.txt"), "missing.txt"},
    };
    for (const failure_case& c : cases) {
        clear_log();
        write_whole("www/list.xml", "<update-list>" + c.entry + "</update-list>");
        ASSERT_TRUE(run_update("/list.xml"));
        EXPECT_FALSE(software_update_state.success) << c.entry;
        EXPECT_TRUE(log_has(c.line)) << c.line;
        EXPECT_FALSE(path_exists(c.unwritten)) << c.unwritten;
    }
}

// One entry that cannot be accepted refuses the whole list: the good file
// beside it is not fetched and the deletion before it is not made.
TEST_F(software_update_test, a_list_with_one_unacceptable_entry_changes_no_file)
{
    const std::string good = "good", tool = "tool";
    write_whole("www/good.txt", good);
    write_whole("www/tool", tool);
    mkdir("linked-target", 0755);
    ASSERT_EQ(symlink("linked-target", "linked"), 0);
    const std::string plain = "http://127.0.0.1:" + peer->port + "/good.txt";
    struct refusal_case {
        std::string entry;
        std::string line;
        const char* unwritten;
    } cases[] = {
        {file_entry("link=\"" + peer->url("/tool") + "\" name=\"tool\" type=\"executable\""),
         "No MD5 fingerprint for file " + peer->url("/tool") + ", not written", "tool"},
        {file_entry("link=\"" + peer->url("/good.txt") + "\" name=\"web/evil.js\""),
         "No MD5 fingerprint for file " + peer->url("/good.txt") + ", not written", "web/evil.js"},
        {file_entry("link=\"" + plain + "\" name=\"plain.txt\" hash=\"" + md5_of(good) + "\""),
         "File " + plain + " is not fetched over HTTPS, not written", "plain.txt"},
        {file_entry("link=\"" + peer->url("/good.txt") + "\" name=\"../outside.txt\" hash=\"" + md5_of(good) + "\""),
         "Refusing file name ../outside.txt outside the working directory", "../outside.txt"},
        {file_entry("link=\"" + peer->url("/good.txt") + "\" name=\"in.txt\" rename=\"/tmp/moved.txt\" hash=\"" +
                    md5_of(good) + "\""),
         "Refusing file name /tmp/moved.txt outside the working directory", "in.txt"},
        {file_entry("link=\"" + peer->url("/good.txt") + "\" name=\"linked/in.txt\" hash=\"" + md5_of(good) + "\""),
         "Refusing file name linked/in.txt outside the working directory", "linked-target/in.txt"},
        {"<delete name=\"../../etc/passwd\"/>", "Refusing file name ../../etc/passwd outside the working directory",
         "no-such-file"},
    };
    for (const refusal_case& c : cases) {
        clear_log();
        write_whole("kept.txt", "kept");
        write_whole("www/list.xml", "<update-list><delete name=\"kept.txt\"/>" +
                                        file_entry("link=\"" + peer->url("/good.txt") + "\" name=\"fine.txt\" hash=\"" +
                                                   md5_of(good) + "\"") +
                                        c.entry + "</update-list>");
        ASSERT_TRUE(run_update("/list.xml"));
        EXPECT_FALSE(software_update_state.success) << c.entry;
        EXPECT_TRUE(log_has(c.line)) << c.line << "\n" << ::testing::PrintToString(log_texts());
        EXPECT_TRUE(log_has("entries of " + peer->url("/list.xml") +
                            " cannot be accepted, the update is refused and no file was changed"))
            << c.entry;
        EXPECT_FALSE(path_exists(c.unwritten)) << c.unwritten;
        EXPECT_FALSE(path_exists("fine.txt")) << c.entry;
        EXPECT_EQ(read_whole("kept.txt"), "kept") << c.entry;
        EXPECT_FALSE(log_has("Sending request for file")) << c.entry;
        EXPECT_TRUE(update_queue.empty());
    }
}

// The list itself comes only over HTTPS from a server whose certificate is
// trusted: over plain HTTP it is not even fetched, and a server that shows
// a certificate the store does not trust gets no request.
TEST_F(software_update_test, a_list_over_plain_http_or_from_an_untrusted_server_changes_nothing)
{
    const std::string good = "good";
    write_whole("www/good.txt", good);
    write_whole("kept.txt", "kept");
    write_whole("www/list.xml", "<update-list><delete name=\"kept.txt\"/>" +
                                    file_entry("link=\"" + peer->url("/good.txt") + "\" name=\"fine.txt\" hash=\"" +
                                               md5_of(good) + "\"") +
                                    "</update-list>");
    file_http_peer plain("plain-updates", "www");
    ASSERT_FALSE(plain.port.empty());
    ASSERT_TRUE(run_update(plain.url("/list.xml")));
    EXPECT_FALSE(software_update_state.success);
    EXPECT_TRUE(log_has("Software update error: the update list " + plain.url("/list.xml") +
                        " is not fetched over HTTPS"));

    ctrl_run_mutex.lock("software_update_test", 9);
    remove_certificate("server", str(file_http_peer::authority_name));
    ctrl_run_mutex.unlock("software_update_test", 10);
    drop_web_clients();
    ASSERT_TRUE(run_update("/list.xml"));
    EXPECT_FALSE(software_update_state.success);
    EXPECT_TRUE(log_has("Software update error: received code ")) << ::testing::PrintToString(log_texts());
    EXPECT_FALSE(path_exists("fine.txt"));
    EXPECT_EQ(read_whole("kept.txt"), "kept");
}

TEST_F(software_update_test, answers_that_are_no_list)
{
    write_whole("www/page.html", "<html><body>nothing</body></html>");
    write_whole("www/deletes.xml", "<update-list><delete name=\"gone.txt\"/></update-list>");
    write_whole("gone.txt", "bye");
    write_whole("www/meltrix-0.0.dat", "KZR2 data");
    const std::string own_version = std::string("/meltrix-") + pbx_version + ".dat";
    write_whole("www" + own_version, "KZR2 data");
    struct list_case {
        std::string path;
        bool success;
        std::string line;
    } cases[] = {
        {"/page.html", true, "Software update finished."},
        {"/absent.xml", false, "Software update error: received code 404."},
        {"/deletes.xml", true, "Software update error: your OS CentOS64 is not part of swupdate process"},
        {"/meltrix-0.0.dat", false, "Unable to update meltrix.dat on version "},
        // The right name, but nothing to check the bytes against.
        {own_version, false,
         "Unable to update meltrix.dat from " + peer->url(own_version) +
             ": it has no MD5 fingerprint; name it in an update list with its hash"},
    };
    for (const list_case& c : cases) {
        clear_log();
        ASSERT_TRUE(run_update(c.path)) << c.path;
        EXPECT_EQ(software_update_state.success, c.success) << c.path;
        EXPECT_TRUE(log_has(c.line)) << c.path << ": " << ::testing::PrintToString(log_texts());
    }
    EXPECT_FALSE(path_exists("gone.txt"));
    EXPECT_FALSE(path_exists("meltrix.dat"));
    EXPECT_TRUE(update_queue.empty());
}

// With reboot_event "update", the keep-alive job ends the process once the
// update has succeeded, and only then.
TEST_F(software_update_test, the_keep_alive_job_restarts_after_a_successful_update)
{
    declare_tables();
    tbl_legs.clear();
    auto keep_alive = [] {
        ctrl_run_mutex.lock("software_update_test", 3);
        keep_alive_job();
        keep_alive_timer.clear();
        ctrl_run_mutex.unlock("software_update_test", 4);
    };
    ctrl_write_registry(setting::reboot_event, str("update"), false);
    write_whole("www/list.xml", "<update-list>" +
                                    file_entry("link=\"" + peer->url("/missing") + "\" name=\"m\" hash=\"" +
                                               md5_of("m") + "\"") +
                                    "</update-list>");
    ASSERT_TRUE(run_update("/list.xml"));
    ASSERT_FALSE(software_update_state.success);
    keep_alive();  // finished without success: nothing happens
    EXPECT_FALSE(path_exists("reboot.txt"));
    write_whole("www/list.xml", "<update-list/>");
    ASSERT_TRUE(run_update("/list.xml"));
    ASSERT_TRUE(software_update_succeeded());
    // The web server goes first: the exiting process must leave no child
    // behind that holds its output open.
    drop_web_clients();
    peer.reset();
    EXPECT_EXIT(keep_alive(), ::testing::ExitedWithCode(0), "");
    EXPECT_EQ(read_whole("reboot.txt"), "{\"reason\":\"update\"}");
    EXPECT_EQ(to_std(ctrl_read_registry(setting::reboot_event)), "update");
}

}  // namespace
