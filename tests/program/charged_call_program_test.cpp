// Calls out through a carrier as the account's holder and the accountant
// meet them: a prepaid call that ends when its credit runs out, with
// advice of charge to the phone and the one cost in the credit, the trunk
// leg, the usage record and every record target (SOAP, a TCP line, a
// file, mails); a caller ID withheld by the phone or by the extension's
// setting; CO lines of a trunk; and a bill plan stored by REST while the
// program runs, its refill events, the month's invoice made at once, the
// day's call report and the domain's billing page; dial-plan rewrites,
// caller IDs, a transferred prepaid call and a call forwarded out.
#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/account/account_create.h"
#include "pbx/account/accounts.h"
#include "system/program_runner.h"
#include "rest_program.h"
#include "served_pbx.h"
#include "sipp_road_fixture.h"
#include "support/sipp_run.h"
#include "system/system_fixture.h"
#include "system/threads.h"

namespace {

// The carrier has an address of its own, so that the phone's requests
// (from 127.0.0.1) are not taken for the trunk's.
const char* const carrier_address = "127.0.0.6";

class charged_call_road : public sipp_road_test {
protected:
    // 40's phone dials the number with the scenario, the header given in
    // its INVITE, waiting recv_s seconds at most for each message and
    // total_s for the whole; sipp's further options follow. sipp's output
    // and "exit=<status>" are given back.
    std::string dial_out(const std::string& scenario, const std::string& number, const std::string& options = "",
                         int recv_s = 30, int total_s = 90, const std::string& header = "Subject: out")
    {
        return run_command("sipp 127.0.0.1:" + std::to_string(sip_port) + " -sf " + sipp_data + scenario + " -s " +
                           number + " -key to_user " + number +
                           " -key from 40 -key from_host example.com -key to_host example.com -key extra '" + header +
                           "' -au 40 -ap secret-40 -auth_uri " + number + "@example.com -m 1 -t u1 -i 127.0.0.1 -p " +
                           std::to_string(free_udp_port()) + " -mi 127.0.0.1 -mp " + std::to_string(free_udp_port()) +
                           " -recv_timeout " + std::to_string(recv_s * 1000) + " -timeout " + std::to_string(total_s) +
                           "s -nostdin" + options + " 2>&1; echo \"exit=$?\"");
    }
};

// example.com with the extension 40 (or the accounts given), its numbers
// in Berlin, and the trunk "carrier" at carrier_address:carrier_port, with
// the further domain cells; the domain's row, 0 on failure.
int carrier_domain(int carrier_port, const std::map<std::string, std::string>& cells,
                   const std::vector<call_account>& accounts = {{"40", "secret-40", ""}})
{
    const std::string peer = std::string(carrier_address) + ":" + std::to_string(carrier_port);
    std::map<std::string, std::string> domain_cells = {{"country_code", "49"}, {"area_code", "30"}};
    domain_cells.insert(cells.begin(), cells.end());
    return prepare_call_tables(
        "example.com", accounts,
        {{"carrier", carrier_address, "",
          "<reg_registrar>" + peer + "</reg_registrar><outbound_proxy>sip:" + peer + "</outbound_proxy>"}},
        domain_cells);
}

// The number of times the text occurs in the whole.
size_t occurrences(const std::string& whole, const std::string& text)
{
    size_t n = 0;
    for (size_t at = whole.find(text); at != std::string::npos; at = whole.find(text, at + 1))
        n++;
    return n;
}

}  // namespace

TEST_F(charged_call_road, a_call_ends_when_the_credit_runs_out_and_every_record_tells_its_cost)
{
    // The accountant's targets: a SOAP service and a line receiver for the
    // trunk legs that went out, a file of them, and a mail per leg.
    auto soap = std::make_unique<sipp_run>("/usr/bin/python3 " + std::string(PBX_TEST_DATA) +
                                           "/records/record_receiver.py soap-port soap.txt");
    struct soap_stop {
        ~soap_stop() { write_whole("soap-port-stop", ""); }
    } stop_soap;
    ASSERT_TRUE(wait_until([&] { return !read_whole("soap-port").empty(); }, 60000)) << soap->output;
    auto lines = std::make_unique<sipp_run>("/usr/bin/python3 " + std::string(PBX_TEST_DATA) +
                                            "/records/line_receiver.py lines-port lines.txt");
    struct lines_stop {
        ~lines_stop() { write_whole("lines-port-stop", ""); }
    } stop_lines;
    ASSERT_TRUE(wait_until([&] { return !read_whole("lines-port").empty(); }, 60000)) << lines->output;
    const std::string targets = "SOAP://127.0.0.1:" + read_whole("soap-port") + "/cdr fileto:out/$m-$d.TXT " +
                                "trunkout:127.0.0.1:" + read_whole("lines-port") +
                                ":$x|$(charge):$r|$3C|$o mailto:billing@example.com;audit@example.com";

    const int carrier_port = free_udp_port();
    const int domain = carrier_domain(carrier_port, {{"bill_plan", "1"}, {"cdr_adr", targets}});
    ASSERT_GT(domain, 0);
    ctrl_run_mutex.lock("charged_call_road", 1);
    const int plan = tbl_billcfg.new_row(true);
    tbl_billcfg.set(plan, col::billcfg::name, str("prepaid"), save::now);
    tbl_billcfg.set(plan, col::billcfg::data, str("{\"currency\":\"EUR\"}"), save::now);
    tbl_billcfg.set(plan, col::billcfg::rates,
                    str("name,destination,price,interval,connect,type\nGermany,+49,0.10,1,,\n"), save::now);
    const int account = find_account(domain, str("40"));
    tbl_users.set(account, col::users::credit, str("0.25"), save::now);
    // The caller has the record of each call mailed.
    const int extension = tbl_users.get(account, col::users::id).to_int();
    tbl_extensions.set(extension, col::extensions::email_address, str("ann@example.com"), save::now);
    tbl_extensions.set(extension, str("email_all"), str("true"), save::now);
    route_every_number_to(domain, tbl_trunks.first());
    ctrl_run_mutex.unlock("charged_call_road", 2);
    ASSERT_EQ(plan, 1);
    ASSERT_GT(account, 0);

    served_pbx server([] {});
    // The phone's scenario takes INFOs only once the call is answered: the
    // called party's identity is not sent to it while the call rings.
    ASSERT_NO_FATAL_FAILURE(start(server, "<no_cid_update>none:sipp-phone</no_cid_update>"
                                          "<email_from>pbx@example.com</email_from>"));
    register_phone("40", free_udp_port());
    auto carrier = sipp_trunk_peer("trunk_answer_uas.xml", carrier_address, carrier_port, 1, "carrier.msg", 60, 120);
    const std::string phone = dial_out("phone_call_charged.xml", "0301234567",
                                       " -trace_msg -message_file phone.msg -trace_logs -log_file phone.log", 60, 120);
    carrier->join();

    // Both ends were hung up by the program, the caller with its reason.
    const std::string phone_log = read_whole("phone.log");
    ASSERT_NE(phone_log.find("ended by the server"), std::string::npos) << phone << phone_log << output();
    EXPECT_TRUE(carrier->passed()) << carrier->output << read_whole("carrier.msg");
    EXPECT_NE(output().find("Disconnect call because account does not have enough money left"), std::string::npos)
        << output();
    ASSERT_TRUE(wait_until([&] { return server.row_count("cobjs") == 0 && server.row_count("legs") == 0; }, 60000))
        << output();

    // Two seconds were charged: each one reached the phone as the cost so
    // far in the plan's currency.
    const std::string messages = read_whole("phone.msg");
    EXPECT_EQ(occurrences(phone_log, "advice of charge"), 2u) << messages;
    EXPECT_EQ(occurrences(messages, "Content-Type: application/vnd.etsi.aoc+xml"), 2u) << messages;
    EXPECT_NE(messages.find("<currency-id>EUR</currency-id><currency-amount>0.1</currency-amount>"),
              std::string::npos)
        << messages;
    EXPECT_NE(messages.find("<currency-id>EUR</currency-id><currency-amount>0.2</currency-amount>"),
              std::string::npos)
        << messages;

    // The credit, the trunk leg's cost and the month's usage record agree.
    std::string credit;
    for (const auto& row : server.records("users"))
        credit += cell(row, "credit");
    EXPECT_EQ(credit, "0.05");
    const auto trunk_legs = server.records("cdrt");
    ASSERT_EQ(trunk_legs.size(), 1u) << output();
    EXPECT_EQ(cell(trunk_legs[0], "u"), "0.2");
    EXPECT_EQ(cell(trunk_legs[0], "r"), "+49301234567");
    const auto usage = server.records("billcdr");
    ASSERT_EQ(usage.size(), 1u) << output();
    EXPECT_EQ(cell(usage[0], "c"), "0.2");
    EXPECT_EQ(cell(usage[0], "r"), "0.1");
    EXPECT_EQ(cell(usage[0], "t"), "Germany");
    EXPECT_EQ(cell(usage[0], "d"), std::to_string(domain));

    // SOAP: one record per leg, the trunk leg's with its cost.
    ASSERT_TRUE(wait_until([] { return occurrences(read_whole("soap.txt"), "</sns:CDR>") >= 2; }, 60000))
        << read_whole("soap.txt") << output();
    const std::string soap_bodies = read_whole("soap.txt");
    EXPECT_EQ(occurrences(soap_bodies, "type text/xml\n"), 2u) << soap_bodies;
    EXPECT_NE(soap_bodies.find("<Direction>O</Direction><Type>extcall</Type>"), std::string::npos) << soap_bodies;
    EXPECT_NE(soap_bodies.find("<RemoteParty>+49301234567</RemoteParty><LocalParty>40</LocalParty>"
                               "<TrunkName>carrier</TrunkName>"),
              std::string::npos)
        << soap_bodies;
    EXPECT_NE(soap_bodies.find("<Cost>0.2</Cost>"), std::string::npos) << soap_bodies;

    // The line and the file take the trunk leg that went out, only it.
    ASSERT_TRUE(wait_until([] { return occurrences(read_whole("lines.txt"), "\n") >= 1; }, 60000)) << output();
    const std::string line = read_whole("lines.txt");
    EXPECT_EQ(line.rfind("carrier|40:+49301234567|", 0), 0u) << line;
    EXPECT_EQ(line.substr(line.size() - 3), "|O\n") << line;
    EXPECT_EQ(occurrences(line, "\n"), 1u) << line;
    const time_t now = time(nullptr);
    struct tm today {};
    gmtime_r(&now, &today);
    char day[16];
    strftime(day, sizeof day, "%Y%m%d", &today);
    const std::string file = read_whole("out/example.com-" + std::string(day) + ".TXT");
    EXPECT_EQ(occurrences(file, "\n"), 2u) << file;
    EXPECT_EQ(file.rfind("domain,primary_cid,call_id,from,to,dir,type,start,connect,end,trunk,local,remote,", 0), 0u)
        << file;
    EXPECT_NE(file.find(",O,extcall,"), std::string::npos) << file;
    EXPECT_NE(file.find(",carrier,40,+49301234567,"), std::string::npos) << file;

    // A mail per leg to each of the accountants, the trunk leg's with its
    // cost, and the caller's own record of the call to the caller.
    ASSERT_TRUE(wait_until([&] { return server.mails().size() >= 5; }, 60000)) << output();
    int trunk_mails = 0;
    bool own_mail = false;
    for (const auto& mail : server.mails()) {
        if (cell(mail, "to").find("ann@example.com") != std::string::npos) {
            own_mail = true;
            EXPECT_EQ(cell(mail, "subject"), "CDR for call with \"1234567\" <sip:+49301234567@example.com>");
            EXPECT_NE(cell(mail, "body").find("Direction: O"), std::string::npos) << cell(mail, "body");
            EXPECT_NE(cell(mail, "body").find("DurationSec: "), std::string::npos) << cell(mail, "body");
            EXPECT_EQ(cell(mail, "attachments").rfind("report.txt:text/plain:", 0), 0u) << cell(mail, "attachments");
            continue;
        }
        EXPECT_TRUE(cell(mail, "to") == "<billing@example.com>" || cell(mail, "to") == "<audit@example.com>")
            << cell(mail, "to");
        if (cell(mail, "subject") == "Trunk CDR for call with +49301234567") {
            trunk_mails++;
            EXPECT_NE(cell(mail, "body").find("TrunkName: carrier"), std::string::npos) << cell(mail, "body");
            EXPECT_NE(cell(mail, "body").find("Cost: 0.2"), std::string::npos) << cell(mail, "body");
        }
    }
    EXPECT_EQ(trunk_mails, 2);
    EXPECT_TRUE(own_mail);
}

// A prepaid call whose rate has a connect charge: every unit the records
// bill (the trunk leg's cost, the usage record) is taken from the credit
// along with the connect charge, the first unit as well, so what the
// account paid is what its call cost. Credit 0.30, connect 0.05 and 0.10 a
// second: the answer takes 0.15, the next second 0.10, and the one after
// finds 0.05 left and ends the call.
TEST_F(charged_call_road, a_call_with_a_connect_charge_costs_what_the_credit_paid)
{
    const int carrier_port = free_udp_port();
    const int domain = carrier_domain(carrier_port, {{"bill_plan", "1"}});
    ASSERT_GT(domain, 0);
    ctrl_run_mutex.lock("charged_call_road", 1);
    const int plan = tbl_billcfg.new_row(true);
    tbl_billcfg.set(plan, col::billcfg::rates, str("Germany,+49,0.10,1,0.05\n"), save::now);
    tbl_users.set(find_account(domain, str("40")), col::users::credit, str("0.30"), save::now);
    route_every_number_to(domain, tbl_trunks.first());
    ctrl_run_mutex.unlock("charged_call_road", 2);
    ASSERT_EQ(plan, 1);

    served_pbx server([] {});
    // No advice of charge: the phone's scenario takes no INFO.
    ASSERT_NO_FATAL_FAILURE(start(server, "<no_cid_update>none:sipp-phone</no_cid_update><aoc_policy>false</aoc_policy>"));
    register_phone("40", free_udp_port());
    auto carrier = sipp_trunk_peer("trunk_answer_uas.xml", carrier_address, carrier_port, 1, "carrier.msg", 60, 120);
    const std::string phone =
        dial_out("phone_call_until_bye.xml", "0301234567", " -trace_logs -log_file phone.log", 60, 120);
    carrier->join();
    ASSERT_NE(read_whole("phone.log").find("ended by the server"), std::string::npos)
        << phone << read_whole("phone.log") << output();
    EXPECT_TRUE(carrier->passed()) << carrier->output << read_whole("carrier.msg");
    ASSERT_TRUE(wait_until([&] { return server.row_count("cobjs") == 0 && server.row_count("legs") == 0; }, 60000))
        << output();
    std::string credit;
    for (const auto& row : server.records("users"))
        credit += cell(row, "credit");
    EXPECT_EQ(credit, "0.05");
    const auto trunk_legs = server.records("cdrt");
    ASSERT_EQ(trunk_legs.size(), 1u) << output();
    EXPECT_EQ(cell(trunk_legs[0], "u"), "0.25");
    const auto usage = server.records("billcdr");
    ASSERT_EQ(usage.size(), 1u) << output();
    EXPECT_EQ(cell(usage[0], "c"), "0.25");
}

// A caller who withholds the caller ID, by the phone's Privacy header or
// by the extension's setting: the carrier gets the trunk's Privacy
// template filled ("id") and still the asserted identity it needs for
// routing; a caller who does not withhold it gets no Privacy header.
TEST_F(charged_call_road, a_withheld_caller_id_reaches_the_carrier_as_privacy_with_the_asserted_identity)
{
    const int carrier_port = free_udp_port();
    const int domain = carrier_domain(carrier_port, {});
    ASSERT_GT(domain, 0);
    ctrl_run_mutex.lock("charged_call_road", 1);
    const int trunk = tbl_trunks.first();
    tbl_trunks.set(trunk, col::trunks::hf,
                   str("{if clip true}\"Anonymous\" <sip:anonymous@anonymous.invalid>{fi clip true}"
                       "{ifn clip true}<sip:{ext-user}@pbx.example>{fin clip true}"),
                   save::now);
    tbl_trunks.set(trunk, col::trunks::hpai, str("<sip:+4930555{ext-user}@carrier.example>"), save::now);
    tbl_trunks.set(trunk, col::trunks::hpr, str("{if clip true}id{fi clip true}"), save::now);
    route_every_number_to(domain, trunk);
    const int extension = tbl_users.get(find_account(domain, str("40")), col::users::id).to_int();
    ctrl_run_mutex.unlock("charged_call_road", 2);
    ASSERT_GT(extension, 0);

    served_pbx server([] {});
    ASSERT_NO_FATAL_FAILURE(start(server));
    register_phone("40", free_udp_port());

    struct withholding {
        const char* how;
        const char* extra_header;  // what the phone's INVITE adds
        const char* block_cid;     // the extension's setting
        bool withheld;
    };
    const withholding cases[] = {
        {"presented", "Subject: out", "", false},
        {"Privacy header", "Privacy: id", "", true},
        {"extension setting", "Subject: out", "true", true},
    };
    int n = 0;
    for (const withholding& c : cases) {
        SCOPED_TRACE(c.how);
        ASSERT_TRUE(server.set_cell("extensions", extension, "block_cid", c.block_cid));
        const std::string trace = "carrier-" + std::to_string(++n) + ".msg";
        auto carrier = sipp_trunk_peer("trunk_refuse_uas.xml", carrier_address, carrier_port, 1, trace, 60, 120);
        const std::string phone = dial_out("phone_call.xml", "0301234567", "", 30, 90, c.extra_header);
        carrier->join();
        const std::string invite = first_invite(read_whole(trace));
        ASSERT_FALSE(invite.empty()) << phone << carrier->output << output();
        EXPECT_NE(invite.find("\r\nP-Asserted-Identity: <sip:+493055540@carrier.example>"), std::string::npos)
            << invite;
        if (c.withheld) {
            EXPECT_NE(invite.find("\r\nPrivacy: id\r\n"), std::string::npos) << invite;
            EXPECT_NE(invite.find("\r\nFrom: \"Anonymous\" <sip:anonymous@anonymous.invalid>"), std::string::npos)
                << invite;
            EXPECT_EQ(invite.find("40@pbx.example"), std::string::npos) << invite;
        } else {
            EXPECT_EQ(invite.find("\r\nPrivacy:"), std::string::npos) << invite;
            EXPECT_NE(invite.find("\r\nFrom: <sip:40@pbx.example>"), std::string::npos) << invite;
        }
        ASSERT_TRUE(wait_until([&] { return server.row_count("cobjs") == 0; }, 60000)) << output();
    }
}

// A trunk divided into CO lines: a call out takes the first free line that
// may carry outbound calls and marks it for the carrier in the request
// URI; while that line carries another call the phone is refused and the
// carrier sees nothing; once the line is free again the call goes out on
// it, and the line is free after the call.
TEST_F(charged_call_road, a_call_out_takes_a_free_co_line_and_marks_it_for_the_carrier)
{
    const int carrier_port = free_udp_port();
    const int domain = carrier_domain(carrier_port, {});
    ASSERT_GT(domain, 0);
    ctrl_run_mutex.lock("charged_call_road", 1);
    const int trunk = tbl_trunks.first();
    route_every_number_to(domain, trunk);
    // Line "in1" takes inbound calls only; "both" takes either.
    int lines[2] = {0, 0};
    const char* const names[2] = {"in1", "both"};
    for (int i = 0; i < 2; i++) {
        const str account = create_user(domain, 0, {str(names[i])}, str("colines"), true, false);
        lines[i] = tbl_colines.new_row(true);
        tbl_colines.set(lines[i], col::colines::trunk, str(trunk, 0), save::now);
        tbl_colines.set(lines[i], col::colines::type, str(i == 0 ? "i" : ""), save::now);
        tbl_colines.set(lines[i], col::colines::on, str("line"), save::now);
        tbl_colines.set(lines[i], col::colines::ov, str(names[i]), save::now);
        tbl_users.set(account.to_int(), col::users::id, str(lines[i], 0), save::now);
    }
    ctrl_run_mutex.unlock("charged_call_road", 2);

    served_pbx server([] {});
    ASSERT_NO_FATAL_FAILURE(start(server));
    register_phone("40", free_udp_port());
    const auto dial = [&](const std::string& log) {
        return dial_out("phone_call.xml", "0301234567", " -trace_logs -log_file " + log);
    };

    // The line that may go out is busy: refused, nothing reaches the carrier.
    ASSERT_TRUE(server.set_cell("colines", lines[1], "leg", "999"));
    const std::string refused = dial("busy.log");
    EXPECT_EQ(read_whole("busy.log").find("final=200"), std::string::npos) << refused << read_whole("busy.log");
    EXPECT_EQ(read_whole("busy.log").find("final="), read_whole("busy.log").find("final=4")) << read_whole("busy.log");
    ASSERT_TRUE(wait_until([&] { return server.row_count("cobjs") == 0; }, 60000)) << output();

    ASSERT_TRUE(server.set_cell("colines", lines[1], "leg", ""));
    auto carrier = sipp_trunk_peer("trunk_refuse_uas.xml", carrier_address, carrier_port, 1, "carrier.msg", 60, 120);
    const std::string placed = dial("free.log");
    carrier->join();
    const std::string invite = first_invite(read_whole("carrier.msg"));
    ASSERT_FALSE(invite.empty()) << placed << carrier->output << output();
    const std::string request_line = invite.substr(0, invite.find("\r\n"));
    EXPECT_NE(request_line.find(";line=both"), std::string::npos) << request_line;
    ASSERT_TRUE(wait_until([&] { return server.row_count("cobjs") == 0 && server.row_count("legs") == 0; }, 60000))
        << output();
    for (const auto& row : server.records("colines"))
        EXPECT_EQ(cell(row, "leg"), "") << cell(row, "ov");
}

// The accountant's side through REST and the billing script: the plan is
// stored and given to the domain by REST while the program runs, a call
// paid from the domain's credit raises the refill event each time a
// charge leaves the credit below the domain's threshold, and the invoice
// of the month made at once hands the script the call's minutes and cost
// under the rate's name; the script posts both to the accounting service.
TEST_F(charged_call_road, a_plan_stored_by_rest_charges_calls_raises_refills_and_feeds_the_invoice)
{
    auto books = std::make_unique<sipp_run>("/usr/bin/python3 " + std::string(PBX_TEST_DATA) +
                                            "/records/record_receiver.py books-port books.txt");
    struct books_stop {
        ~books_stop() { write_whole("books-port-stop", ""); }
    } stop_books;
    ASSERT_TRUE(wait_until([&] { return !read_whole("books-port").empty(); }, 60000)) << books->output;
    ASSERT_EQ(run_command("mkdir -p js && echo made"), "made\n");
    // The billing script posts what it is handed to the accounting service;
    // the domain's billing page it answers itself, a change only later.
    write_whole("js/billing.js", "system.bill = function (o) {\n"
                                 "  if (o.action === 'retrieve')\n"
                                 "    return o.callback(o.id, 200, JSON.stringify({domain: o.domain, plan: 'prepaid'}));\n"
                                 "  if (o.action === 'update')\n"
                                 "    return system.setTimeout(function () { o.callback(o.id, 200, o.json); }, 300);\n"
                                 "  if (o.action === 'close')\n"
                                 "    return o.callback(o.id, 500, 'refused');\n"
                                 "  system.http({url: 'http://127.0.0.1:" + read_whole("books-port") +
                                     "/books', method: 'POST', headers: {'Content-Type': 'application/json'},\n"
                                     "               body: JSON.stringify(o)}, function () {});\n"
                                     "};\n");

    const int carrier_port = free_udp_port();
    const int domain = carrier_domain(carrier_port, {{"credit", "0.25"}, {"recharge", "0.2"}});
    ASSERT_GT(domain, 0);
    ctrl_run_mutex.lock("charged_call_road", 1);
    route_every_number_to(domain, tbl_trunks.first());
    ctrl_run_mutex.unlock("charged_call_road", 2);

    // The program data beside the program, for the mail templates.
    const std::string binary = PBX_BINARY;
    ASSERT_EQ(run_command("cp " + binary.substr(0, binary.rfind('/') + 1) + "meltrix.dat meltrix.dat && echo copied"),
              "copied\n");
    served_pbx server([] {});
    const int http_port = free_tcp_port();
    ASSERT_NO_FATAL_FAILURE(start(server, "<no_cid_update>none:sipp-phone</no_cid_update><ip_http_port>127.0.0.1:" +
                                              std::to_string(http_port) +
                                              "</ip_http_port><email_from>pbx@example.com</email_from>"));
    const auto rest = [&](const std::string& method, const std::string& path, const std::string& body) {
        return rest_curl(http_port, {.credentials = "admin:", .method = method, .path = path, .body = body});
    };
    ASSERT_TRUE(wait_until([&] { return rest("GET", "rest/system/billing", "") == "200"; }, 60000)) << output();
    ASSERT_EQ(rest("POST", "rest/system/billing",
                   "{\"name\":\"prepaid\",\"data\":\"{\\\"currency\\\":\\\"EUR\\\"}\","
                   "\"rates\":\"name,destination,price,interval\\nGermany,+49,0.10,1\\n\"}"),
              "200");
    const std::string plan = rest_answer();
    ASSERT_EQ(rest("POST", "rest/domain/example.com/config", "{\"bill_plan\":\"" + plan + "\"}"), "200")
        << rest_answer();
    // A plan made without members first is kept on disk as answered; a
    // body that is no plan is refused with why.
    ASSERT_EQ(rest("POST", "rest/system/billing", "{}"), "200");
    const std::string empty_plan = rest_answer();
    EXPECT_NE(read_whole("billcfg/" + empty_plan + ".xml"), "") << empty_plan;
    EXPECT_EQ(rest("POST", "rest/system/billing", "[\"prepaid\"]"), "400");
    EXPECT_EQ(rest_answer(), "the body is no JSON object of plan members (name, data, rates); nothing stored");

    register_phone("40", free_udp_port());
    auto carrier = sipp_trunk_peer("trunk_answer_uas.xml", carrier_address, carrier_port, 1, "carrier.msg", 60, 120);
    const std::string phone =
        dial_out("phone_call_charged.xml", "0301234567", " -trace_logs -log_file phone.log", 60, 120);
    carrier->join();
    ASSERT_NE(read_whole("phone.log").find("ended by the server"), std::string::npos)
        << phone << read_whole("phone.log") << output();
    ASSERT_TRUE(wait_until([&] { return server.row_count("cobjs") == 0 && server.row_count("legs") == 0; }, 60000))
        << output();

    // Two charged seconds, each leaving the credit below the threshold.
    std::string credit;
    for (const auto& row : server.records("domains"))
        credit += cell(row, "credit");
    EXPECT_EQ(credit, "0.05");
    EXPECT_TRUE(wait_until([] { return occurrences(read_whole("books.txt"), "\"action\":\"refill\"") >= 2; }, 60000))
        << read_whole("books.txt") << output();

    // The month's invoice at once: the call under its rate.
    ASSERT_EQ(rest("POST", "rest/system/billing?test=example.com", ""), "200");
    EXPECT_EQ(rest_answer(), "true");
    ASSERT_TRUE(wait_until([] { return read_whole("books.txt").find("\"action\":\"month\"") != std::string::npos; },
                           60000))
        << read_whole("books.txt") << output();
    const std::string books_text = read_whole("books.txt");
    const std::string month = books_text.substr(books_text.rfind('\n', books_text.find("\"action\":\"month\"")) + 1);
    EXPECT_NE(month.find("\"domain\":\"example.com\""), std::string::npos) << month;
    EXPECT_NE(month.find("\"config\":\"{\\\"currency\\\":\\\"EUR\\\"}\""), std::string::npos) << month;
    EXPECT_NE(month.find("\"minutes\":[{\"name\":\"Germany\",\"minutes\":"), std::string::npos) << month;
    EXPECT_NE(month.find("\"cost\":0.2,\"rate\":\"0.1\"}]"), std::string::npos) << month;
    // A test run keeps the month's usage records.
    EXPECT_EQ(server.records("billcdr").size(), 1u);

    // The day's call report, asked for by the accountant, as a text table.
    ASSERT_EQ(rest("POST", "rest/domain/example.com/email",
                   "{\"email_cdr\":\" books@example.com \",\"cdr_as_att\":\"txt\"}"),
              "200")
        << rest_answer();
    ASSERT_TRUE(wait_until([&] { return !server.mails().empty(); }, 60000)) << output();
    const auto report = server.mails().front();
    EXPECT_EQ(cell(report, "to"), "<books@example.com>");
    EXPECT_EQ(cell(report, "subject").rfind("Call report ", 0), 0u) << cell(report, "subject");
    EXPECT_EQ(cell(report, "attachments").rfind("cdr.txt:text/plain:", 0), 0u) << cell(report, "attachments");
    EXPECT_NE(cell(report, "body").find("Calls: 1, together 00:0"), std::string::npos) << cell(report, "body");

    // The domain's billing page: what the script answers, at once or later;
    // a refusal of the script is a refusal.
    EXPECT_EQ(rest("GET", "rest/domain/example.com/billing", ""), "200");
    EXPECT_EQ(rest_answer(), "{\"domain\":\"example.com\",\"plan\":\"prepaid\"}");
    EXPECT_EQ(rest("POST", "rest/domain/example.com/billing", "{\"plan\":\"monthly\"}"), "200");
    EXPECT_EQ(rest_answer(), "{\"plan\":\"monthly\"}");
    EXPECT_EQ(rest("POST", "rest/domain/example.com/billing?action=close", "{}"), "404");
    EXPECT_EQ(rest_answer(), "");
}

// The dial plan's rewrites as the carrier meets them: the number in the
// plan's own form meets the entry's pattern (simple or a regular
// expression over the number and the domain), the replacement becomes the
// request URI on the carrier's host, and the trunk's default request-URI
// template writes its number in the trunk's own form.
TEST_F(charged_call_road, a_dial_plan_entry_rewrites_the_number_into_the_carriers_request_uri)
{
    const int carrier_port = free_udp_port();
    const std::string peer = std::string(carrier_address) + ":" + std::to_string(carrier_port);
    const int domain = carrier_domain(carrier_port, {});
    ASSERT_GT(domain, 0);
    ctrl_run_mutex.lock("charged_call_road", 1);
    const int trunk = tbl_trunks.first();
    route_every_number_to(domain, trunk);
    const int plan = tbl_dial_plan.first();
    const int entry = tbl_dial_plan_entry.first();
    ctrl_run_mutex.unlock("charged_call_road", 2);

    served_pbx server([] {});
    ASSERT_NO_FATAL_FAILURE(start(server));
    register_phone("40", free_udp_port());

    struct rewrite {
        const char* plan_glob;   // the form in which the plan sees numbers
        const char* pattern;
        const char* replacement;
        const char* trunk_glob;  // the form of numbers on the trunk
        const char* dialled;
        std::string request_uri; // what the carrier gets
    };
    const rewrite cases[] = {
        {"plus", "+49*", "0*", "", "0301234567", "sip:0301234567@" + peer + ";user=phone"},
        {"noplus", "49*", "+49*", "plus", "0301234567", "sip:+49301234567@" + peer + ";user=phone"},
        {"row", "00*", "+*", "noplus", "00441234567", "sip:441234567@" + peer + ";user=phone"},
        {"", "1234567|7654321", "+4930*", "row", "1234567", "sip:1234567@" + peer + ";user=phone"},
        {"", "1234567|7654321", "+4930*", "row2", "7654321", "sip:0049307654321@" + peer + ";user=phone"},
        {"noplus", "^49(30[0-9]+)@example\\.com$", "sip:0\\1@\\r", "plus", "0301234567",
         "sip:+49301234567@" + peer},
    };
    int n = 0;
    for (const rewrite& c : cases) {
        SCOPED_TRACE(std::string(c.plan_glob) + " " + c.pattern + " " + c.replacement + " " + c.trunk_glob);
        ASSERT_TRUE(server.set_cell("dial_plan", plan, "glob", c.plan_glob));
        ASSERT_TRUE(server.set_cell("dial_plan_entry", entry, "pattern", c.pattern));
        ASSERT_TRUE(server.set_cell("dial_plan_entry", entry, "replacement", c.replacement));
        ASSERT_TRUE(server.set_cell("trunks", trunk, "glob", c.trunk_glob));
        const std::string trace = "carrier-" + std::to_string(++n) + ".msg";
        auto carrier = sipp_trunk_peer("trunk_refuse_uas.xml", carrier_address, carrier_port, 1, trace, 60, 120);
        const std::string phone = dial_out("phone_call.xml", c.dialled);
        carrier->join();
        const std::string invite = first_invite(read_whole(trace));
        ASSERT_FALSE(invite.empty()) << phone << carrier->output << output();
        EXPECT_EQ(invite.substr(0, invite.find("\r\n")), "INVITE " + c.request_uri + " SIP/2.0");
        ASSERT_TRUE(wait_until([&] { return server.row_count("cobjs") == 0; }, 60000)) << output();
    }
}

// The caller ID that the carrier is asserted, as the administrator sets it:
// the extension's own number list (blank-separated items for this trunk,
// for a destination prefix, or for any call) before the domain's main
// number, each written with the separators people write and sent in the
// trunk's form.
TEST_F(charged_call_road, the_carrier_gets_the_caller_id_that_the_number_lists_choose)
{
    const int carrier_port = free_udp_port();
    const int domain = carrier_domain(carrier_port, {{"ani", "030/555-000"}});
    ASSERT_GT(domain, 0);
    ctrl_run_mutex.lock("charged_call_road", 1);
    const int trunk = tbl_trunks.first();
    tbl_trunks.set(trunk, col::trunks::hf, str("<sip:{ext-user}@pbx.example>"), save::now);
    tbl_trunks.set(trunk, col::trunks::hpai, str("<sip:{ani-e164}@carrier.example>"), save::now);
    route_every_number_to(domain, trunk);
    const int account = find_account(domain, str("40"));
    ctrl_run_mutex.unlock("charged_call_road", 2);
    ASSERT_GT(account, 0);

    served_pbx server([] {});
    ASSERT_NO_FATAL_FAILURE(start(server));
    register_phone("40", free_udp_port());

    struct choice {
        const char* extension_list;  // the extension's "ani"
        const char* dialled;
        const char* asserted;        // the user of the P-Asserted-Identity
    };
    const choice cases[] = {
        {"", "0301234567", "4930555000"},
        {"(030)555-1234", "0301234567", "49305551234"},
        {"CARRIER:030/5551234", "0301234567", "49305551234"},
        {"other:0305551234", "0301234567", "4930555000"},
        {"+44:0305551111 0305552222", "00441234567", "49305551111"},
        {"+44:0305551111 0305552222", "0301234567", "49305552222"},
    };
    int n = 0;
    for (const choice& c : cases) {
        SCOPED_TRACE(std::string(c.extension_list) + " to " + c.dialled);
        ASSERT_TRUE(server.set_cell("users", account, "ani", c.extension_list));
        const std::string trace = "carrier-" + std::to_string(++n) + ".msg";
        auto carrier = sipp_trunk_peer("trunk_refuse_uas.xml", carrier_address, carrier_port, 1, trace, 60, 120);
        const std::string phone = dial_out("phone_call.xml", c.dialled);
        carrier->join();
        const std::string invite = first_invite(read_whole(trace));
        ASSERT_FALSE(invite.empty()) << phone << carrier->output << output();
        EXPECT_NE(invite.find("\r\nP-Asserted-Identity: <sip:" + std::string(c.asserted) + "@carrier.example>\r\n"),
                  std::string::npos)
            << invite;
        ASSERT_TRUE(wait_until([&] { return server.row_count("cobjs") == 0; }, 60000)) << output();
    }
}

// A prepaid call that the caller hands on: extension 40 calls out on its
// credit and transfers the answered call to extension 41 at once. The
// call still costs 40's credit, and when that no longer covers a second
// the program ends it for 41 and the carrier as it would have for 40.
TEST_F(charged_call_road, a_transferred_prepaid_call_still_ends_when_the_credit_runs_out)
{
    const int carrier_port = free_udp_port();
    const int domain =
        carrier_domain(carrier_port, {{"bill_plan", "1"}}, {{"40", "secret-40", ""}, {"41", "secret-41", ""}});
    ASSERT_GT(domain, 0);
    ctrl_run_mutex.lock("charged_call_road", 1);
    const int plan = tbl_billcfg.new_row(true);
    tbl_billcfg.set(plan, col::billcfg::rates, str("Germany,+49,0.10,1\n"), save::now);
    tbl_users.set(find_account(domain, str("40")), col::users::credit, str("0.25"), save::now);
    route_every_number_to(domain, tbl_trunks.first());
    ctrl_run_mutex.unlock("charged_call_road", 2);

    served_pbx server([] {});
    // No advice of charge: the phones' scenarios take no INFO.
    ASSERT_NO_FATAL_FAILURE(start(server, "<no_cid_update>none:sipp</no_cid_update><aoc_policy>false</aoc_policy>"));
    register_phone("40", free_udp_port());
    const int phone_b = free_udp_port();
    register_phone("41", phone_b);
    auto b = phone("phone_answer.xml", phone_b, free_udp_port(), "phone-b.log");
    auto carrier = sipp_trunk_peer("trunk_answer_uas.xml", carrier_address, carrier_port, 1, "carrier.msg", 60, 120);
    const std::string phone_a = dial_out("phone_call_refer.xml", "0301234567",
                                         " -key refer_to '<sip:41@example.com>' -trace_logs -log_file phone-a.log", 60,
                                         120);
    ASSERT_NE(read_whole("phone-a.log").find("refer=202"), std::string::npos)
        << phone_a << read_whole("phone-a.log") << output();
    b->join();
    carrier->join();
    EXPECT_TRUE(b->passed()) << b->output << output();
    EXPECT_TRUE(carrier->passed()) << carrier->output;
    EXPECT_NE(output().find("Disconnect call because account does not have enough money left"), std::string::npos)
        << output();
    ASSERT_TRUE(wait_until([&] { return server.row_count("cobjs") == 0 && server.row_count("legs") == 0; }, 60000))
        << output();
    std::string credit;
    for (const auto& row : server.records("users"))
        credit += cell(row, "credit");
    EXPECT_EQ(credit, "0.05");
}

// A carrier's call to an extension that forwards every call to an outside
// number: the forwarded call goes out through the trunk with the original
// caller's number asserted (in the trunk's form), not the extension's.
TEST_F(charged_call_road, a_call_forwarded_out_asserts_the_original_callers_number)
{
    const int carrier_port = free_udp_port();
    const std::string peer = std::string(carrier_address) + ":" + std::to_string(carrier_port);
    const int domain = carrier_domain(carrier_port, {});
    ASSERT_GT(domain, 0);
    ctrl_run_mutex.lock("charged_call_road", 1);
    const int trunk = tbl_trunks.first();
    tbl_trunks.set(trunk, col::trunks::hf, str("<sip:{ext-user}@pbx.example>"), save::now);
    tbl_trunks.set(trunk, col::trunks::hpai, str("<sip:{ani-e164}@carrier.example>"), save::now);
    tbl_trunks.set(trunk, col::trunks::hru, str("{request-uri}"), save::now);
    route_every_number_to(domain, trunk);
    const int extension = tbl_users.get(find_account(domain, str("40")), col::users::id).to_int();
    tbl_extensions.set(extension, str("cfa"), str("0301234567"), save::now);
    ctrl_run_mutex.unlock("charged_call_road", 2);

    served_pbx server([] {});
    ASSERT_NO_FATAL_FAILURE(start(server));
    auto carrier = sipp_trunk_peer("trunk_refuse_uas.xml", carrier_address, carrier_port, 1, "out.msg", 60, 120);
    sipp_run caller("sipp 127.0.0.1:" + std::to_string(sip_port) + " -sf " + sipp_data +
                    "trunk_call_answered_uac.xml -s 40 -key domain example.com -m 1 -t u1 -i " + carrier_address +
                    " -p " + std::to_string(free_udp_port()) + " -mi " + carrier_address + " -mp " +
                    std::to_string(free_udp_port()) + " -recv_timeout 30000 -timeout 60s -nostdin");
    carrier->join();
    caller.join();
    const std::string invite = first_invite(read_whole("out.msg"));
    ASSERT_FALSE(invite.empty()) << caller.output << carrier->output << output();
    EXPECT_EQ(invite.rfind("INVITE sip:0301234567@" + peer, 0), 0u) << invite;
    EXPECT_NE(invite.find("\r\nP-Asserted-Identity: <sip:4930555@carrier.example>\r\n"), std::string::npos)
        << invite << output();
}

// A prepaid caller whose credit does not cover the first unit: the carrier
// sees nothing, the caller hears that the credit is used up, and the
// domain's administrators get the low-credit notice naming the call.
TEST_F(charged_call_road, a_call_the_credit_does_not_cover_is_refused_with_the_notice)
{
    const int carrier_port = free_udp_port();
    const int domain = carrier_domain(carrier_port, {{"bill_plan", "1"}});
    ASSERT_GT(domain, 0);
    ctrl_run_mutex.lock("charged_call_road", 1);
    const int plan = tbl_billcfg.new_row(true);
    tbl_billcfg.set(plan, col::billcfg::rates, str("Germany,+49,0.10,60,0.05\n"), save::now);
    const int account = find_account(domain, str("40"));
    tbl_users.set(account, col::users::credit, str("0.14"), save::now);
    route_every_number_to(domain, tbl_trunks.first());
    ctrl_run_mutex.unlock("charged_call_road", 2);
    ASSERT_EQ(plan, 1);

    served_pbx server([] {});
    ASSERT_NO_FATAL_FAILURE(start(server, "<no_cid_update>none:sipp-phone</no_cid_update>"
                                          "<email_from>pbx@example.com</email_from>"
                                          "<email_list_performance>ops@example.com</email_list_performance>"));
    register_phone("40", free_udp_port());
    auto carrier = sipp_trunk_peer("trunk_answer_uas.xml", carrier_address, carrier_port, 1, "carrier.msg", 20, 30);
    const std::string phone = dial_out("phone_call.xml", "0301234567", " -trace_logs -log_file phone.log", 120, 180);
    carrier->join();
    EXPECT_TRUE(first_invite(read_whole("carrier.msg")).empty()) << read_whole("carrier.msg");
    EXPECT_NE(output().find("Play audio_en/ex_empty.wav"), std::string::npos) << phone << output();
    EXPECT_NE(read_whole("phone.log").find("final="), std::string::npos) << phone << read_whole("phone.log");
    bool noticed = false;
    for (const auto& mail : server.mails()) {
        if (cell(mail, "subject") != "Not enough credit to place the call")
            continue;
        noticed = true;
        EXPECT_EQ(cell(mail, "to"), "<ops@example.com>");
        EXPECT_NE(cell(mail, "body").find("Not enough credit to place call from 40@example.com to 1234567."),
                  std::string::npos)
            << cell(mail, "body");
    }
    EXPECT_TRUE(noticed) << output();
    std::string credit;
    for (const auto& row : server.records("users"))
        credit += cell(row, "credit");
    EXPECT_EQ(credit, "0.14");
}
