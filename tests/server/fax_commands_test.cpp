// Fax commands through the dispatcher: tone detection, the start of a fax
// with its T.38 re-INVITE, the pages of an outgoing fax and its progress.
#include <poll.h>

#include <atomic>
#include <chrono>
#include <vector>
#include <thread>

#include "support/missing_tool.h"
#include "support/test_ports.h"
#include "core/format.h"
#include "db/schema.h"
#include "db/table.h"
#include "media/call_port.h"
#include "media/fax/fax.h"
#include "media/fax/fax_sdp.h"
#include "media/media_tools.h"
#include "pbx/call/call_callbacks.h"
#include "pbx/call/call_rows.h"
#include "pbx/caller/fax_jobs.h"
#include "server/fax_commands.h"
#include "server/srv_dispatch.h"
#include "server_fixture.h"
#include "sip/message.h"
#include "net/sip/name_addr.h"
#include "sip/packet_assembly.h"
#include "sip/send_events.h"
#include "sip/sip_entry.h"
#include "support/control_standin.h"
#include "system/threads.h"

namespace {

void run_command(const str& command)
{
    srv_run_mutex.lock("run_command", 1);
    dispatch_srv_commands(command);
    srv_run_mutex.unlock("run_command", 2);
}

std::vector<recorded_message> posted_events()
{
    std::vector<str> taken;
    event_queue.mutex.lock("posted_events", 1);
    taken.swap(event_queue.events);
    event_queue.mutex.unlock("posted_events", 2);
    std::vector<recorded_message> out;
    for (const str& message : taken)
        for (const recorded_message& e : tlv_elements(message))
            out.push_back(e);
    return out;
}

// An answered outgoing call on the port, with a party on each side.
void answered_call(int index, const char* call_id)
{
    use_call_port(index, str(call_id), false);
    call_port& p = *get_call_port(index);
    p.local_party.assign(str("\"Fax Line\" <sip:fax@pbx.example>;tag=local1"));
    p.remote_party.assign(str("<sip:remote@127.0.0.1:5999>;tag=remote1"));
    p.state_code = 200;
    p.invite_done = true;
    p.incoming = false;
    p.update_supported = false;
    p.state_reason = str("Ok");
    p.state_set = true;
    p.accepted = true;
    p.call_reported = true;
    p.fax.reset();
    p.offer_state = 2;
    p.failed_requests = 0;
    // The dialog's route set: the remote target alone.
    p.route_sets.clear();
    p.route_sets[str("remote1")].routes = {name_addr(str("<sip:remote@127.0.0.1:5999>"))};
}

class fax_commands : public server_test {
protected:
    void SetUp() override
    {
        server_test::SetUp();
        posted_events();
    }
    void TearDown() override
    {
        srv_run_mutex.lock("fax_teardown", 1);
        for (int i : {50, 51, 52}) {
            call_port* p = get_call_port(i);
            p->fax.reset();
            p->t38_socket_v4.close();
            p->t38_socket_v6.close();
            p->rtp_socket_v4.close();
            p->rtp_socket_v6.close();
            p->rtp_port = 0;
            p->detect_fax_tone = false;
        }
        srv_run_mutex.unlock("fax_teardown", 2);
        server_test::TearDown();
    }
};

}  // namespace

TEST_F(fax_commands, builders_write_the_elements_in_order)
{
    set_fax_detection(port_reference{str("4"), str()}, true);
    start_t38(port_reference{str(), str("fax@h")}, str("recordings/fax1.pdf"), false, true);
    start_t38(port_reference{str("4"), str()}, str("recordings/fax2.pdf"), true, false);
    add_fax_page(port_reference{str("4"), str()}, str("\x00\x01page", 6), 3);
    struct expected {
        int tag;
        std::vector<std::pair<int, str>> elements;
    } const rows[] = {
        {66, {{19, str("4")}, {52, str("true")}}},
        {79, {{240, str("fax@h")}, {109, str("recordings/fax1.pdf")}, {52, str("true")}}},
        {79, {{19, str("4")}, {109, str("recordings/fax2.pdf")}, {135, str("ced")}, {52, str("false")}}},
        {85, {{19, str("4")}, {15, str("\x00\x01page", 6)}, {117, str("3")}}},
    };
    const std::vector<recorded_message> posted = take_posted_commands();
    ASSERT_EQ(posted.size(), std::size(rows));
    for (size_t i = 0; i < posted.size(); i++) {
        EXPECT_EQ(posted[i].tag, rows[i].tag);
        const std::vector<recorded_message> e = tlv_elements(posted[i].value);
        ASSERT_EQ(e.size(), rows[i].elements.size()) << i;
        for (size_t j = 0; j < e.size(); j++) {
            EXPECT_EQ(e[j].tag, rows[i].elements[j].first) << i << " " << j;
            EXPECT_EQ(e[j].value, rows[i].elements[j].second) << i << " " << j;
        }
    }
}

TEST_F(fax_commands, detection_is_on_only_for_the_exact_true)
{
    use_call_port(50, str("fax-detect@h"), false);
    for (const char* flag : {"true", "TRUE", "true", "false", "True", ""}) {
        run_command(tlv_encode(cmd_fax_detection, tlv_encode(19, str("50")) + tlv_encode(52, str(flag))));
        EXPECT_EQ(get_call_port(50)->detect_fax_tone, std::string(flag) == "true") << flag;
    }
    run_command(tlv_encode(cmd_fax_detection, tlv_encode(19, str("53")) + tlv_encode(52, str("true"))));
    EXPECT_TRUE(log_has("lookup_index error: Call port index is 53"));
}

TEST_F(fax_commands, pages_are_counted_and_logged_once_per_page)
{
    use_call_port(51, str("fax-pages@h"), false);
    const char* pages[] = {"first page", "second", "3rd"};
    for (const char* page : pages)
        run_command(tlv_encode(cmd_add_fax_page, tlv_encode(19, str("51")) + tlv_encode(15, str(page)) +
                                                     tlv_encode(117, str("3"))));
    EXPECT_EQ(log_count("Port 51: Preparing to send 3 pages"), 1);
    EXPECT_TRUE(log_has("Port 51: Page 0 with 10 bytes"));
    EXPECT_TRUE(log_has("Port 51: Page 1 with 6 bytes"));
    EXPECT_TRUE(log_has("Port 51: Page 2 with 3 bytes"));
    const fax_session& fax = get_call_port(51)->fax;
    ASSERT_EQ(fax.pages.size(), 3u);
    EXPECT_EQ(fax.pages[1], "second");
    EXPECT_EQ(fax.bytes_total, 19);
    EXPECT_TRUE(fax.has_more_pages());
}

TEST_F(fax_commands, progress_event_and_percentage)
{
    out_fax_progress(7, str("send_page"), str("2"), str("3"), str(fax_progress_percent(2, 3), 0));
    const std::vector<recorded_message> events = posted_events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].tag, int(evt_fax_progress));
    const std::vector<recorded_message> e = tlv_elements(events[0].value);
    ASSERT_EQ(e.size(), 2u);
    EXPECT_EQ(e[0].tag, 19);
    EXPECT_EQ(e[0].value, "7");
    EXPECT_EQ(e[1].tag, 15);
    EXPECT_EQ(e[1].value, "{\"state\":\"send_page\",\"page\":\"2\",\"pages\":\"3\",\"percent\":\"67\"}");
    struct {
        int64_t sent, total, percent;
    } const rows[] = {{2, 3, 67}, {0, 0, 0}, {1, 3, 33}, {3, 3, 100}, {0, 5, 0}, {1, 200, 1}, {1, 201, 0}};
    for (const auto& r : rows)
        EXPECT_EQ(fax_progress_percent(r.sent, r.total), r.percent) << r.sent << "/" << r.total;
}

TEST_F(fax_commands, progress_reaches_the_call_and_a_finished_fax_ends_it)
{
    if (table_by_name(str("legs"))->column_index(str("cid")) < 0)
        init_tables();
    ctrl_run_mutex.lock("fax_progress", 1);
    table* legs = table_by_name(str("legs"));
    table* cobjs = table_by_name(str("cobjs"));
    const int call = cobjs->new_row(false);
    const int leg = legs->new_row(false);
    legs->set(leg, str("id"), str("7"), save::later);
    legs->set(leg, str("ref"), str(call, 0), save::later);
    const auto progress = [](const char* port, const char* state, const char* page, const char* pages) {
        str elements = tlv_encode(19, str(port));
        elements.append(tlv_encode(15, format("{\"state\":%j,\"page\":%j,\"pages\":%j,\"percent\":\"50\"}",
                                              format_arg_str(str(state)), format_arg_str(str(page)), format_arg_str(str(pages)))));
        handle_fax_progress(elements);
    };
    // The outgoing fax of the call, three pages.
    fax_jobs[call].number = str("+15550100");
    fax_jobs[call].pages = {str("p1"), str("p2"), str("p3")};

    progress("7", "send_page", "1", "3");
    EXPECT_EQ(to_std(cobjs->get(call, str("i8"))),
              "{\"state\":\"send_page\",\"page\":\"1\",\"pages\":\"3\",\"percent\":\"50\"}");
    EXPECT_TRUE(cobjs->get(call, str("cmc")).is_empty());
    ASSERT_EQ(fax_jobs.count(call), 1u);
    ASSERT_EQ(fax_jobs[call].log.size(), 1u);
    EXPECT_EQ(to_std(fax_jobs[call].log[0]), "send_page: 2/3");

    // The far end closes the session: the pages are noted with the call.
    progress("7", "send_dcn", "3", "3");
    EXPECT_EQ(to_std(cobjs->get(call, str("cmc"))), "FAX: 3/3");
    EXPECT_TRUE(legs->get(leg, str("state")).is_empty());
    EXPECT_EQ(find_hangup_timeout(call), nullptr);
    // The last page reported ends the job.
    EXPECT_EQ(fax_jobs.count(call), 0u);

    progress("7", "finished", "3", "3");
    // Finished: the call is hung up with 486, its leg is terminated and
    // the call waits for the end of its dialog.
    EXPECT_EQ(to_std(legs->get(leg, str("state"))), "terminated");
    EXPECT_EQ(to_std(legs->get(leg, str("code"))), "486");
    EXPECT_NE(find_hangup_timeout(call), nullptr);

    // A port that no leg names any more: nothing happens.
    progress("8", "finished", "3", "3");
    EXPECT_EQ(log_count("Call " + std::to_string(call) + ": Hangup"), 1);

    legs->clear();
    cobjs->clear();
    // No hang-up timer of this call may fire in a later test.
    clear_call_callbacks();
    ctrl_run_mutex.unlock("fax_progress", 2);
}

TEST_F(fax_commands, starting_over_t38_sends_a_reinvite_offering_t38)
{
    answered_call(52, "fax-start@h");
    run_command(tlv_encode(cmd_start_t38, tlv_encode(19, str("52")) + tlv_encode(109, str("recordings/out.tif"))));
    const call_port& p = *get_call_port(52);
    EXPECT_FALSE(p.fax.is_idle());
    EXPECT_TRUE(p.fax.t38);   // no element 52: T.38
    EXPECT_EQ(p.fax.local_identity, "Fax Line");
    EXPECT_EQ(p.fax.file_name, "recordings/out.tif");
    EXPECT_EQ(p.ptime, 20);
    EXPECT_TRUE(p.t38_socket_v4.is_open() || p.t38_socket_v6.is_open());

    std::vector<str> packets;
    for (const recorded_message& e : posted_events())
        if (e.tag == evt_send_sip_packet)
            packets.push_back(tlv_element(e.value, send_tag_packet));
    ASSERT_EQ(packets.size(), 1u);
    str method;
    ctrl_run_mutex.lock("assemble", 1);
    const str text = assemble_sip_packet(packets[0], ip_address(str("\x7f\x00\x00\x01", 4), 5060), str("40000"),
                                         str("udp"), method);
    ctrl_run_mutex.unlock("assemble", 2);
    EXPECT_EQ(method, "INVITE");
    const std::string wire = to_std(text);
    EXPECT_EQ(wire.rfind("INVITE sip:remote@127.0.0.1:5999 SIP/2.0\r\n", 0), 0u) << wire;
    EXPECT_NE(wire.find("m=image " + std::to_string(p.t38_local.port) + " udptl t38\r\n"), std::string::npos)
        << wire;
    EXPECT_NE(wire.find("a=T38FaxVersion:0\r\n"), std::string::npos);
    EXPECT_EQ(wire.find("m=audio"), std::string::npos);

    // A second start while the session runs changes the file and the
    // identifier only.
    run_command(tlv_encode(cmd_start_t38, tlv_encode(19, str("52")) + tlv_encode(109, str("recordings/two.tif")) +
                                              tlv_encode(52, str("false"))));
    EXPECT_TRUE(log_has("Port 52: Set FAX filename to recordings/two.tif "));
    EXPECT_EQ(get_call_port(52)->fax.file_name, "recordings/two.tif");
    for (const recorded_message& e : posted_events())
        EXPECT_NE(e.tag, int(evt_send_sip_packet));
}

TEST_F(fax_commands, only_the_exact_false_turns_t38_off)
{
    struct row {
        const char* flag;   // nullptr: element absent
        bool t38;
    } const rows[] = {{nullptr, true}, {"true", true}, {"FALSE", true}, {"False", true}, {"false", false}};
    for (const row& r : rows) {
        answered_call(50, "fax-flag@h");
        str elements = tlv_encode(19, str("50")) + tlv_encode(109, str("recordings/f.tif"));
        if (r.flag)
            elements += tlv_encode(52, str(r.flag));
        run_command(tlv_encode(cmd_start_t38, elements));
        const call_port& p = *get_call_port(50);
        EXPECT_EQ(p.fax.t38, r.t38) << (r.flag ? r.flag : "(absent)");
        // Over audio the session does not start (no modem yet), and no
        // re-INVITE goes out.
        EXPECT_EQ(!p.fax.is_idle(), r.t38) << (r.flag ? r.flag : "(absent)");
        bool invited = false;
        for (const recorded_message& e : posted_events())
            invited = invited || e.tag == evt_send_sip_packet;
        EXPECT_EQ(invited, r.t38);
        srv_run_mutex.lock("reset", 1);
        get_call_port(50)->fax.reset();
        get_call_port(50)->t38_socket_v4.close();
        get_call_port(50)->t38_socket_v6.close();
        get_call_port(50)->rtp_port = 0;
        srv_run_mutex.unlock("reset", 2);
    }
}

namespace {

// Reserved for this test process (support/test_ports.h): a port-0 bind
// closed again could be taken by another process before the peer binds it.
int free_udp_port()
{
    return reserved_test_port();
}

// Stands in for the control half's SIP socket: what arrives goes into the
// server half's entry, what the server half hands back for sending goes out.
struct sip_pump {
    udp_socket socket;

    bool open() { return socket.open(0, str("\x7f\x00\x00\x01", 4), true); }

    // One pass: a datagram, when one waits within wait_ms, then the packets
    // to send. The last answer sent is kept.
    std::vector<recorded_message> other_events;

    void pass(int wait_ms, std::vector<std::string>& sent)
    {
        pollfd wait{socket.get_fd(), POLLIN, 0};
        if (poll(&wait, 1, wait_ms) == 1) {
            str datagram;
            ip_address from;
            if (socket.receive(datagram, from) && !datagram.is_empty()) {
                srv_run_mutex.lock("sip_pump", 1);
                filter_sip_traffic(str("udp:0"), datagram, from, socket.get_local_address(), str("udp"));
                srv_run_mutex.unlock("sip_pump", 2);
            }
        }
        for (const recorded_message& e : posted_events()) {
            if (e.tag != evt_send_sip_packet) {
                other_events.push_back(e);
                continue;
            }
            ip_address to(tlv_element(e.value, send_tag_address), tlv_element(e.value, send_tag_port).to_int());
            str method;
            ctrl_run_mutex.lock("sip_pump", 3);
            const str text = assemble_sip_packet(tlv_element(e.value, send_tag_packet), socket.get_local_address(),
                                                 str("40000"), str("udp"), method);
            ctrl_run_mutex.unlock("sip_pump", 4);
            socket.set_destination(to);
            socket.send(text);
            sent.push_back(to_std(text));
        }
    }
};

}  // namespace

TEST_F(fax_commands, a_t38_reinvite_from_sipp_reaches_the_fax_part)
{
    if (!have_tool("sipp"))
        SKIP_FOR_MISSING_TOOL() << "sipp missing";
    sip_pump pump;
    ASSERT_TRUE(pump.open());
    answered_call(52, "t38-reinvite@test");
    const int64_t offers_before = t38_offers_seen;

    std::atomic<bool> done{false};
    std::string sipp_output;
    const int sipp_port = free_udp_port();
    std::thread sipp([&] {
        int s = 0;
        sipp_output = run_command("sipp 127.0.0.1:" + std::to_string(pump.socket.get_local_port()) + " -sf '" +
                                      std::string(PBX_TEST_DATA) + "/sipp/t38_reinvite_uac.xml' -i 127.0.0.1 -p " + std::to_string(sipp_port) + " -cid_str t38-reinvite@test "
                                      "-m 1 -t u1 -timeout 120s -recv_timeout 120000 -nostdin 2>&1 >/dev/null; "
                                      "echo exit=$?",
                                  s);
        done = true;
    });
    std::vector<std::string> sent;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(150);
    while (!done && std::chrono::steady_clock::now() < until)
        pump.pass(100, sent);
    sipp.join();
    EXPECT_NE(sipp_output.find("exit=0"), std::string::npos) << sipp_output;
    EXPECT_EQ(t38_offers_seen, offers_before + 1);
    EXPECT_TRUE(log_has("Port 52: T38 offer triggers FAX"));

    // The answer: 200 with the port's T.38 description only.
    std::string final_answer;
    for (const std::string& s : sent)
        if (s.rfind("SIP/2.0 200", 0) == 0)
            final_answer = s;
    ASSERT_FALSE(final_answer.empty());
    const call_port& p = *get_call_port(52);
    EXPECT_NE(final_answer.find("CSeq: 5 INVITE\r\n"), std::string::npos) << final_answer;
    EXPECT_NE(final_answer.find("m=image " + std::to_string(p.t38_local.port) + " udptl t38\r\n"),
              std::string::npos)
        << final_answer;
    EXPECT_EQ(final_answer.find("m=audio"), std::string::npos) << final_answer;

    // The fax session runs toward the offered UDPTL address, and the control
    // half learns of the offer as key "G".
    EXPECT_FALSE(p.fax.is_idle());
    EXPECT_TRUE(p.fax.t38);
    EXPECT_EQ(p.fax.local_identity, "Fax Line");
    // A fax offered by the remote goes to a numbered file.
    const std::string file = to_std(p.fax.file_name);
    EXPECT_EQ(file.rfind("fax-", 0), 0u) << file;
    EXPECT_EQ(file.substr(file.size() - 4), ".pdf") << file;
    EXPECT_EQ(p.fax.port_index, 52);
    EXPECT_EQ(p.t38_destination.ip, str("\x7f\x00\x00\x01", 4));
    EXPECT_GT(p.t38_destination.port, 0);
    bool key_g = false;
    for (const recorded_message& e : pump.other_events)
        key_g = key_g || (e.tag == evt_dtmf && tlv_element(e.value, 19) == "52" && e.value.find_char('G') >= 0);
    EXPECT_TRUE(key_g);
}