// Call recording: who is recorded automatically, the file names the
// pattern gives (and that outside texts cannot lead out of the recordings
// folder), the leg's list of recordings, and ad-hoc recording with its
// mute and un-mute.
#include "pbx/call_test_fixture.h"
#include "core/json.h"
#include "pbx/account/account_names.h"
#include "pbx/call/call_recording.h"
#include "pbx/presence/dialog_event_calls.h"
#include "server/recording_commands.h"
#include "system/bridge/srv_catalogue.h"
#include "system/registry.h"
#include "system/settings_table.h"

namespace {

constexpr int e_key = 64;
constexpr int e_format = 108;
constexpr int e_file = 109;
constexpr int e_muted = 84;

class call_recording_test : public call_test {
protected:
    void SetUp() override
    {
        call_test::SetUp();
        saved_location = ctrl_read_registry(setting::record_location);
        saved_compress = ctrl_read_registry(setting::record_compress);
        for (table* t : {&tbl_hunts, &tbl_acds, &tbl_messages, &tbl_groups, &tbl_group_members,
                         &tbl_group_permissions, &tbl_group_access})
            t->clear();
    }
    void TearDown() override
    {
        ctrl_write_registry(setting::record_location, saved_location, false);
        ctrl_write_registry(setting::record_compress, saved_compress, false);
        for (table* t : {&tbl_hunts, &tbl_acds, &tbl_messages, &tbl_groups, &tbl_group_members,
                         &tbl_group_permissions, &tbl_group_access})
            t->clear();
        call_test::TearDown();
    }
    void grant_adhoc_recording(int member)
    {
        const int g = tbl_groups.new_row(false);
        tbl_groups.set(g, "domain", str(domain, 0), save::later);
        tbl_groups.set(g, "scope", str("public"), save::later);
        const int p = tbl_group_permissions.new_row(false);
        tbl_group_permissions.set(p, "ref", str(g, 0), save::later);
        tbl_group_permissions.set(p, "name", str("ahrec"), save::later);
        const int m = tbl_group_members.new_row(false);
        tbl_group_members.set(m, "ref", str(g, 0), save::later);
        tbl_group_members.set(m, "user", str(member, 0), save::later);
    }
    recording_name_parts parts() const
    {
        recording_name_parts p;
        p.domain = domain;
        p.owner = alice;
        p.mode = 'o';
        p.calling = str("+12125550100");
        p.called = str("41");
        p.call_id = str("abc@192.0.2.1");
        return p;
    }
    struct recording_command {
        std::string port;
        std::string key;
        std::string file;
        std::string format;
    };
    static std::vector<recording_command> recording_commands()
    {
        std::vector<recording_command> out;
        for (const recorded_message& m : take_posted_commands())
            if (m.tag == cmd_set_recording)
                out.push_back({text(tlv_element(m.value, tlv_port_number)) + text(tlv_element(m.value, 240)),
                               text(tlv_element(m.value, e_key)), text(tlv_element(m.value, e_file)),
                               text(tlv_element(m.value, e_format))});
        return out;
    }
    static int json_entries(const str& reci) { return int(json_value(reci).items.size()); }

    str saved_location, saved_compress;
};

// 2026-12-14 15:04:05 UTC, a Monday.
constexpr int64_t fixed_time = 1797260645;

}  // namespace

TEST_F(call_recording_test, the_account_column_decides_before_the_domain_column)
{
    struct decide_case {
        const char* own;
        const char* domain_value;
        bool on;
    };
    const decide_case cases[] = {
        {"false", "true", false}, {"", "true", true}, {"true", "", true}, {"", "", false}, {"maybe", "true", true},
    };
    for (const decide_case& c : cases) {
        tbl_extensions.set(alice, col::extensions::rec_internal, str(c.own), save::later);
        tbl_domains.set(domain, col::domains::rec_internal, str(c.domain_value), save::later);
        EXPECT_EQ(is_auto_record_on(alice, str("rec_internal"), domain, str("rec_internal")), c.on)
            << c.own << "/" << c.domain_value;
    }
    // Hunt groups keep theirs in "rec"; an account of 0 leaves it to the
    // domain.
    tbl_hunts.set(sales, col::hunts::rec, str("true"), save::later);
    EXPECT_TRUE(is_auto_record_on(sales, str("rec"), domain, str("rec_hunt")));
    tbl_domains.set(domain, col::domains::rec_hunt, str("true"), save::later);
    EXPECT_TRUE(is_auto_record_on(0, str("rec"), domain, str("rec_hunt")));
}

TEST_F(call_recording_test, the_pattern_variables_fill_the_name)
{
    tbl_domains.set(domain, col::domains::rec_custid, str("C7"), save::later);
    tbl_domains.set(domain, col::domains::rec_siteid, str("S9"), save::later);
    struct name_case {
        const char* pattern;
        const char* extension;
        const char* cmc;
        const char* final_name;
        const char* working_name;
    };
    const name_case cases[] = {
        {"$r/$o/$a/$d-$t-$i-$n.wav", "", "", "recordings/calls.example.com/40/20261214-150405-o-+12125550100.wav",
         nullptr},
        {"$R/$A-$P-$U-$l", "", "", "recordings/40-41-41-abc@192.0.2.1", nullptr},
        {"$r/$y$m$w$h$b$e", "", "", "recordings/20261214150404", nullptr},
        {"$r/$g", "", "", "recordings/2026-12-14T15:04:05", nullptr},
        {"$r/$k-$s.wav", "", "", "recordings/C7-S9.wav", "recordings/-.wav"},
        {"$r/$c-$c", "", "", "recordings/%cmc%-%cmc%", nullptr},
        {"$r/$c", "", "4711", "recordings/4711", nullptr},
        // The text since the previous variable goes with an empty $x.
        {"$r/$a-$x.wav", "", "", "recordings/40.wav", nullptr},
        {"$r/$a-$x.wav", "41", "", "recordings/40-41.wav", nullptr},
        {"$r/$$-$q-$", "", "", "recordings/$--", nullptr},
    };
    for (const name_case& c : cases) {
        SCOPED_TRACE(c.pattern);
        recording_name_parts p = parts();
        p.extension_name = str(c.extension);
        p.cmc = str(c.cmc);
        EXPECT_EQ(text(make_recording_name(str(c.pattern), p, false, fixed_time)), c.final_name);
        EXPECT_EQ(text(make_recording_name(str(c.pattern), p, true, fixed_time)),
                  c.working_name ? c.working_name : c.final_name);
    }
}

TEST_F(call_recording_test, outside_texts_never_lead_out_of_the_recordings_folder)
{
    recording_name_parts p = parts();
    p.calling = str("../../etc/passwd");
    p.call_id = str("a/../../b\\c");
    p.cmc = str("..");
    const str name = make_recording_name(str("$r/$n/$l/$c/x.wav"), p, false, fixed_time);
    EXPECT_TRUE(is_recording_name(name)) << text(name);
    EXPECT_EQ(name.find(str("..")), -1) << text(name);
    EXPECT_EQ(text(name).substr(0, 11), "recordings/");
    EXPECT_EQ(text(recording_name_text(str("+49 (30) 1234"))), "+49__30__1234");
    EXPECT_EQ(text(recording_name_text(str("sip.example.com"))), "sip.example.com");
}

TEST_F(call_recording_test, an_answered_leg_is_recorded_once_under_its_final_name)
{
    const int call = new_call("attendant");
    const int leg = new_leg(call, true, "31", alice);
    ctrl_write_registry(setting::record_location, str("$r/$o/$a/$d-$t-$i-$n-$k.wav"), false);
    ctrl_write_registry(setting::record_compress, str("opus"), false);
    tbl_domains.set(domain, col::domains::rec_custid, str("C7"), save::later);
    tbl_domains.set(domain, col::domains::rec_message, str("true"), save::later);
    take_posted_commands();

    start_leg_recording(call, leg, alice, 'o', alice, true);
    const std::vector<recorded_message> commands = take_posted_commands();
    str working, final_name;
    for (const recorded_message& m : commands) {
        if (m.tag == cmd_set_recording) {
            EXPECT_EQ(text(tlv_element(m.value, e_key)), "tape");
            EXPECT_EQ(text(tlv_element(m.value, e_format)), "opus");
            EXPECT_EQ(text(tlv_element(m.value, 240)), cell(tbl_legs, leg, col::legs::cid));
            working = tlv_element(m.value, e_file);
        }
        if (m.tag == cmd_change_record_filename)
            final_name = tlv_element(m.value, e_file);
    }
    // The customer id comes only with the final name.
    EXPECT_EQ(text(working).find("C7"), std::string::npos);
    EXPECT_NE(text(final_name).find("-C7.wav"), std::string::npos);
    const json_value list(tbl_legs.get(leg, col::legs::reci));
    ASSERT_EQ(list.items.size(), 1u);
    const json_value& entry = list.items[0];
    EXPECT_EQ(json_get_string(entry, str("id")), str("tape"));
    EXPECT_EQ(json_get_string(entry, str("filename")), final_name);
    EXPECT_EQ(json_get_string(entry, str("codec")), str("opus"));
    EXPECT_TRUE(json_get_bool(entry, str("automatic")));
    EXPECT_EQ(json_get_int(entry, str("group")), alice);
    EXPECT_EQ(json_get_string(entry, str("start")).length(), 16);
    EXPECT_EQ(log_count("Call " + std::to_string(call) + ": Leg " + std::to_string(leg) + " is being recorded at " +
                        text(final_name)),
              1);

    // The same name again is not started twice.
    start_leg_recording(call, leg, alice, 'o', alice, true);
    EXPECT_TRUE(recording_commands().empty());
    EXPECT_EQ(json_entries(tbl_legs.get(leg, col::legs::reci)), 1);
}

TEST_F(call_recording_test, codecs_hotel_rooms_and_an_empty_location)
{
    const int call = new_call("attendant");
    const int leg = new_leg(call, true, "31", alice);
    struct codec_case {
        const char* compress;
        const char* codec;
    };
    int n = 0;
    for (const codec_case& c : {codec_case{"true", "gsm"}, codec_case{"false", "linear"}, codec_case{"", "linear"},
                                codec_case{"opus", "opus"}}) {
        ctrl_write_registry(setting::record_compress, str(c.compress), false);
        ctrl_write_registry(setting::record_location, str("$r/") + str(++n, 0) + ".wav", false);
        start_leg_recording(call, leg, alice, 'i', 0, false);
        const std::vector<recording_command> r = recording_commands();
        ASSERT_EQ(r.size(), 1u) << c.compress;
        EXPECT_EQ(r[0].format, c.codec) << c.compress;
    }

    tbl_extensions.set(alice, col::extensions::euse, str("hotel"), save::later);
    ctrl_write_registry(setting::record_location, str("$r/room.wav"), false);
    start_leg_recording(call, leg, alice, 'i', 0, false);
    EXPECT_TRUE(recording_commands().empty());
    tbl_domains.set(domain, col::domains::roomrec, str("true"), save::later);
    start_leg_recording(call, leg, alice, 'i', 0, false);
    EXPECT_EQ(recording_commands().size(), 1u);

    ctrl_write_registry(setting::record_location, str(), false);
    const int before = json_entries(tbl_legs.get(leg, col::legs::reci));
    start_leg_recording(call, leg, alice, 'i', 0, false);
    EXPECT_TRUE(recording_commands().empty());
    EXPECT_EQ(json_entries(tbl_legs.get(leg, col::legs::reci)), before);
}

TEST_F(call_recording_test, a_location_outside_the_recordings_folder_records_nothing)
{
    const int call = new_call("attendant");
    const int leg = new_leg(call, true, "31", alice);
    take_posted_commands();
    for (const char* location : {"/etc/$n.wav", "$r/../$n.wav", "../x/$n.wav"}) {
        ctrl_write_registry(setting::record_location, str(location), false);
        start_leg_recording(call, leg, alice, 'i', 0, false);
        EXPECT_TRUE(recording_commands().empty()) << location;
    }
    EXPECT_TRUE(tbl_legs.get(leg, col::legs::reci).is_empty());
}

TEST_F(call_recording_test, a_recording_server_uri_sends_the_leg_to_that_server)
{
    const int call = new_call("attendant");
    const int leg = new_leg(call, true, "31", alice);
    int n = 0;
    for (const char* location : {"sip:srs@192.0.2.9:5080", "sips:rec-$a@recorder.example.net"}) {
        ctrl_write_registry(setting::record_location, str(location), false);
        take_posted_commands();
        start_leg_recording(call, leg, alice, 'i', 0, false);
        const std::vector<recorded_message> commands = take_posted_commands();
        const std::string expected = std::string(location) == "sip:srs@192.0.2.9:5080"
                                         ? std::string(location)
                                         : "sips:rec-" + text(get_account_name(alice)) + "@recorder.example.net";
        int starts = 0;
        for (const recorded_message& m : commands) {
            EXPECT_NE(m.tag, cmd_change_record_filename) << location;
            if (m.tag == cmd_set_recording) {
                starts++;
                EXPECT_EQ(text(tlv_element(m.value, e_file)), expected);
            }
        }
        EXPECT_EQ(starts, 1) << location;
        EXPECT_EQ(json_entries(tbl_legs.get(leg, col::legs::reci)), ++n) << location;
        EXPECT_EQ(log_count("is outside the recordings folder"), 0) << location;
    }
}

TEST_F(call_recording_test, ad_hoc_recording_follows_the_mode_table)
{
    grant_adhoc_recording(alice);
    const int call = new_call("attendant");
    const int leg = new_leg(call, true, "31", alice);
    const int other = new_leg(call, false, "32", bob);
    take_posted_commands();

    handle_record_request(str("31"), str("on"));
    std::vector<recording_command> r = recording_commands();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].key, "record");
    EXPECT_EQ(r[0].format, "gsm");
    const int message = tbl_messages.first();
    ASSERT_GT(message, 0);
    EXPECT_EQ(r[0].file, "recordings/msg" + std::to_string(message) + ".wav");
    EXPECT_EQ(cell(tbl_messages, message, col::messages::type), "rec");
    EXPECT_EQ(cell(tbl_legs, leg, col::legs::rm), "adhoc");
    EXPECT_EQ(dialog_state_calls.user_changes, std::vector<int>{alice});

    handle_record_request(str("31"), str("off"));
    r = recording_commands();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].file, "");  // the recorder stops
    EXPECT_EQ(cell(tbl_legs, leg, col::legs::rm), "");
    EXPECT_EQ(log_count("Call " + std::to_string(call) + ": Leg " + std::to_string(leg) + " recording off"), 1);

    // An automatic recording runs on the other leg: "off" mutes every leg,
    // "on" un-mutes them.
    tbl_legs.set(other, col::legs::reci, str("[{\"id\":\"tape\",\"filename\":\"recordings/x.wav\"}]"), save::later);
    handle_record_request(str("31"), str("off"));
    std::vector<std::string> mutes;
    for (const recorded_message& m : take_posted_commands())
        if (m.tag == cmd_set_mute_recording)
            mutes.push_back(text(tlv_element(m.value, tlv_port_number)) + " " + text(tlv_element(m.value, e_muted)));
    EXPECT_EQ(mutes.size(), 2u);
    EXPECT_EQ(cell(tbl_legs, leg, col::legs::rm), "mute");
    handle_record_request(str("31"), str("off"));  // mutes again, no change
    EXPECT_EQ(cell(tbl_legs, leg, col::legs::rm), "mute");
    handle_record_request(str("31"), str("on"));
    EXPECT_EQ(cell(tbl_legs, leg, col::legs::rm), "");
    EXPECT_EQ(log_count("Call " + std::to_string(call) + ": Leg " + std::to_string(leg) + " un-mute recording"), 1);
    EXPECT_TRUE(recording_commands().empty());  // un-muting starts no recorder
}

TEST_F(call_recording_test, ad_hoc_recording_needs_a_known_leg_an_extension_and_the_permission)
{
    handle_record_request(str("77"), str("on"));
    EXPECT_EQ(log_count("Record: Call 77 not found"), 1);

    const int call = new_call("attendant");
    const int leg = new_leg(call, true, "31", alice);
    new_leg(call, false, "32");
    // Once the domain grants the permission to someone, the others lack it.
    grant_adhoc_recording(bob);
    take_posted_commands();
    handle_record_request(str("32"), str("on"));  // no account: dropped silently
    handle_record_request(str("31"), str("on"));
    EXPECT_EQ(log_count("Call " + std::to_string(call) + ": Extension 40 has no permission for ad-hoc recording"), 1);
    EXPECT_TRUE(recording_commands().empty());
    EXPECT_EQ(cell(tbl_legs, leg, col::legs::rm), "");
}
