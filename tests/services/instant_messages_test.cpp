// Instant messages: what one message asks of the server half (command 52),
// and the turns of the in-flight and waiting lists as answers come and
// unanswered messages grow old.
#include "services/instant_messages.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/account/account_names.h"
#include "support/account_rows.h"
#include "support/control_standin.h"
#include "support/log_capture.h"
#include "system/registry.h"
#include "system/threads.h"

namespace {

std::string text(const str& v)
{
    return std::string(v.data(), size_t(v.length()));
}

class instant_messages : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        init_tables();
        registry_assign_defaults();
    }
    void SetUp() override
    {
        ctrl_run_mutex.lock("instant_messages_test", 1);
        clear();
        // Domain 2 "pbx.example": accounts 10 ("40") and 11 ("41").
        put_domain_rows(2, 1, "pbx.example");
        put_extension_rows(2, 10, 1, "40", 10);
        put_extension_rows(2, 11, 2, "41", 11);
        take_posted_commands();
        start_log_capture();
    }
    void TearDown() override
    {
        stop_log_capture();
        clear();
        take_posted_commands();
        ctrl_run_mutex.unlock("instant_messages_test", 2);
    }
    static void clear()
    {
        for (table* t : {(table*)&tbl_domains, (table*)&tbl_domain_alias, (table*)&tbl_users,
                         (table*)&tbl_user_alias, (table*)&tbl_registrations})
            t->clear();
        instant_messages_in_flight.clear();
        instant_messages_waiting.clear();
    }
    static void registration(int account, const char* call_id)
    {
        const int r = tbl_registrations.new_row(false);
        tbl_registrations.set(r, col::registrations::tuser, str(account, 0), save::later);
        tbl_registrations.set(r, col::registrations::fuser, str(account, 0), save::later);
        tbl_registrations.set(r, col::registrations::contact, str("<sip:41@192.0.2.5:5060>"), save::later);
        tbl_registrations.set(r, col::registrations::callid, str(call_id), save::later);
    }
    // The MESSAGE requests asked of the server half, oldest first.
    static std::vector<str> posted() { return take_posted_values(cmd_send_message); }
    static std::string counters() { return text(instant_message_counters()); }
    // Every message of both lists as if it had been made two seconds ago.
    static void age_all()
    {
        for (auto* list : {&instant_messages_in_flight, &instant_messages_waiting})
            for (instant_message& m : *list)
                m.created += -seconds_to_ns(2);
    }
    // The messages in flight as if made an hour from now: they stay in
    // flight however long the test then takes.
    static void keep_in_flight()
    {
        for (instant_message& m : instant_messages_in_flight)
            m.created += seconds_to_ns(3600);
    }
    static int send(const char* subject = "")
    {
        return send_instant_message(10, 11, str("hello"), str("text/plain"), str(subject));
    }
};

}  // namespace

TEST_F(instant_messages, one_request_reaches_every_registration_of_the_receiver)
{
    struct {
        const char* what;
        std::vector<const char*> registrations;
        const char* subject;
        std::vector<std::string> destinations;  // in byte order
    } const cases[] = {
        {"none: the message still goes, to nobody", {}, "", {}},
        {"one", {"reg-a@phone"}, "lunch", {"reg-a@phone"}},
        {"two, sent in byte order", {"reg-b@phone", "reg-a@phone"}, "", {"reg-a@phone", "reg-b@phone"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        tbl_registrations.clear();
        instant_messages_in_flight.clear();
        for (const char* r : c.registrations)
            registration(11, r);
        registration(10, "senders-own@phone");
        EXPECT_EQ(send(c.subject), int(c.destinations.size()));
        const std::vector<str> sent = posted();
        ASSERT_EQ(sent.size(), 1u);
        std::vector<std::string> destinations, headers;
        for (const recorded_message& e : tlv_elements(sent[0])) {
            if (e.tag == 64)
                destinations.push_back(text(e.value));
            if (e.tag == 89)
                headers.push_back(text(tlv_element(e.value, tlv_name)) + ": " +
                                  text(tlv_element(e.value, tlv_value)));
        }
        EXPECT_EQ(destinations, c.destinations);
        // Only a subject makes a header.
        EXPECT_EQ(headers, *c.subject ? std::vector<std::string>{std::string("Subject: ") + c.subject}
                                      : std::vector<std::string>{});
        EXPECT_NE(text(tlv_element(sent[0], 57)).find("<sip:40@pbx.example>"), std::string::npos);
        EXPECT_NE(text(tlv_element(sent[0], 144)).find("<sip:41@pbx.example>"), std::string::npos);
        EXPECT_EQ(text(tlv_element(sent[0], 57)), text(get_account_name_addr(10)));
        EXPECT_EQ(text(tlv_element(sent[0], 144)), text(get_account_name_addr(11)));
        EXPECT_EQ(text(tlv_element(sent[0], 75)), "MESSAGE");
        EXPECT_EQ(text(tlv_element(sent[0], 149)), "text/plain");
        EXPECT_EQ(text(tlv_element(sent[0], 15)), "hello");
        EXPECT_TRUE(std::regex_match(text(tlv_element(sent[0], 19)), std::regex("[0-9a-z]{8}@pbx")));
        EXPECT_TRUE(log_has("Sending IM from " + text(get_account_name_addr(10)) + " to " +
                            text(get_account_name_addr(11)) + " (" + std::to_string(c.destinations.size()) +
                            " destinations)"));
    }
}

TEST_F(instant_messages, five_go_at_once_and_each_answer_lets_one_more_go)
{
    for (int i = 0; i < 7; i++)
        send();
    const std::vector<str> first = posted();
    ASSERT_EQ(first.size(), 5u);
    EXPECT_EQ(counters(), "{\"sent_messages\":5,\"waiting_messages\":2}");
    const str sixth = instant_messages_waiting.front().call_id;

    // An unknown Call-ID frees nothing while five are in flight.
    on_instant_message_response(str("nobody@pbx"));
    EXPECT_TRUE(posted().empty());
    EXPECT_EQ(counters(), "{\"sent_messages\":5,\"waiting_messages\":2}");

    // A known one frees its place for the first waiting message.
    on_instant_message_response(tlv_element(first[2], 19));
    std::vector<str> next = posted();
    ASSERT_EQ(next.size(), 1u);
    EXPECT_EQ(tlv_element(next[0], 19), sixth);
    EXPECT_EQ(counters(), "{\"sent_messages\":5,\"waiting_messages\":1}");

    // Once the messages in flight are old, even an unknown Call-ID lets the
    // last waiting one go: one per answer.
    age_all();
    on_instant_message_response(str("nobody@pbx"));
    next = posted();
    ASSERT_EQ(next.size(), 1u);
    EXPECT_EQ(counters(), "{\"sent_messages\":1,\"waiting_messages\":0}");
}

TEST_F(instant_messages, old_messages_in_flight_give_way_without_an_answer)
{
    for (int i = 0; i < 6; i++)
        send();
    EXPECT_EQ(posted().size(), 5u);

    // The unanswered five are old: a new message goes at once, the one
    // waiting stays until an answer comes.
    age_all();
    send();
    EXPECT_EQ(posted().size(), 1u);
    EXPECT_EQ(counters(), "{\"sent_messages\":1,\"waiting_messages\":1}");

    // The waiting message moves on an answer with its old creation time,
    // so the next send drops it from the in-flight list.
    age_all();
    on_instant_message_response(str("nobody@pbx"));
    EXPECT_EQ(posted().size(), 1u);
    EXPECT_EQ(counters(), "{\"sent_messages\":1,\"waiting_messages\":0}");
    send();
    EXPECT_EQ(posted().size(), 1u);
    EXPECT_EQ(counters(), "{\"sent_messages\":1,\"waiting_messages\":0}");
}

TEST_F(instant_messages, the_waiting_list_is_bounded)
{
    registration(11, "reg-a@phone");
    for (size_t i = 0; i < instant_messages_in_flight_limit; i++)
        ASSERT_EQ(send(), 1);
    // A thousand sends may take longer than the expiry on a loaded machine.
    keep_in_flight();
    for (size_t i = 0; i < instant_messages_waiting_limit; i++)
        ASSERT_EQ(send(), 1);
    EXPECT_EQ(posted().size(), instant_messages_in_flight_limit);
    EXPECT_EQ(instant_messages_waiting.size(), instant_messages_waiting_limit);
    const str last_waiting = instant_messages_waiting.back().call_id;

    // One more is dropped, with a log line; the queue keeps its order.
    EXPECT_EQ(send(), 0);
    EXPECT_EQ(instant_messages_waiting.size(), instant_messages_waiting_limit);
    EXPECT_EQ(instant_messages_waiting.back().call_id, last_waiting);
    EXPECT_TRUE(log_has("IM from " + text(get_account_name_addr(10)) + " to " + text(get_account_name_addr(11)) +
                        " dropped: 1000 messages waiting"));
    EXPECT_TRUE(posted().empty());
}
