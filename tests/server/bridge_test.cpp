// The queues between the halves, driven from the test thread: it stands in
// for the control half when it posts and flushes, and for the SIP timer
// thread or the job thread when it runs the drain jobs itself.
#include <vector>

#include "app/memory_report.h"
#include "core/callback.h"
#include "core/timer.h"
#include "core/tlv_message.h"
#include "server/srv_bridge.h"
#include "system/bridge/srv_catalogue.h"
#include "server/srv_dispatch.h"
#include "server_fixture.h"
#include "support/control_standin.h"
#include "system/threads.h"

namespace {

std::vector<recorded_message> handled;

template <int tag>
void note(const str& value)
{
    handled.push_back(recorded_message{tag, value});
}

// The one entry of the SIP timer queue that runs nastel_soap, when armed.
size_t sip_queue_entries()
{
    return sip_timer_queue.entry_count();
}

// Runs what the SIP timer thread would: every due entry of its queue.
void run_sip_queue()
{
    srv_run_mutex.lock("run_sip_queue", 1);
    while (sip_timer_queue.entry_count() > 0)
        sip_timer_queue.next();
    srv_run_mutex.unlock("run_sip_queue", 2);
}

void run_job_queue()
{
    ctrl_run_mutex.lock("run_job_queue", 1);
    while (job_queue.entry_count() > 0)
        job_queue.next();
    ctrl_run_mutex.unlock("run_job_queue", 2);
}

str command(int tag, const char* text)
{
    return tlv_encode(tag, tlv_encode(tlv_name, str(text)));
}

str received_packet(const char* packet)
{
    str elements = tlv_encode(tlv_connection, str("udp:1"));
    elements.append(tlv_encode(tlv_packet, str(packet)));
    elements.append(tlv_encode(tlv_transport, str("udp")));
    return tlv_encode(cmd_receive_packet, elements);
}

class bridge : public server_test {
protected:
    void SetUp() override
    {
        server_test::SetUp();
        handled.clear();
        run_sip_queue();
        run_job_queue();
    }
};

}  // namespace

TEST_F(bridge, commands_wait_for_the_flush_and_run_in_posting_order)
{
    handler_swap a(true, cmd_send_info, note<cmd_send_info>);
    handler_swap b(true, cmd_send_refer, note<cmd_send_refer>);

    nastel_flush();  // nothing posted: nothing scheduled
    EXPECT_EQ(sip_queue_entries(), 0u);

    ctrl_run_mutex.lock("test", 1);
    nastel_post(command(cmd_send_info, "first"));
    nastel_post(command(cmd_send_refer, "second"));
    ctrl_run_mutex.unlock("test", 2);
    EXPECT_EQ(command_queue_size(), 2);
    EXPECT_EQ(sip_queue_entries(), 0u);  // posting schedules nothing
    run_sip_queue();
    EXPECT_TRUE(handled.empty());

    nastel_flush();
    nastel_flush();  // the flag is cleared: one run waits
    EXPECT_EQ(sip_queue_entries(), 1u);
    run_sip_queue();
    ASSERT_EQ(handled.size(), 2u);
    EXPECT_EQ(handled[0].tag, cmd_send_info);
    EXPECT_EQ(to_std(tlv_element(handled[0].value, tlv_name)), "first");
    EXPECT_EQ(handled[1].tag, cmd_send_refer);
    EXPECT_EQ(command_queue_size(), 0);
}

TEST_F(bridge, a_command_posted_by_a_handler_runs_in_the_same_drain)
{
    static int depth = 0;
    srv_handler chain = [](const str& value) {
        handled.push_back(recorded_message{cmd_send_info, value});
        if (depth++ == 0)
            nastel_post(command(cmd_send_info, "later"));
    };
    handler_swap a(true, cmd_send_info, chain);
    depth = 0;
    nastel_post(command(cmd_send_info, "first"));
    nastel_flush();
    run_sip_queue();
    ASSERT_EQ(handled.size(), 2u);
    EXPECT_EQ(to_std(tlv_element(handled[1].value, tlv_name)), "later");
}

TEST_F(bridge, a_drain_that_ran_everything_leaves_no_run_to_the_next_flush)
{
    handler_swap a(true, cmd_send_info, note<cmd_send_info>);
    // Posted after the flush that scheduled the run: that run takes it too.
    nastel_post(command(cmd_send_info, "first"));
    nastel_flush();
    nastel_post(command(cmd_send_info, "second"));
    run_sip_queue();
    ASSERT_EQ(handled.size(), 2u);
    nastel_flush();
    EXPECT_EQ(sip_queue_entries(), 0u);

    // Posted and run by a drain that no flush scheduled.
    nastel_post(command(cmd_send_info, "third"));
    run_posted_commands();
    ASSERT_EQ(handled.size(), 3u);
    nastel_flush();
    EXPECT_EQ(sip_queue_entries(), 0u);

    // Posted again: the next flush schedules a run as before.
    nastel_post(command(cmd_send_info, "fourth"));
    nastel_flush();
    EXPECT_EQ(sip_queue_entries(), 1u);
    run_sip_queue();
    ASSERT_EQ(handled.size(), 4u);
    EXPECT_EQ(to_std(tlv_element(handled[3].value, tlv_name)), "fourth");
}

TEST_F(bridge, a_tag_without_handler_is_dropped_and_logged_once)
{
    handler_swap a(true, cmd_send_info, note<cmd_send_info>);
    str two = command(200, "x");
    two.append(command(cmd_send_info, "after"));
    nastel_post(two);
    nastel_post(command(200, "y"));
    run_posted_commands();
    ASSERT_EQ(handled.size(), 1u);
    EXPECT_EQ(handled[0].tag, cmd_send_info);
    EXPECT_EQ(log_count("Command 200 has no handler, dropped"), 1);
    EXPECT_EQ(command_queue_size(), 0);

    out_post(command(201, "z"));
    out_post(command(201, "z"));
    run_job_queue();
    EXPECT_EQ(log_count("Event 201 has no handler, dropped"), 1);
}

TEST_F(bridge, received_packets_are_dropped_past_the_high_water_mark_and_counted)
{
    const int64_t marks[2] = {command_queue_high_water, command_queue_high_water_bytes};
    command_queue_high_water = 3;
    const int64_t dropped = command_queue_dropped();
    for (int i = 0; i < 5; i++)
        nastel_post(received_packet("INVITE sip:a@b SIP/2.0\r\n\r\n"));
    EXPECT_EQ(command_queue_size(), 3);
    EXPECT_EQ(command_queue_dropped(), dropped + 2);
    // Every other command still goes in, and so does the empty command 38
    // that announces a closed connection.
    nastel_post(command(cmd_setting, "x"));
    nastel_post(received_packet(""));
    EXPECT_EQ(command_queue_size(), 5);
    EXPECT_EQ(command_queue_dropped(), dropped + 2);

    // The byte mark counts too.
    command_queue_high_water = 1000;
    command_queue_high_water_bytes = 1;
    nastel_post(received_packet("OPTIONS sip:a@b SIP/2.0\r\n\r\n"));
    EXPECT_EQ(command_queue_dropped(), dropped + 3);

    // The memory report shows the queue and the drops.
    ctrl_run_mutex.lock("test", 1);
    str report = get_meminfo();
    ctrl_run_mutex.unlock("test", 2);
    EXPECT_NE(to_std(report).find("\"srv_queue\":5,"), std::string::npos) << to_std(report);
    EXPECT_NE(to_std(report).find("\"srv_queue_dropped\":" + std::to_string(dropped + 3)), std::string::npos);

    command_queue_high_water = marks[0];
    command_queue_high_water_bytes = marks[1];
    take_posted_commands();
    nastel_post(received_packet("INVITE sip:a@b SIP/2.0\r\n\r\n"));
    EXPECT_EQ(command_queue_size(), 1);
}

TEST_F(bridge, events_are_scheduled_once_per_batch)
{
    handler_swap a(false, evt_hold, note<evt_hold>);
    srv_run_mutex.lock("test", 1);
    out_post(command(evt_hold, "one"));
    out_post(command(evt_hold, "two"));
    srv_run_mutex.unlock("test", 2);
    EXPECT_EQ(job_queue.entry_count(), 1u);  // one pending run for both
    run_job_queue();
    ASSERT_EQ(handled.size(), 2u);
    EXPECT_EQ(to_std(tlv_element(handled[1].value, tlv_name)), "two");

    // The run emptied the queue: the flush schedules nothing more, and the
    // next event schedules a run of its own.
    out_flush();
    EXPECT_EQ(job_queue.entry_count(), 0u);
    out_post(command(evt_hold, "three"));
    EXPECT_EQ(job_queue.entry_count(), 1u);
    run_job_queue();
    ASSERT_EQ(handled.size(), 3u);
    EXPECT_EQ(to_std(tlv_element(handled[2].value, tlv_name)), "three");
}

// A server loop's events wait for the flush at the top of its next pass:
// one run for all the events of a job, scheduled after the job.
TEST_F(bridge, a_loop_thread_schedules_its_events_at_its_next_flush)
{
    handler_swap a(false, evt_hold, note<evt_hold>);
    size_t before_flush = 99, after_flush = 99;
    std::thread loop([&] {
        out_post_flushed_by_loop();
        srv_run_mutex.lock("test", 1);
        out_post(command(evt_hold, "one"));
        out_post(command(evt_hold, "two"));
        before_flush = job_queue.entry_count();
        out_flush();
        after_flush = job_queue.entry_count();
        srv_run_mutex.unlock("test", 2);
    });
    loop.join();
    EXPECT_EQ(before_flush, 0u);
    EXPECT_EQ(after_flush, 1u);
    run_job_queue();
    ASSERT_EQ(handled.size(), 2u);
    EXPECT_EQ(to_std(tlv_element(handled[1].value, tlv_name)), "two");
}

TEST_F(bridge, an_event_posted_while_dispatching_is_handled_in_the_same_run)
{
    static bool posted = false;
    srv_handler chain = [](const str& value) {
        handled.push_back(recorded_message{evt_hold, value});
        if (!posted) {
            posted = true;
            out_post(command(evt_hold, "during"));
        }
    };
    handler_swap a(false, evt_hold, chain);
    posted = false;
    out_post(command(evt_hold, "first"));
    ctrl_run_mutex.lock("test", 1);
    meltrix_soap();
    ctrl_run_mutex.unlock("test", 2);
    ASSERT_EQ(handled.size(), 2u);
    EXPECT_EQ(to_std(tlv_element(handled[1].value, tlv_name)), "during");
}

// Every tag of the catalogue goes across its queue and reaches its table
// entry with the value as built: inner elements of every value form,
// a nested group and a repeated element.
TEST_F(bridge, every_catalogue_tag_round_trips)
{
    auto value_for = [](int tag) {
        str group = tlv_encode(tlv_ip_address, str("\x7f\x00\x00\x01", 4));
        group.append(tlv_encode_int(tlv_port, 5060));
        str v = tlv_encode_int(tlv_port_number, tag);
        v.append(tlv_encode(tlv_port_call_id, str("a84b4c76e66710@pc33")));
        v.append(tlv_encode_flag(55, tag % 2 == 0));
        v.append(tlv_encode_unsigned(7, 4294967295u));
        v.append(tlv_encode(134, group));
        v.append(tlv_encode(tlv_user, str("alice")));
        v.append(tlv_encode(tlv_password, str("secret")));
        v.append(tlv_encode(tlv_user, str("bob")));
        v.append(tlv_encode(tlv_password, str()));
        v.append(tlv_encode(tlv_packet, str(static_cast<unsigned char>(0xff), 300)));
        return v;
    };

    for (const srv_catalogue_entry& e : srv_command_catalogue) {
        const str sent = value_for(e.tag);
        nastel_post(tlv_encode(e.tag, sent));
        std::vector<recorded_message> got = take_posted_commands();
        ASSERT_EQ(got.size(), 1u) << e.handler;
        EXPECT_EQ(got[0].tag, e.tag) << e.handler;
        EXPECT_TRUE(got[0].value == sent) << e.handler;
        std::vector<recorded_message> inner = tlv_elements(got[0].value);
        ASSERT_EQ(inner.size(), 10u);
        EXPECT_EQ(inner[0].value.to_int(), e.tag);
        EXPECT_EQ(to_std(inner[2].value), e.tag % 2 == 0 ? "true" : "false");
        std::vector<recorded_message> nested = tlv_elements(inner[4].value);
        ASSERT_EQ(nested.size(), 2u);
        EXPECT_EQ(nested[1].value.to_int(), 5060);
        EXPECT_EQ(to_std(inner[8].value), "");
        EXPECT_EQ(inner[9].value.length(), 300);
    }

    for (const srv_catalogue_entry& e : srv_event_catalogue) {
        handled.clear();
        static int current = 0;
        current = e.tag;
        handler_swap swap(false, e.tag, [](const str& value) { handled.push_back(recorded_message{current, value}); });
        const str sent = value_for(e.tag);
        srv_run_mutex.lock("test", 1);
        out_post(tlv_encode(e.tag, sent));
        srv_run_mutex.unlock("test", 2);
        run_job_queue();
        ASSERT_EQ(handled.size(), 1u) << e.handler;
        EXPECT_EQ(handled[0].tag, e.tag);
        EXPECT_TRUE(handled[0].value == sent) << e.handler;
    }
}

TEST_F(bridge, the_catalogue_lists_each_tag_once_with_its_handler)
{
    for (const auto* list : {srv_command_catalogue, srv_event_catalogue}) {
        const int n = list == srv_command_catalogue ? srv_command_catalogue_size : srv_event_catalogue_size;
        for (int i = 0; i < n; i++) {
            EXPECT_NE(std::string(list[i].handler), "");
            EXPECT_NE(std::string(list[i].operation), "");
            for (int j = i + 1; j < n; j++)
                EXPECT_NE(list[i].tag, list[j].tag);
        }
    }
    // The handlers built so far sit on their tags.
    EXPECT_NE(command_handler(cmd_setting), nullptr);
    EXPECT_NE(command_handler(cmd_reset), nullptr);
    EXPECT_NE(command_handler(cmd_replicate_domains), nullptr);
    EXPECT_NE(event_handler(evt_admin_email), nullptr);
    EXPECT_NE(event_handler(evt_trunk_status), nullptr);
    EXPECT_EQ(command_handler(200), nullptr);
    EXPECT_EQ(command_handler(-1), nullptr);
    EXPECT_EQ(set_command_handler(256, nullptr), nullptr);
}
