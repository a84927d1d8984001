// The SOAP administration of accounts, trunks and dial plans through the
// started program: curl posts the envelopes to its web server as a trusted
// client, python3's XML parser reads the answers, and the program's own
// tables show what each request changed.
#include <signal.h>

#include <memory>
#include <string>

#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/account/accounts.h"
#include "system/program_runner.h"
#include "served_pbx.h"
#include "sipp_road_fixture.h"
#include "support/missing_tool.h"
#include "system/system_fixture.h"
#include "system/threads.h"

namespace {

class soap_operations_program : public sipp_road_test {
protected:
    void TearDown() override
    {
        server.reset();
        sipp_road_test::TearDown();
    }

    void start_program()
    {
        server = std::make_unique<served_pbx>([] {});
        ASSERT_NE(prepare_call_tables("example.com", {{"40", "secret-40", ""}}, {}, {}), 0);
        ASSERT_NO_FATAL_FAILURE(start_server());
    }

    // Starts the program over the folder as it is, its web server on a
    // fresh port, and waits until that answers.
    void start_server()
    {
        http_port = free_tcp_port();
        ASSERT_NO_FATAL_FAILURE(start(*server, "<ip_http_port>127.0.0.1:" + std::to_string(http_port) +
                           "</ip_http_port><soap_trusted_ip>soapuser:soappw</soap_trusted_ip>"));
        ASSERT_TRUE(wait_until([&] {
            return run_command("curl -s -o /dev/null -w '%{http_code}' --max-time 10 'http://127.0.0.1:" +
                               std::to_string(http_port) + "/img/none.png'") == "404";
        }, 60000)) << read_whole("output.txt");
    }

    // Posts the operation in an envelope, with the credentials given; the
    // answer goes to answer.xml, the status comes back.
    std::string post(const std::string& operation, const std::string& credentials = "-u soapuser:soappw ")
    {
        write_whole("request.xml", "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
                                   "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\">"
                                   "<soap:Body>" + operation + "</soap:Body></soap:Envelope>");
        return run_command("curl -s -o answer.xml -w '%{http_code}' --max-time 30 " + credentials +
                           "-H 'Content-Type: text/xml; charset=utf-8' --data-binary @request.xml "
                           "'http://127.0.0.1:" + std::to_string(http_port) + "/soap'");
    }

    // The text of the answer's elements of that local name, as python3's
    // XML parser reads them, one per line.
    static std::string values(const char* name)
    {
        return run_command(std::string("python3 -c \"import xml.etree.ElementTree as E\n"
                                       "for e in E.parse('answer.xml').iter():\n"
                                       "    if e.tag.split('}')[-1] == '") +
                           name + "': print(e.text or '')\" 2>&1");
    }

    // The program's row of the table whose column holds the value; empty
    // when none does.
    std::map<std::string, std::string> row_where(const std::string& table, const char* column,
                                                 const std::string& value)
    {
        for (const auto& row : server->records(table))
            if (cell(row, column) == value)
                return row;
        return {};
    }

    std::unique_ptr<served_pbx> server;
    int http_port = 0;
};

std::string trimmed(const std::string& line)
{
    return line.substr(0, line.find('\n'));
}

} // namespace

TEST_F(soap_operations_program, accounts_trunks_and_dial_plans_over_soap)
{
    if (run_command("command -v curl").empty() || run_command("command -v python3").empty())
        SKIP_FOR_MISSING_TOOL() << "curl or python3 is not installed";
    ASSERT_NO_FATAL_FAILURE(start_program());

    // An extension with two names and a setting of its own row.
    ASSERT_EQ(post("<sns:CreateExtension xmlns:sns=\"http://pbx.local/pbx\"><Extension>50 fifty</Extension>"
                   "<Domain>example.com</Domain><first_name>Eve &amp; Co</first_name></sns:CreateExtension>"),
              "200");
    const std::string account = trimmed(values("Index"));
    ASSERT_NE(account, "") << read_whole("answer.xml");
    ASSERT_NE(account, "0") << read_whole("answer.xml");
    const auto user = row_where("users", "row", account);
    EXPECT_EQ(cell(user, "type"), "extensions");
    const std::string extension_row = cell(user, "id");
    EXPECT_EQ(cell(row_where("extensions", "row", extension_row), "first_name"), "Eve & Co");

    ASSERT_EQ(post("<SetExtensionParameterRequest><Extension>fifty@example.com</Extension>"
                   "<Parameter>department</Parameter><Value>Sales</Value></SetExtensionParameterRequest>"),
              "200");
    EXPECT_EQ(values("Ok"), "true\n") << read_whole("answer.xml");
    EXPECT_EQ(cell(row_where("users", "row", account), "department"), "Sales");

    // A trunk, and a dial plan whose entry routes to it by name.
    ASSERT_EQ(post("<CreateTrunk><Name>Carrier</Name><Domain>example.com</Domain><type>gateway</type></CreateTrunk>"),
              "200");
    const std::string trunk = trimmed(values("Index"));
    ASSERT_NE(trunk, "0") << read_whole("answer.xml");
    EXPECT_EQ(cell(row_where("trunks", "row", trunk), "name"), "Carrier");
    ASSERT_EQ(post("<CreateDialplan><Name>Out</Name><Domain>example.com</Domain>"
                   "<Entry><pattern>0*</pattern><trunk>Carrier</trunk></Entry></CreateDialplan>"),
              "200");
    const std::string plan = trimmed(values("Index"));
    ASSERT_NE(plan, "0") << read_whole("answer.xml");
    const auto entry = row_where("dial_plan_entry", "id", plan);
    EXPECT_EQ(cell(entry, "pattern"), "0*");
    EXPECT_EQ(cell(entry, "trunk"), trunk);

    // A client that is not trusted reaches none of it.
    post("<DeleteExtension><Extension>50</Extension><Domain>example.com</Domain></DeleteExtension>", "");
    EXPECT_TRUE(served_pbx::output_has("SOAP: Request from untrusted IP address 127.0.0.1", 30000));
    EXPECT_EQ(cell(row_where("users", "row", account), "type"), "extensions");

    // Deleting the trunk takes the entry that routes to it along.
    ASSERT_EQ(post("<DeleteTrunk><Name>Carrier</Name><Domain>example.com</Domain></DeleteTrunk>"), "200");
    EXPECT_EQ(values("Ok"), "true\n") << read_whole("answer.xml");
    EXPECT_TRUE(row_where("trunks", "row", trunk).empty());
    EXPECT_TRUE(row_where("dial_plan_entry", "id", plan).empty());
    ASSERT_EQ(post("<DeleteDialplan><Name>Out</Name><Domain>example.com</Domain></DeleteDialplan>"), "200");
    EXPECT_EQ(values("Ok"), "true\n") << read_whole("answer.xml");

    ASSERT_EQ(post("<DeleteExtension><Extension>50</Extension><Domain>example.com</Domain></DeleteExtension>"),
              "200");
    EXPECT_EQ(values("Ok"), "true\n") << read_whole("answer.xml");
    EXPECT_TRUE(row_where("users", "row", account).empty());
    ASSERT_EQ(post("<DeleteExtension><Extension>50</Extension><Domain>example.com</Domain></DeleteExtension>"),
              "200");
    EXPECT_EQ(values("Ok"), "false\n") << read_whole("answer.xml");
    EXPECT_TRUE(served_pbx::output_has("User does not exist", 30000));
}

TEST_F(soap_operations_program, created_accounts_keep_their_rows_across_a_kill)
{
    if (run_command("command -v curl").empty() || run_command("command -v python3").empty())
        SKIP_FOR_MISSING_TOOL() << "curl or python3 is not installed";
    ASSERT_NO_FATAL_FAILURE(start_program());
    // No setting touches the new per-type rows.
    ASSERT_EQ(post("<CreateExtension><Extension>51</Extension><Domain>example.com</Domain></CreateExtension>"), "200");
    const std::string extension = trimmed(values("Index"));
    ASSERT_EQ(post("<CreatePaging><Name>801</Name><Domain>example.com</Domain></CreatePaging>"), "200");
    const std::string paging = trimmed(values("Index"));
    ASSERT_NE(extension, "0");
    ASSERT_NE(paging, "0");
    const std::string extension_row = cell(row_where("users", "row", extension), "id");
    const std::string paging_row = cell(row_where("users", "row", paging), "id");
    ASSERT_NE(extension_row, "");
    ASSERT_NE(paging_row, "");

    EXPECT_EQ(server->stop_with(SIGKILL, 60000), 128 + SIGKILL);
    server = std::make_unique<served_pbx>([] {});
    ASSERT_NO_FATAL_FAILURE(start_server());
    EXPECT_EQ(cell(row_where("users", "row", extension), "id"), extension_row);
    EXPECT_EQ(cell(row_where("users", "row", paging), "type"), "hoots");
    EXPECT_FALSE(row_where("extensions", "row", extension_row).empty());
    EXPECT_FALSE(row_where("hoots", "row", paging_row).empty());
}

// A row number, count or booking number past the 32-bit range names no
// row: it neither wraps onto an existing row (4294967296 + 1 is not row 1)
// nor cuts a search short.
TEST_F(soap_operations_program, numbers_past_their_range_name_no_row)
{
    if (run_command("command -v curl").empty() || run_command("command -v python3").empty())
        SKIP_FOR_MISSING_TOOL() << "curl or python3 is not installed";
    ASSERT_NO_FATAL_FAILURE(start_program());
    ASSERT_EQ(post("<DBSet><Table>dial_plan</Table><Index>0</Index><Column><Name>name</Name><Value>Kept</Value>"
                   "</Column><Column><Name>domain</Name><Value>1</Value></Column></DBSet>"),
              "200");
    const std::string plan = trimmed(values("Index"));
    ASSERT_NE(plan, "0") << read_whole("answer.xml");
    const std::string wrapped = std::to_string(4294967296LL + std::stoll(plan));
    const auto plan_name = [&] { return cell(row_where("dial_plan", "row", plan), "name"); };

    ASSERT_EQ(post("<DBSet><Table>dial_plan</Table><Index>" + wrapped +
                   "</Index><Column><Name>name</Name><Value>Overwritten</Value></Column></DBSet>"),
              "200");
    EXPECT_EQ(values("Index"), "0\n") << read_whole("answer.xml");
    ASSERT_EQ(post("<DBSet><Table>dial_plan</Table><Index>" + wrapped + "</Index></DBSet>"), "200");
    EXPECT_EQ(plan_name(), "Kept");
    ASSERT_EQ(post("<DBGet><Table>dial_plan</Table><Index>" + wrapped +
                   "</Index><Column><Name>name</Name></Column></DBGet>"),
              "200");
    EXPECT_EQ(values("Value"), "") << read_whole("answer.xml");
    // A count past the range is more than any table holds.
    ASSERT_EQ(post("<DBSearch><Table>dial_plan</Table><Max>4294967296</Max><Skip>-99999999999</Skip>"
                   "<Column><Name>name</Name><Value>Kept</Value></Column></DBSearch>"),
              "200");
    EXPECT_EQ(values("Index"), plan + "\n") << read_whole("answer.xml");

    ASSERT_EQ(post("<CreateTrunk><Name>Carrier</Name><Domain>example.com</Domain><type>gateway</type></CreateTrunk>"),
              "200");
    const std::string trunk = trimmed(values("Index"));
    ASSERT_NE(trunk, "0") << read_whole("answer.xml");
    ASSERT_EQ(post("<CreateTrunk><Name>Renamed</Name><Domain>example.com</Domain><trunk>" +
                   std::to_string(4294967296LL + std::stoll(trunk)) + "</trunk></CreateTrunk>"),
              "200");
    EXPECT_EQ(values("Index"), "0\n") << read_whole("answer.xml");
    EXPECT_EQ(cell(row_where("trunks", "row", trunk), "name"), "Carrier");
    EXPECT_EQ(cell(row_where("trunks", "row", trunk), "type"), "gateway");

    // A booking of 40's in room 700, which a wrapped number neither moves
    // nor cancels.
    ASSERT_EQ(post("<CreateAccount><Domain>example.com</Domain><Type>conferences</Type><Name>700</Name>"
                   "</CreateAccount>"),
              "200");
    ASSERT_EQ(post("<ScheduleConference><Domain>example.com</Domain><Extension>40</Extension><Room>700</Room>"
                   "<Date>12/31/2030</Date><StartTime>10:00</StartTime><EndTime>11:00</EndTime>"
                   "<Participants>guest@example.com</Participants><Name>Review</Name></ScheduleConference>"),
              "200");
    const std::string booking = trimmed(values("Index"));
    ASSERT_NE(booking, "0") << read_whole("answer.xml");
    const std::string wrapped_booking = std::to_string(4294967296LL + std::stoll(booking));
    ASSERT_EQ(post("<ModifyConference><Domain>example.com</Domain><Extension>40</Extension><Id>" + wrapped_booking +
                   "</Id><Name>Moved</Name></ModifyConference>"),
              "200");
    ASSERT_EQ(post("<DeleteConference><Domain>example.com</Domain><Extension>40</Extension><Id>" + wrapped_booking +
                   "</Id></DeleteConference>"),
              "200");
    EXPECT_EQ(values("Index"), "0\n") << read_whole("answer.xml");
    EXPECT_EQ(cell(row_where("schedules", "row", booking), "name"), "Review");
    EXPECT_TRUE(served_pbx::output_has("Invalid SOAP message or wrong schedule id", 30000));
}

// The columns that tie an account to its domain, its own row and its names
// are the account routines' alone: an extension asked to become an ACD (on
// another ACD's row) or to move domains stays what it is, and can still be
// deleted as an extension.
TEST_F(soap_operations_program, an_extension_keeps_its_type_domain_and_row)
{
    if (run_command("command -v curl").empty() || run_command("command -v python3").empty())
        SKIP_FOR_MISSING_TOOL() << "curl or python3 is not installed";
    ASSERT_NO_FATAL_FAILURE(start_program());
    ASSERT_EQ(post("<CreateExtension><Extension>52</Extension><Domain>example.com</Domain><type>acds</type>"
                   "<id>1</id><department>Sales</department></CreateExtension>"),
              "200");
    const std::string account = trimmed(values("Index"));
    ASSERT_NE(account, "0") << read_whole("answer.xml");
    const auto user = [&] { return row_where("users", "row", account); };
    const std::string own_row = cell(user(), "id");
    EXPECT_EQ(cell(user(), "type"), "extensions");
    EXPECT_EQ(cell(user(), "domain"), "1");
    EXPECT_EQ(cell(user(), "department"), "Sales");
    EXPECT_TRUE(served_pbx::output_has("Parameter type cannot be set", 30000));

    for (const char* column : {"type", "domain", "id", "alias"}) {
        ASSERT_EQ(post(std::string("<SetExtensionParameterRequest><Extension>52@example.com</Extension><Parameter>") +
                       column + "</Parameter><Value>2</Value></SetExtensionParameterRequest>"),
                  "200");
        EXPECT_EQ(values("Ok"), "false\n") << column << read_whole("answer.xml");
    }
    EXPECT_EQ(cell(user(), "type"), "extensions");
    EXPECT_EQ(cell(user(), "domain"), "1");
    EXPECT_EQ(cell(user(), "id"), own_row);
    ASSERT_EQ(post("<DeleteExtension><Extension>52</Extension><Domain>example.com</Domain></DeleteExtension>"), "200");
    EXPECT_EQ(values("Ok"), "true\n") << read_whole("answer.xml");
    EXPECT_TRUE(user().empty());
}
