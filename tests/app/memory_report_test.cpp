#include "app/memory_report.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "db/schema.h"
#include "db/table.h"
#include "system/threads.h"
#include "tls/tls_session.h"

// The report is one JSON object with unique keys that lists the sizes of the
// tables; python3 reads it and checks it.
TEST(memory_report, parses_as_json_and_lists_the_table_sizes)
{
    char pattern[] = "/tmp/pbx_memory_reportXXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    char old_dir[4096];
    ASSERT_NE(getcwd(old_dir, sizeof old_dir), nullptr);
    ASSERT_EQ(chdir(pattern), 0);
    ctrl_run_mutex.lock("memory_report_test", 1);
    init_tables();
    for (int i = 0; i < 3; i++)
        tbl_cobjs.new_row(false);
    tbl_legs.new_row(false);
    // Two resumable TLS sessions.
    clear_tls_sessions();
    for (const char* id : {"session-1", "session-2"})
        store_tls_session(str(id), str("\x03\x03"), str("\xc0\x2f"), str('m', 48), str(), str("pbx.test"));
    // Two events the control half has not taken yet.
    event_queue.mutex.lock("memory_report_test", 3);
    const size_t waiting = event_queue.events.size();
    event_queue.events.push_back(str("one"));
    event_queue.events.push_back(str("two"));
    event_queue.mutex.unlock("memory_report_test", 4);
    str report = get_meminfo();
    event_queue.mutex.lock("memory_report_test", 5);
    event_queue.events.resize(waiting);
    event_queue.mutex.unlock("memory_report_test", 6);
    clear_tls_sessions();
    ctrl_run_mutex.unlock("memory_report_test", 2);

    std::string path = std::string(pattern) + "/report.json";
    {
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(report.bytes()), report.length());
    }
    const std::string script =
        "import json,sys\n"
        "def unique(pairs):\n"
        "    keys=[k for k,_ in pairs]\n"
        "    assert len(keys)==len(set(keys)), 'duplicate keys'\n"
        "    return dict(pairs)\n"
        "text=open(sys.argv[1]).read()\n"
        // The originated calls' member keeps its own blank after the comma.
        "caller='\"caller\":{\"pending_faxes\":0, \"wait_members\":0}'\n"
        "assert caller in text, text\n"
        // No blank between tokens; a text value may hold one (a DNS
        // look-up's last location, once the process made one).
        "import re\n"
        "bare=re.sub(r'\"(?:[^\"\\\\]|\\\\.)*\"', '\"\"', text.replace(caller,''))\n"
        "assert ' ' not in bare and '\\n' not in text, bare\n"
        "r=json.loads(text, object_pairs_hook=unique)\n"
        "assert r['calls']['size']==3, r['calls']\n"
        "assert r['cobjs']==3 and r['legs']['size']==1 and r['legs_rows']==1\n"
        "for k in ['domains','extensions','registrations','trunk_cdr','ext_cdr','ivr_cdr','pnp_parms']:\n"
        "    assert 'size' in r[k], k\n"
        "for k in ['call_port_index','log_entries','http_thread_queue','timeout_objects','cells']:\n"
        "    assert isinstance(r[k], int), k\n"
        "assert r['tls_sessions']==2, r['tls_sessions']\n"
        "assert r['attendant']=={'dnd_timeouts':0}, r['attendant']\n"
        // The instant messages in flight and waiting.
        "assert r['ctd']=={'sent_messages':0,'waiting_messages':0}, r['ctd']\n"
        "assert r['ctrl_queue']==" + std::to_string(waiting + 2) + ", r['ctrl_queue']\n"
        // The call timers' report is an object of its own.
        "assert set(r['dialog'])=={'hangup_timeouts','obj_callbacks'}, r['dialog']\n"
        "assert list(r)[0]=='call_port_index' and list(r)[-1]=='pnp'\n";
    std::string script_path = std::string(pattern) + "/check.py";
    {
        std::ofstream out(script_path);
        out << script;
    }
    std::string command = "/usr/bin/python3 " + script_path + " " + path + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe))
        output += buffer;
    EXPECT_EQ(pclose(pipe), 0) << output << "\n" << std::string(reinterpret_cast<const char*>(report.bytes()), 400);
    ASSERT_EQ(chdir(old_dir), 0);
    std::filesystem::remove_all(pattern);
}
