// The delivery forms of a leg record: the format-string line, the record
// file with its name, and the JSON body; the file targets reached through
// the core's own end of a leg.
#include <cstdio>
#include <fstream>
#include <sstream>

#include "../call_test_fixture.h"
#include "core/file.h"
#include "core/json.h"
#include "pbx/records/leg_delivery.h"
#include "pbx/records/leg_record_lines.h"
#include "pbx/mail/email_outbox.h"
#include "support/queued_mails.h"

namespace {

class leg_delivery : public call_test {
protected:
    void SetUp() override
    {
        call_test::SetUp();
        for (int index : {int(setting::cdr_file_name), int(setting::cdr_field_seperator), int(setting::cdr_format),
                          int(setting::soap_cdr_adr), int(setting::email_from), int(setting::sys_name)}) {
            saved.emplace_back(index, ctrl_read_registry(index));
            ctrl_write_registry(index, str(setting_slot(index).default_value), false);
        }
    }
    void TearDown() override
    {
        for (const auto& [index, value] : saved)
            ctrl_write_registry(index, value, false);
        call_test::TearDown();
    }
    leg_record sample()
    {
        leg_record r;
        r.domain = domain;
        r.primary = str("p@x");
        r.cid = str("c@x");
        r.from = str("\"Al, \\\"B\\\"\" <sip:40@calls.example.com>");
        r.to = str("<sip:41@calls.example.com>");
        r.io = str("O");
        r.dir = str("out");
        r.type = str("attendant");
        r.start = str("1700000000.250");
        r.connect = str("1700000010.000");
        r.end = str("1700000075.000");
        r.t0_seconds = str("1700000000");
        r.duration = 65;
        r.charged_account = str(alice, 0);
        r.ext = bob;
        return r;
    }
    static std::string read(const std::string& path)
    {
        std::ifstream in(path);
        std::stringstream all;
        all << in.rdbuf();
        return all.str();
    }
    std::vector<std::pair<int, str>> saved;
};

TEST_F(leg_delivery, format_strings_expand_their_placeholders)
{
    const leg_record r = sample();
    struct row {
        const char* format;
        const char* line;
    };
    const row rows[] = {
        {"$w$5g$10c$5d", "20231114221320   40        41   65"},
        {"$$$d", "$65"},
        {"$5(charge)|$2(charge)|$(nothing)after$", "   40|40|after"},
        {"$i $(primary_call_id) $o $C $s", "c@x p@x O 65 65"},
        {"$b-$B $F>$T", "20231114-221320 40>41"},
        {"$(", "("},
    };
    for (const row& x : rows)
        EXPECT_EQ(text(expand_cdr_format(str(x.format), r)), x.line) << x.format;
    leg_record broken = r;
    broken.cid = str("a\r\nb");
    EXPECT_EQ(text(expand_cdr_format(str("$i"), broken)), "a  b");
    EXPECT_EQ(cdr_pad_field(str("alice"), 2), "ce");
    EXPECT_EQ(cdr_pad_field(str("al"), 5), "   al");
    EXPECT_EQ(cdr_pad_field(str("al"), 0), "al");
}

TEST_F(leg_delivery, file_names_expand_and_lines_quote_what_would_split_them)
{
    EXPECT_EQ(text(expand_cdr_file_name(str("$c/$m/x$$y$q$"), str(domain, 0), str())), "cdr/calls.example.com/x$y");
    EXPECT_EQ(expand_cdr_file_name(str("$d"), str(domain, 0), str()).length(), 8);
    const std::string line = text(format_cdr_file_line(sample(), str(",")));
    EXPECT_EQ(line.rfind("calls.example.com,p@x,c@x,\"", 0), 0u) << line;
    EXPECT_NE(line.find("\"\""), std::string::npos) << line;  // the doubled quote
    EXPECT_EQ(line.back(), '\n');
    leg_record none = sample();
    none.domain = 0;
    EXPECT_EQ(format_cdr_file_line(none, str(",")), "");
}

TEST_F(leg_delivery, file_targets_of_the_domain_stay_in_the_working_folder)
{
    char folder[] = "/tmp/pbx_leg_delivery_XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string base(folder);
    struct row {
        const char* cdr_adr;
        const char* file;  // relative to the folder, empty: nothing written
        const char* log;
    };
    const row rows[] = {
        {"FILE:///records.TXT", "records.TXT", nullptr},
        {"file:../x.csv", "", "CDR URL: File name ../x.csv refused: the name leaves the working directory"},
        {"mailto:a@b json", "", nullptr},
    };
    for (const row& r : rows) {
        tbl_domains.set(domain, col::domains::cdr_adr, str(r.cdr_adr), save::later);
        leg_record record = sample();
        record.domain = domain;
        // The working folder of the program is the current directory.
        char previous[4096];
        ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
        ASSERT_EQ(chdir(folder), 0);
        deliver_leg_record(record);
        deliver_leg_record(record);
        ASSERT_EQ(chdir(previous), 0);
        if (r.file[0] != 0) {
            const std::string content = read(base + "/" + r.file);
            EXPECT_EQ(content.rfind(text(cdr_file_heading(str(","))), 0), 0u) << content;
            EXPECT_EQ(std::count(content.begin(), content.end(), '\n'), 3) << content;
        }
        if (r.log != nullptr) {
            EXPECT_TRUE(log_has(r.log)) << r.cdr_adr;
        }
    }
    EXPECT_FALSE(file_exists(str((base + "/../x.csv").c_str())));
    EXPECT_EQ(std::system(("rm -rf '" + base + "'").c_str()), 0);
}

TEST_F(leg_delivery, the_json_body_keeps_its_key_order)
{
    leg_record r = sample();
    r.recording_rows = {4, 5};
    r.recording_files = {str("a.wav"), str("b.wav")};
    const std::string body = text(leg_record_json(r));
    const json_value parsed{str(body.c_str())};
    ASSERT_EQ(parsed.kind, json_object) << body;
    EXPECT_EQ(json_get_string(parsed, str("DurationHHMMSS")), "0:01:05");
    EXPECT_EQ(json_get_string(parsed, str("TimeStart")), "2023-11-14 22:13:20");
    EXPECT_EQ(json_get_string(parsed, str("RecordLocation")), "a.wav b.wav");
    EXPECT_EQ(json_get_array(parsed, str("RecordIds")).items[0].text, "4 5");
    const char* keys[] = {"action", "System", "PrimaryCallID", "CallID", "From", "To", "Direction", "RemoteParty",
                          "LocalParty", "TrunkName", "TrunkID", "Cost", "CMC", "Domain", "TimeStart",
                          "TimeConnected", "TimeEnd", "LocalTime", "DurationHHMMSS", "Duration", "RecordLocation",
                          "RecordIds", "RecordUsers", "Type", "Extension", "ExtensionName", "IdleDuration",
                          "RingDuration", "HoldDuration", "IvrDuration", "AccountNumber", "IPAdr", "Quality"};
    size_t at = 0;
    for (const char* key : keys) {
        const size_t found = body.find(std::string("\"") + key + "\":", at);
        ASSERT_NE(found, std::string::npos) << key;
        at = found;
    }
    EXPECT_EQ(body.substr(body.size() - 1), "}");
}

TEST_F(leg_delivery, soap_bodies_hold_their_elements_escaped_and_in_order)
{
    struct row {
        const char* what;
        bool connected;
        std::vector<const char*> present;
        std::vector<const char*> absent;
    };
    const row rows[] = {
        {"answered",
         true,
         {"<sns:CDR><PrimaryCallID>p@x</PrimaryCallID><CallID>c@x</CallID><From>&quot;Al, \\&quot;B\\&quot;&quot; "
          "&lt;sip:40@calls.example.com&gt;</From>",
          "<TimeStart>20231114221320</TimeStart>", "<TimeConnected>20231114221330</TimeConnected>",
          "<DurationHHMMSS>0:01:05</DurationHHMMSS><Duration>65</Duration><TimeEnd>20231114221435</TimeEnd>",
          "<IPAdr>1.2.3.4&lt;x&gt;</IPAdr>", "<RecordingId></RecordingId></sns:CDR>"},
         {"<RecordLocation>", "<Cost>"}},
        {"never answered", false, {"<TimeEnd>"}, {"<TimeConnected>", "<Duration>", "<DurationHHMMSS>"}},
    };
    for (const row& x : rows) {
        SCOPED_TRACE(x.what);
        leg_record r = sample();
        r.source = str("1.2.3.4<x>");
        if (!x.connected)
            r.connect = str();
        const std::string body = text(leg_record_soap(r));
        for (const char* part : x.present)
            EXPECT_NE(body.find(part), std::string::npos) << part << " in " << body;
        for (const char* part : x.absent)
            EXPECT_EQ(body.find(part), std::string::npos) << part << " in " << body;
    }
}

TEST_F(leg_delivery, mailto_targets_get_the_record_with_its_report)
{
    hold_queued_mails();
    tbl_domains.set(domain, col::domains::cdr_adr, str("MAILTO:ops@example.com;noc@example.com"), save::later);
    // Without the system's sender nothing is mailed.
    ctrl_write_registry(setting::email_from, str(), false);
    deliver_leg_record(sample());
    EXPECT_TRUE(queued_mails().empty());
    EXPECT_TRUE(log_has("No from address for sending text email"));
    ctrl_write_registry(setting::email_from, str("pbx@example.com"), false);
    ctrl_write_registry(setting::sys_name, str("Main"), false);
    struct row {
        int mos;
        bool alert;
    };
    for (const row& x : {row{29, true}, row{127, false}}) {
        hold_queued_mails();
        leg_record r = sample();
        r.mos = x.mos;
        r.remote = str("+1 212\r\nBcc: x@y");
        r.report = str("VQ");
        deliver_leg_record(r);
        // One mail per address, from the system's sender.
        ASSERT_EQ(queued_mails().size(), 2u);
        for (size_t i = 0; i < 2; i++) {
            const queued_mail m = queued_mails()[i];
            EXPECT_NE(text(m.to).find(i == 0 ? "ops@example.com" : "noc@example.com"), std::string::npos)
                << text(m.to);
            EXPECT_NE(text(m.from).find("pbx@example.com"), std::string::npos) << text(m.from);
            EXPECT_EQ(email_header_value(m.headers, str("Subject")), "Main: Trunk CDR for call with +1 212Bcc: x@y");
            EXPECT_EQ(m.type, "text/plain");
            EXPECT_EQ(text(m.body).rfind("Alert: true\r\n", 0) == 0, x.alert) << text(m.body);
            EXPECT_NE(text(m.body).find("DurationSec: 65\r\n"), std::string::npos);
            ASSERT_EQ(m.attachments.size(), 1u);
            EXPECT_EQ(m.attachments[0].name, "cdr.txt");
            EXPECT_EQ(m.attachments[0].content, "VQ");
        }
    }
    hold_queued_mails();
}

}  // namespace
