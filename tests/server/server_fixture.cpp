#include "server_fixture.h"

#include <fstream>
#include <sstream>
#include <stdlib.h>
#include <unistd.h>

#include "core/log.h"
#include "core/mutex.h"
#include "media/call_port.h"
#include "support/control_standin.h"
#include "support/scratch_folder.h"
#include "system/statistics_series.h"
#include "system/threads.h"

namespace {

void enter_own_folder()
{
    static bool entered = false;
    if (entered)
        return;
    std::string pattern = process_scratch_pattern("pbx-server-test");
    const char* folder = mkdtemp(pattern.data());
    ASSERT_NE(folder, nullptr);
    ASSERT_EQ(chdir(folder), 0);
    entered = true;
}

}  // namespace

void server_test::SetUp()
{
    enter_own_folder();
    unlink("mutex.txt");
    srv_run_mutex.set_debug_level(1);
    ctrl_run_mutex.set_debug_level(1);
    event_queue.mutex.set_debug_level(1);
    set_log_console(false);
    logging_active = true;
    for (int f = 0; f < log_facility_count; f++)
        set_log_level(f, str("9"));
    set_log_length(-1);
    reset_log();
    take_posted_commands();
    event_queue.mutex.lock("server_test", 1);
    event_queue.events.clear();
    event_queue.mutex.unlock("server_test", 2);
    free_all_call_ports();
    // The statistics tick re-arms itself on the job queue once a test counts
    // a packet: a later test that runs the queues empty would wait for ever.
    ctrl_run_mutex.lock("server_test", 3);
    reset_statistics_series();
    ctrl_run_mutex.unlock("server_test", 4);
}

void server_test::TearDown()
{
    EXPECT_EQ(mutex_alerts().find("Must own"), std::string::npos) << mutex_alerts();
    free_all_call_ports();
    clear_log();
    log_writer_queue.clear();
    logging_active = false;
}

void reset_log()
{
    log_mutex.lock("reset_log", 1);
    global_log.last_text = str();
    global_log.repeat_count = 0;
    log_mutex.unlock("reset_log", 2);
    clear_log();
    log_writer_queue.clear();
}

int log_count(const std::string& text)
{
    int n = 0;
    for (const std::string& t : captured_log())
        n += t == text;
    return n;
}

std::vector<std::string> log_extras(const std::string& text)
{
    std::vector<std::string> extras;
    log_mutex.lock("log_extras", 1);
    for (const log_entry& e : global_log.records)
        if (to_std(e.text) == text)
            extras.push_back(to_std(e.extra));
    log_mutex.unlock("log_extras", 2);
    return extras;
}

std::string mutex_alerts()
{
    std::ifstream in("mutex.txt");
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

void use_call_port(int index, const str& call_id, bool sending)
{
    call_port* port = get_call_port(index);
    port->index = index;
    port->sending = sending;
    port->call_id = call_id;
    if (!call_id.is_empty())
        call_port_map.emplace(call_id, index);
}

void free_all_call_ports()
{
    // A port a test used is cleared the way a call's end clears it, so that
    // nothing set on it reaches the next test of the binary that takes it.
    srv_run_mutex.lock("free_all_call_ports", 1);
    for (int i = 0; i < call_port_count; i++) {
        call_port* p = get_call_port(i);
        if (p->index < 0 && p->call_id.is_empty())
            continue;
        p->index = i;
        p->clear();
    }
    call_port_map.clear();
    for (int i = 0; i < call_port_count; i++) {
        get_call_port(i)->index = -1;
        get_call_port(i)->sending = false;
    }
    srv_run_mutex.unlock("free_all_call_ports", 2);
}
