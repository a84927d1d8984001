// Static files of the web file store through serve_web_file, read by a real
// loopback client: content types by ending, the script rule, the 404 page
// with the session's one-time text, templates by ending, 304 for a current
// copy (compared as a time), deflate above 256 bytes (restored by python3's
// zlib) and byte ranges of audio content.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "support/log_capture.h"
#include "system/registry.h"
#include "system/threads.h"
#include "net/connection/tcp_connection.h"
#include "net/connection/web_sessions.h"
#include "web/http/static_files.h"
#include "web/rest/byte_ranges.h"
#include "support/connection_test_peer.h"

namespace {

// A WAV of 16-bit linear mono 8000 Hz with some samples.
std::string pcm_wav(int samples)
{
    auto le32 = [](uint32_t v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; };
    auto le16 = [](uint16_t v) { return std::string{char(v), char(v >> 8)}; };
    const uint32_t data = uint32_t(samples) * 2;
    std::string w = "RIFF" + le32(36 + data) + "WAVEfmt " + le32(16) + le16(1) + le16(1) + le32(8000) + le32(16000) +
                    le16(2) + le16(16) + "data" + le32(data);
    for (int i = 0; i < samples; i++)
        w += le16(uint16_t(i * 37));
    return w;
}

class static_files_test : public ::testing::Test {
protected:
    static void SetUpTestSuite() { init_tables(); }
    void SetUp() override
    {
        registry_assign_defaults();
        start_log_capture();
        ctrl_run_mutex.lock("static_files_test", 1);
        c.http_version = str("HTTP/1.1");
        c.host = str("127.0.0.1");
        ASSERT_TRUE(peer.connect(c));
    }
    void TearDown() override
    {
        for (int row : rows)
            tbl_webpages.delete_row(row);
        web_sessions.clear();
        ctrl_run_mutex.unlock("static_files_test", 2);
        stop_log_capture();
    }
    void add_page(const std::string& name, const std::string& content, const std::string& stamp)
    {
        const int row = tbl_webpages.new_row(false);
        tbl_webpages.set(row, col::webpages::name, str(name.c_str()), save::later);
        tbl_webpages.set(row, col::webpages::content, str(content.data(), int(content.size())), save::later);
        tbl_webpages.set(row, col::webpages::timestamp, str(stamp.c_str()), save::later);
        rows.push_back(row);
    }
    std::vector<int> rows;
    tcp_connection c;
    connection_peer peer;
};

TEST(mime_types, by_ending)
{
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"a.gif", "image/gif"},     {"b.jpg", "image/jpeg"},     {"c.png", "image/png"},
        {"C.PNG", "application/octet-stream"},                   {"d.tif", "image/tiff"},
        {"e.bmp", "image/bmp"},     {"favicon.ico", "image/x-icon"}, {"s.css", "text/css"},
        {"m.wav", "audio/wav"},     {"x.svg", "image/svg+xml"},  {"js/app.js", "application/javascript"},
        {".js", "application/javascript"},                       {"noext", "application/octet-stream"},
    };
    for (const auto& [name, type] : cases)
        EXPECT_EQ(mime_type_of(str(name)), str(type)) << name;
}

TEST_F(static_files_test, a_file_is_sent_deflated_and_then_not_modified)
{
    std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\">";
    while (svg.size() < 251)
        svg += "<g/>";
    svg.resize(251);
    svg += "</svg>";
    ASSERT_EQ(svg.size(), 257u);
    add_page("img/x.svg", svg, "Tue, 01 Dec 2026 10:00:00 GMT");
    c.accept_encoding = str("deflate");
    serve_web_file(c, str("img/x.svg"), str(), 0, 0);
    std::string answer = peer.read_answer();
    EXPECT_EQ(answer.rfind("HTTP/1.1 200 Ok\r\nDate: ", 0), 0u) << answer;
    EXPECT_NE(answer.find("Content-Encoding: deflate\r\n"), std::string::npos) << answer;
    EXPECT_NE(answer.find("Last-Modified: Tue, 01 Dec 2026 10:00:00 GMT\r\nCache-Control: public\r\n"
                          "Content-Type: image/svg+xml\r\n"),
              std::string::npos)
        << answer;
    EXPECT_EQ(inflate_with_python(answer.substr(answer.find("\r\n\r\n") + 4)), svg);

    // The same time in another form is the same time.
    serve_web_file(c, str("img/x.svg"), str("Tuesday, 01-Dec-26 10:00:00 GMT"), 0, 0);
    answer = peer.read_answer();
    EXPECT_EQ(answer.rfind("HTTP/1.1 304 Not Modified\r\nDate: ", 0), 0u) << answer;
    EXPECT_NE(answer.find("\r\nConnection: keep-alive\r\nKeep-Alive: timeout=15\r\n\r\n"), std::string::npos);
    serve_web_file(c, str("img/x.svg"), str("Mon, 30 Nov 2026 10:00:00 GMT"), 0, 0);
    EXPECT_EQ(peer.read_answer().rfind("HTTP/1.1 200 Ok\r\n", 0), 0u);

    // Exactly 256 bytes stay as they are.
    add_page("img/y.svg", svg.substr(0, 256), "");
    serve_web_file(c, str("img/y.svg"), str(), 0, 0);
    answer = peer.read_answer();
    EXPECT_EQ(answer.find("Content-Encoding"), std::string::npos);
    EXPECT_NE(answer.find("\r\nConnection: keep-alive\r\nContent-Type: image/svg+xml\r\nContent-Length: 256\r\n"),
              std::string::npos)
        << answer;
}

TEST_F(static_files_test, refusals_and_the_one_time_error_text)
{
    add_page("lib.js", "x=1;", "");
    serve_web_file(c, str("lib.js"), str(), 0, 0);
    std::string answer = peer.read_answer();
    EXPECT_EQ(answer.rfind("HTTP/1.1 404 Not Found\r\n", 0), 0u);
    EXPECT_NE(answer.find("<h1>File lib.js not found.</h1>\r\n<b>This file was not found or is not accessible</b>"),
              std::string::npos);

    web_sessions[str("s1")].value(str("err_web")) = str("Saved <nothing>");
    c.session_id = str("s1");
    serve_web_file(c, str("missing.png"), str(), 0, 0);
    answer = peer.read_answer();
    EXPECT_NE(answer.find("<h1>File missing.png not found.</h1>\r\n<b>Saved &lt;nothing&gt;</b>"), std::string::npos)
        << answer;
    EXPECT_TRUE(log_has("Web Server: File missing.png not found (127.0.0.1:", true));
    serve_web_file(c, str("missing.png"), str(), 0, 0);
    answer = peer.read_answer();
    EXPECT_NE(answer.find("<b></b>"), std::string::npos);
}

TEST_F(static_files_test, templates_by_ending_and_edit_mode)
{
    struct template_case {
        const char* name;
        const char* type;
    };
    const std::vector<template_case> cases = {
        {"a.txt", "text/plain"}, {"b.xml", "text/xml"}, {"c.htm", "text/html"}, {"d.html", "text/html"}};
    for (const template_case& k : cases) {
        add_page(k.name, "<!DOCTYPE html><p>page</p>", "Tue, 01 Dec 2026 10:00:00 GMT");
        serve_web_file(c, str(k.name), str("Tue, 01 Dec 2026 10:00:00 GMT"), 0, 0);
        const std::string answer = peer.read_answer();
        EXPECT_EQ(answer.rfind("HTTP/1.1 200 Ok\r\n", 0), 0u) << k.name << answer;
        EXPECT_NE(answer.find(std::string("Content-Type: ") + k.type + "\r\n"), std::string::npos) << k.name;
    }
    web_sessions[str("edit")].value(str("editmode")) = str("true");
    c.session_id = str("edit");
    c.translation_items.push_back({str("old.htm"), str("stale")});
    serve_web_file(c, str("c.htm"), str(), 0, 0);
    peer.read_answer();
    EXPECT_EQ(web_sessions[str("edit")].values[str("itemlist")], str("[]"));
}

TEST_F(static_files_test, byte_ranges_of_audio)
{
    const std::string wav = pcm_wav(1000);
    const str content(wav.data(), int(wav.size()));
    struct range_case {
        const char* range;
        bool served;
        const char* status;
        std::string content_range;
        size_t length;
    };
    const std::vector<range_case> cases = {
        {"", false, "", "", 0},
        {"items=0-99", false, "", "", 0},
        {"bytes=0-99", true, "206 Partial Content", "bytes 0-99/2044", 100},
        {"bytes=100-", true, "206 Partial Content", "bytes 100-2043/2044", 1944},
        {"bytes=2000-2999", true, "206 Partial Content", "bytes 2000-2043/2044", 44},
        {"bytes=-500", true, "206 Partial Content", "bytes 1544-2043/2044", 500},
        {"bytes=-5000", true, "206 Partial Content", "bytes 0-2043/2044", 2044},
        {"bytes=0-99,200-299", true, "206 Partial Content", "bytes 0-99/2044", 100},
        {"bytes=2044-", true, "416 Range Not Satisfiable", "bytes */2044", 0},
        {"bytes=5000-5999", true, "416 Range Not Satisfiable", "bytes */2044", 0},
        {"bytes=99999999999999999999-", false, "", "", 0},
        {"bytes=x-9", false, "", "", 0},
        {"bytes=9-5", false, "", "", 0},
        {"bytes=-0", false, "", "", 0},
        {"bytes=100", false, "", "", 0},
    };
    for (const range_case& k : cases) {
        c.headers = str(std::string(std::string("GET /m.wav HTTP/1.1\r\n") + (k.range[0] ? std::string("Range: ") + k.range + "\r\n" : "")).c_str());
        EXPECT_EQ(send_content_range(c, content, str("Tue, 01 Dec 2026 10:00:00 GMT")), k.served) << k.range;
        if (!k.served)
            continue;
        const std::string answer = peer.read_answer();
        EXPECT_EQ(answer.rfind(std::string("HTTP/1.1 ") + k.status + "\r\n", 0), 0u) << answer;
        EXPECT_NE(answer.find("Content-Range: " + k.content_range + "\r\n"), std::string::npos) << k.range << answer;
        EXPECT_EQ(answer.size() - answer.find("\r\n\r\n") - 4, k.length) << k.range;
    }
    // From byte 0 only a playable WAV is served in pieces.
    c.headers = str("GET /x HTTP/1.1\r\nRange: bytes=0-99\r\n");
    EXPECT_FALSE(send_content_range(c, str("not a wav at all"), str()));
    EXPECT_EQ(peer.read_for(100), "");
}

} // namespace
