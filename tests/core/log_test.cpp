#include "core/log.h"
#include "core/log_text.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/mutex.h"
#include "support/scratch_folder.h"
#include "log_fixture.h"

namespace {

std::string text_of(const str& s)
{
    return std::string(s.data(), static_cast<size_t>(s.length()));
}

std::vector<std::string> global_texts()
{
    std::vector<std::string> out;
    for (const log_entry& e : global_log.records)
        out.push_back(text_of(e.text));
    return out;
}

class log_test : public log_fixture {};

TEST_F(log_test, identical_messages_fold_into_one_repeat_line)
{
    for (int i = 0; i < 3; i++)
        log_add_message_global(fac_sip, 5, 0, str("same"), str());
    log_add_message_global(fac_sip, 5, 0, str("other"), str());
    EXPECT_EQ(global_texts(), (std::vector<std::string>{"same", "Last message repeated 3 times", "other"}));
    // The repeat report carries the folded message's level and facility.
    EXPECT_EQ(global_log.records[1].level, 5);
    EXPECT_EQ(global_log.records[1].facility, fac_sip);
}

TEST_F(log_test, messages_differing_in_one_field_are_not_folded)
{
    struct variant {
        int facility, level, domain;
        const char* extra;
    };
    const variant variants[] = {
        {fac_sip, 5, 0, "x"}, {fac_sip, 5, 0, "y"}, {fac_sip, 6, 0, "y"}, {fac_app, 6, 0, "y"}, {fac_app, 6, 3, "y"},
    };
    for (const variant& v : variants)
        log_add_message_global(v.facility, v.level, v.domain, str("text"), str(v.extra));
    EXPECT_EQ(global_log.records.size(), 5u);
    EXPECT_EQ(global_log.repeat_count, 0);
}

TEST_F(log_test, empty_text_is_never_stored_but_flushes_a_pending_repeat)
{
    log_add_message_global(fac_general, 1, 0, str(), str());
    EXPECT_TRUE(global_log.records.empty());
    log_add_message_global(fac_general, 1, 0, str("a"), str());
    log_add_message_global(fac_general, 1, 0, str("a"), str());
    log_add_message_global(fac_general, 1, 0, str(), str());
    EXPECT_EQ(global_texts(), (std::vector<std::string>{"a", "Last message repeated 2 times"}));
}

TEST_F(log_test, a_message_for_both_logs_is_stored_once_in_each)
{
    set_domain_log_length(7, 10);
    set_domain_log_level(7, fac_app, str("3"));
    PBX_LOG_DOMAIN(fac_app, 3, 7, "Call %d: hello", format_arg_int(12));
    ASSERT_EQ(global_log.records.size(), 1u);
    EXPECT_EQ(text_of(global_log.records[0].text), "Call 12: hello");
    EXPECT_EQ(global_log.records[0].domain_id, 7);
    log_state& domain = domain_log_state(7);
    ASSERT_EQ(domain.records.size(), 1u);
    EXPECT_EQ(text_of(domain.records[0].text), "Call 12: hello");
}

TEST_F(log_test, domain_folding_is_separate_from_the_global_log)
{
    set_domain_log_length(8, -1);
    for (int i = 0; i < 3; i++)
        log_add_message_domain(fac_app, 3, 8, str("d"), str());
    log_add_message_domain(fac_app, 3, 8, str("e"), str());
    log_state& domain = domain_log_state(8);
    ASSERT_EQ(domain.records.size(), 3u);
    EXPECT_EQ(text_of(domain.records[1].text), "Last message repeated 3 times");
    EXPECT_TRUE(global_log.records.empty());
}

TEST_F(log_test, record_count_follows_max_length)
{
    set_log_length(0);
    log_add_message_global(fac_general, 1, 0, str("dropped"), str());
    EXPECT_TRUE(global_log.records.empty());
    set_log_length(2);
    for (const char* t : {"1", "2", "3"})
        log_add_message_global(fac_general, 1, 0, str(t), str());
    EXPECT_EQ(global_texts(), (std::vector<std::string>{"2", "3"}));
    set_log_length(-1);
    for (int i = 0; i < 300; i++)
        log_add_message_global(fac_general, 1, 0, str(i, 0), str());
    EXPECT_EQ(global_log.records.size(), 302u);
}

TEST_F(log_test, level_checks)
{
    struct check {
        int facility, level;
        bool expected;
    };
    set_log_level(fac_sip, str("0"));
    set_log_level(fac_media, str("7"));
    const check checks[] = {
        {fac_sip, 0, true},      {fac_sip, 1, false},     {fac_media, 7, true}, {fac_media, 8, false},
        {fac_packets, 99, true}, {-1, 0, false},          {24, 0, false},       {1000, 0, false},
    };
    for (const check& c : checks)
        EXPECT_EQ(is_log_enabled(c.facility, c.level), c.expected) << c.facility << "/" << c.level;
    logging_active = false;
    EXPECT_FALSE(is_log_enabled(fac_packets, 0));
    EXPECT_FALSE(is_log_enabled(fac_sip, 0));
}

TEST_F(log_test, level_setting_texts)
{
    struct case_ {
        const char* text;
        int level;
    };
    const case_ cases[] = {{"7", 7}, {" 3 ", 3}, {"-1", -1}, {"true", 5}, {"TRUE", 5}, {"yes", 0}, {"", 0}, {"1 2", 0}};
    for (const case_& c : cases) {
        set_log_level(fac_dns, str(c.text));
        EXPECT_EQ(get_log_level(fac_dns), c.level) << c.text;
    }
    set_log_level(24, str("9"));   // ignored
    EXPECT_EQ(get_log_level(24), 0);
    EXPECT_EQ(get_log_level(-3), 0);
}

TEST_F(log_test, facility_names)
{
    EXPECT_EQ(text_of(log_facility_name(0)), "GENERAL");
    EXPECT_EQ(text_of(log_facility_name(fac_packets)), "PACKETS");
    EXPECT_EQ(text_of(log_facility_name(fac_prov)), "PROV");
    EXPECT_EQ(text_of(log_facility_name(fac_crm)), "CRM");
    EXPECT_EQ(text_of(log_facility_name(23)), "");
    EXPECT_EQ(text_of(log_facility_name(24)), "GENERAL");
    EXPECT_EQ(text_of(log_facility_name(-1)), "GENERAL");
}

TEST_F(log_test, domain_checks_and_effective_level)
{
    EXPECT_FALSE(is_domain_log_enabled(fac_sip, 0, 42));   // no state yet
    EXPECT_EQ(effective_log_level(fac_sip, 42), 9);
    set_log_level(fac_sip, str("2"));
    EXPECT_EQ(effective_log_level(fac_sip, 42), 2);
    set_domain_log_level(42, fac_sip, str("6"));
    EXPECT_TRUE(is_domain_log_enabled(fac_sip, 6, 42));
    EXPECT_FALSE(is_domain_log_enabled(fac_sip, 7, 42));
    EXPECT_TRUE(is_domain_log_enabled(fac_packets, 9, 42));
    EXPECT_EQ(effective_log_level(fac_sip, 42), 6);
    EXPECT_EQ(effective_log_level(99, 42), 0);
    log_delete_domain(42);
    EXPECT_FALSE(is_domain_log_enabled(fac_sip, 0, 42));
    EXPECT_EQ(effective_log_level(fac_sip, 42), 2);
}

TEST_F(log_test, duration_runs_out_and_stops_the_log)
{
    set_log_clock_ms(1700000000000ull);
    set_log_duration(str("60"));
    EXPECT_TRUE(is_log_enabled(fac_general, 1));
    advance_log_clock_ms(10000);
    log_add_message_global(fac_general, 1, 0, str("a"), str());
    advance_log_clock_ms(10000);
    log_add_message_global(fac_general, 1, 0, str("a"), str());
    advance_log_clock_ms(41000);   // 61 s after the setting
    log_add_message_global(fac_general, 1, 0, str("b"), str());
    // The pending repeat report is written, the late message dropped.
    EXPECT_EQ(global_texts(), (std::vector<std::string>{"a", "Last message repeated 2 times"}));
    EXPECT_FALSE(is_log_enabled(fac_general, 0));
    EXPECT_FALSE(is_log_enabled(fac_packets, 0));
    log_add_message_global(fac_general, 1, 0, str("c"), str());
    EXPECT_EQ(global_log.records.size(), 2u);
    set_log_duration(str("never"));
    EXPECT_TRUE(is_log_enabled(fac_general, 1));
    EXPECT_EQ(global_log.stop_time.load(), 0u);
}

TEST_F(log_test, a_duration_applied_at_start_up_leaves_the_log_running)
{
    // Start-up applies the stored duration the same way: the log runs for
    // the configured time instead of starting stopped.
    set_log_clock_ms(1700000000000ull);
    set_log_duration(str("3600"));
    EXPECT_TRUE(is_log_enabled(fac_general, 1));
    log_add_message_global(fac_general, 1, 0, str("after restart"), str());
    EXPECT_EQ(global_log.records.size(), 1u);
    EXPECT_EQ(global_log.stop_time.load(), 1700000000000ull + 3600000);
}

TEST_F(log_test, domain_duration_stops_only_that_domain)
{
    set_log_clock_ms(1700000000000ull);
    set_domain_log_length(5, 10);
    set_domain_log_level(5, fac_app, str("9"));
    set_domain_log_duration(5, str("1"));
    advance_log_clock_ms(2000);
    log_add_message_domain(fac_app, 1, 5, str("late"), str());
    EXPECT_TRUE(domain_log_state(5).records.empty());
    EXPECT_FALSE(is_domain_log_enabled(fac_app, 1, 5));
    EXPECT_TRUE(is_log_enabled(fac_app, 1));
}

TEST_F(log_test, format_log_line_shape)
{
    struct tm t = {};
    t.tm_year = 2024 - 1900;
    t.tm_mon = 2;
    t.tm_mday = 7;
    t.tm_hour = 9;
    t.tm_min = 5;
    t.tm_sec = 3;
    EXPECT_EQ(text_of(format_log_line(4, str("hello"), str(), t)), "[4] 20240307090503: hello");
    EXPECT_EQ(text_of(format_log_line(10, str("x"), str("line1\r\nline2"), t)),
              "[10] 20240307090503: x\nline1\nline2");
    // Control bytes from a packet neither end the line nor reach the file
    // raw; a tab stays.
    EXPECT_EQ(text_of(format_log_line(3, str("a\r\nb\x01\tc\x7f", 8), str("x\ry\x1b\n"), t)),
              "[3] 20240307090503: a\\x0d\\x0ab\\x01\tc\\x7f\nx\\x0dy\\x1b\n");
    // Long texts are scanned eight bytes at a time: a control byte at any
    // place of a word, at its end, or after plain bytes above 0x7f is
    // escaped all the same, and tabs and high bytes stay.
    const std::string plain = "0123456789abcdef\x80\xfe\xff~ \t";
    for (size_t at = 0; at <= plain.size(); at++) {
        for (const char control : {'\x01', '\x1f', '\x7f', '\0'}) {
            std::string text = plain;
            text.insert(at, 1, control);
            char escaped[8];
            snprintf(escaped, sizeof escaped, "\\x%02x", static_cast<unsigned char>(control));
            std::string expected = plain;
            expected.insert(at, escaped);
            EXPECT_EQ(text_of(format_log_line(1, str(text.data(), int(text.size())), str(), t)),
                      "[1] 20240307090503: " + expected)
                << at << " " << int(control);
        }
    }
    // Levels and dates past the usual widths print as the general format
    // prints them; text before and after an escaped byte stays whole.
    struct prefix_case {
        int level;
        int year;
        const char* line;
    };
    const prefix_case cases[] = {
        {-1, 2024, "[-1] 20240307090503: ab\\x01cd"},
        {99, 2024, "[99] 20240307090503: ab\\x01cd"},
        {100, 2024, "[100] 20240307090503: ab\\x01cd"},
        {0, 999, "[0] 09990307090503: ab\\x01cd"},
        {5, 10000, "[5] 100000307090503: ab\\x01cd"},
    };
    for (const prefix_case& c : cases) {
        t.tm_year = c.year - 1900;
        EXPECT_EQ(text_of(format_log_line(c.level, str("ab\x01" "cd"), str(), t)), c.line) << c.level << " " << c.year;
    }
}

TEST_F(log_test, outside_text_is_escaped_and_cut)
{
    struct text_case {
        std::string in;
        std::string out;
    };
    const text_case cases[] = {
        {"SIP/2.0/UDP", "SIP/2.0/UDP"},
        {std::string("a\0b\r\n", 5), "a\\x00b\\x0d\\x0a"},
        {"tab\tstays", "tab\tstays"},
        {"\xff\x80", "\xff\x80"},
        {std::string(300, 'z'), std::string(200, 'z')},
        {std::string(199, 'z') + "\x01\x01", std::string(199, 'z') + "\\x01"},
    };
    for (const text_case& c : cases)
        EXPECT_EQ(text_of(log_outside_text(str(c.in.data(), int(c.in.size())))), c.out) << c.in;
}

TEST_F(log_test, refer_notify_loses_its_sipfrag_body)
{
    const std::string body = "SIP/2.0 180 Ringing\r\nContent-Type: message/sipfrag\r\nX-Pad: 0123456\r\n";
    const std::string headers =
        "NOTIFY sip:a@b SIP/2.0\r\n"
        "Via: SIP/2.0/UDP h;branch=z9hG4bK1\r\n"
        "Event: refer\r\n"
        "content-LENGTH: " + std::to_string(body.size()) + "\r\n";
    const std::string packet = headers + "\r\n" + body;
    str out = shorten_refer_notify_for_log(true, str(packet.c_str()));
    EXPECT_EQ(text_of(out),
              "NOTIFY sip:a@b SIP/2.0\r\n"
              "Via: SIP/2.0/UDP h;branch=z9hG4bK1\r\n"
              "Event: refer\r\n"
              "content-LENGTH: 16\r\n"
              "\r\nSIP/2.0 200 Ok\r\n");
    // Compact form, LF-only lines.
    str compact = shorten_refer_notify_for_log(true, str("NOTIFY x SIP/2.0\nEvent: refer\nl: 5\n\nabcde"));
    EXPECT_EQ(text_of(compact), "NOTIFY x SIP/2.0\r\nEvent: refer\r\nl: 16\r\n\r\nSIP/2.0 200 Ok\r\n");

    struct unchanged {
        bool flag;
        const char* packet;
    };
    const unchanged cases[] = {
        {false, "NOTIFY x SIP/2.0\r\nEvent: refer\r\n\r\nbody"},
        {true, "NOTIFY x SIP/2.0\r\nEvent: presence\r\n\r\nbody"},
        {true, "INVITE x SIP/2.0\r\nEvent: refer\r\n\r\nbody"},
        {true, "NOTIFY x SIP/2.0\r\nEvent: refer\r\nno blank line"},
    };
    for (const unchanged& c : cases)
        EXPECT_EQ(text_of(shorten_refer_notify_for_log(c.flag, str(c.packet))), c.packet);
}

TEST_F(log_test, credentials_and_keys_are_hidden)
{
    struct case_ {
        const char* in;
        const char* out;
    };
    const case_ cases[] = {
        {"REGISTER sip:x SIP/2.0\r\nAuthorization: Digest username=\"a\", response=\"0123\"\r\nTo: <sip:a@x>\r\n\r\n",
         "REGISTER sip:x SIP/2.0\r\nAuthorization: [hidden]\r\nTo: <sip:a@x>\r\n\r\n"},
        {"INVITE sip:x SIP/2.0\r\nproxy-authorization : Digest username=\"a\",\r\n response=\"99\"\r\nCSeq: 1 INVITE\r\n",
         "INVITE sip:x SIP/2.0\r\nproxy-authorization : [hidden]\r\nCSeq: 1 INVITE\r\n"},
        {"GET / HTTP/1.1\nCookie: session=abcdef\nHost: x\n", "GET / HTTP/1.1\nCookie: [hidden]\nHost: x\n"},
        {"m=audio 5004 RTP/SAVP 0\r\na=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:WVNfX19zZW1jdGwgKCkgewkyMjA7fQp9CnVubGVz|2^20|1:4\r\n",
         "m=audio 5004 RTP/SAVP 0\r\na=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:[hidden]|2^20|1:4\r\n"},
        {"a=crypto:2 AES_256_CM_HMAC_SHA1_80 inline:KEY1;inline:KEY2|2^20", "a=crypto:2 AES_256_CM_HMAC_SHA1_80 inline:[hidden];inline:[hidden]|2^20"},
        {"X-Authorization-Note: not a header we hide? yes it is not", "X-Authorization-Note: not a header we hide? yes it is not"},
        {"plain text without secrets", "plain text without secrets"},
    };
    for (const case_& c : cases)
        EXPECT_EQ(text_of(hide_log_secrets(str(c.in))), c.out);

    // The stored record (and so the file and syslog copies) carry the hidden
    // form, on the packet facility too.
    log_add_message_global(fac_packets, 9, 0, str("Rx from 1.2.3.4"), str(cases[0].in));
    ASSERT_EQ(global_log.records.size(), 1u);
    EXPECT_EQ(text_of(global_log.records[0].extra), cases[0].out);
}

TEST_F(log_test, log_file_names_outside_the_working_directory_are_refused)
{
    set_log_length(-1);
    const char* refused[] = {"/var/log/pbx.log", "../pbx-$.log", "logs/../../x", "logs\\..\\x"};
    for (const char* name : refused) {
        set_log_file(str(name));
        EXPECT_TRUE(log_file_pattern.is_empty()) << name;
    }
    ASSERT_EQ(global_log.records.size(), 4u);
    EXPECT_NE(text_of(global_log.records[0].text).find("/var/log/pbx.log"), std::string::npos);
    const char* accepted[] = {"pbx.log", "logs/pbx-$.log", "..x/a..b/log"};
    for (const char* name : accepted) {
        set_log_file(str(name));
        EXPECT_EQ(text_of(log_file_pattern), name);
    }
    set_log_file(str());
}

TEST_F(log_test, readers_and_clearing)
{
    log_add_message_global(fac_general, 1, 0, str("a"), str());
    log_add_message_global(fac_general, 1, 0, str("b"), str());
    log_mutex.lock("test", 1);
    EXPECT_EQ(log_entries_size(), 2);
    log_mutex.unlock("test", 2);
    EXPECT_EQ(&global_log_state(), &global_log);
    clear_log();
    EXPECT_TRUE(global_log.records.empty());
    set_domain_log_length(9, 5);
    log_add_message_domain(fac_general, 1, 9, str("d"), str());
    clear_domain_log(9);
    EXPECT_TRUE(domain_log_state(9).records.empty());
}

TEST_F(log_test, writer_queue_fills_only_when_file_or_syslog_is_set)
{
    log_add_message_global(fac_general, 1, 0, str("no outputs"), str());
    EXPECT_TRUE(log_writer_queue.empty());
    set_log_file(str("x-$.log"));
    log_add_message_global(fac_general, 1, 0, str("queued"), str());
    ASSERT_EQ(log_writer_queue.size(), 1u);
    EXPECT_EQ(text_of(log_writer_queue.front().text), "queued");
    set_log_file(str());
    log_writer_queue.clear();
}

TEST_F(log_test, domain_checks_race_domain_creation_and_removal)
{
    std::atomic<bool> done{false};
    std::thread checker([&] {
        while (!done.load())
            (void)is_domain_log_enabled(fac_sip, 5, 50);
    });
    for (int i = 0; i < 2000; i++) {
        set_domain_log_level(50, fac_sip, str("9"));
        log_add_message_domain(fac_sip, 5, 50, str(i, 0), str());
        log_delete_domain(50);
    }
    done = true;
    checker.join();
    EXPECT_FALSE(is_domain_log_enabled(fac_sip, 5, 50));
}

// What a forked child writes to its standard error while it runs body
// with its console log on and batched, and how it ended (waitpid status).
struct console_run {
    std::string output;
    int status = 0;
};

console_run run_console_child(void (*body)())
{
    std::string path = process_scratch_pattern("console");
    const int fd = mkstemp(path.data());
    EXPECT_GE(fd, 0);
    console_run run;
    const pid_t child = fork();
    if (child == 0) {
        dup2(fd, 2);
        set_log_console(true);
        set_log_console_batching(true);
        body();
        _exit(0);
    }
    waitpid(child, &run.status, 0);
    close(fd);
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    run.output = text.str();
    unlink(path.c_str());
    return run;
}

void write_marker(const char* text)
{
    const ssize_t n = write(2, text, std::strlen(text));
    (void)n;
}

// A batching thread's console lines wait for the flush, and leave in their
// order whatever ends the wait: the flush, a line of another thread, a
// fatal signal, std::exit.
TEST_F(log_test, console_lines_of_a_batching_thread_wait_for_the_flush)
{
    struct {
        const char* name;
        void (*body)();
        const char* expected;
        int signal;   // 0: a normal exit
    } cases[] = {
        {"flush",
         [] {
             log_add_message_global(fac_general, 1, 0, str("one"), str());
             log_add_message_global(fac_general, 1, 0, str("two"), str());
             write_marker("marker\n");
             log_flush_console();
             write_marker("after\n");
         },
         "marker\n.*one\n.*two\nafter\n", 0},
        {"another thread",
         [] {
             log_add_message_global(fac_general, 1, 0, str("mine"), str());
             std::thread([] { log_add_message_global(fac_general, 1, 0, str("theirs"), str()); }).join();
             write_marker("marker\n");
         },
         ".*mine\n.*theirs\nmarker\n", 0},
        {"abort",
         [] {
             log_add_message_global(fac_general, 1, 0, str("last words"), str());
             abort();
         },
         ".*last words\n(.|\n)*", SIGABRT},
        {"fault",
         [] {
             log_add_message_global(fac_general, 1, 0, str("before the fault"), str());
             raise(SIGSEGV);
         },
         ".*before the fault\n(.|\n)*", SIGSEGV},
        {"fault of a bad address",
         [] {
             log_add_message_global(fac_general, 1, 0, str("before the bad address"), str());
             // Not null, so that a sanitizer's null check does not end the
             // child before the fault does.
             volatile int* volatile nowhere = reinterpret_cast<int*>(uintptr_t(64));
             *nowhere = 1;
         },
         "(.|\n)*before the bad address\n(.|\n)*", SIGSEGV},
        {"exit",
         [] {
             log_add_message_global(fac_general, 1, 0, str("bye"), str());
             std::exit(0);
         },
         ".*bye\n", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const console_run run = run_console_child(c.body);
        EXPECT_TRUE(std::regex_match(run.output, std::regex(c.expected))) << run.output;
        if (c.signal == 0) {
            EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.status;
        } else if (WIFSIGNALED(run.status)) {
            EXPECT_EQ(WTERMSIG(run.status), c.signal);
        } else {
            // A sanitizer's handler, which the signal reaches after ours,
            // reports the fault and exits.
            EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) != 0) << run.status;
        }
    }
}

// A batch too long for the block leaves in parts, nothing lost or reordered.
TEST_F(log_test, a_long_batch_leaves_whole_and_in_order)
{
    const console_run run = run_console_child([] {
        for (int i = 0; i < 2000; i++)
            log_add_message_global(fac_general, 1, 0, str(i, 0), str());
        log_flush_console();
    });
    std::istringstream lines(run.output);
    std::string line;
    int next = 0;
    while (std::getline(lines, line)) {
        const size_t colon = line.rfind(": ");
        ASSERT_NE(colon, std::string::npos) << line;
        EXPECT_EQ(line.substr(colon + 2), std::to_string(next)) << line;
        next++;
    }
    EXPECT_EQ(next, 2000);
}

}  // namespace
