// The queue's event messages: the SOAP envelope, ACDWelcome with its
// optional elements and escaping, and the JSON form with its key order.
// Python's XML and JSON parsers read what is built.
#include "pbx/outside/soap_callouts.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

namespace {

std::string s(const str& v) { return std::string(v.data(), size_t(v.length())); }

acd_notification event(const char* state, const char* agent, const char* reason)
{
    acd_notification e;
    e.callid = str("abc@host");
    e.from = str("\"A&B\" <sip:1<2@example.com>");
    e.to = str("<sip:500@example.com>");
    e.state = str(state);
    e.extension = str(agent);
    e.duration = 75;
    e.agent = str(agent);
    e.reason = str(reason);
    return e;
}

// What python prints for the file with the script.
std::string python(const std::string& script, const std::string& input)
{
    // Tests run in parallel processes: each input file has its process's
    // own name.
    const std::string file = testing::TempDir() + "soap_callouts_input_" + std::to_string(getpid());
    std::ofstream(file) << input;
    const std::string command = "/usr/bin/python3 -c '" + script + "' " + file;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return "popen failed";
    std::string out;
    char buffer[512];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        out.append(buffer, n);
    pclose(pipe);
    return out;
}

TEST(soap_callouts, envelope_wraps_the_body)
{
    const std::string e = s(soap_envelope(str("<x/>")));
    EXPECT_EQ(e.rfind("<env:Envelope xmlns:env=\"http://schemas.xmlsoap.org/soap/envelope/\" xmlns:sns=\"", 0), 0u);
    EXPECT_NE(e.find("\"><env:Body><x/></env:Body></env:Envelope>\r\n"), std::string::npos);
    EXPECT_EQ(e.find("<?xml"), std::string::npos);
}

TEST(soap_callouts, acd_welcome_elements)
{
    const std::string full = s(soap_acd_welcome_request(str("Sales<1>"), event("conn&ected", "41", "rr")));
    EXPECT_NE(full.find("<sns:ACDWelcome><Queue>Sales&lt;1&gt;</Queue><Element><CallID>abc@host</CallID>"),
              std::string::npos);
    EXPECT_NE(full.find("<Duration>75</Duration><State>conn&amp;ected</State><Extension>41</Extension>"
                        "<Agent>41</Agent><Reason>rr</Reason></Element></sns:ACDWelcome>"),
              std::string::npos);
    const std::string bare = s(soap_acd_welcome_request(str("Sales"), event("waiting", "", "")));
    EXPECT_EQ(bare.find("<Agent>"), std::string::npos);
    EXPECT_EQ(bare.find("<Reason>"), std::string::npos);
    EXPECT_EQ(bare.find("<Extension>"), std::string::npos);

    // A conforming parser reads every field back.
    const std::string script =
        "import sys, xml.etree.ElementTree as t\n"
        "r = t.parse(sys.argv[1]).getroot()\n"
        "w = r.find(\"{http://schemas.xmlsoap.org/soap/envelope/}Body\")[0]\n"
        "e = w.find(\"Element\")\n"
        "print(w.find(\"Queue\").text, e.find(\"From\").text, e.find(\"State\").text, e.find(\"Duration\").text)";
    EXPECT_EQ(python(script, full), "Sales<1> \"A&B\" <sip:1<2@example.com> conn&ected 75\n");
}

TEST(soap_callouts, json_form_keeps_its_keys_in_order)
{
    const std::string j = s(acd_welcome_json(str("Sales"), event("waiting", "", "")));
    EXPECT_EQ(j, "{\"acd\":\"Sales\",\"callid\":\"abc@host\",\"from\":\"\\\"A&B\\\" <sip:1<2@example.com>\","
                 "\"to\":\"<sip:500@example.com>\",\"duration\":75,\"state\":\"waiting\",\"extension\":\"\","
                 "\"agent\":\"\",\"reason\":\"\"}");
    const std::string script = "import sys, json\n"
                               "d = json.load(open(sys.argv[1]))\n"
                               "print(list(d.keys()), d[\"duration\"] + 1)";
    EXPECT_EQ(python(script, j),
              "['acd', 'callid', 'from', 'to', 'duration', 'state', 'extension', 'agent', 'reason'] 76\n");
}

}  // namespace
