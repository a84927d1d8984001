// The audio catalogue and the music-on-hold sources through the HTTP
// request handler: what a domain administrator sees and may change, and
// which files a deletion hands to the media file thread.
#include <string>
#include <vector>

#include "admin_stand.h"
#include "support/control_standin.h"

namespace {

class audio_endpoints_test : public admin_stand {
protected:
    void SetUp() override
    {
        admin_stand::SetUp();
        create_domain({str("other.test")});
        other = find_domain_alias(str("other.test"));
        add_admin("bob", std::to_string(other), "Bob-pw-1234");
        deleted_files();
    }

    // The names of the files whose deletion was posted since the last call.
    std::vector<std::string> deleted_files()
    {
        ctrl_run_mutex.unlock("audio_endpoints_test", 1);
        const std::vector<recorded_message> posted = take_posted_commands();
        ctrl_run_mutex.lock("audio_endpoints_test", 2);
        std::vector<std::string> names;
        for (const recorded_message& m : posted)
            if (m.tag == cmd_delete_file)
                names.push_back(text(tlv_element(m.value, 85)));
        return names;
    }

    int audio_row(const std::string& domain_text, const char* name)
    {
        const int row = tbl_audiofiles.new_row(false);
        tbl_audiofiles.set(row, col::audiofiles::name, str(name), save::later);
        tbl_audiofiles.set(row, col::audiofiles::domain, str(domain_text.c_str()), save::later);
        return row;
    }
    int moh_row(const std::string& domain_text, const char* type, const char* file)
    {
        const int row = tbl_mohs.new_row(false);
        tbl_mohs.set(row, col::mohs::type, str(type), save::later);
        tbl_mohs.set(row, col::mohs::file, str(file), save::later);
        tbl_mohs.set(row, col::mohs::domain, str(domain_text.c_str()), save::later);
        return row;
    }

    const std::string other_admin = basic("bob:Bob-pw-1234");
    int other = 0;
};

TEST_F(audio_endpoints_test, a_domain_sees_its_rows_with_the_system_rows_and_changes_only_its_own)
{
    const int system_row = audio_row("", "audio_upload/system.wav");
    const int mine = audio_row(std::to_string(domain), "audio_upload/mine.wav");
    const int theirs = audio_row(std::to_string(other), "audio_upload/theirs.wav");
    const std::string list = body_of(ask("GET", "/rest/domain/example.com/audio", "", domain_admin));
    EXPECT_EQ(list, "{\"" + std::to_string(system_row) +
                        "\":{\"file\":\"audio_upload/system.wav\",\"type\":\"\",\"description\":\"\",\"domain\":\"\"},\"" +
                        std::to_string(mine) + "\":{\"file\":\"audio_upload/mine.wav\",\"type\":\"\",\"description\":\"\","
                        "\"domain\":\"" + std::to_string(domain) + "\"}}");
    const std::string all = body_of(ask("GET", "/rest/system/audio", "", main_admin));
    EXPECT_NE(all.find("theirs.wav"), std::string::npos) << all;

    struct deletion {
        int row;
        std::string answer;
        std::vector<std::string> files;
    } deletions[] = {
        {system_row, "0", {}},
        {theirs, "0", {}},
        {9999, "0", {}},
        {mine, std::to_string(mine), {"audio_upload/mine.wav"}},
    };
    for (const deletion& d : deletions) {
        const std::string answer =
            ask("DELETE", "/rest/domain/example.com/audio/" + std::to_string(d.row), "", domain_admin);
        EXPECT_EQ(status_of(answer), "HTTP/1.1 200 Ok") << d.row;
        EXPECT_EQ(body_of(answer), d.answer) << d.row;
        EXPECT_EQ(deleted_files(), d.files) << d.row;
    }
    EXPECT_TRUE(tbl_audiofiles.row_exists(system_row));
    EXPECT_TRUE(tbl_audiofiles.row_exists(theirs));
    EXPECT_FALSE(tbl_audiofiles.row_exists(mine));
    EXPECT_EQ(status_of(ask("GET", "/rest/domain/other.test/audio", "", domain_admin)),
              "HTTP/1.1 403 Permission Denied");
}

TEST_F(audio_endpoints_test, a_put_to_another_domains_row_makes_a_new_row_and_strings_only_are_taken)
{
    const int theirs = audio_row(std::to_string(other), "audio_upload/theirs.wav");
    const std::string answer = body_of(ask("PUT", "/rest/domain/example.com/audio/" + std::to_string(theirs),
                                           "{\"type\":\"ringback\",\"string\":5,\"domain\":\"" + std::to_string(other) +
                                               "\"}",
                                           domain_admin));
    const int made = std::stoi(answer);
    EXPECT_NE(made, theirs);
    EXPECT_EQ(text(tbl_audiofiles.get(made, col::audiofiles::domain)), std::to_string(domain));
    EXPECT_EQ(text(tbl_audiofiles.get(made, col::audiofiles::atype)), "ringback");
    EXPECT_EQ(text(tbl_audiofiles.get(made, col::audiofiles::desc)), "");
    EXPECT_EQ(text(tbl_audiofiles.get(theirs, col::audiofiles::atype)), "");

    // The system route sets the domain and never the file name; a PUT to a
    // missing row answers its number and stores nothing.
    EXPECT_EQ(body_of(ask("PUT", "/rest/system/audio/" + std::to_string(made),
                          "{\"string\":\"Welcome\",\"domain\":\"\",\"file\":\"x.wav\"}", system_admin)),
              std::to_string(made));
    EXPECT_EQ(text(tbl_audiofiles.get(made, col::audiofiles::desc)), "Welcome");
    EXPECT_EQ(text(tbl_audiofiles.get(made, col::audiofiles::domain)), "");
    EXPECT_EQ(text(tbl_audiofiles.get(made, col::audiofiles::name)), "");
    EXPECT_EQ(body_of(ask("PUT", "/rest/system/audio/7777", "{\"string\":\"x\"}", system_admin)), "7777");
    EXPECT_FALSE(tbl_audiofiles.row_exists(7777));
    EXPECT_EQ(body_of(ask("DELETE", "/rest/system/audio/7777", "", system_admin)), "0");
    EXPECT_EQ(status_of(ask("PATCH", "/rest/system/audio", "", system_admin)), "HTTP/1.1 404 Not Found");
    EXPECT_EQ(logged("REST: Unsupported call for system admins").size(), 1u);
    EXPECT_EQ(status_of(ask("GET", "/rest/system/audio", "", domain_admin)), "HTTP/1.1 403 Permission Denied");
}

TEST_F(audio_endpoints_test, music_on_hold_files_of_a_domain_are_plain_names_inside_audio_moh)
{
    EXPECT_EQ(body_of(ask("GET", "/rest/domain/example.com/moh", "", domain_admin)), "{\"maxsize\":16777216}");
    const int made = std::stoi(body_of(ask("POST", "/rest/domain/example.com/moh",
                                           "{\"name\":\"Jazz\",\"type\":\"file\",\"volume\":5}", domain_admin)));
    ASSERT_GT(made, 0);
    EXPECT_EQ(text(tbl_mohs.get(made, col::mohs::domain)), std::to_string(domain));
    EXPECT_EQ(text(tbl_mohs.get(made, col::mohs::volume)), "");
    const std::string target = "/rest/domain/example.com/moh?id=" + std::to_string(made);
    struct attempt {
        const char* file;
        const char* stored;
    } attempts[] = {
        {"jazz.wav", "jazz.wav"},
        {"../pbx.xml", "jazz.wav"},
        {"audio_moh/other.wav", "jazz.wav"},
        {"/etc/passwd", "jazz.wav"},
        {"..", "jazz.wav"},
        {"a\\\\b.wav", "jazz.wav"},
        {"blues.wav", "blues.wav"},
    };
    for (const attempt& a : attempts) {
        EXPECT_EQ(body_of(ask("POST", target,
                              std::string("{\"file\":\"") + a.file + "\",\"domain\":\"" + std::to_string(other) + "\"}",
                              domain_admin)),
                  std::to_string(made));
        EXPECT_EQ(text(tbl_mohs.get(made, col::mohs::file)), a.stored) << a.file;
        EXPECT_EQ(text(tbl_mohs.get(made, col::mohs::domain)), std::to_string(domain)) << a.file;
    }
    EXPECT_EQ(logged("REST: Music on hold file").size(), 5u);
    const std::string entry = body_of(ask("GET", "/rest/domain/example.com/moh", "", domain_admin));
    EXPECT_EQ(entry, "{\"maxsize\":16777216,\"" + std::to_string(made) +
                         "\":{\"name\":\"Jazz\",\"file\":\"blues.wav\",\"volume\":\"\",\"seek\":\"\",\"type\":\"file\","
                         "\"domain\":\"" + std::to_string(domain) +
                         "\",\"act0\":\"\",\"act1\":\"\",\"act2\":\"\",\"act3\":\"\",\"act4\":\"\",\"act5\":\"\","
                         "\"act6\":\"\",\"act7\":\"\",\"act8\":\"\",\"act9\":\"\",\"acts\":\"\",\"actp\":\"\","
                         "\"key0\":\"\",\"key1\":\"\",\"key2\":\"\",\"key3\":\"\",\"key4\":\"\",\"key5\":\"\","
                         "\"key6\":\"\",\"key7\":\"\",\"key8\":\"\",\"key9\":\"\",\"keys\":\"\",\"keyp\":\"\"}}");
    // The file is the installation's, heard by every domain: it stays.
    EXPECT_EQ(body_of(ask("DELETE", target, "", domain_admin)), std::to_string(made));
    EXPECT_EQ(deleted_files(), std::vector<std::string>{});
    EXPECT_EQ(logged("Music on hold file audio_moh/blues.wav is left in place").size(), 1u);
}

TEST_F(audio_endpoints_test, music_on_hold_deletions_touch_only_what_the_caller_may_remove)
{
    const int system_row = moh_row("", "file", "system.wav");
    const int theirs = moh_row(std::to_string(other), "file", "theirs.wav");
    const int folder = moh_row(std::to_string(domain), "file", "recordings/x.wav");
    const int stream = moh_row(std::to_string(domain), "stream", "jazz.wav");
    const int moved = moh_row(std::to_string(domain), "file", "moved.wav");
    const int uploaded = moh_row(std::to_string(domain), "file", "audio_upload/moh-9.wav");
    const std::string list = body_of(ask("GET", "/rest/domain/example.com/moh", "", domain_admin));
    EXPECT_NE(list.find("\"" + std::to_string(system_row) + "\":"), std::string::npos) << list;
    EXPECT_EQ(list.find("\"" + std::to_string(theirs) + "\":"), std::string::npos) << list;
    // The domain's own rows follow the system row in row order.
    EXPECT_LT(list.find("\"" + std::to_string(system_row) + "\":"), list.find("\"" + std::to_string(folder) + "\":"));

    struct deletion {
        const std::string* who;
        const char* path;
        int row;
        std::string answer;
        std::vector<std::string> files;
    } deletions[] = {
        {&domain_admin, "/rest/domain/example.com/moh", system_row, "0", {}},
        {&domain_admin, "/rest/domain/example.com/moh", theirs, "0", {}},
        {&domain_admin, "/rest/domain/example.com/moh", 0, "0", {}},
        // A folder path stays where it is when a tenant deletes the row.
        {&domain_admin, "/rest/domain/example.com/moh", folder, std::to_string(folder), {}},
        {&domain_admin, "/rest/domain/example.com/moh", stream, std::to_string(stream), {}},
        {&main_admin, "/rest/system/moh", moved, std::to_string(moved), {"audio_moh/moved.wav"}},
        // The domain's own upload goes with its row; a plain name is the
        // installation's music and stays.
        {&domain_admin, "/rest/domain/example.com/moh", uploaded, std::to_string(uploaded), {"audio_upload/moh-9.wav"}},
        {&other_admin, "/rest/domain/other.test/moh", theirs, std::to_string(theirs), {}},
    };
    for (const deletion& d : deletions) {
        const std::string answer = ask("DELETE", std::string(d.path) + "?id=" + std::to_string(d.row), "", *d.who);
        EXPECT_EQ(body_of(answer), d.answer) << d.row;
        EXPECT_EQ(deleted_files(), d.files) << d.row;
    }
    EXPECT_EQ(logged("Music on hold file recordings/x.wav is left in place").size(), 1u);
    EXPECT_EQ(logged("Music on hold file audio_moh/theirs.wav is left in place").size(), 1u);
    EXPECT_TRUE(tbl_mohs.row_exists(system_row));
    EXPECT_FALSE(tbl_mohs.row_exists(folder));

    // The system administrator keeps a folder path and removes it as it is.
    const int kept = std::stoi(body_of(
        ask("POST", "/rest/system/moh", "{\"type\":\"file\",\"file\":\"music/long.wav\",\"domain\":\"\"}", main_admin)));
    EXPECT_EQ(text(tbl_mohs.get(kept, col::mohs::file)), "music/long.wav");
    EXPECT_EQ(body_of(ask("DELETE", "/rest/system/moh?id=" + std::to_string(kept), "", main_admin)),
              std::to_string(kept));
    EXPECT_EQ(deleted_files(), std::vector<std::string>{"music/long.wav"});
    EXPECT_EQ(status_of(ask("PUT", "/rest/system/moh", "", main_admin)), "HTTP/1.1 404 Not Found");
    EXPECT_EQ(logged("REST: Unsupported call for domain admins").size(), 1u);
    EXPECT_EQ(status_of(ask("GET", "/rest/system/moh", "", domain_admin)), "HTTP/1.1 403 Permission Denied");
    EXPECT_EQ(status_of(ask("GET", "/rest/domain/example.com/moh", "", other_admin)),
              "HTTP/1.1 403 Permission Denied");
}

} // namespace
