// Automatic black-listing: failure weights, connection counting, bounds and
// the notification texts.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <string>

#include "support/event_mails.h"
#include "system/threads.h"
#include "core/format.h"
#include "core/timer.h"
#include "support/log_capture.h"
#include "net/access_list.h"
#include "net/blacklist.h"
#include "system/registry.h"
#include "system/settings_table.h"

namespace {

std::string text(const str& v) { return std::string(v.data(), size_t(v.length())); }
ip_address v4(const char* t, int port) { return ip_address(parse_ip(str(t)), port); }

const char register_text[] =
    "REGISTER sip:pbx.example.com SIP/2.0\r\n"
    "Via: SIP/2.0/UDP 192.0.2.7:5060;branch=z9hG4bK1\r\n"
    "From: \"Scan\" <sip:100@pbx.example.com>;tag=1\r\n"
    "To: <sip:100@pbx.example.com>\r\n"
    "Call-ID: 1@192.0.2.7\r\nCSeq: 1 REGISTER\r\nContent-Length: 0\r\n\r\n";

class blacklist_test : public ::testing::Test {
protected:
    void SetUp() override
    {
        registry_assign_defaults();
        clear_access_lists();
        start_log_capture();
    }
    void TearDown() override
    {
        stop_log_capture();
        clear_access_lists();
    }
};

TEST_F(blacklist_test, ten_registers_blacklist_every_port)
{
    ctrl_run_mutex.lock("blacklist_test", 1);
    route_event_mails();
    ctrl_run_mutex.unlock("blacklist_test", 2);
    ip_address source = v4("192.0.2.7", 5060);
    for (int i = 0; i < 9; i++)
        record_auth_failure(time_ns::now(), source, 16, 1, str("SIP"), str(register_text));
    EXPECT_EQ(check_address_lists(source, 1), 0);
    record_auth_failure(time_ns::now(), source, 16, 1, str("SIP"), str(register_text));
    EXPECT_EQ(check_address_lists(v4("192.0.2.7", 5099), 1), -1);
    EXPECT_EQ(check_address_lists(source, 2), 0);
    EXPECT_TRUE(log_has("The IP address 192.0.2.7:5060 has been blacklisted for 60 minutes because there were 10 unsuccessful "
                        "authentication attempts."));
    const std::vector<std::string> mails = event_mails();
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_EQ(mails[0].rfind("\"Address 192.0.2.7:5060 has been blacklisted\": The IP address", 0), 0u) << mails[0];
    ctrl_run_mutex.lock("blacklist_test", 3);
    unroute_event_mails();
    ctrl_run_mutex.unlock("blacklist_test", 4);
    std::string entries = text(access_entries_json());
    EXPECT_NE(entries.find("\"comment\":\"REGISTER 100@pbx.example.com\""), std::string::npos) << entries;
    EXPECT_NE(entries.find("\"mask\":32"), std::string::npos);
    EXPECT_NE(entries.find("\"duration\":3600"), std::string::npos);
}

TEST_F(blacklist_test, ports_are_counted_apart)
{
    for (int i = 0; i < 9; i++) {
        record_auth_failure(time_ns::now(), v4("192.0.2.7", 5060), 16, 1, str("SIP"), str(register_text));
        record_auth_failure(time_ns::now(), v4("192.0.2.7", 5062), 16, 1, str("SIP"), str(register_text));
    }
    EXPECT_EQ(check_address_lists(v4("192.0.2.7", 5060), 1), 0);
    EXPECT_EQ(auth_failure_count(), 2);
}

// An entry added for an address and port forgets the failures of exactly
// that pair: those of the address's other ports, and of its neighbours in
// the records' order, stay.
TEST_F(blacklist_test, an_added_entry_forgets_its_own_pair_only)
{
    const ip_address cases[] = {v4("192.0.2.7", 5060), v4("192.0.2.7", 5062), v4("192.0.2.70", 5060),
                                v4("192.0.2.6", 5060), v4("192.0.2.7", 0)};
    for (const ip_address& address : cases)
        record_auth_failure(time_ns::now(), address, 16, 1, str("SIP"), str(register_text));
    ASSERT_EQ(auth_failure_count(), 5);
    // No record of its own: nothing goes.
    add_address_entry(v4("192.0.2.7", 5070), 48, true, 1, 600, str());
    add_address_entry(v4("192.0.2.8", 5060), 48, true, 1, 600, str());
    EXPECT_EQ(auth_failure_count(), 5);
    int left = 5;
    for (const ip_address& address : cases) {
        add_address_entry(address, 48, true, 1, 600, str());
        EXPECT_EQ(auth_failure_weight(address), 0);
        EXPECT_EQ(auth_failure_count(), --left);
        for (const ip_address& other : cases) {
            if (auth_failure_weight(other) != 0) {
                EXPECT_EQ(auth_failure_weight(other), 16);
            }
        }
    }
}

// A guesser spread over many addresses: black-listing one address leaves
// every other address's count where it was, however old its failures are
// (well past blacklist_period), so each reaches its tenth failure.
TEST_F(blacklist_test, blacklisting_one_address_keeps_the_others_counts)
{
    const time_ns start = time_ns::now();
    auto at = [&](int64_t ms) { return time_ns(start.value + ms * 1000000); };
    auto source = [](int i) { return v4(("10.9.0." + std::to_string(i + 1)).c_str(), 5060); };
    const int addresses = 50;
    // Round after round, one REGISTER of each address, two seconds apart
    // per address; the first address is a round ahead of the others.
    record_auth_failure(at(0), source(0), 16, 1, str("SIP"), str(register_text));
    for (int round = 0; round < 10; round++)
        for (int i = 0; i < addresses; i++) {
            const int64_t ms = 2000 * (round + 1) + 20 * i;
            if (i == 0 && round == 9)
                continue;
            record_auth_failure(at(ms), source(i), 16, 1, str("SIP"), str(register_text));
            if (i == 0 && round == 8) {
                EXPECT_EQ(check_address_lists(source(0), 1), -1);
                // The others, eight failures each, are not erased by it;
                // the black-listed one's own record is.
                EXPECT_EQ(auth_failure_count(), addresses - 1);
            }
        }
    int listed = 0;
    for (int i = 0; i < addresses; i++)
        listed += check_address_lists(source(i), 1) == -1 ? 1 : 0;
    EXPECT_EQ(listed, addresses);
    EXPECT_TRUE(log_has("Address 10.9.0.50 (every port) black-listed after failed authentication of account "
                        "100@pbx.example.com"));
}

// Each record ages over its own window: failures further apart than the
// window start the count again; others' black-listings do not.
TEST_F(blacklist_test, a_record_restarts_after_its_own_window)
{
    const time_ns start = time_ns::now();
    const int64_t window_ns = int64_t(blacklist_max_age_s) * 1000000000;
    ip_address source = v4("192.0.2.40", 5060);
    for (int i = 0; i < 9; i++)
        record_auth_failure(start, source, 16, 1, str("SIP"), str(register_text));
    // Out of its window: this one counts as a first failure.
    record_auth_failure(time_ns(start.value + window_ns), source, 16, 1, str("SIP"), str(register_text));
    EXPECT_EQ(check_address_lists(source, 1), 0);
    for (int i = 0; i < 8; i++)
        record_auth_failure(time_ns(start.value + window_ns + 1000), source, 16, 1, str("SIP"), str(register_text));
    EXPECT_EQ(check_address_lists(source, 1), 0);
    record_auth_failure(time_ns(start.value + window_ns + 2000), source, 16, 1, str("SIP"), str(register_text));
    EXPECT_EQ(check_address_lists(source, 1), -1);
}

// A REGISTER or INVITE again with its answer to the challenge, as a phone
// sends it after the 401.
std::string answered(const char* request)
{
    std::string text(request);
    const size_t end = text.find("Content-Length");
    return text.substr(0, end) +
           "Authorization: Digest username=\"100\",realm=\"pbx.example.com\",nonce=\"abc\","
           "uri=\"sip:pbx.example.com\",response=\"00000000000000000000000000000000\"\r\n" +
           text.substr(end);
}

const char invite_text[] =
    "INVITE sip:200@pbx.example.com SIP/2.0\r\n"
    "Via: SIP/2.0/UDP 192.0.2.7:5060;branch=z9hG4bK2\r\n"
    "From: <sip:100@pbx.example.com>;tag=2\r\n"
    "To: <sip:200@pbx.example.com>\r\n"
    "Call-ID: 2@192.0.2.7\r\nCSeq: 1 INVITE\r\nContent-Length: 0\r\n\r\n";
const char ack_text[] =
    "ACK sip:200@pbx.example.com SIP/2.0\r\n"
    "Via: SIP/2.0/UDP 192.0.2.7:5060;branch=z9hG4bK2\r\n"
    "From: <sip:100@pbx.example.com>;tag=2\r\n"
    "To: <sip:200@pbx.example.com>;tag=x\r\n"
    "Call-ID: 2@192.0.2.7\r\nCSeq: 1 ACK\r\nContent-Length: 0\r\n\r\n";

// One attempt is the challenged request and the same request again with
// its answer: a phone with a wrong password is charged once per attempt,
// so nine attempts (eighteen REGISTERs) leave it alone and the tenth
// black-lists it; an ACK between an INVITE and its answer changes nothing.
// A request that answers no open challenge is charged in full.
TEST_F(blacklist_test, one_failed_attempt_is_counted_once)
{
    const str challenged(register_text);
    const str answer(answered(register_text).c_str());
    ip_address phone = v4("192.0.2.7", 5060);
    for (int i = 0; i < 9; i++) {
        record_auth_failure(time_ns::now(), phone, 16, 1, str("SIP"), challenged);
        record_auth_failure(time_ns::now(), phone, 16, 1, str("SIP"), answer);
    }
    EXPECT_EQ(auth_failure_weight(phone), 9 * 16);
    EXPECT_EQ(check_address_lists(phone, 1), 0);
    record_auth_failure(time_ns::now(), phone, 16, 1, str("SIP"), challenged);
    EXPECT_EQ(check_address_lists(phone, 1), -1);

    ip_address caller = v4("192.0.2.8", 5060);
    record_auth_failure(time_ns::now(), caller, 32, 1, str("SIP"), str(invite_text));
    record_auth_failure(time_ns::now(), caller, 1, 1, str("SIP"), str(ack_text));
    record_auth_failure(time_ns::now(), caller, 32, 1, str("SIP"), str(answered(invite_text).c_str()));
    EXPECT_EQ(auth_failure_weight(caller), 33);

    // Answers alone (to challenges the source never asked for here) are
    // each an attempt: ten black-list.
    ip_address guesser = v4("192.0.2.9", 5060);
    for (int i = 0; i < 9; i++)
        record_auth_failure(time_ns::now(), guesser, 16, 1, str("SIP"), answer);
    EXPECT_EQ(check_address_lists(guesser, 1), 0);
    record_auth_failure(time_ns::now(), guesser, 16, 1, str("SIP"), answer);
    EXPECT_EQ(check_address_lists(guesser, 1), -1);
}

// A black-listing forgets the record that reached the threshold, and an
// administrator's lift forgets every port's record and the connection
// counters of the address: the next REGISTER from the same port starts a
// new count instead of black-listing the address again.
TEST_F(blacklist_test, a_lifted_entry_stays_lifted)
{
    ip_address phone = v4("192.0.2.7", 5060);
    for (int i = 0; i < 10; i++)
        record_auth_failure(time_ns::now(), phone, 16, 1, str("SIP"), str(register_text));
    ASSERT_EQ(check_address_lists(phone, 1), -1);
    EXPECT_EQ(auth_failure_weight(phone), 0);
    record_auth_failure(time_ns::now(), v4("192.0.2.7", 5062), 16, 1, str("SIP"), str(register_text));
    count_connection(v4("192.0.2.7", 40000), 3, 1);

    remove_address_entry(ip_address(phone.ip, 0), 32, 1);
    forget_address_failures(phone.ip);
    EXPECT_EQ(auth_failure_count(), 0);
    EXPECT_EQ(connection_counter_rows(3), 0);
    record_auth_failure(time_ns::now(), phone, 16, 1, str("SIP"), str(register_text));
    EXPECT_EQ(check_address_lists(phone, 1), 0);
    EXPECT_EQ(auth_failure_weight(phone), 16);
}

// An address on the administrator's white list, or white-listed whole by
// the system, is never counted on either counter and never black-listed.
TEST_F(blacklist_test, white_listed_addresses_are_never_counted)
{
    ip_address office = v4("192.0.2.50", 5060);
    set_address_entry(ip_address(office.ip, 0), 32, true, 1);
    for (int i = 0; i < 50; i++) {
        record_auth_failure(time_ns::now(), office, 16, 1, str("SIP"), str(register_text));
        record_auth_failure(time_ns::now(), ip_address(office.ip, 0), 16, 3, str("HTTP"), str());
    }
    for (int i = 0; i < 300; i++) {
        count_connection(v4("192.0.2.50", 40000 + i), 2, 3);
        count_connection(v4("192.0.2.50", 40000 + i), 3, 3);
    }
    for (int list = 1; list <= 3; list++)
        EXPECT_EQ(check_address_lists(office, list), 1) << list;

    ip_address whole = v4("192.0.2.51", 5060);
    add_address_entry(ip_address(whole.ip, 0), 32, true, 3, 0, str("test"));
    for (int i = 0; i < 50; i++)
        record_auth_failure(time_ns::now(), ip_address(whole.ip, 0), 16, 3, str("HTTP"), str());
    for (int i = 0; i < 300; i++)
        count_connection(v4("192.0.2.51", 40000 + i), 3, 3);
    EXPECT_EQ(check_address_lists(whole, 3), 1);

    EXPECT_EQ(auth_failure_count(), 0);
    EXPECT_EQ(connection_counter_rows(2), 0);
    EXPECT_EQ(connection_counter_rows(3), 0);
}

// A connection that carried a request is taken back off the counter: any
// number of such connections black-list nobody, while connections that
// carry nothing still do; the count never goes below 0.
TEST_F(blacklist_test, connections_that_carried_a_request_are_taken_back)
{
    ip_address browser = v4("203.0.113.20", 40000);
    for (int i = 0; i < 300; i++) {
        count_connection(browser, 3, 1);
        take_back_connection(browser, 3, 1);
    }
    EXPECT_EQ(check_address_lists(browser, 3), 0);
    take_back_connection(browser, 3, 3);
    for (int i = 0; i < 99; i++)
        count_connection(browser, 3, 1);
    EXPECT_EQ(check_address_lists(browser, 3), 0);
    count_connection(browser, 3, 1);
    EXPECT_EQ(check_address_lists(browser, 3), -1);
}

struct threshold_case {
    const char* attempts;
    int weight;
    int failures_to_blacklist;
};

TEST_F(blacklist_test, the_first_failure_never_blacklists)
{
    const threshold_case cases[] = {{"1", 32, 2}, {"0", 1, 2}, {"10", 16, 10}};
    for (const threshold_case& c : cases) {
        clear_access_lists();
        ctrl_write_registry(setting::blacklist_attempts, str(c.attempts), false);
        ip_address source = v4("198.51.100.3", 5060);
        int n = 0;
        while (check_address_lists(source, 1) == 0 && n < 50) {
            record_auth_failure(time_ns::now(), source, c.weight, 1, str("login"), str());
            n++;
        }
        EXPECT_EQ(n, c.failures_to_blacklist) << c.attempts;
    }
}

TEST_F(blacklist_test, hundred_connections_blacklist_with_connection_comment)
{
    ip_address peer = v4("203.0.113.9", 40000);
    for (int i = 0; i < 99; i++)
        count_connection(peer, 3, 1);
    EXPECT_EQ(check_address_lists(peer, 3), 0);
    count_connection(peer, 3, 1);
    EXPECT_EQ(check_address_lists(peer, 3), -1);
    EXPECT_TRUE(log_has("The IP address 203.0.113.9 has been blacklisted for 60 minutes because there were 100 unsuccessful connections."));
    EXPECT_NE(text(access_entries_json()).find("\"comment\":\"Connection\""), std::string::npos);
    EXPECT_NE(text(access_counters_json()).find("\"accept_http\":1"), std::string::npos);
}

TEST_F(blacklist_test, tls_connections_count_three_and_zero_threshold_turns_off)
{
    ip_address peer = v4("203.0.113.10", 40000);
    for (int i = 0; i < 33; i++)
        count_connection(peer, 2, 3);
    EXPECT_EQ(check_address_lists(peer, 2), 0);
    count_connection(peer, 2, 3);
    EXPECT_EQ(check_address_lists(peer, 2), -1);

    ctrl_write_registry(setting::blacklist_conthres, str("0"), false);
    ip_address other = v4("203.0.113.11", 1);
    for (int i = 0; i < 200; i++)
        count_connection(other, 3, 1);
    EXPECT_EQ(connection_counter_rows(3), 0);
}

TEST_F(blacklist_test, registered_devices_are_never_counted)
{
    ip_address peer = v4("203.0.113.12", 5060);
    add_address_entry(peer, 48, true, 2, 600, str());
    for (int i = 0; i < 150; i++)
        count_connection(v4("203.0.113.12", 40000 + i), 2, 1);
    EXPECT_EQ(connection_counter_rows(2), 0);
    EXPECT_EQ(check_address_lists(v4("203.0.113.12", 1), 2), 0);
}

TEST_F(blacklist_test, minutes_are_rounded)
{
    ctrl_write_registry(setting::blacklist_expires, str("90"), false);
    ctrl_write_registry(setting::blacklist_attempts, str("0"), false);
    record_auth_failure(time_ns::now(), v4("198.51.100.20", 1), 1, 3, str("login"), str());
    record_auth_failure(time_ns::now(), v4("198.51.100.20", 1), 1, 3, str("login"), str());
    EXPECT_TRUE(log_has("The IP address 198.51.100.20:1 has been blacklisted for 2 minutes because there were 0 unsuccessful "
                        "authentication attempts."));
}

TEST_F(blacklist_test, records_from_many_addresses_stay_bounded)
{
    time_ns now = time_ns::now();
    for (int i = 0; i < blacklist_max_rows + 500; i++) {
        str address(char(10), 1);
        address.append_char(char(i >> 16));
        address.append_char(char(i >> 8));
        address.append_char(char(i));
        record_auth_failure(now, ip_address(address, 5060), 1, 1, str("SIP"), str());
    }
    EXPECT_LE(auth_failure_count(), blacklist_max_rows);
    EXPECT_LE(auth_failure_log_size(), blacklist_max_log);
    // Old records give way as time goes on.
    time_ns later(now.value + int64_t(blacklist_max_age_s + 1) * 1000000000);
    record_auth_failure(later, v4("198.51.100.30", 1), 1, 1, str("SIP"), str());
    EXPECT_EQ(auth_failure_count(), 1);
}

// A global of this file holding armed timers, as the access lists' entries
// do. The files of a program are initialised in link order, and this one
// comes before the libraries, so it is destroyed after every global of
// theirs, the timer queues included: the order in which the access lists
// meet the queues at the program's exit depends on the link alone.
std::map<int, timeout> timers_of_a_late_global;

void nothing_to_do() {}

// Every exit path (the restart logic's std::exit among them) runs the
// static destructors: the lists, whose entries hold armed timers, and any
// other global with a timer must go cleanly whichever of them and the timer
// queues goes first. Under AddressSanitizer a timer that erases its entry
// from a freed queue ends the child with a report and a failing status.
TEST(blacklist_exit, exit_after_a_blacklisting_is_clean)
{
    std::fflush(nullptr);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        registry_assign_defaults();
        ip_address source = v4("192.0.2.9", 5060);
        for (int i = 0; i < 10; i++)
            record_auth_failure(time_ns::now(), source, 16, 1, str("SIP"), str(register_text));
        count_connection(v4("192.0.2.10", 40000), 2, 1);
        count_connection(v4("192.0.2.11", 40000), 3, 1);
        add_address_entry(v4("192.0.2.12", 0), 32, true, 3, 60, str("white"));
        timers_of_a_late_global[1].callback(job_queue, seconds_to_ns(60), callback_argument(nothing_to_do));
        timers_of_a_late_global[2].callback(sip_timer_queue, seconds_to_ns(60), callback_argument(nothing_to_do));
        std::exit(check_address_lists(source, 1) == -1 ? 0 : 3);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
