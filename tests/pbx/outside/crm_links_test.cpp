// The CRM link's SOAP texts: the partner login and the call's Task carry
// their values XML-escaped, and the answers' elements are found whatever
// prefix they carry.
#include <gtest/gtest.h>

#include <string>

#include "pbx/outside/crm_links.h"
#include "pbx/outside/xml_local_names.h"

namespace {

std::string s(const str& v) { return std::string(v.data(), size_t(v.length())); }

TEST(crm_links, the_login_and_the_task_carry_their_values_escaped)
{
    const std::string login = s(crm_login_envelope(str("ann@example.com"), str("p<w>&\"1")));
    EXPECT_NE(login.find("<urn:login><urn:username>ann@example.com</urn:username>"
                         "<urn:password>p&lt;w&gt;&amp;&quot;1</urn:password></urn:login>"),
              std::string::npos)
        << login;
    EXPECT_NE(login.find("xmlns:urn=\"urn:partner.soap.sforce.com\""), std::string::npos);
    const std::string task = s(crm_task_envelope(str("S1&2"), str("Outbound"), str("+1212\n<note>"), str("42")));
    for (const char* part : {"<urn:sessionId>S1&amp;2</urn:sessionId>", "<urn1:type>Task</urn1:type>",
                             "<urn1:Subject>Outbound Call</urn1:Subject>",
                             "<urn1:Description>+1212\n&lt;note&gt;</urn1:Description>",
                             "<urn1:CallType>Outbound</urn1:CallType>",
                             "<urn1:CallDurationInSeconds>42</urn1:CallDurationInSeconds>",
                             "<urn1:Status>Completed</urn1:Status>"})
        EXPECT_NE(task.find(part), std::string::npos) << part << "\n" << task;
}

TEST(crm_links, answer_elements_are_found_by_their_local_name)
{
    const str answer(
        "<?xml version=\"1.0\"?><soapenv:Envelope xmlns:soapenv=\"x\"><soapenv:Body>"
        "<loginResponse><result><metadataServerUrl>https://m/</metadataServerUrl>"
        "<serverUrl>https://eu1.example/services/Soap/u/34.0/00D</serverUrl>"
        "<sf:sessionId xmlns:sf=\"y\">00D!a&amp;b</sf:sessionId><empty/></result></loginResponse>"
        "</soapenv:Body></soapenv:Envelope>");
    struct row {
        const char* name;
        const char* text;
    } const rows[] = {{"serverUrl", "https://eu1.example/services/Soap/u/34.0/00D"},
                      {"sessionId", "00D!a&b"},
                      {"metadataServerUrl", "https://m/"},
                      {"empty", ""},
                      {"missing", ""},
                      {"Body", ""}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        if (std::string(r.name) == "Body")
            EXPECT_NE(s(xml_local_text(answer, r.name)).find("<loginResponse>"), std::string::npos);
        else
            EXPECT_EQ(s(xml_local_text(answer, r.name)), r.text);
    }
    EXPECT_EQ(s(xml_local_text(str("<a>unclosed"), "a")), "");
    EXPECT_EQ(s(xml_local_text(str("<"), "a")), "");
}

}  // namespace
