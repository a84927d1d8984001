// Codec preference of a port, the codecs it offers, and the choice of the
// leg that gets a re-offer in a two-port call.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "call_port_fixture.h"
#include "core/tlv_message.h"
#include "media/call_port.h"
#include "media/codec_table.h"
#include "media/port_reinvite.h"
#include "server/dialog_requests.h"
#include "server/port_commands.h"
#include "server/settings.h"
#include "sip/port_dialog.h"
#include "system/settings_table.h"

namespace {

class port_reinvite_test : public call_port_test {
protected:
    void SetUp() override
    {
        call_port_test::SetUp();
        init_codec_table();
        reoffers_sent = 0;
        last_reoffer_port = -1;
    }

    call_port& fresh_port(int n)
    {
        call_port& p = *get_call_port(n);
        p.index = n;
        setup_call_port(p, str(("reinvite" + std::to_string(n) + "@h").c_str()));
        return p;
    }
};

std::vector<int> ids(const std::vector<int32_t>& v) { return std::vector<int>(v.begin(), v.end()); }

void announce(call_port& p, const std::vector<std::pair<int, int>>& payloads)
{
    p.remote_payloads.clear();
    for (const auto& [pt, codec] : payloads)
        p.remote_payloads.set(pt, codec);
}

}  // namespace

TEST_F(port_reinvite_test, codec_text_sets_the_preference)
{
    struct row {
        const char* text;
        uint32_t limit;
        std::vector<int> expected;
    };
    const row rows[] = {
        {"PCMA nonsense G729", 256, {codec_pcma, codec_g729, codec_telephone_event}},
        {"PCMU PCMA", 1, {codec_pcmu, codec_telephone_event}},
        {"PCMU PCMA", 0, {codec_telephone_event}},
        {"0 8 18", 256, {codec_pcmu, codec_pcma, codec_g729}},
        {"g729a ulaw  alaw", 256, {codec_g729, codec_pcmu, codec_pcma, codec_telephone_event}},
        {"nonsense", 256, {codec_telephone_event}},
    };
    for (const row& r : rows) {
        call_port& p = fresh_port(20);
        set_codecs(p, str(r.text), true, str("true"), r.limit);
        std::vector<int> expected = r.expected;
        if (std::string(r.text) == "0 8 18")
            expected.push_back(codec_telephone_event);
        EXPECT_EQ(ids(p.codec_preference), expected) << r.text << " limit " << r.limit;
        EXPECT_TRUE(p.strict_codec);
        EXPECT_EQ(p.codec_limit, r.limit);
        EXPECT_EQ(text_of(p.inband_dtmf_mode), "true");
        EXPECT_TRUE(log_has("Port 20: Set codecs to " + std::string(r.text) + " preference count " +
                            std::to_string(expected.size())));
    }
}

TEST_F(port_reinvite_test, empty_codec_text_restores_the_system_preference)
{
    call_port& p = fresh_port(21);
    set_codecs(p, str("PCMA"), true, str("false"), 256);
    set_codecs(p, str(), false, str(""), 256);
    EXPECT_EQ(ids(p.codec_preference), ids(codec_preference_list));
    EXPECT_FALSE(p.strict_codec);
    EXPECT_TRUE(log_has("Port 21: Set codec preference count " + std::to_string(codec_preference_list.size())));
}

TEST_F(port_reinvite_test, port_without_the_far_ends_description_offers_its_whole_preference)
{
    call_port& p = fresh_port(22);
    p.codec_preference = {codec_g722, codec_telephone_event, codec_pcmu};
    for (uint32_t state : {0u, 3u}) {
        p.offer_state = state;
        announce(p, {});
        update_available_codecs(p);
        // telephone-event goes last whatever its place in the preference.
        EXPECT_EQ(ids(p.offer_codecs), (std::vector<int>{codec_g722, codec_pcmu, codec_telephone_event})) << state;
    }
    EXPECT_TRUE(log_has("Port 22: Update codecs preference size 3, available codecs size 3"));

    p.offer_state = 1;
    announce(p, {{0, codec_pcmu}, {101, codec_telephone_event}});
    update_available_codecs(p);
    EXPECT_EQ(ids(p.offer_codecs), (std::vector<int>{codec_pcmu, codec_telephone_event}));
    EXPECT_TRUE(log_has("Port 22: Connected device does not support codec G722/8000"));
}

TEST_F(port_reinvite_test, codecs_both_legs_announced_come_first)
{
    struct row {
        const char* what;
        uint32_t peer_state;
        int peer_port;
        std::vector<int> expected;
    };
    const row rows[] = {
        {"peer answered", 2, 24, {codec_pcmu, codec_pcma, codec_telephone_event}},
        {"peer offered", 1, 24, {codec_pcmu, codec_pcma, codec_telephone_event}},
        {"peer answered our offer in a final response", 5, 24, {codec_pcmu, codec_pcma, codec_telephone_event}},
        {"peer has sent nothing", 0, 24, {codec_pcma, codec_pcmu, codec_telephone_event}},
        {"peer awaits its answer", 3, 24, {codec_pcma, codec_pcmu, codec_telephone_event}},
        {"no peer", 2, -1, {codec_pcma, codec_pcmu, codec_telephone_event}},
        {"peer index out of range", 2, 5000, {codec_pcma, codec_pcmu, codec_telephone_event}},
    };
    for (const row& r : rows) {
        call_port& p = fresh_port(23);
        call_port& peer = fresh_port(24);
        p.codec_preference = {codec_pcma, codec_pcmu, codec_telephone_event};
        p.offer_state = 1;
        announce(p, {{8, codec_pcma}, {0, codec_pcmu}, {101, codec_telephone_event}});
        peer.offer_state = r.peer_state;
        announce(peer, {{0, codec_pcmu}});
        p.peer_port = r.peer_port;
        update_available_codecs(p);
        EXPECT_EQ(ids(p.offer_codecs), r.expected) << r.what;
    }
}

TEST_F(port_reinvite_test, only_telephone_event_leaves_the_list_empty)
{
    call_port& p = fresh_port(25);
    p.codec_preference = {codec_pcma, codec_telephone_event};
    p.offer_state = 2;
    announce(p, {{101, codec_telephone_event}, {0, codec_pcmu}});
    update_available_codecs(p);
    EXPECT_TRUE(p.offer_codecs.empty());
    EXPECT_TRUE(log_has("Port 25: Update codecs preference size 2, available codecs list is empty"));
}

TEST_F(port_reinvite_test, reinvite_needs_both_legs_answered_and_one_destination)
{
    struct row {
        int own_status;
        int other_status;
        std::vector<int> dest;
        bool expected;
    };
    const row rows[] = {
        {200, 200, {31}, true},  {180, 200, {31}, false},     {200, 183, {31}, false},
        {486, 200, {31}, true},  {200, 200, {}, false},       {200, 200, {31, 32}, false},
        {200, 200, {2000}, false}, {200, 200, {-1}, false},
    };
    for (const row& r : rows) {
        call_port& p = fresh_port(30);
        call_port& other = fresh_port(31);
        fresh_port(32).state_code = 200;
        p.state_code = r.own_status;
        other.state_code = r.other_status;
        p.rtp_dest = std::set<int32_t>(r.dest.begin(), r.dest.end());
        EXPECT_EQ(can_reinvite(p), r.expected) << r.own_status << " " << r.other_status << " " << r.dest.size();
        choose_reinvite_peer(p);
        EXPECT_EQ(p.peer_port, r.expected ? 31 : (r.dest.size() == 1 && r.dest[0] == 31 ? 31 : -1));
        p.rtp_dest.clear();
    }
}

TEST_F(port_reinvite_test, reinvite_goes_to_the_leg_of_the_first_offer)
{
    enum target { none, self, other };
    struct row {
        const char* what;
        const char* own_trunk;
        const char* other_trunk;
        uint32_t own_state;
        uint32_t other_state;
        const char* trunk_reinvite;
        bool target_allows_update;
        target expected;
        const char* last_log;
    };
    const row rows[] = {
        {"we answered this leg", "", "", 5, 2, "false", false, other, "Performing Re-INVITE"},
        {"we answered this leg early", "", "", 4, 2, "false", false, other, "Performing Re-INVITE"},
        {"we answered the other leg", "", "", 2, 5, "false", false, self, "Performing Re-INVITE"},
        {"nobody answered", "", "", 2, 2, "false", false, none, "Cannot perform Re-INVITE"},
        {"other leg on a trunk", "", "carrier", 5, 5, "false", false, self, "Performing Re-INVITE"},
        {"this leg on a trunk", "carrier", "", 5, 5, "false", false, other, "Performing Re-INVITE"},
        {"both on trunks", "a", "b", 2, 2, "false", false, none, "Cannot perform Re-INVITE"},
        {"both on trunks, allowed", "a", "b", 2, 2, "true", false, self, "Performing Re-INVITE"},
        {"both on trunks, only exact true", "a", "b", 2, 2, "TRUE", false, none, "Cannot perform Re-INVITE"},
        {"offer pending without UPDATE", "", "carrier", 3, 2, "false", false, none,
         "Cannot send Re-INVITE (offer has already been sent and UA does not support UPDATE)"},
        {"offer pending with UPDATE", "", "carrier", 3, 2, "false", true, self, "Performing Re-INVITE"},
    };
    for (const row& r : rows) {
        srv_store_setting(setting::trunk_reinvite, str(r.trunk_reinvite));
        call_port& p = fresh_port(40);
        call_port& o = fresh_port(41);
        p.trunk = str(r.own_trunk);
        o.trunk = str(r.other_trunk);
        p.offer_state = r.own_state;
        o.offer_state = r.other_state;
        p.update_supported = r.target_allows_update;
        o.update_supported = r.target_allows_update;
        p.codec_preference = {codec_pcmu, codec_telephone_event};
        o.codec_preference = {codec_pcmu, codec_telephone_event};
        announce(p, {{0, codec_pcmu}});
        announce(o, {{0, codec_pcmu}});
        p.rtp_dest = {41};
        p.local_sdp.session_version = str("9");
        o.local_sdp.session_version = str("41");
        clear_log();
        reoffers_sent = 0;
        last_reoffer_port = -1;
        perform_reinvite(p);
        EXPECT_TRUE(log_has(r.last_log)) << r.what;
        EXPECT_EQ(log_has("Performing Re-INVITE"), r.expected != none) << r.what;
        const bool both_trunks = *r.own_trunk && *r.other_trunk;
        EXPECT_EQ(log_has("Re-INVITE on trunk"), both_trunks) << r.what;
        switch (r.expected) {
        case none:
            EXPECT_EQ(reoffers_sent, 0) << r.what;
            EXPECT_EQ(text_of(p.local_sdp.session_version), "9") << r.what;
            EXPECT_EQ(text_of(o.local_sdp.session_version), "41") << r.what;
            break;
        case self:
            EXPECT_EQ(reoffers_sent, 1) << r.what;
            EXPECT_EQ(last_reoffer_port, 40) << r.what;
            EXPECT_EQ(text_of(p.local_sdp.session_version), "10") << r.what;
            EXPECT_EQ(text_of(o.local_sdp.session_version), "41") << r.what;
            EXPECT_FALSE(p.local_sdp.media[0].formats.empty()) << r.what;
            break;
        case other:
            EXPECT_EQ(reoffers_sent, 1) << r.what;
            EXPECT_EQ(last_reoffer_port, 41) << r.what;
            EXPECT_EQ(text_of(p.local_sdp.session_version), "9") << r.what;
            EXPECT_EQ(text_of(o.local_sdp.session_version), "42") << r.what;
            EXPECT_FALSE(o.local_sdp.media[0].formats.empty()) << r.what;
            break;
        }
        p.rtp_dest.clear();
    }
}

TEST_F(port_reinvite_test, reinvite_without_other_side_is_refused)
{
    for (const std::vector<int32_t>& dest : {std::vector<int32_t>{}, std::vector<int32_t>{51, 52}, {7000}}) {
        call_port& p = fresh_port(50);
        p.rtp_dest = std::set<int32_t>(dest.begin(), dest.end());
        clear_log();
        reoffers_sent = 0;
        perform_reinvite(p);
        EXPECT_TRUE(log_has("Re-INVITE is not possible because there is no other side"));
        EXPECT_EQ(reoffers_sent, 0);
        p.rtp_dest.clear();
    }
}

TEST_F(port_reinvite_test, reoffer_recomputes_the_codecs_of_the_target)
{
    call_port& p = fresh_port(60);
    call_port& o = fresh_port(61);
    o.trunk = str("carrier");
    p.rtp_dest = {61};
    p.peer_port = 61;
    p.codec_preference = {codec_pcma, codec_pcmu, codec_telephone_event};
    p.offer_state = 2;
    announce(p, {{8, codec_pcma}, {0, codec_pcmu}, {101, codec_telephone_event}});
    o.offer_state = 1;
    announce(o, {{0, codec_pcmu}});
    perform_reinvite(p);
    EXPECT_EQ(ids(p.offer_codecs), (std::vector<int>{codec_pcmu, codec_pcma, codec_telephone_event}));
    std::vector<std::string> formats;
    for (const str& f : p.local_sdp.media[0].formats)
        formats.push_back(text_of(f));
    EXPECT_EQ(formats, (std::vector<std::string>{"0", "8", "101"}));
    p.rtp_dest.clear();
}

TEST_F(port_reinvite_test, codec_command_reads_its_elements)
{
    call_port& p = fresh_port(70);
    str command = tlv_encode_int(19, 70);
    command.append(tlv_encode_cstr(27, "PCMU PCMA G729"));
    command.append(tlv_encode_cstr(28, "TRUE"));
    command.append(tlv_encode_cstr(29, "2"));
    command.append(tlv_encode_cstr(47, "auto"));
    soap_set_codecs(command);
    EXPECT_EQ(ids(p.codec_preference), (std::vector<int>{codec_pcmu, codec_pcma, codec_telephone_event}));
    EXPECT_TRUE(p.strict_codec);
    EXPECT_EQ(p.codec_limit, 2u);
    EXPECT_EQ(text_of(p.inband_dtmf_mode), "auto");

    // Without a limit the command takes up to 256 codecs.
    str plain = tlv_encode_int(19, 70);
    plain.append(tlv_encode_cstr(27, "PCMA"));
    soap_set_codecs(plain);
    EXPECT_EQ(ids(p.codec_preference), (std::vector<int>{codec_pcma, codec_telephone_event}));
    EXPECT_FALSE(p.strict_codec);
    EXPECT_EQ(p.codec_limit, 256u);
}

TEST_F(port_reinvite_test, commands_for_ports_not_in_use_are_dropped)
{
    struct unknown_port {
        const char* port;
        const char* logged;  // as the port lookup reads it
    };
    for (const unknown_port& u : {unknown_port{"71", "71"}, unknown_port{"-1", "-1"}, unknown_port{"1024", "1024"},
                                  unknown_port{"x", "-1"}}) {
        const char* port = u.port;
        str command = tlv_encode_cstr(19, port);
        command.append(tlv_encode_cstr(27, "PCMA"));
        soap_set_codecs(command);
        soap_send_reinvite(tlv_encode_cstr(19, port));
        EXPECT_TRUE(log_has(std::string("lookup_index error: Call port index is ") + u.logged));
        EXPECT_TRUE(log_has(std::string("Send re-INVITE: port ") + port + " is not in use"));
    }
    EXPECT_TRUE(get_call_port(71)->is_free());
}

TEST_F(port_reinvite_test, reinvite_command_stores_the_caller_id_then_reoffers_answered_calls)
{
    call_port& p = fresh_port(72);
    call_port& o = fresh_port(73);
    o.trunk = str("carrier");
    p.codec_preference = {codec_pcmu, codec_telephone_event};
    p.rtp_dest = {73};
    p.state_code = 200;
    o.state_code = 180;
    p.asserted_identity = str();
    str command = tlv_encode_int(19, 72);
    command.append(tlv_encode_cstr(17, "\"Alice\" <sip:100@example.com>"));
    soap_send_reinvite(command);
    // Stored without signalling: the re-INVITE that follows carries it.
    EXPECT_EQ(std::string(p.asserted_identity.data(), size_t(p.asserted_identity.length())),
              "\"Alice\" <sip:100@example.com>");
    EXPECT_EQ(reoffers_sent, 0);  // the other leg is still ringing

    o.state_code = 200;
    soap_send_reinvite(tlv_encode_int(19, 72));
    EXPECT_EQ(std::string(p.asserted_identity.data(), size_t(p.asserted_identity.length())),
              "\"Alice\" <sip:100@example.com>");
    EXPECT_EQ(p.peer_port, 73);
    EXPECT_EQ(reoffers_sent, 1);
    EXPECT_EQ(last_reoffer_port, 72);
    p.rtp_dest.clear();
}
