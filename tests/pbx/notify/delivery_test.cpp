// Voicemail delivery, the filing of written files, the call history, the
// domain state report and the domain mails, over the tables as the
// program keeps them; mails wait in the mail queue (table "emails"), read
// back by queued_mails.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/file.h"
#include "core/hooks.h"
#include "core/json.h"
#include "core/time_text.h"
#include "db/large_table.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/account/account_create.h"
#include "pbx/account/account_settings.h"
#include "pbx/account/accounts.h"
#include "pbx/mail/cdr_report_email.h"
#include "pbx/number/dialing_seams.h"
#include "pbx/domain/domain_state.h"
#include "pbx/domain/domains.h"
#include "pbx/mail/event_email.h"
#include "pbx/mailbox/mailbox_notices.h"
#include "pbx/notify/call_history.h"
#include "pbx/notify/domain_notices.h"
#include "pbx/notify/voicemail_delivery.h"
#include "pbx/notify/welcome_notices.h"
#include "pbx/records/written_files.h"
#include "script/qr_code.h"
#include "script/transcribe.h"
#include "pbx/mail/email_messages.h"
#include "pbx/outside/soap_callouts.h"
#include "support/control_standin.h"
#include "support/log_capture.h"
#include "support/queued_mails.h"
#include "support/scratch_folder.h"
#include "support/script_probe.h"
#include "support/web_file_rows.h"
#include "system/registry.h"
#include "system/settings_table.h"
#include "system/threads.h"

namespace {

namespace msg = col::messages;

std::string text(const str& s)
{
    return std::string(s.data(), size_t(s.length()));
}

class delivery : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        folder.enter("delivery");
        init_tables();
    }
    static void TearDownTestSuite() { folder.leave(); }
    static inline scratch_folder folder;

    void SetUp() override
    {
        ctrl_run_mutex.lock("delivery_test", 1);
        clear();
        start_log_capture();
        ctrl_write_setting(setting::email_from, str("pbx@example.com"));
        ctrl_write_setting(setting::email_rate_limit, str("100"));
        ctrl_write_setting(setting::email_new_recording, str("true"));
        ctrl_write_setting(setting::email_list_performance, str("ops@example.com"));
        ctrl_write_setting(setting::send_recording, str("true"));
        ctrl_write_setting(setting::google_voice2text_default, str("true"));
        ctrl_write_setting(setting::google_voice2text_max, str("30"));
        ASSERT_EQ(text(create_domain({str("example.com")})), "ok");
        domain = find_domain_alias(str("example.com"));
        owner = make_account("41", "extensions");
        other = make_account("42", "extensions");
        third = make_account("43", "extensions");
        // Templates that show the keys the tests look at, one "key=value"
        // line each.
        std::string voicemail;
        for (const char* key : {"transscript", "text", "ext", "cid", "dest", "did", "cell", "history", "dom-adr"})
            voicemail += std::string(key) + "={ssi variable " + key + "}\n";
        put_web_file(str("email_voicemail.htm"), str(voicemail.c_str()));
        put_web_file(str("email_cdr.htm"), str("inline={ssi variable inline}"));
        // A transcription script that records what it is given and keeps
        // its callback for the test to answer.
        put_script("transcribe.js",
                   "system.transcribe = function (message, audio, cut, language, country, done) {\n"
                   "  recorded.push('transcribe ' + [message, audio.length, cut, language, country].join(' '));\n"
                   "  answer = function (text) { done(message, text); };\n"
                   "};\n");
        clear_script_records();
    }
    void TearDown() override
    {
        stop_log_capture();
        clear();
        for (int s : {setting::email_from, setting::email_list_performance, setting::google_voice2text_key,
                      setting::transcode_url, setting::soap_mailbox_file})
            ctrl_write_setting(s, str());
        ctrl_run_mutex.unlock("delivery_test", 2);
        take_posted_commands();
    }
    static void clear()
    {
        for (table* t : {&tbl_domains, &tbl_domain_alias, &tbl_users, &tbl_user_alias, &tbl_extensions, &tbl_hunts,
                         &tbl_messages, &tbl_cells, &tbl_wipers, &tbl_cobjs, &tbl_trunks, &tbl_webpages})
            t->clear();
        for (large_table* t : {&tbl_cdr, &tbl_cdri, &tbl_cdre, &tbl_cdrt})
            t->clear();
        hold_queued_mails();
        event_email_counter.clear();
    }
    int make_account(const char* name, const char* type) const
    {
        const str id = create_user(domain, 0, {str(name)}, str(type), true, false);
        EXPECT_TRUE(id.is_integer()) << text(id);
        const int row = (std::string(type) == "extensions" ? tbl_extensions : tbl_hunts).new_row(false);
        tbl_users.set(id.to_int(), col::users::id, str(row, 0), save::later);
        return id.to_int();
    }
    int message(int account, const char* type, int duration, const char* callid = "call-1@test")
    {
        const int row = tbl_messages.new_row(false);
        const str file = format("recordings/msg%d.wav", format_arg_int(row));
        write_file(str("RIFF-audio-of-the-message"), file);
        tbl_messages.set(row, msg::user, str(account, 0), save::later);
        tbl_messages.set(row, msg::type, str(type), save::later);
        tbl_messages.set(row, msg::filename, file, save::later);
        tbl_messages.set(row, msg::duration, str(duration, 0), save::later);
        tbl_messages.set(row, msg::callid, str(callid), save::later);
        tbl_messages.set(row, msg::from, str("\"Bob\" <sip:40@example.com>"), save::later);
        tbl_messages.set(row, msg::to, str("<sip:41@example.com>"), save::later);
        tbl_messages.set(row, msg::start, format_seconds_ms(time_ms(time_ms::now().value - 7000)), save::later);
        tbl_messages.set(row, msg::new_, str("true"), save::now);
        return row;
    }
    static size_t log_count(const std::string& line)
    {
        const std::vector<std::string> all = captured_log();
        return size_t(std::count(all.begin(), all.end(), line));
    }
    // The key's line in the body of the last mail, as the test templates
    // show it.
    static std::string last_key(const char* key)
    {
        const std::vector<queued_mail> mails = queued_mails();
        if (mails.empty())
            return "(no mail)";
        const std::string body = text(mails.back().body);
        const std::string head = std::string(key) + "=";
        for (size_t at = 0; at < body.size();) {
            size_t end = body.find('\n', at);
            if (end == std::string::npos)
                end = body.size();
            if (body.compare(at, head.size(), head) == 0)
                return body.substr(at + head.size(), end - at - head.size());
            at = end + 1;
        }
        return "(absent)";
    }

    int domain = 0;
    int owner = 0;
    int other = 0;
    int third = 0;
};

// Speech to text: wanted by the domain or the system default, never for a
// recording, not beyond the length limit (a message as long as the limit
// still goes).
// With a token lifetime set, the welcome mail's QR code is the app's login
// object: the server's host under "s" (https) or "h" (http), and the token.
TEST_F(delivery, the_welcome_mail_qr_code_names_the_host_and_the_login_token)
{
    ctrl_write_setting(setting::email_qrcode, str("600"));
    tbl_extensions.set(tbl_users.get(owner, col::users::id).to_int(), col::extensions::email_address,
                       str("owner@example.com"), save::now);
    static std::string scanned;
    scanned.clear();
    // A painter that keeps the text in place of the program's own.
    hooks::qr_code.install([](const str& text, int) {
        scanned = std::string(text.data(), size_t(text.length()));
        return str("PNG");
    });
    send_welcome_email(owner);
    hooks::qr_code.install(make_qr_code);
    ctrl_write_setting(setting::email_qrcode, str());
    EXPECT_TRUE(std::regex_match(scanned, std::regex(R"(\{"[hs]":"[^"]+","t":"[0-9a-z]{10}"\})"))) << scanned;
}

TEST_F(delivery, speech_to_text_is_asked_only_within_its_limits)
{
    ctrl_write_setting(setting::google_voice2text_key, str("key"));
    set_account_setting(owner, str("email_address"), str("ann@example.com"));
    struct stt_case {
        const char* domain_setting;
        const char* system_default;
        const char* own;
        const char* type;
        int duration;
        bool transcribed;
    } const cases[] = {
        {"", "true", "", "vmail", 30, true},       {"", "true", "", "vmail", 31, false},
        {"", "false", "", "vmail", 5, false},      {"true", "false", "", "vmail", 5, true},
        {"false", "true", "", "vmail", 5, false},  {"", "true", "false", "vmail", 5, false},
        {"", "true", "", "rec", 5, false},
    };
    for (const stt_case& c : cases) {
        SCOPED_TRACE(std::string(c.domain_setting) + "/" + c.system_default + "/" + c.own + "/" + c.type + "/" +
                     std::to_string(c.duration));
        clear_script_records();
        clear_queued_mails();
        tbl_domains.set(domain, col::domains::voice2text, str(c.domain_setting), save::later);
        ctrl_write_setting(setting::google_voice2text_default, str(c.system_default));
        set_account_setting(owner, str("voice2text"), str(c.own));
        const int row = message(owner, c.type, c.duration);
        send_voicemail_message(row);
        EXPECT_EQ(script_records_of("transcribe ").size(), c.transcribed ? 1u : 0u);
        // Without transcription the mail goes at once.
        EXPECT_EQ(queued_mails().size(), c.transcribed ? 0u : 1u);
    }
    EXPECT_TRUE(log_has("Voicemail message is too long for transcription: 31s (limit is 30s)"));
    // The script's answer continues the chain with the text, once.
    const int row = message(owner, "vmail", 5);
    clear_queued_mails();
    send_voicemail_message(row);
    EXPECT_EQ(queued_mails().size(), 0u);
    ASSERT_TRUE(script_run("answer('hello there'); answer('again');"));
    EXPECT_EQ(queued_mails().size(), 1u);
    EXPECT_EQ(text(tbl_messages.get(row, msg::text)), "hello there");
    EXPECT_EQ(last_key("transscript"), "true");
    EXPECT_EQ(last_key("text"), "hello there");
    // An empty transcript leaves the stored one.
    deliver_voicemail_message(row, str());
    EXPECT_EQ(text(tbl_messages.get(row, msg::text)), "hello there");
}

// The voicemail mail by "email_vmail": the audio attached to each address
// under the owner's name, the plain mail to the user, none; then the
// after-mail option, only when a mail went out.
TEST_F(delivery, the_voicemail_mail_and_the_after_mail_option)
{
    set_account_setting(owner, str("first_name"), str("Ann"));
    struct mail_case {
        const char* style;
        const char* option;
        const char* addresses;
        std::vector<std::string> to;
        const char* attachment;
        const char* new_after;
        bool deleted;
    } const cases[] = {
        {"attach", "read", "ann@example.com;Desk <desk@example.com>;nope", {"Ann<ann@example.com>", "Desk<desk@example.com>"},
         "wav", "false", false},
        {"attach", "delete", "ann@example.com", {"Ann<ann@example.com>"}, "wav", "true", true},
        {"plain", "read", "ann@example.com", {"Ann<ann@example.com>"}, "", "false", false},
        {"none", "read", "ann@example.com", {}, "", "true", false},
        {"attach", "read", "", {}, "", "true", false},
    };
    for (const mail_case& c : cases) {
        SCOPED_TRACE(std::string(c.style) + "/" + c.option + "/" + c.addresses);
        hold_queued_mails();
        set_account_setting(owner, str("email_vmail"), str(c.style));
        set_account_setting(owner, str("vmail_option"), str(c.option));
        set_account_setting(owner, str("email_address"), str(c.addresses));
        const int row = message(owner, "vmail", 5);
        send_voicemail_email(row);
        std::vector<std::string> to;
        for (const queued_mail& m : queued_mails())
            to.push_back(text(m.to));
        EXPECT_EQ(to, c.to);
        if (std::string(c.attachment) == "wav") {
            ASSERT_EQ(queued_mails()[0].attachments.size(), 1u);
            EXPECT_EQ(text(queued_mails()[0].attachments[0].name), "msg" + std::to_string(row) + ".wav");
            EXPECT_EQ(text(queued_mails()[0].attachments[0].type), "audio/wav");
            EXPECT_EQ(text(queued_mails()[0].attachments[0].content), "RIFF-audio-of-the-message");
        }
        for (const queued_mail& m : queued_mails())
            EXPECT_EQ(text(m.type), "text/html");
        EXPECT_EQ(text(tbl_messages.get(row, msg::new_)), c.new_after);
        EXPECT_EQ(text(tbl_messages.get(row, msg::urgent)).find("deleted") != std::string::npos, c.deleted);
    }
    EXPECT_TRUE(log_has("Voicemail ", true));
}

// A call recording goes to "email_recadr" with its audio whatever the
// style; an MP3 copy is attached instead of the WAV; the template gets the
// keys of the message, the cell phones and the call history.
TEST_F(delivery, a_recording_goes_to_its_own_addresses_with_the_mp3)
{
    set_account_setting(owner, str("email_vmail"), str("plain"));
    set_account_setting(owner, str("email_address"), str("ann@example.com"));
    set_account_setting(owner, str("email_recadr"), str("rec@example.com"));
    const int cell = tbl_cells.new_row(false);
    tbl_cells.set(cell, col::cells::user, str(owner, 0), save::later);
    tbl_cells.set(cell, col::cells::number, str("+12125550111"), save::later);
    const int cdr = tbl_cdr.new_row(false);
    tbl_cdr.set(cdr, col::cdr::i, str("rec-1@test"), false);
    tbl_cdr.set(cdr, col::cdr::t0, str("1000.000"), false);
    tbl_cdr.save_row(cdr);
    const int row = message(owner, "rec", 5, "rec-1@test");
    write_file(str("ID3-mp3"), str("recordings/copy.mp3"));
    tbl_messages.set(row, msg::mp3, str("recordings/copy.mp3"), save::now);
    send_voicemail_message(row);
    ASSERT_EQ(queued_mails().size(), 1u);
    EXPECT_EQ(text(queued_mails()[0].to), "41<rec@example.com>");  // the owner's name stands in
    ASSERT_EQ(queued_mails()[0].attachments.size(), 1u);
    EXPECT_EQ(text(queued_mails()[0].attachments[0].name), "copy.mp3");
    EXPECT_EQ(text(queued_mails()[0].attachments[0].type), "audio/mp3");
    EXPECT_EQ(last_key("ext"), "41");
    EXPECT_EQ(last_key("cid"), "rec-1@test");
    EXPECT_EQ(last_key("dest"), "40");
    EXPECT_EQ(last_key("did"), "41");
    EXPECT_EQ(last_key("cell"), "+12125550111");
    EXPECT_EQ(last_key("history"), "<table class=\"cText\"></table>");
    EXPECT_EQ(last_key("transscript"), "false");
    EXPECT_EQ(last_key("dom-adr"), "example.com");
}

TEST(voicemail_names, the_mp3_copy_takes_the_place_of_the_extension)
{
    EXPECT_EQ(text(mp3_copy_name(str("recordings/msg7.wav"))), "recordings/msg7.mp3");
    EXPECT_EQ(text(mp3_copy_name(str("recordings/a.b.wav"))), "recordings/a.b.mp3");
    EXPECT_EQ(text(mp3_copy_name(str("noextension"))), "mp3");
}

// Written files: a capture only logs; a voicemail waiting for its file is
// delivered once; a recording is completed and mailed, or only logged when
// recordings are not sent; a requested call recording is announced through
// the event notice of its type; copies go to the listed mailboxes.
TEST_F(delivery, written_files_complete_their_messages)
{
    on_file_written(domain, str(), str("pcap/20261215/0400.pcap"));
    EXPECT_TRUE(log_has("Received PCAP file pcap/20261215/0400.pcap"));

    const int waiting = message(owner, "vmail", 0);
    tbl_messages.set(waiting, msg::when, str("send"), save::now);
    on_file_written(domain, str(), tbl_messages.get(waiting, msg::filename));
    EXPECT_EQ(text(tbl_messages.get(waiting, msg::avail)), "true");
    EXPECT_EQ(text(tbl_messages.get(waiting, msg::when)), "");
    EXPECT_EQ(log_count("Check for sending voicemail message"), 1u);

    const int recording = message(owner, "rec", 0);
    ctrl_write_setting(setting::send_recording, str("false"));
    on_file_written(domain, str(), tbl_messages.get(recording, msg::filename));
    EXPECT_EQ(text(tbl_messages.get(recording, msg::new_)), "false");
    const int duration = tbl_messages.get(recording, msg::duration).to_int();
    EXPECT_GE(duration, 6);
    EXPECT_LE(duration, 60);
    EXPECT_TRUE(log_has("Not sending email with recorded file recordings/msg" + std::to_string(recording) +
                        ".wav because send_recording setting is false"));
    EXPECT_EQ(log_count("Check for sending voicemail message"), 1u);

    // A requested recording outside a mailbox.
    const int wiper = tbl_wipers.new_row(false);
    tbl_wipers.set(wiper, col::wipers::name, str("recordings/call.wav"), save::later);
    tbl_wipers.set(wiper, col::wipers::context, str("record"), save::later);
    tbl_wipers.set(wiper, col::wipers::domain, str(domain, 0), save::later);
    tbl_wipers.set(wiper, col::wipers::info, str("abc@test"), save::now);
    hold_queued_mails();
    on_file_written(domain, str(), str("recordings/call.wav"));
    EXPECT_FALSE(tbl_wipers.row_exists(wiper));
    ASSERT_EQ(queued_mails().size(), 1u);
    EXPECT_EQ(text(email_header_value(queued_mails()[0].headers, str("Subject"))), "Recording available");
    EXPECT_EQ(text(queued_mails()[0].body),
              "The call with the Call-ID abc@test has been recorded. The file was\r\nwritten to recordings/call.wav.\r\n");

    // Copies of a voicemail: the owner itself and an unknown name get none.
    set_account_setting(owner, str("mailbox_access"), str("42 41 nobody"));
    set_account_setting(owner, str("mailbox_group"), str("43"));
    set_account_setting(owner, str("delcopies"), str("true"));
    const int voicemail = message(owner, "vmail", 0, "vm-1@test");
    on_file_written(domain, str(), tbl_messages.get(voicemail, msg::filename));
    const resultset to_other = tbl_messages.find_all(msg::user, str(other, 0));
    const resultset to_third = tbl_messages.find_all(msg::user, str(third, 0));
    ASSERT_EQ(to_other.size(), 1);
    ASSERT_EQ(to_third.size(), 1);
    EXPECT_EQ(text(tbl_messages.get(*to_other.begin(), msg::callid)), "vm-1@test");
    EXPECT_EQ(text(tbl_messages.get(*to_other.begin(), msg::delcopy)), "true");
    EXPECT_EQ(text(tbl_messages.get(voicemail, msg::delcopy)), "true");
    EXPECT_EQ(text(tbl_messages.get(*to_third.begin(), msg::callid)), "vm-1@test#" + std::to_string(third));
    EXPECT_EQ(text(tbl_messages.get(*to_third.begin(), msg::delcopy)), "");
    // The owner has no address: each copy is delivered on its own.
    EXPECT_EQ(log_count("Check for sending voicemail message"), 3u);
}

TEST(mailbox_file_callout, the_request_body_escapes_its_values)
{
    const std::string body = text(soap_mailbox_file_body(str("a<b@test"), str("recordings/msg1.wav"), str("mailbox")));
    EXPECT_EQ(body, text(soap_envelope(str("<sns:MailboxFile><CallID>a&lt;b@test</CallID><File>recordings/msg1.wav</File>"
                                           "<Purpose>mailbox</Purpose></sns:MailboxFile>"))));
    EXPECT_EQ(body.substr(body.size() - 2), "\r\n");
}

// The history of a call: one row per stretch, its offset, who handled it,
// its durations rounded to the second and its reason; texts escaped once.
TEST_F(delivery, the_call_history_lists_each_stretch)
{
    EXPECT_EQ(text(format_call_history_html(0, str("en"), false)), "");
    const int cdr = tbl_cdr.new_row(false);
    tbl_cdr.set(cdr, col::cdr::i, str("h-1@test"), false);
    tbl_cdr.set(cdr, col::cdr::t0, str("1000.000"), false);
    tbl_cdr.save_row(cdr);
    EXPECT_EQ(text(format_call_history_html(cdr, str("en"), false)), "<table class=\"cText\"></table>");
    set_account_setting(owner, str("first_name"), str("A&B"));
    const int stretch = tbl_cdri.new_row(false);
    tbl_cdri.set(stretch, col::cdri::cid, str("h-1@test"), false);
    tbl_cdri.set(stretch, col::cdri::u, str(owner, 0), false);
    tbl_cdri.set(stretch, col::cdri::y, str("mailbox"), false);
    tbl_cdri.set(stretch, col::cdri::s, str("1065.400"), false);
    tbl_cdri.set(stretch, col::cdri::dr, str("499"), false);
    tbl_cdri.set(stretch, col::cdri::dt, str("500"), false);
    tbl_cdri.set(stretch, col::cdri::r, str("odd-reason"), false);
    tbl_cdri.save_row(stretch);
    const std::string html = text(format_call_history_html(cdr, str("en"), false));
    EXPECT_EQ(html.rfind("<table class=\"cText\"><tr class=\"cdr-detail\"><td style=\"vertical-align: top\"><p>01:05</p>"
                         "</td><td style=\"vertical-align: top\"><p>A&amp;B: 41",
                         0),
              0u)
        << html;
    EXPECT_NE(html.find(": 00:00</li>"), std::string::npos) << html;  // 499 ms of ringing
    EXPECT_NE(html.find(": 00:01</li>"), std::string::npos) << html;  // 500 ms of talk
    EXPECT_NE(html.find(" (odd-reason)</li>"), std::string::npos) << html;
    EXPECT_EQ(html.find("&amp;amp;"), std::string::npos) << html;
}

// The domain state: the bare forms, the message and call sections (only
// voicemails, a call whose end lies before its connect has no duration).
TEST_F(delivery, the_domain_state_in_json_and_xml)
{
    EXPECT_EQ(text(domain_state_report(owner, false, false, false, true)), "{ \"action\": \"domain-state\"}");
    EXPECT_EQ(text(domain_state_report(owner, false, false, false, false)),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<extension-information xmlns=\"" +
                  std::string(extension_information_namespace) + "\">\r\n</extension-information>\r\n");
    EXPECT_EQ(text(domain_state_report(owner, true, true, false, true)),
              "{ \"action\": \"domain-state\",\r\n\"messages\": [],\r\n\"calls\": []}");
    tbl_domains.set(domain, col::domains::code_readvm, str("*98"), save::later);
    const int vm = message(owner, "vmail", 75);
    message(owner, "rec", 5);
    const auto record = [](const char* connect, const char* end) {
        const int row = tbl_cdre.new_row(false);
        tbl_cdre.set(row, col::cdre::u, str("0"), false);
        tbl_cdre.set(row, col::cdre::s, str("1773119100.250"), false);
        tbl_cdre.set(row, col::cdre::c, str(connect), false);
        tbl_cdre.set(row, col::cdre::e, str(end), false);
        tbl_cdre.set(row, col::cdre::o, str("out"), false);
        tbl_cdre.save_row(row);
        return row;
    };
    for (const int r : {record("100.5", "160.9"), record("200", "100"), record("", "100")})
        tbl_cdre.set(r, col::cdre::u, str(owner, 0), true);
    const std::string json = text(domain_state_report(owner, true, true, false, true));
    EXPECT_NE(json.find("\"duration\":\"01:15\",\"new\":\"true\",\"attribute\":\"\",\"retrieve\":\"*98" +
                        std::to_string(vm) + "\"}]"),
              std::string::npos)
        << json;
    EXPECT_EQ(std::count(json.begin(), json.end(), '{'), 5) << json;  // the object, one message, three calls
    EXPECT_NE(json.find("\"direction\":\"out\",\"duration\":\"60\"}"), std::string::npos) << json;
    const size_t empty_durations = [&] {
        size_t n = 0;
        for (size_t at = json.find("\"duration\":\"\"}"); at != std::string::npos; at = json.find("\"duration\":\"\"}", at + 1))
            n++;
        return n;
    }();
    EXPECT_EQ(empty_durations, 2u) << json;
    const std::string xml = text(domain_state_report(owner, true, false, false, false));
    EXPECT_NE(xml.find(" <messages>\r\n  <message>\r\n   <timestamp>"), std::string::npos) << xml;
    EXPECT_NE(xml.find("   <retrieve>*98" + std::to_string(vm) + "</retrieve>\r\n  </message>\r\n </messages>\r\n"),
              std::string::npos)
        << xml;

    // The accounts as the user page's list reads them: one JSON document,
    // each account's chat state a string.
    const std::string accounts = text(domain_state_report(owner, false, false, true, true));
    json_value document;
    ASSERT_EQ(json_parse_whole(str(accounts.c_str()), document, json_request_limits), nullptr) << accounts;
    const auto listed = document.object().find(str("accounts"));
    ASSERT_NE(listed, document.object().end()) << accounts;
    ASSERT_FALSE(listed->second.array().empty()) << accounts;
    for (const json_value& account : listed->second.array()) {
        const auto chat = account.object().find(str("chatstatus"));
        ASSERT_NE(chat, account.object().end()) << accounts;
        EXPECT_EQ(chat->second.kind, json_string) << accounts;
        EXPECT_EQ(text(chat->second.text), "offline") << accounts;
    }
}

// The status mail of a domain counts its enabled accounts by type; the
// notification goes to each address of "e911_emails".
TEST_F(delivery, domain_mails)
{
    tbl_domains.set(domain, col::domains::display, str("Main"), save::later);
    str subject, date;
    const std::string report = text(domain_status_report(domain, 1773119100, subject, date));
    EXPECT_EQ(text(subject), "Status of Main (example.com)");
    EXPECT_EQ(text(date), "2026/03/09");
    EXPECT_EQ(report.rfind("Status of Main (example.com) on 2026/03/09\n\nDomain Name: Main (example.com)\r\n\r\n"
                           "Total: 3\r\n\r\nExtensions: 3\r\nAttendants: 0\r\n",
                           0),
              0u)
        << report;
    EXPECT_NE(report.find("COlines: 0\r\n\r\nRegistrations: 0\r\n"), std::string::npos) << report;
    send_domain_status_email(domain, str("a@example.com;;nohost@;b@example.com;"));
    ASSERT_EQ(queued_mails().size(), 2u);
    ASSERT_EQ(queued_mails()[0].attachments.size(), 1u);
    EXPECT_EQ(text(queued_mails()[0].attachments[0].name), "att.txt");

    hold_queued_mails();
    send_domain_notification_email(domain, str("Alarm"), str("text"), str());
    EXPECT_TRUE(queued_mails().empty());
    tbl_domains.set(domain, col::domains::e911_emails, str("desk@example.com"), save::later);
    send_domain_notification_email(domain, str("Alarm"), str("text"), str());
    ASSERT_EQ(queued_mails().size(), 1u);
    EXPECT_TRUE(log_has("Sending domain notification email to <desk@example.com>"));
}

// A party of a report line by its display name and identity.
TEST_F(delivery, report_parties)
{
    struct party_case {
        const char* party;
        const char* expected;
    } const cases[] = {
        {"\"Alice\" <sip:100@example.com>", "Alice (100)"},
        {"\"Alice\" <sip:100@other.example>", "Alice (100@other.example)"},
        {"<sip:100@example.com>", "100"},
        {"<sip:+12125550100@gw.example;user=phone>", "+12125550100"},
        {"\"100\" <sip:100@example.com>", "100"},
    };
    for (const party_case& c : cases)
        EXPECT_EQ(text(format_report_party(domain, str(c.party))), c.expected) << c.party;
}

// The domain report: the calls of the period's dates, a trunk named once,
// an unconnected call without duration, hidden calls and (when asked)
// calls without trunk left out; offset 43200 at midnight ends yesterday.
TEST_F(delivery, the_domain_call_report)
{
    const int trunk = tbl_trunks.new_row(false);
    tbl_trunks.set(trunk, col::trunks::name, str("carrier"), save::now);
    const auto call = [&](const char* id, const char* day, const char* t0, const char* t1, const char* t2,
                          const char* hidden) {
        const int row = tbl_cdr.new_row(false);
        tbl_cdr.set(row, col::cdr::i, str(id), false);
        tbl_cdr.set(row, col::cdr::d, str(domain, 0), false);
        tbl_cdr.set(row, col::cdr::y, str(day), false);
        tbl_cdr.set(row, col::cdr::f, str("\"Bob\" <sip:40@example.com>"), false);
        tbl_cdr.set(row, col::cdr::t, str("<sip:41@example.com>"), false);
        tbl_cdr.set(row, col::cdr::t0, str(t0), false);
        tbl_cdr.set(row, col::cdr::t1, str(t1), false);
        tbl_cdr.set(row, col::cdr::t2, str(t2), false);
        tbl_cdr.set(row, col::cdr::n, str(hidden), false);
        tbl_cdr.save_row(row);
    };
    const auto leg = [&](large_table& t, const str& cid_column, const str& id_column, const char* cid, int id) {
        const int row = t.new_row(false);
        t.set(row, cid_column, str(cid), false);
        t.set(row, id_column, str(id, 0), false);
        t.save_row(row);
    };
    // 2026-03-10 00:00:00 UTC: "today" is 20260310, yesterday 20260309.
    const int64_t midnight = 1773100800;
    call("a@test", "20260309", "1773040000.000", "1773040010.000", "1773040070.400", "");
    call("b@test", "20260309", "1773041000.000", "", "1773041030.000", "");
    call("c@test", "20260309", "1773042000.000", "1773042001.000", "1773042002.000", "true");
    call("d@test", "20260310", "1773100900.000", "1773100901.000", "1773100903.000", "");
    leg(tbl_cdrt, col::cdrt::cid, col::cdrt::i, "a@test", trunk);
    leg(tbl_cdrt, col::cdrt::cid, col::cdrt::i, "a@test", trunk);
    leg(tbl_cdre, col::cdre::cid, col::cdre::u, "a@test", owner);
    leg(tbl_cdre, col::cdre::cid, col::cdre::u, "a@test", owner);
    leg(tbl_cdre, col::cdre::cid, col::cdre::u, "a@test", other);

    const cdr_report_table yesterday = build_cdr_report_table(domain, 1, false, midnight, 43200);
    EXPECT_EQ(text(yesterday.last_date), "20260309");
    EXPECT_EQ(yesterday.lines, 2);
    EXPECT_EQ(yesterday.seconds, 60);
    EXPECT_EQ(text(yesterday.table), "7:06\tBob (40)\t41\t01:00\t41 42\tcarrier\r\n"
                                     "7:23\tBob (40)\t41\t\t\t");
    const cdr_report_table today = build_cdr_report_table(domain, 1, true, midnight, 0);
    EXPECT_EQ(text(today.last_date), "20260310");
    EXPECT_EQ(today.lines, 1);
    EXPECT_EQ(text(today.table), "<html>\r\n<table>\r\n<tr><td>0:01</td><td>Bob (40)</td><td>41</td><td>00:02</td>"
                                 "<td></td><td></td></tr>\r\n</table>\r\n</html>");
    tbl_domains.set(domain, col::domains::cdr_trunks, str("true"), save::later);
    EXPECT_EQ(build_cdr_report_table(domain, 2, false, midnight, 0).lines, 1);  // only the call over a trunk

    // The mail: one per address, the table attached for "html".
    ctrl_write_setting(setting::email_from, str("pbx@example.com"));
    send_cdr_report_email(domain, str(" a@example.com ;;bad"), 1, str("html"), 0);
    ASSERT_EQ(queued_mails().size(), 1u);
    ASSERT_EQ(queued_mails()[0].attachments.size(), 1u);
    EXPECT_EQ(text(queued_mails()[0].attachments[0].name), "cdr.htm");
    EXPECT_TRUE(log_has("Sending CDR email to <a@example.com>"));
    EXPECT_EQ(last_key("inline"), "false");
}

}  // namespace
