// Recordings through the HTTP request handler: counts, pages, the search
// text and the day filter; what an extension and an ACD route see; byte
// ranges and whole-file playback with the access log; notes and deletion;
// tenants kept apart; and the two-step import with its refusals.
#include <sys/stat.h>

#include <string>
#include <vector>

#include "admin_stand.h"
#include "core/file.h"
#include "core/json.h"
#include "db/large_table.h"
#include "media/wav_format.h"
#include "support/scratch_folder.h"

namespace {

scratch_folder folder;

class recording_endpoints_test : public admin_stand {
protected:
    static void SetUpTestSuite() { folder.enter("recording_endpoints"); }
    static void TearDownTestSuite() { folder.leave(); }

    void SetUp() override
    {
        // Rows of earlier tests would shift the ids the stand makes.
        init_tables();
        ctrl_run_mutex.lock("recording_endpoints_test", 1);
        clear_all_tables();
        ctrl_run_mutex.unlock("recording_endpoints_test", 2);
        admin_stand::SetUp();
        create_domain({str("other.test")});
        other = find_domain_alias(str("other.test"));
        add_admin("olga", std::to_string(other), "Olga-pw-1234");
        tbl_recs.clear();
    }

    // A recording row; day YYYYMMDD.
    int add_rec(int in_domain, int e, int a, const char* day, const std::string& from, const char* file = "",
                const char* codec = "linear")
    {
        const int row = tbl_recs.new_row(false);
        tbl_recs.set(row, col::recs::c, str(("cid-" + std::to_string(row)).c_str()), false);
        tbl_recs.set(row, col::recs::t, str("1765800000.250"), false);
        tbl_recs.set(row, col::recs::r, str(day), false);
        tbl_recs.set(row, col::recs::f, str(file), false);
        tbl_recs.set(row, col::recs::e, e ? str(e, 0) : str(), false);
        tbl_recs.set(row, col::recs::a, a ? str(a, 0) : str(), false);
        tbl_recs.set(row, col::recs::d, str(in_domain, 0), false);
        tbl_recs.set(row, col::recs::F, str(("<sip:" + from + "@example.com>").c_str()), false);
        tbl_recs.set(row, col::recs::T, str("<sip:40@example.com>"), false);
        tbl_recs.set(row, col::recs::D, str("1"), false);
        tbl_recs.set(row, col::recs::C, str(codec), true);
        return row;
    }

    // The "file" numbers of a list answer, in order, blank-separated.
    static std::string files(const std::string& answer)
    {
        const json_value list(str(answer.c_str()));
        std::string out;
        for (const json_value& entry : list.items) {
            if (!out.empty())
                out += " ";
            out += std::to_string(json_get_int(entry, str("file")));
        }
        return out;
    }

    // The request, with a whole-file answer streamed to its end.
    std::string play(const std::string& target, const std::string& headers)
    {
        if (!c.socket.is_open()) {
            EXPECT_TRUE(peer.connect(c));
        }
        const std::string text =
            "GET " + target + " HTTP/1.1\r\nHost: example.com\r\n" + headers + "Content-Length: 0\r\n\r\n";
        http_request_handler(c, str(text.data(), int(text.size())));
        c.slowed = false;
        while (c.pump_output()) {
        }
        c.flush();
        return peer.read_answer();
    }

    static std::string header(const std::string& answer, const std::string& name)
    {
        const size_t at = answer.find("\r\n" + name + ": ");
        if (at == std::string::npos)
            return "";
        const size_t start = at + name.size() + 4;
        return answer.substr(start, answer.find("\r\n", start) - start);
    }

    size_t access_records(int row)
    {
        const json_value log(tbl_recs.get(row, col::recs::l));
        return log.items.size();
    }

    static str one_second_wav(wav_codec code = wav_codec::linear)
    {
        std::string samples(code == wav_codec::linear_stereo ? 32000 : 16000, '\0');
        for (size_t i = 0; i < samples.size(); i += 2)
            samples[i + 1] = char((i / 2) % 40);
        return make_wav_file(code, str(samples.data(), int(samples.size())));
    }

    int other = 0;
    const std::string olga = basic("olga:Olga-pw-1234");
    const std::string list_path = "/rest/domain/example.com/recs";
};

TEST_F(recording_endpoints_test, counts_pages_search_and_days)
{
    // 25 rows of the domain over five days (five a day), three of another
    // domain in between.
    std::vector<int> rows;
    for (int i = 0; i < 25; i++) {
        const std::string day = "2026121" + std::to_string(i / 5);
        rows.push_back(add_rec(domain, extension, 0, day.c_str(), "10" + std::to_string(i)));
        if (i % 10 == 0)
            add_rec(other, 0, 0, day.c_str(), "10" + std::to_string(i));
    }
    const auto newest = [&](int from, int count) {
        std::string out;
        for (int i = 24 - from; i > 24 - from - count && i >= 0; i--)
            out += (out.empty() ? "" : " ") + std::to_string(rows[size_t(i)]);
        return out;
    };
    struct row {
        std::string query;
        std::string answer;  // a count, or the listed files
        bool list;
    } cases[] = {
        {"", "25", false},
        {"?callid=sip:101@", "1", false},
        {"?callid=sip:101", "11", false},           // "101" and "1010" to "1019"
        {"?callid=sip:10", "25", false},
        {"?callid=nobody", "0", false},
        {"?page=1&size=10", newest(0, 10), true},
        {"?page=2&size=10", newest(10, 10), true},
        {"?page=3&size=10", newest(20, 5), true},
        {"?page=0&size=10", "", true},
        {"?size=10", newest(0, 10), true},         // without "page": the first page
        {"?page=1", "", true},                     // without "size": nothing
        {"?size=1000&page=1", newest(0, 25), true},
        {"?id=", "", true},
        {"?page=2&size=3&callid=sip:102", std::to_string(rows[21]) + " " + std::to_string(rows[20]) + " " +
                                              std::to_string(rows[2]), true},
        {"?start=20261211&end=20261212", "10", false},
        {"?start=20261213", "10", false},          // to the newest day
        {"?end=20261210", "5", false},             // from the oldest day
        {"?start=2026121&end=20261212", "25", false},  // not 8 characters: no filter
        {"?start=20261214&end=20261210", "0", false},
        {"?start=00000000&end=99999999", "25", false},
    };
    for (const row& r : cases) {
        const std::string answer = ask("GET", list_path + r.query, "", domain_admin);
        ASSERT_EQ(status_of(answer), "HTTP/1.1 200 Ok") << r.query;
        EXPECT_EQ(r.list ? files(body_of(answer)) : body_of(answer), r.answer) << r.query;
    }

    // One entry in full; the system's list names the domain.
    const std::string first = body_of(ask("GET", list_path + "?page=1&size=1", "", domain_admin));
    EXPECT_EQ(first, "[{\"file\":" + std::to_string(rows[24]) +
                         ",\"from\":\"<sip:1024@example.com>\",\"to\":\"<sip:40@example.com>\",\"agent\":\"40\","
                         "\"group\":\"\",\"status\":\"\",\"notes\":\"\",\"log\":\"\",\"time\":\"1765800000.250\","
                         "\"duration\":1}]");
    EXPECT_EQ(body_of(ask("GET", "/rest/system/recs", "", main_admin)), "28");
    const std::string system = body_of(ask("GET", "/rest/system/recs?page=1&size=1", "", system_admin));
    EXPECT_NE(system.find("\"to\":\"<sip:40@example.com>\",\"domain\":\"example.com\",\"agent\""), std::string::npos)
        << system;
    EXPECT_EQ(body_of(ask("GET", "/rest/domain/other.test/recs", "", olga)), "3");
    // Another domain's administrator, a domain administrator at the system
    // route and a caller without credentials are refused.
    for (const auto& [path, who] : std::vector<std::pair<std::string, std::string>>{
             {list_path, olga}, {"/rest/system/recs", domain_admin}, {list_path, ""}}) {
        const std::string refused = ask("GET", path, "", who);
        EXPECT_EQ(status_of(refused), "HTTP/1.1 403 Permission Denied") << path;
        EXPECT_EQ(body_of(refused), "") << path;
    }
}

TEST_F(recording_endpoints_test, an_extension_and_an_acd_see_their_own_rows)
{
    const int own = add_rec(domain, extension, 0, "20261214", "1");
    add_rec(domain, other_extension, 0, "20261214", "2");
    const int queued = add_rec(domain, other_extension, acd, "20261214", "3");
    const std::string user = basic("40:web-pw-40");
    EXPECT_EQ(body_of(ask("GET", "/rest/user/40@example.com/recs", "", user)), "1");
    EXPECT_EQ(files(body_of(ask("GET", "/rest/user/40@example.com/recs?size=9", "", user))), std::to_string(own));
    EXPECT_EQ(status_of(ask("GET", "/rest/user/41@example.com/recs", "", user)), "HTTP/1.1 403 Permission Denied");
    EXPECT_EQ(files(body_of(ask("GET", "/rest/acd/50@example.com/recs?size=9", "", domain_admin))),
              std::to_string(queued));
    // The user filter: an extension by "e", another account by "a".
    EXPECT_EQ(body_of(ask("GET", list_path + "?user=41", "", domain_admin)), "2");
    EXPECT_EQ(body_of(ask("GET", list_path + "?user=50", "", domain_admin)), "1");
    // Without "playrec" the extension hears only its own recording.
    EXPECT_EQ(status_of(ask("GET", "/rest/user/40@example.com/recs?id=" + std::to_string(queued), "", user)),
              "HTTP/1.1 404 Not Found");
}

TEST_F(recording_endpoints_test, ranges_whole_files_and_the_access_log)
{
    ASSERT_EQ(mkdir("recordings", 0700), 0);
    const str wav = one_second_wav();
    ASSERT_EQ(wav.length(), 16044);
    ASSERT_TRUE(write_file(wav, str("recordings/one.wav")));
    const int row = add_rec(domain, extension, 0, "20261214", "1", "recordings/one.wav");
    const std::string path = list_path + "?id=" + std::to_string(row);
    struct row_case {
        const char* range;
        const char* status;
        const char* content_range;
        size_t body;
        size_t records;  // access records added
    } cases[] = {
        {"bytes=0-", "206 Partial Content", "bytes 0-16043/16044", 16044, 1},
        {"bytes=0-63", "206 Partial Content", "bytes 0-63/16044", 64, 0},
        {"bytes=100-99999999", "206 Partial Content", "bytes 100-16043/16044", 15944, 0},
        {"bytes=16000-16099", "206 Partial Content", "bytes 16000-16043/16044", 44, 0},
        {"bytes=-500", "206 Partial Content", "bytes 15544-16043/16044", 500, 0},
        {"bytes=16044-", "416 Range Not Satisfiable", "bytes */16044", 0, 0},
        {"bytes=99999999-", "416 Range Not Satisfiable", "bytes */16044", 0, 0},
        {"bytes=500-100", "200 Ok", "", 16044, 1},  // ends before it starts: the whole file
        {"bytes=x-", "200 Ok", "", 16044, 1},
        {"", "200 Ok", "", 16044, 1},
    };
    for (const row_case& r : cases) {
        const size_t before = access_records(row);
        const std::string answer =
            play(path, domain_admin + (*r.range ? std::string("Range: ") + r.range + "\r\n" : std::string()));
        EXPECT_EQ(status_of(answer), std::string("HTTP/1.1 ") + r.status) << r.range;
        EXPECT_EQ(header(answer, "Content-Range"), r.content_range) << r.range;
        EXPECT_EQ(body_of(answer).size(), r.body) << r.range;
        EXPECT_EQ(access_records(row), before + r.records) << r.range;
    }
    // A bytes=0- answer never exceeds its open-range length.
    const str big = make_wav_file(wav_codec::linear, str(std::string(200000, '\1').c_str()));
    ASSERT_TRUE(write_file(big, str("recordings/big.wav")));
    const int big_row = add_rec(domain, extension, 0, "20261214", "1", "recordings/big.wav");
    const std::string open = play(list_path + "?id=" + std::to_string(big_row), domain_admin + "Range: bytes=0-\r\n");
    EXPECT_EQ(header(open, "Content-Range"), "bytes 0-122879/200044");
    EXPECT_EQ(body_of(open).size(), 122880u);

    // The whole file: 16-bit WAV under its download name.
    const std::string whole = play(path, domain_admin);
    EXPECT_EQ(header(whole, "Content-Type"), "audio/wav");
    EXPECT_EQ(header(whole, "Content-Disposition"), "attachment; filename=\"one.wav\"");
    EXPECT_EQ(body_of(whole).substr(0, 4), "RIFF");

    // A codec other than linear: Range is not served, the converted file is.
    const int ulaw_row = add_rec(domain, extension, 0, "20261214", "1", "recordings/one.wav", "ulaw");
    EXPECT_EQ(status_of(play(list_path + "?id=" + std::to_string(ulaw_row), domain_admin + "Range: bytes=0-\r\n")),
              "HTTP/1.1 200 Ok");

    // An access log of "[]" (or anything that is no array) starts anew.
    for (const char* old : {"[]", "garbage", "[{\"time\":1}]"}) {
        tbl_recs.set(row, col::recs::l, str(old), true);
        play(path, domain_admin + "User-Agent: test-player\r\n");
        const json_value log(tbl_recs.get(row, col::recs::l));
        ASSERT_EQ(log.items.size(), std::string(old) == "[{\"time\":1}]" ? 2u : 1u) << old;
        const json_value& last = log.items.back();
        EXPECT_EQ(text(json_get_string(last, str("user"))), "alice") << old;
        EXPECT_EQ(text(json_get_string(last, str("device"))), "test-player") << old;
        EXPECT_EQ(text(json_get_string(last, str("adr"))), "127.0.0.1") << old;
    }

    // Another domain's row is missing for this domain's route, whoever asks
    // but a system administrator; the route's domain is no way round it.
    const int foreign = add_rec(other, 0, 0, "20261214", "1", "recordings/one.wav");
    const std::string foreign_path = list_path + "?id=" + std::to_string(foreign);
    EXPECT_EQ(status_of(play(foreign_path, domain_admin)), "HTTP/1.1 404 Not Found");
    EXPECT_EQ(status_of(play("/rest/domain/other.test/recs?id=" + std::to_string(row), olga)),
              "HTTP/1.1 404 Not Found");
    EXPECT_EQ(status_of(play(foreign_path, main_admin)), "HTTP/1.1 200 Ok");
    EXPECT_EQ(status_of(play(list_path + "?id=999999", domain_admin)), "HTTP/1.1 404 Not Found");

    // A file name that leaves the working directory is never opened.
    const int escaping = add_rec(domain, extension, 0, "20261214", "1", "../one.wav");
    EXPECT_EQ(status_of(play(list_path + "?id=" + std::to_string(escaping), domain_admin)), "HTTP/1.1 404 Not Found");
}

TEST_F(recording_endpoints_test, notes_and_deletion_stay_in_the_domain)
{
    const int own = add_rec(domain, extension, 0, "20261214", "1", "recordings/gone.wav");
    const int foreign = add_rec(other, 0, 0, "20261214", "2");
    const std::string ids = "?id=" + std::to_string(own) + "%20" + std::to_string(foreign);
    EXPECT_EQ(body_of(ask("POST", list_path + ids, "\"checked \\\"ok\\\"\"", domain_admin)), "true");
    EXPECT_EQ(text(tbl_recs.get(own, col::recs::n)), "checked \"ok\"");
    EXPECT_EQ(text(tbl_recs.get(foreign, col::recs::n)), "");

    // The extension may not delete without "manrec".
    const std::string refused = ask("DELETE", "/rest/user/40@example.com/recs" + ids, "", basic("40:web-pw-40"));
    EXPECT_EQ(status_of(refused), "HTTP/1.1 403 Permission Denied");
    EXPECT_EQ(body_of(refused), "false");
    // Another domain's administrator deletes nothing of this domain.
    EXPECT_EQ(body_of(ask("DELETE", "/rest/domain/other.test/recs?id=" + std::to_string(own), "", olga)), "0");
    EXPECT_TRUE(tbl_recs.row_exists(own));

    EXPECT_EQ(body_of(ask("DELETE", list_path + ids, "", domain_admin)), "1");
    EXPECT_FALSE(tbl_recs.row_exists(own));
    EXPECT_TRUE(tbl_recs.row_exists(foreign));
    const auto notices = logged("Call recording deletion");
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_NE(notices[0].second.find("ByUser:    alice\n"), std::string::npos) << notices[0].second;
    EXPECT_NE(notices[0].second.find("File:      recordings/gone.wav\n"), std::string::npos) << notices[0].second;
    EXPECT_NE(notices[0].second.find("Notes:     checked \"ok\"\n"), std::string::npos) << notices[0].second;

    // The system route deletes the rows of domain "0" only.
    EXPECT_EQ(body_of(ask("DELETE", "/rest/system/recs?id=" + std::to_string(foreign), "", main_admin)), "0");
    EXPECT_EQ(status_of(ask("PUT", list_path, "", domain_admin)), "HTTP/1.1 404 Not Found");
    EXPECT_EQ(logged("REST: Unsupported call for recs").size(), 1u);
}

class recording_import_test : public recording_endpoints_test {
protected:
    std::string import(const std::string& query, const std::string& body, const std::string& type,
                       const std::string& who)
    {
        return ask("POST", "/rest/domain/example.com/import" + query, body,
                   who + (type.empty() ? "" : "Content-Type: " + type + "\r\n"));
    }
};

TEST_F(recording_import_test, metadata_is_checked_before_a_row_is_made)
{
    struct row {
        const char* body;
        const char* refusal;
    } cases[] = {
        {"{\"date\":\"20261215103000\",\"from\":\"40\",\"to\":\"41\"}", "Expected valid type"},
        {"{\"type\":\"voicemail\",\"date\":\"20261215103000\",\"from\":\"40\",\"to\":\"41\"}", "Expected valid type"},
        {"{\"type\":\"recording\",\"from\":\"40\",\"to\":\"41\"}", "Expected date"},
        {"{\"type\":\"recording\",\"date\":20261215103000,\"from\":\"40\",\"to\":\"41\"}", "Expected date"},
        {"{\"type\":\"recording\",\"date\":\"2026121510300\",\"from\":\"40\",\"to\":\"41\"}", "Expected date"},
        {"{\"type\":\"recording\",\"date\":\"2026121510300x\",\"from\":\"40\",\"to\":\"41\"}", "Expected date"},
        {"{\"type\":\"recording\",\"date\":\"19991231235959\",\"from\":\"40\",\"to\":\"41\"}", "Expected date"},
        {"{\"type\":\"recording\",\"date\":\"21000101000000\",\"from\":\"40\",\"to\":\"41\"}", "Expected date"},
        {"{\"type\":\"recording\",\"date\":\"20260230120000\",\"from\":\"40\",\"to\":\"41\"}", "Expected date"},
        {"{\"type\":\"recording\",\"date\":\"20261215246000\",\"from\":\"40\",\"to\":\"41\"}", "Expected date"},
        {"{\"type\":\"recording\",\"date\":\"20261215103000\",\"to\":\"41\"}", "Expected from"},
        {"{\"type\":\"recording\",\"date\":\"20261215103000\",\"from\":\"40\"}", "Expected to"},
    };
    for (const row& r : cases) {
        const std::string answer = import("", r.body, "application/json", main_admin);
        EXPECT_EQ(status_of(answer), "HTTP/1.1 406 Not Acceptable") << r.body;
        EXPECT_EQ(header(answer, "Content-Type"), "plain/text") << r.body;
        EXPECT_EQ(body_of(answer), r.refusal) << r.body;
    }
    EXPECT_EQ(tbl_recs.size(), 0);
    const std::string good = "{\"type\":\"recording\",\"date\":\"20240229235959\",\"from\":\"40\",\"to\":\"41\"}";
    // Only a system administrator imports; only POST is served.
    EXPECT_EQ(status_of(import("", good, "application/json", domain_admin)), "HTTP/1.1 403 Permission Denied");
    EXPECT_EQ(status_of(ask("GET", "/rest/domain/example.com/import", "", main_admin)), "HTTP/1.1 404 Not Found");
    EXPECT_EQ(logged("REST: Unsupported call for importing recording").size(), 1u);
    EXPECT_EQ(tbl_recs.size(), 0);
}

TEST_F(recording_import_test, the_row_takes_the_parties_and_the_upload_its_file)
{
    struct row {
        const char* from;
        const char* to;
        const char* account;
        int extension;   // 1: extension 40, 2: extension 41, 0: none
        char direction;
    } cases[] = {
        {"40", "0301234567", "", 1, 'o'},
        {"0301234567", "41", "50", 2, 'i'},
        {"0301234567", "0307654321", "", 0, 'i'},
    };
    for (const row& r : cases) {
        const std::string body = std::string("{\"type\":\"recording\",\"date\":\"20261215103000\",\"from\":\"") +
                                 r.from + "\",\"to\":\"" + r.to + "\",\"account\":\"" + r.account +
                                 "\",\"notes\":\"imported\",\"cmc\":\"77\"}";
        const std::string answer = import("", body, "application/json", system_admin);
        ASSERT_EQ(status_of(answer), "HTTP/1.1 200 Ok") << r.from;
        const int id = std::stoi(body_of(answer));
        ASSERT_TRUE(tbl_recs.row_exists(id));
        const int expected_extension = r.extension == 1 ? extension : r.extension == 2 ? other_extension : 0;
        EXPECT_EQ(tbl_recs.get(id, col::recs::e).to_int(), expected_extension) << r.from;
        EXPECT_EQ(tbl_recs.get(id, col::recs::a).to_int(), *r.account ? acd : 0) << r.from;
        EXPECT_EQ(text(tbl_recs.get(id, col::recs::r)), "20261215");
        EXPECT_EQ(tbl_recs.get(id, col::recs::d).to_int(), domain);
        EXPECT_EQ(tbl_recs.get(id, col::recs::c).length(), 8);
        EXPECT_EQ(text(tbl_recs.get(id, col::recs::n)), "imported");
        EXPECT_EQ(text(tbl_recs.get(id, col::recs::F)), std::string("<sip:") + r.from + "@example.com>");
        EXPECT_EQ(text(tbl_recs.get(id, col::recs::T)), std::string("<sip:") + r.to + "@example.com>");
        const std::string file = text(tbl_recs.get(id, col::recs::f));
        EXPECT_EQ(file.rfind("recordings/example.com/", 0), 0u) << file;
        EXPECT_NE(file.find(std::string("-") + r.direction + "-"), std::string::npos) << file;
        EXPECT_EQ(text(tbl_recs.get(id, col::recs::C)), "");
    }
    // The same parties imported again within the second get a file each.
    const std::string again = "{\"type\":\"recording\",\"date\":\"20261215103000\",\"from\":\"40\",\"to\":\"41\"}";
    const int one = std::stoi(body_of(import("", again, "application/json", main_admin)));
    const int two = std::stoi(body_of(import("", again, "application/json", main_admin)));
    EXPECT_NE(text(tbl_recs.get(one, col::recs::f)), text(tbl_recs.get(two, col::recs::f)));
    ASSERT_TRUE(write_file(one_second_wav(), tbl_recs.get(two, col::recs::f)));
    const int three = std::stoi(body_of(import("", again, "application/json", main_admin)));
    EXPECT_NE(text(tbl_recs.get(three, col::recs::f)), text(tbl_recs.get(two, col::recs::f)));
    EXPECT_NE(text(tbl_recs.get(three, col::recs::f)), text(tbl_recs.get(one, col::recs::f)));

    const int first = tbl_recs.first();
    const std::string first_id = "?id=" + std::to_string(first);
    const int foreign = add_rec(other, 0, 0, "20261214", "1");

    struct upload {
        std::string query;
        std::string type;
        str body;
        const char* refusal;
    } uploads[] = {
        {"", "audio/wav", one_second_wav(), "Expected id"},
        // A JSON type with parameters is an upload, and this one has no id.
        {"", "application/json; charset=utf-8", str("{\"type\":\"recording\"}"), "Expected id"},
        {"?id=" + std::to_string(foreign), "audio/wav", one_second_wav(), "Row does not match"},
        {"?id=999999", "audio/wav", one_second_wav(), "Row does not match"},
        {"?id=abc", "audio/wav", one_second_wav(), "Row does not match"},
        {first_id, "audio/wav", one_second_wav(wav_codec::linear_stereo), "Unsupported WAV file"},
        {first_id, "audio/wav", one_second_wav(wav_codec::ulaw), "Unsupported WAV file"},
        {first_id, "audio/wav", str("RIFF....WAVEjunk"), "Unsupported WAV file"},
    };
    for (const upload& u : uploads) {
        const std::string answer = import(u.query, text(u.body), u.type, main_admin);
        EXPECT_EQ(status_of(answer), "HTTP/1.1 406 Not Acceptable") << u.query << " " << u.refusal;
        EXPECT_EQ(body_of(answer), u.refusal) << u.query;
    }
    EXPECT_EQ(text(tbl_recs.get(first, col::recs::C)), "");

    const str wav = one_second_wav();
    const std::string stored = import(first_id, text(wav), "audio/wav", main_admin);
    EXPECT_EQ(status_of(stored), "HTTP/1.1 200 Ok");
    EXPECT_EQ(body_of(stored), "true");
    EXPECT_EQ(text(tbl_recs.get(first, col::recs::D)), "1");
    EXPECT_EQ(text(tbl_recs.get(first, col::recs::C)), "linear");
    EXPECT_TRUE(read_file(tbl_recs.get(first, col::recs::f), true) == wav);
    EXPECT_EQ(body_of(ask("GET", list_path, "", domain_admin)), "6");
}

}  // namespace
