// Every hook that core/hooks.h declares is filled by install_event_hooks: a
// hook left empty would drop its event without a word.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "app/event_hooks.h"
#include "core/hooks.h"

namespace {

std::string read_source(const char* relative)
{
    std::ifstream in(std::string(PBX_SOURCE_DIR) + "/" + relative);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(event_hooks, every_declared_hook_is_installed)
{
    const std::string declarations = read_source("src/core/hooks.h");
    const std::string installs = read_source("src/app/event_hooks.cpp");
    ASSERT_FALSE(declarations.empty());
    ASSERT_FALSE(installs.empty());
    // The name closes each declaration, on its line or the next.
    const std::regex declaration(R"(extern hook<[^;]*?>\s*([a-z_0-9]+);)");
    std::set<std::string> names;
    for (auto it = std::sregex_iterator(declarations.begin(), declarations.end(), declaration);
         it != std::sregex_iterator(); ++it)
        names.insert((*it)[1].str());
    EXPECT_GT(names.size(), 40u);
    for (const std::string& name : names)
        EXPECT_NE(installs.find("hooks::" + name + ".install("), std::string::npos) << name << " is not installed";
}

TEST(event_hooks, the_sip_stacks_events_reach_their_listeners)
{
    install_event_hooks();
    struct row {
        const char* name;
        bool installed;
    };
    const row rows[] = {
        {"received_sip", hooks::received_sip.is_installed()},
        {"call_port_sip_packet", hooks::call_port_sip_packet.is_installed()},
        {"incoming_call_check", hooks::incoming_call_check.is_installed()},
        {"incoming_call", hooks::incoming_call.is_installed()},
        {"leg_response_received", hooks::leg_response_received.is_installed()},
        {"leg_hold", hooks::leg_hold.is_installed()},
        {"leg_refer", hooks::leg_refer.is_installed()},
        {"leg_client_matter_code", hooks::leg_client_matter_code.is_installed()},
        {"leg_record_request", hooks::leg_record_request.is_installed()},
        {"register_unauthenticated", hooks::register_unauthenticated.is_installed()},
        {"register_request", hooks::register_request.is_installed()},
        {"registration_update", hooks::registration_update.is_installed()},
        {"registration_removed", hooks::registration_removed.is_installed()},
        {"admin_email", hooks::admin_email.is_installed()},
        {"message_received", hooks::message_received.is_installed()},
        {"message_answered", hooks::message_answered.is_installed()},
        {"send_sip_on_connection", hooks::send_sip_on_connection.is_installed()},
        {"send_sip_to_address", hooks::send_sip_to_address.is_installed()},
        {"send_sip_packet", hooks::send_sip_packet.is_installed()},
        {"keep_connection", hooks::keep_connection.is_installed()},
        {"trunk_status", hooks::trunk_status.is_installed()},
        {"trusted_address", hooks::trusted_address.is_installed()},
        {"phone_profile", hooks::phone_profile.is_installed()},
        {"globalize_number", hooks::globalize_number.is_installed()},
    };
    for (const row& r : rows)
        EXPECT_TRUE(r.installed) << r.name;
    // A query hook gives the listener's answer: a trunk's national number
    // in the "row" style with its codes.
    EXPECT_TRUE(hooks::globalize_number(0, str("030123456"), str("row"), str("49"), str()) == "+4930123456");
}

}  // namespace
