// Notices through the whole program: a phone's REGISTER reports the
// extension's status as a JSON post to the status receiver (and the mail
// to its user); a voicemail is converted by an outside service, mailed
// with the MP3 (or, when the service fails, the WAV), reported to the
// MailboxFile receiver and copied into the mailboxes its owner lists. The
// receivers are python web services on loopback; the mails stop at the
// mail queue, which the test reads through the program's probe.
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "key_capture_fixture.h"
#include "pbx/account/accounts.h"
#include "system/program_runner.h"
#include "served_pbx.h"
#include "sipp_road_fixture.h"
#include "support/sipp_run.h"
#include "system/system_fixture.h"
#include "system/threads.h"

namespace {

// A web service of tests/data/notice_http_sink.py; its port once ready.
struct http_sink {
    std::unique_ptr<sipp_run> run;
    std::string port;
    std::string record;

    http_sink(const std::string& name, const std::string& statuses, const std::string& body_file, int requests)
        : record(name + ".txt")
    {
        run = std::make_unique<sipp_run>("/usr/bin/python3 " + std::string(PBX_TEST_DATA) + "/notice_http_sink.py " +
                                         name + ".port " + record + " " + statuses + " " + body_file + " " +
                                         std::to_string(requests));
        if (wait_until([&] { return !read_whole(name + ".port").empty(); }, 60000))
            port = read_whole(name + ".port");
    }
    // Ends the service within a second, whatever it still waits for.
    ~http_sink()
    {
        write_whole(record.substr(0, record.size() - 4) + ".port.stop", "stop");
        run->join();
    }
    http_sink(const http_sink&) = delete;
    http_sink& operator=(const http_sink&) = delete;
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + port + path; }
    // The n-th request (from 0) as recorded, waiting for it.
    std::string request(size_t n) const
    {
        std::string all;
        const auto nth = [&] {
            all = read_whole(record);
            size_t at = 0;
            for (size_t i = 0; i <= n; i++) {
                const size_t end = all.find("\r\n=====\r\n", at);
                if (end == std::string::npos)
                    return std::string::npos;
                if (i == n)
                    return at;
                at = end + 9;
            }
            return std::string::npos;
        };
        if (!wait_until([&] { return nth() != std::string::npos; }, 90000))
            return "(no request " + std::to_string(n) + ") " + all;
        const size_t at = nth();
        return all.substr(at, all.find("\r\n=====\r\n", at) - at);
    }
    size_t count() const
    {
        const std::string all = read_whole(record);
        size_t n = 0;
        for (size_t at = all.find("\r\n=====\r\n"); at != std::string::npos; at = all.find("\r\n=====\r\n", at + 1))
            n++;
        return n;
    }
};

class notices_road : public sipp_capture_road_test {
protected:
    // Extensions 40 to 43 of example.com, mailbox prefix "8"; 41's calls go
    // to its mailbox after 2 s of ringing.
    int prepare(const std::map<std::string, std::string>& settings_of_41)
    {
        const int domain = prepare_call_tables(
            "example.com", {{"40", "secret-40", ""}, {"41", "secret-41", ""}, {"42", "secret-42", ""},
                            {"43", "secret-43", ""}},
            {}, {{"mb_prefix", "8"}, {"camp_enabled", "false"}});
        if (domain <= 0)
            return 0;
        ctrl_run_mutex.lock("notices_road", 1);
        for (const char* name : {"41", "42", "43"})
            ids[name] = find_account(domain, str(name));
        b_row = tbl_users.get(ids["41"], col::users::id).to_int();
        tbl_extensions.set(b_row, col::extensions::mb_timeout, str("2"), save::now);
        for (const auto& [column, value] : settings_of_41)
            tbl_extensions.set(b_row, str(column.c_str()), str(value.c_str()), save::now);
        ctrl_run_mutex.unlock("notices_road", 2);
        return domain;
    }
    // One call from 40 to 41 that leaves a few seconds of tone once the
    // mailbox records, and hangs up.
    void leave_message(served_pbx& server, const std::string& call_id, int messages_before)
    {
        const int phone_b = free_udp_port();
        register_phone("41", phone_b);
        auto b = phone("phone_cancelled.xml", phone_b, free_udp_port(), "b-" + call_id + ".log");
        const int port = free_udp_port();
        const std::string log = "a-" + call_id + ".log";
        auto a = nudged_caller("mailbox_caller.xml", "40", "41", port, call_id, log);
        ASSERT_TRUE(wait_until([&] { return server.row_count("messages") > messages_before; }, 90000))
            << read_whole(log) << output();
        nudge(port, call_id);
        a->join();
        EXPECT_TRUE(a->passed()) << a->output << read_whole(log);
        b->join();
        EXPECT_TRUE(wait_until([&] { return server.row_count("cobjs") == 0 && server.row_count("legs") == 0; },
                               60000));
    }
    static std::vector<std::map<std::string, std::string>> mails_to(served_pbx& server, const std::string& to)
    {
        std::vector<std::map<std::string, std::string>> out;
        for (const auto& m : server.mails())
            if (cell(m, "to") == to)
                out.push_back(m);
        return out;
    }

    std::map<std::string, int> ids;
    int b_row = 0;
};

// A REGISTER of a phone of 41, whose registrations are reported to its
// user, makes one POST of the status object: members in their order,
// "user" twice, the new contact in "regtable"; the forced mail goes to the
// user although its status mode is "false".
TEST_F(notices_road, a_register_posts_the_extension_status)
{
    http_sink status("status", "200", "-", 4);
    ASSERT_FALSE(status.port.empty());
    ASSERT_GT(prepare({{"log_register", "email_user"}, {"email_address", "ann@example.com"}, {"email_status", "false"},
                       {"dnd", "false"}, {"cfa", "sip:99@example.com"}}),
              0);
    served_pbx server([] {});
    ASSERT_NO_FATAL_FAILURE(start(server, "<extension_status_url>" + status.url("/status") +
                      "</extension_status_url><email_from>pbx@example.com</email_from>"));
    const int phone_port = free_udp_port();
    register_phone("41", phone_port);

    const std::string request = status.request(0);
    EXPECT_EQ(request.rfind("POST /status HTTP/1.1\r\n", 0), 0u) << request;
    EXPECT_NE(request.find("Content-Type: application/json\r\n"), std::string::npos) << request;
    const std::string body = request.substr(request.find("\r\n\r\n") + 4);
    EXPECT_EQ(body.rfind("{\r\n\"action\": \"extension-status\",\r\n\"user\": \"41\",\r\n\"domain\": \"example.com\",\r\n", 0),
              0u)
        << body;
    size_t last = 0;
    for (const char* member : {"\"dnd\": \"false\"", "\"cfr\": ", "\"cfa\": \"sip:99@example.com\"", "\"cfd\": ",
                               "\"cfb\": ", "\"cfn\": ", "\"mb_timeout\": \"2\"", "\"cfn_timeout\": ",
                               "\"call_redial\": ", "\"call_return\": ", "\"registrations\": \"1\"",
                               "\"messages\": \"0/0\"", "\"lang\": ", "\"regtable\": [ { \"contact\": "}) {
        const size_t at = body.find(member, last);
        EXPECT_NE(at, std::string::npos) << member << "\n" << body;
        if (at != std::string::npos)
            last = at;
    }
    const std::string second_user = "\"user\": \"" + std::to_string(ids["41"]) + "\",\r\n\"lang\"";
    EXPECT_NE(body.find(second_user), std::string::npos) << body;
    EXPECT_NE(body.find("sip:41@127.0.0.1:" + std::to_string(phone_port)), std::string::npos) << body;
    EXPECT_EQ(body.substr(body.size() - 7), " ]\r\n}\r\n") << body;
    EXPECT_EQ(status.count(), 1u);

    std::vector<std::map<std::string, std::string>> mails;
    ASSERT_TRUE(wait_until([&] { return !(mails = server.mails()).empty(); }, 30000)) << output();
    EXPECT_NE(cell(mails[0], "to").find("<ann@example.com>"), std::string::npos);
    EXPECT_EQ(cell(mails[0], "type"), "text/html");
    EXPECT_EQ(status.count(), 1u);
}

// A deposit: the WAV goes to the conversion service as one POST of
// "audio/wav"; its answer becomes the message's MP3 copy, which the mail
// carries as "msg<row>.mp3" of "audio/mp3"; the MailboxFile receiver hears
// of the file; the copies keep (mailbox_access) or extend (mailbox_group)
// the Call-ID. When the service answers 500 the next mail carries the WAV.
TEST_F(notices_road, a_voicemail_is_converted_reported_copied_and_mailed)
{
    write_whole("converted.mp3", "ID3-converted-audio");
    http_sink transcode("transcode", "200,500", "converted.mp3", 2);
    http_sink soap("soap", "200", "-", 8);
    ASSERT_FALSE(transcode.port.empty());
    ASSERT_FALSE(soap.port.empty());
    ASSERT_GT(prepare({{"email_vmail", "attach"}, {"email_address", "Ann <ann@example.com>"},
                       {"mailbox_access", "42 41 nobody"}, {"mailbox_group", "43"}, {"delcopies", "true"}}),
              0);
    key_capture::tone(1000, 0, 250).write("caller-audio.pcap");
    // The mail template, from the program's e-mail folder: it shows the
    // keys the mail is made from.
    std::string shown;
    for (const char* name : {"from", "ext", "to", "duration", "vmail_style", "vmail_option", "dest", "did", "cid",
                             "dom-adr", "user", "lang", "narrow", "transscript"})
        shown += std::string("[") + name + "={ssi variable " + name + "}]\n";
    std::filesystem::create_directories("email");
    write_whole("email/email_voicemail.htm", "<title>Voicemail</title>\n" + shown);
    served_pbx server([] {});
    ASSERT_NO_FATAL_FAILURE(start(server, "<transcode_url>" + transcode.url("/convert?domain={domain}") +
                      "</transcode_url><soap_mailbox_file>" + soap.url("/soap") +
                      "</soap_mailbox_file><http_content>folders</http_content><email_from>pbx@example.com</email_from>"));

    leave_message(server, "deposit@test", 0);
    const std::string conversion = transcode.request(0);
    ASSERT_EQ(conversion.rfind("POST /convert?domain=example.com HTTP/1.1\r\n", 0), 0u) << conversion << output();
    EXPECT_NE(conversion.find("Content-Type: audio/wav\r\n"), std::string::npos) << conversion;
    EXPECT_NE(conversion.find("\r\n\r\nRIFF"), std::string::npos);

    std::vector<std::map<std::string, std::string>> mails;
    ASSERT_TRUE(wait_until([&] { return !(mails = mails_to(server, "Ann<ann@example.com>")).empty(); }, 60000))
        << output();
    std::map<std::string, std::string> original;
    for (const auto& row : server.records("messages"))
        if (cell(row, "callid") == "deposit@test" && cell(row, "user") == std::to_string(ids["41"]))
            original = row;
    ASSERT_FALSE(original.empty());
    const std::string row = cell(original, "row");
    EXPECT_EQ(cell(original, "mp3"), "recordings/msg" + row + ".mp3");
    EXPECT_EQ(read_whole("recordings/msg" + row + ".mp3"), "ID3-converted-audio");
    EXPECT_TRUE(served_pbx::output_has("Wrote 19 bytes for to recordings/msg" + row + ".mp3", 30000)) << output();
    EXPECT_EQ(cell(original, "avail"), "true");
    EXPECT_EQ(cell(original, "delcopy"), "true");
    EXPECT_EQ(cell(mails[0], "attachments"), "msg" + row + ".mp3:audio/mp3:19");
    EXPECT_EQ(cell(mails[0], "type"), "text/html");

    // The template's keys, as the test template shows them: "[key=value]".
    const std::string body = cell(mails[0], "body");
    const auto key = [&](const std::string& name) {
        const size_t at = body.find("[" + name + "=");
        if (at == std::string::npos)
            return std::string("(not shown)");
        const size_t from = at + name.size() + 2;
        return body.substr(from, body.find(']', from) - from);
    };
    for (const char* name : {"from", "ext", "to", "duration", "vmail_style", "dest", "did", "cid", "dom-adr", "user",
                             "lang", "narrow", "transscript"})
        EXPECT_NE(key(name), "") << name << "\n" << body;
    EXPECT_EQ(key("vmail_option"), "") << "not set for 41";
    EXPECT_EQ(key("ext"), "41");
    EXPECT_EQ(key("cid"), "deposit@test");
    EXPECT_EQ(key("vmail_style"), "attach");
    EXPECT_EQ(key("dom-adr"), "example.com");
    EXPECT_EQ(key("transscript"), "false");
    EXPECT_EQ(key("dest"), "40");
    EXPECT_EQ(key("user"), std::to_string(ids["41"]));
    EXPECT_EQ(key("narrow"), "true");
    EXPECT_EQ(cell(mails[0], "subject"), "Voicemail");

    // The MailboxFile callout of the file.
    const std::string callout = soap.request(0);
    EXPECT_EQ(callout.rfind("POST /soap HTTP/1.1\r\n", 0), 0u) << callout;
    EXPECT_NE(callout.find("SOAPAction: MailboxFile\r\n"), std::string::npos) << callout;
    EXPECT_NE(callout.find("Content-Type: text/xml\r\n"), std::string::npos) << callout;
    EXPECT_NE(callout.find("<sns:MailboxFile><CallID>deposit@test</CallID><File>recordings/msg" + row +
                           ".wav</File><Purpose>mailbox</Purpose></sns:MailboxFile>"),
              std::string::npos)
        << callout;

    // The copies: 42 shares the Call-ID and "delcopy", 43 gets its own;
    // the owner itself and an unknown name get none.
    std::map<std::string, std::map<std::string, std::string>> by_owner;
    for (const auto& m : server.records("messages"))
        by_owner[cell(m, "user")] = m;
    EXPECT_EQ(by_owner.size(), 3u);
    EXPECT_EQ(cell(by_owner[std::to_string(ids["42"])], "callid"), "deposit@test");
    EXPECT_EQ(cell(by_owner[std::to_string(ids["42"])], "delcopy"), "true");
    EXPECT_EQ(cell(by_owner[std::to_string(ids["43"])], "callid"), "deposit@test#" + std::to_string(ids["43"]));
    EXPECT_EQ(cell(by_owner[std::to_string(ids["43"])], "delcopy"), "");

    // The service fails the second conversion: the WAV goes instead.
    const int before = server.row_count("messages");
    leave_message(server, "second@test", before);
    EXPECT_NE(transcode.request(1).find("Content-Type: audio/wav\r\n"), std::string::npos);
    ASSERT_TRUE(wait_until([&] { return (mails = mails_to(server, "Ann<ann@example.com>")).size() == 2; }, 60000))
        << output();
    std::string second_row;
    for (const auto& m : server.records("messages"))
        if (cell(m, "callid") == "second@test" && cell(m, "user") == std::to_string(ids["41"]))
            second_row = cell(m, "row");
    ASSERT_FALSE(second_row.empty());
    const std::string attachment = cell(mails[1], "attachments");
    EXPECT_EQ(attachment.rfind("msg" + second_row + ".wav:audio/wav:", 0), 0u) << attachment;
}

}  // namespace

namespace {

// A cell phone behind a trunk of its own address.
const char* const cell_gateway_address = "127.0.0.7";

class voicemail_cell_road : public sipp_capture_road_test {};

// With "cell_mwi" "true", a deposit makes the program call the owner's cell
// phone through the dial plan and the trunk; the phone keys "1" and is in
// the owner's mailbox.
TEST_F(voicemail_cell_road, a_deposit_calls_the_cell_phone_and_key_1_enters_the_mailbox)
{
    declare_tables();
    ctrl_run_mutex.lock("voicemail_cell_road", 1);
    clear_all_tables();
    ctrl_run_mutex.unlock("voicemail_cell_road", 2);
    const int gateway_port = free_udp_port();
    const std::string peer = std::string(cell_gateway_address) + ":" + std::to_string(gateway_port);
    const int domain = prepare_call_tables(
        "example.com", {{"40", "secret-40", ""}, {"41", "secret-41", ""}},
        {{"cells", cell_gateway_address, "",
          "<reg_registrar>" + peer + "</reg_registrar><outbound_proxy>sip:" + peer + "</outbound_proxy>"}},
        {{"mb_prefix", "8"}, {"camp_enabled", "false"}, {"country_code", "1"}, {"area_code", "212"}});
    ASSERT_GT(domain, 0);
    ctrl_run_mutex.lock("voicemail_cell_road", 3);
    int trunk = 0;
    for (int t = tbl_trunks.first(); t > 0; t = tbl_trunks.next(t)) {
        tbl_trunks.set(t, col::trunks::hru, str("{replacement}"), save::now);
        trunk = t;
    }
    route_every_number_to(domain, trunk);
    const int owner = find_account(domain, str("41"));
    const int b_row = tbl_users.get(owner, col::users::id).to_int();
    tbl_extensions.set(b_row, col::extensions::mb_timeout, str("2"), save::now);
    tbl_extensions.set(b_row, col::extensions::cell_mwi, str("true"), save::now);
    ctrl_run_mutex.unlock("voicemail_cell_road", 4);

    key_capture::tone(1000, 0, 250).write("caller-audio.pcap");
    key_capture("1", 50, 10).write("cell-keys.pcap");
    served_pbx server([] {});
    ASSERT_NO_FATAL_FAILURE(start(server, "<cellphone_timeout>30</cellphone_timeout>"));
    // The cell phone list is kept in memory: it is given to the program.
    ASSERT_TRUE(server.set_cell("cells", 1, "user", std::to_string(owner)));
    ASSERT_TRUE(server.set_cell("cells", 1, "number", "+12125550177"));

    sipp_run cell_phone("sipp -sf " + sipp_data + "mailbox_cell_uas.xml -m 1 -t u1 -i " + cell_gateway_address + " -p " +
                  std::to_string(gateway_port) + " -mi " + cell_gateway_address + " -mp " +
                  std::to_string(free_udp_port()) + " -recv_timeout 120000 -timeout 200s -nostdin -trace_logs "
                  "-log_file cell.log");
    ASSERT_TRUE(wait_until([&] { return udp_port_taken(gateway_port, cell_gateway_address); }, 60000));

    // The deposit.
    const int phone_b = free_udp_port();
    register_phone("41", phone_b);
    auto b = phone("phone_cancelled.xml", phone_b, free_udp_port(), "b.log");
    const int port = free_udp_port();
    auto a = nudged_caller("mailbox_caller.xml", "40", "41", port, "deposit@cell", "a.log");
    ASSERT_TRUE(wait_until([&] { return server.row_count("messages") > 0; }, 90000)) << read_whole("a.log") << output();
    nudge(port, "deposit@cell");
    a->join();
    b->join();

    // The program calls the cell phone; its key "1" makes the call the
    // owner's mailbox.
    ASSERT_TRUE(wait_until([] { return read_whole("cell.log").find("answered") != std::string::npos; }, 90000))
        << read_whole("cell.log") << output();
    EXPECT_TRUE(served_pbx::output_has("Calling cell phone +12125550177 for voicemail. Hangup after 30 seconds.", 30000))
        << output();
    bool in_mailbox = false;
    EXPECT_TRUE(wait_until(
        [&] {
            for (const auto& row : server.records("cobjs"))
                in_mailbox = in_mailbox || (cell(row, "type") == "mailbox" && cell(row, "iu") == std::to_string(owner));
            return in_mailbox;
        },
        60000))
        << output();
    cell_phone.join();
    EXPECT_NE(read_whole("cell.log").find("hung up"), std::string::npos) << read_whole("cell.log");
    EXPECT_NE(output().find("Check cell phone callback"), std::string::npos);
}

}  // namespace
