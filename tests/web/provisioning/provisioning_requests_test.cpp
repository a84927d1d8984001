// Which paths a phone without a session may ask provisioning for, and the
// MAC address a device application request is known by.
#include <gtest/gtest.h>

#include "services/provisioning/pnp_requester.h"
#include "web/provisioning/provisioning_requests.h"

namespace {

TEST(provisioning_requests, candidates)
{
    struct row {
        const char* path;
        bool candidate;
    };
    const row rows[] = {
        {"cfg000413abcdef.xml", true},      {"", false},
        {"welcome.htm", false},             {"welcome.htm?x=1", true},
        {"rawlogin.htm", false},            {"makecall.htm", false},
        {"websocket", false},               {"websocket?x=1", false},
        {"dom_index.htm", false},           {"reg_x", false},
        {"usr_x", false},                   {"img/a.png", false},
        {"css/a.css", false},               {"js/a.js", false},
        {"fonts/a.woff", false},            {"x.php", false},
        {"x.php?a=1", true},                {"tftp/firmware.bin", true},
    };
    for (const row& r : rows)
        EXPECT_EQ(is_provisioning_candidate(str(r.path)), r.candidate) << r.path;
}

TEST(provisioning_requests, mac_addresses_in_user_agents)
{
    struct row {
        const char* text;
        char separator;
        const char* mac;
    };
    const row rows[] = {
        {"Acme 000413abcdef v1", 0, "000413ABCDEF"},
        {"Acme 00:04:13:AB:CD:EF", ':', "000413ABCDEF"},
        {"Acme 00-04-13-ab-cd-ef", '-', "000413ABCDEF"},
        {"Acme 00:04:13:AB:CD:EF", 0, ""},
        {"Acme 00:04:13:AB:CD:EF:00", ':', ""},
        // Exactly twelve digits: a longer run is no MAC address.
        {"Acme 000413abcdef0", 0, ""},
        {"0000413abcdef", 0, ""},
        {"short 0413abcdef", 0, ""},
    };
    for (const row& r : rows)
        EXPECT_TRUE(mac_from_user_agent(str(r.text), r.separator) == str(r.mac)) << r.text;
}

} // namespace
