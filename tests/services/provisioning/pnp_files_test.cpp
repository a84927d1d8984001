// Producing a phone's file: the definition chosen, the copy under
// "generated/" and the history, both with the passwords masked.
#include "provisioning_fixture.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/ip_address.h"
#include "services/provisioning/pnp_files.h"
#include "system/registry.h"
#include "system/tar_writer.h"

namespace {

class pnp_files : public provisioning_fixture {
protected:
    void SetUp() override
    {
        provisioning_fixture::SetUp();
        std::error_code ignored;
        std::filesystem::remove_all("generated", ignored);
        reload_pnp_definitions(0, str("<plug-and-play>"
                                      "<file name=\"p.cfg\"><pattern>############.cfg</pattern></file>"
                                      "<file name=\"up.cfg\" encoding=\"log\"><log>true</log><pattern>up.cfg</pattern></file>"
                                      "</plug-and-play>"));
        store_file("p.cfg", "user={account}\npass={password}\n");
        device("000413AABBCC", std::to_string(a41) + " " + std::to_string(a42), domain, "devpass");
        props[str("mac")] = str("000413AABBCC");
        props[str("ip")] = parse_ip(str("127.0.0.5"));
        props[str("filename")] = str("000413aabbcc.cfg");
        props[str("http")] = str("true");
        props[str("https")] = str("true");
        props[str("header")] = str("GET / HTTP/1.1\r\nAuthorization: Basic c2VjcmV0OnNlY3JldA==\r\n");
    }
    void TearDown() override
    {
        ctrl_write_setting(setting::tftp_log, str("false"));
        pnp_history_clear(a41);
        pnp_history_clear(a42);
        provisioning_fixture::TearDown();
    }
    static std::string read(const std::string& path)
    {
        std::ifstream f(path);
        std::stringstream b;
        b << f.rdbuf();
        return b.str();
    }
    std::map<str, str> props;
};

TEST_F(pnp_files, the_sent_file_holds_passwords_the_kept_copies_do_not)
{
    ctrl_write_setting(setting::tftp_log, str("true"));
    const str file = pnp_load_file(domain, 0, {a41, a42}, str("p.cfg"), props);
    EXPECT_EQ(s(file), "user=41\npass=sip-41\n");
    EXPECT_EQ(s(props[str("content-type")]), "text/plain");
    EXPECT_EQ(read("generated/example.com/41/000413aabbcc.cfg"), "user=41\npass=******\n");
    EXPECT_EQ(read("generated/example.com/42/000413aabbcc.cfg"), "user=41\npass=******\n");
    const std::string history = read("generated/example.com/41/history.txt");
    EXPECT_NE(history.find(": 127.0.0.5 p.cfg 000413aabbcc.cfg\r\n"), std::string::npos) << history;
    EXPECT_EQ(s(pnp_history_content(a41, 1 + 0)).find("sip-41"), std::string::npos);
    const std::string json = s(pnp_history_json(a41));
    EXPECT_NE(json.find("\"count\":1"), std::string::npos) << json;
    EXPECT_NE(json.find("\"transport\":\"https\""), std::string::npos) << json;
    EXPECT_EQ(json.find("c2VjcmV0OnNlY3JldA"), std::string::npos) << json;
}

TEST_F(pnp_files, nothing_on_disk_without_tftp_log_and_twenty_entries_kept)
{
    for (int i = 0; i < 21; i++)
        pnp_load_file(domain, 0, {a41}, str("p.cfg"), props);
    EXPECT_FALSE(std::filesystem::exists("generated/example.com/41/history.txt"));
    const std::string json = s(pnp_history_json(a41));
    EXPECT_NE(json.find("\"count\":21"), std::string::npos);
    size_t entries = 0;
    for (size_t at = json.find("\"id\":"); at != std::string::npos; at = json.find("\"id\":", at + 1))
        entries++;
    EXPECT_EQ(entries, 20u);
    EXPECT_EQ(s(pnp_history_json(b51)), "{\"count\":0,\"history\":[]}");
}

TEST_F(pnp_files, an_upload_is_kept_as_the_history_entry)
{
    props[str("body")] = str("uploaded log");
    EXPECT_TRUE(pnp_load_file(domain, 0, {a41}, str("up.cfg"), props).is_empty());
    EXPECT_NE(s(pnp_history_json(a41)).find("\"template\":\"up.cfg\""), std::string::npos);
}

TEST_F(pnp_files, tar_archives)
{
    tar_writer tar;
    ASSERT_TRUE(tar_add_file(tar, str("logo.png"), str("12345")));
    std::list<str> pieces;
    tar_finish(tar, pieces);
    const str archive = tar_join(pieces);
    ASSERT_EQ(archive.length(), 512 + 512 + 1024);
    EXPECT_EQ(s(archive.left(8)), std::string("logo.png"));
    EXPECT_EQ(s(archive.substr(124, 11)), "00000000005");
    tar_writer small;
    small.set_limit(1000);
    EXPECT_FALSE(tar_add_file(small, str("big"), str('x', 600)));
}

} // namespace
