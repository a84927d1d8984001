// The bytes the builders post to the other half, fixed: the two halves of
// one program are built together, but a change of these bytes is a change
// of the form between them, which every builder and handler of a message
// must make at once. Each case is one builder's call and the whole message
// it posts, as hex.
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "server/dialog_events.h"
#include "server/dns_lookup.h"
#include "server/dialog_requests.h"
#include "server/fax_commands.h"
#include "server/in_dialog_events.h"
#include "server/leg_incoming.h"
#include "server/leg_start.h"
#include "server/leg_state.h"
#include "server/message_commands.h"
#include "server/port_commands.h"
#include "server/port_events.h"
#include "server/recording_commands.h"
#include "server/sip_packet_events.h"
#include "server/srv_trunks.h"
#include "server/ringtone_commands.h"
#include "server/system_notices.h"
#include "server/trusted_commands.h"
#include "server_fixture.h"
#include "support/control_standin.h"
#include "system/threads.h"

namespace {

std::string hex(const str& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (int i = 0; i < bytes.length(); i++) {
        const unsigned char c = static_cast<unsigned char>(bytes.bytes()[i]);
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// Every message posted since the last call, commands and events, oldest
// first within each queue (commands before events).
std::vector<std::string> take_posted() {
    std::vector<std::string> out;
    for (const recorded_message& m : take_posted_commands()) out.push_back(hex(tlv_encode(m.tag, m.value)));
    std::vector<str> events;
    event_queue.mutex.lock("bridge_golden_test", 1);
    events.swap(event_queue.events);
    event_queue.mutex.unlock("bridge_golden_test", 2);
    for (const str& e : events) out.push_back(hex(e));
    return out;
}

struct golden_case {
    const char* name;
    std::function<void()> build;
    std::vector<std::string> expected;
};

incoming_call_fields sample_call() {
    incoming_call_fields call;
    call.port = 7;
    call.call_id = str("c1@x");
    call.from = str("<sip:a@x>");
    call.to = str("<sip:b@x>");
    call.called_uri = str("sip:b@x");
    call.codec = 8;
    call.privacy = true;
    call.source_text = str("udp:192.0.2.9:5060");
    call.history_info = {str("h1"), str("h2")};
    call.user_agent = str("ua");
    call.raw_request = str("INVITE");
    call.source_address = str("\xc0\x00\x02\x09", 4);
    call.source_port = 5060;
    return call;
}

leg_response_fields sample_response() {
    leg_response_fields r;
    r.port = 3;
    r.code = 183;
    r.reason = str("Session Progress");
    r.cseq = 2;
    r.cseq_method = str("INVITE");
    r.contact = str("<sip:c@x>");
    r.has_sdp = true;
    r.raw_response = str("SIP/2.0 183");
    return r;
}

outgoing_leg sample_leg() {
    outgoing_leg leg;
    leg.domain = 2;
    leg.call_id = str("o1@x");
    leg.trunk = str("4");
    leg.secure_media = true;
    leg.credentials = {{str("u"), str("p")}};
    leg.target = str("<sip:t@x>");
    leg.from = str("<sip:a@x>");
    leg.to = str("<sip:t@x>");
    leg.privacy = str("id");
    leg.melody = str("m");
    leg.web_addresses = str("w");
    leg.history_info = {str("h1"), str("h2")};
    leg.follow_redirects = true;
    leg.codecs = str("0 8");
    leg.max_codecs = 3;
    leg.extra_headers = str("X-A: 1");
    return leg;
}

// The paging and start builders read the domain's call limit from the
// tables, which the control half holds under its run mutex.
void as_control_half(const std::function<void()>& build) {
    ctrl_run_mutex.lock("bridge_golden_test", 3);
    build();
    ctrl_run_mutex.unlock("bridge_golden_test", 4);
}

class bridge_golden : public server_test {};

}  // namespace

TEST_F(bridge_golden, builders_post_the_bytes_they_always_posted) {
    const std::vector<golden_case> cases = {
        {"ringtones",
         [] {
             post_ringtones({{str("r1"), {{str("Yea*"), str("alert"), str("v1")}}}});
         },
         {"580000210100001d020000027231030000045965612a04000005616c657274050000027631"}},
        {"admin email",
         [] { out_admin_email(2, str("email_cpu_limit"), str("S"), str("B"), str()); },
         {"010000229500000f656d61696c5f6370755f6c696d69742b000001328c000001530f00000142"}},
        {"trunk status",
         [] {
             out_trunk_status(str("5"), str("200 OK"), str(""), str("m"), {str("b"), str("a")});
         },
         {"5000001e920000013549000006323030204f4b750000016d04000001610400000162"}},
        {"trusted address",
         [] { out_trusted_address(ip_address(str("\x7f\x00\x00\x01", 4), 5060), 1, 30, str("c")); },
         {"03000020040000047f00000165000004353036306b000001313000000233307500000163"}},
        {"dtls keys",
         [] { post_wrtc_dtls_keys(str("w1"), str("KEYS"), str("\x00\x01", 2), str("1:4"), str("server")); },
         {"1a00002df000000277314a0000046b657973490000044b4559536800000200014e000003313a34210000067365727665"
          "72"}},
        {"dtls event",
         [] { out_webrtc_dtls(str("D"), str("w1"), "dtlsinput"); },
         {"190000181300000277314a00000964746c73696e7075744900000144"}},
        {"refer response",
         [] { send_refer_response(str("4"), 7, 202, str("Accepted")); },
         {"2700001d130000013424000001371a000003323032330000084163636570746564"}},
        {"info",
         [] { send_info(str("4"), str("application/dtmf-relay"), str("Signal=1")); },
         {"3b00002b1300000134950000166170706c69636174696f6e2f64746d662d72656c61790f0000085369676e616c3d31"}},
        {"listener", [] { set_listener(str("4"), str("5"), str("6")); }, {"4400000f130000013402000001358b00000136"}},
        {"aoc", [] { send_aoc(str("4"), str("<aoc/>")); }, {"3300000f1300000134080000063c616f632f3e"}},
        {"notify",
         [] { send_notify(str("r@x"), str("message-summary"), str("text/plain"), str("yes")); },
         {"3500002f130000037240783100000f6d6573736167652d73756d6d6172799500000a746578742f706c61696e0f000003"
          "796573"}},
        {"message",
         [] {
             send_message_request({str("r1"), str("r2")}, str("MESSAGE"), str("<sip:a@x>"), str("<sip:b@x>"), str("m1"),
                                  str("text/plain"), str("hi"), {{str("Subject"), str("s")}});
         },
         {"3400005f400000027231400000027232130000026d31390000093c7369703a6140783e900000093c7369703a6240783e"
          "4b0000074d4553534147459500000a746578742f706c61696e0f000002686959000010550000075375626a6563749f00"
          "000173"}},
        {"instant message",
         [] {
             out_instant_message(str("<sip:a@x>"), str("<sip:b@x>"), str("text/plain"), str("hi"), str("s"), str("r"));
         },
         {"22000038390000093c7369703a6140783e900000093c7369703a6240783e9500000a746578742f706c61696e0f000002"
          "68698c000001734000000172"}},
        {"hangup", [] { out_hangup(3, str("bye"), str("q")); }, {"1200001113000001336b0000036279657500000171"}},
        {"hangup text", [] { out_hangup_text(str("3"), str("bye")); }, {"1200000c13000001336b000003627965"}},
        {"dtmf", [] { out_dtmf(3, '5'); }, {"0f00000a13000001332e00000135"}},
        {"playback end", [] { out_playback_end(3, str("a,b")); }, {"1100000c130000013335000003612c62"}},
        {"hold", [] { out_hold(3, str("sendonly")); }, {"1300001113000001338700000873656e646f6e6c79"}},
        {"refer",
         [] { out_refer(3, str("<sip:t@x>"), str("<sip:b@x>"), str("ua"), 9); },
         {"1500002a1300000133710000093c7369703a7440783e700000093c7369703a6240783e9a00000275612400000139"}},
        {"cmc", [] { out_cmc(3, str("1234")); }, {"0e00000d13000001331900000431323334"}},
        {"record request", [] { out_record_request(3, str("on")); }, {"1400000b1300000133870000026f6e"}},
        {"codec", [] { out_codec(3, str("PCMA")); }, {"3200000d13000001331b00000450434d41"}},
        {"incoming call",
         [] { out_incoming_call(sample_call()); },
         {"2000006f13000001378300000463314078390000093c7369703a6140783e900000093c7369703a6240783e2200000096"
          "0000077369703a624078910000127564703a3139322e302e322e393a35303630840000001b0000013867000004747275"
          "659a00000275613e00000268313e0000026832"}},
        {"authenticate call",
         [] { out_authenticate_call(sample_call()); },
         {"1f00005e1300000137390000093c7369703a6140783e900000093c7369703a6240783e960000077369703a6240789100"
          "00127564703a3139322e302e322e393a35303630840000000f000006494e5649544504000004c0000209650000043530"
          "3630"}},
        {"leg response",
         [] { out_leg_response(sample_response()); },
         {"1600005f130000013324000001321a0000033138334b000006494e56495445870000006e0000093c7369703a6340783e"
          "3300001053657373696f6e2050726f67726573733a00000474727565aa0000000f00000b5349502f322e30203138339a"
          "000000"}},
        {"codecs",
         [] { set_port_codecs(str("4"), str("0,8"), true, 2, str("rfc2833")); },
         {"3f00002413000001341b000003302c381c000004747275651d000001322f00000772666332383333"}},
        {"move ivr", [] { move_ivr(str("4"), str("5")); }, {"2400000a39000001349000000135"}},
        {"socket", [] { update_port_socket(str("4"), str("tcp:3")); }, {"5400000e1300000134840000057463703a33"}},
        {"recording",
         [] {
             set_call_recording(port_reference{str("4"), str()}, str("k"), str("f.wav"), str("wav"), true, str("p"));
         },
         {"4b0000271300000134400000016b6c0000037761766d000005662e77617609000004747275656300000170"}},
        {"mute recording",
         [] {
             set_mute_recording(port_reference{str(), str("c@x")}, true);
         },
         {"4600000ff00000036340785400000474727565"}},
        {"rename recording",
         [] {
             change_record_filename(port_reference{str("4"), str()}, str("k"), str("n.wav"));
         },
         {"050000131300000134400000016b6d0000056e2e776176"}},
        {"fax detection",
         [] {
             set_fax_detection(port_reference{str("4"), str()}, true);
         },
         {"4200000d13000001343400000474727565"}},
        {"start t38",
         [] {
             start_t38(port_reference{str("4"), str()}, str("f.tif"), true, false);
         },
         {"4f00001e13000001346d000005662e746966870000036365643400000566616c7365"}},
        {"fax page",
         [] {
             add_fax_page(port_reference{str("4"), str()}, str("p.tif"), 3);
         },
         {"5500001313000001340f000005702e7469667500000133"}},
        {"fax progress",
         [] { out_fax_progress(4, str("sending"), str("1"), str("3"), str("33")); },
         {"5500004213000001340f0000397b227374617465223a2273656e64696e67222c2270616765223a2231222c2270616765"
          "73223a2233222c2270657263656e74223a223333227d"}},
        {"port assigned", [] { out_port_assigned(str("c@x"), 9); }, {"5300000c570000036340785600000139"}},
        {"start dialog",
         [] { as_control_half([] { start_dialog(sample_leg()); }); },
         {"4e000092130000046f3140782b0000013292000001347f0000047472756599000001755f00000170960000093c736970"
          "3a7440783e390000093c7369703a6140783e900000093c7369703a7440783e5c000000670000026964050000016d3f00"
          "0001773e00000268313e000002683200000004747275651b0000033020381c00000566616c73651d000001339b000006"
          "582d413a2031"}},
        {"page",
         [] {
             as_control_half(
                 [] { start_paging_dialog(2, str("p1"), str("ip:239.0.0.1:5000"), str("Page"), str("PCMU")); });
         },
         {"4e0000351300000270314800001169703a3233392e302e302e313a3530303090000004506167651b00000450434d552b"
          "000001323000000130"}},
        {"dns lookup",
         [] { post_dns_lookup(str("example.com"), str("k1"), str("A")); },
         {"1700001a0400000b6578616d706c652e636f6d95000001410b0000026b31"}},
        {"dns answer",
         [] { out_dns_answer(str("example.com"), str("A"), str("1.2.3.4"), str("k1")); },
         {"180000250400000b6578616d706c652e636f6d77000007312e322e332e3495000001410b0000026b31"}},
        {"sip to address",
         [] {
             out_send_sip_to_address(2, 5, ip_address(str("\x7f\x00\x00\x01", 4), 5060), str("udp"), str("PIECES"),
                                     str("INVITE"), 0, true, str("host"), str("7"));
         },
         {"3a00004a40000001352b00000132040000047f0000016500000435303630910000037564704900000650494543455358"
          "000006494e5649544580000004686f73747f000004747275659200000137"}},
        {"sip on connection",
         [] {
             out_send_sip_on_connection(2, 5, str("udp:1"), str("PIECES"), str("INVITE"), 4000, false, str("c1"),
                                        str("100"), str("Name"));
         },
         {"3a00004440000001352b000001327e00000434303030420000057564703a314900000650494543455358000006494e56"
          "495445550000044e616d6511000003313030130000026331"}},
        {"keep connection", [] { out_keep_connection(str("tcp:3"), 30); }, {"4300000f420000057463703a33300000023330"}},
        {"trunk setup",
         [] {
             trunk_setup s;
             s.domain_id = 2;
             s.sip_port = 5060;
             s.key = str("7");
             s.name = str("T");
             s.type = str("register");
             s.reg_account = str("acc");
             s.expires = str("60");
             s.dir = str("in");
             setup_trunk(s);
         },
         {"3d0000ba2b00000132550000013793000001542900000095000008726567697374657201000003616363720000009900"
          "00005f0000005b000000320000023630380000004c000000460000007600000078000000070000001f0000008f000000"
          "ab000000a60000002e0000009d000000a30000009c0000009e0000004400000026000002696e2c000000250000000a00"
          "000023000000a70000007c0000007d0000007b0000000e000000810000043530363082000000a8000000aa000000"}},
        {"ua profile",
         [] { out_ua_profile(str("mac"), str("ip"), str("v"), str("m"), str("1.0")); },
         {"5200001e040000036d6163450000026970a0000001764f0000016da1000003312e30"}},
    };
    take_posted();
    for (const golden_case& c : cases) {
        SCOPED_TRACE(c.name);
        c.build();
        const std::vector<std::string> posted = take_posted();
        EXPECT_EQ(posted, c.expected);
    }
}
