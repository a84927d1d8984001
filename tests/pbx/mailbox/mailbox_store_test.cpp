// The message store, message waiting and the delivery of event bodies to
// subscriptions: rows and files as the mailbox keeps them, the NOTIFYs the
// server half is asked to send, and the feature-event bodies.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/file.h"
#include "core/time_text.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "sent_notifies.h"
#include "pbx/account/account_create.h"
#include "pbx/account/account_settings.h"
#include "pbx/account/accounts.h"
#include "pbx/presence/dialog_state.h"
#include "pbx/domain/domains.h"
#include "pbx/mailbox/mailbox_notices.h"
#include "pbx/mailbox/voicemail_callbacks.h"
#include "pbx/mailbox/message_store.h"
#include "pbx/mailbox/message_waiting.h"
#include "pbx/notify/subscription_delivery.h"
#include "pbx/registrar/registrar_contacts.h"
#include "pbx/starcode/star_code_lamps.h"
#include "pbx/provisioning/pnp_definitions.h"
#include "support/log_capture.h"
#include "support/scratch_folder.h"
#include "system/registry.h"
#include "system/settings_table.h"
#include "system/threads.h"

namespace {

namespace msg = col::messages;
namespace reg = col::registrations;

std::string text(const str& s)
{
    return std::string(s.data(), size_t(s.length()));
}

class mailbox_store : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        folder.enter("mailbox_store");
        init_tables();
    }
    static void TearDownTestSuite() { folder.leave(); }
    static inline scratch_folder folder;

    void SetUp() override
    {
        take_posted_commands();
        ctrl_run_mutex.lock("mailbox_store_test", 1);
        clear();
        start_log_capture();
        ctrl_write_setting(setting::mwi_notify, str("false"));
        ASSERT_EQ(text(create_domain({str("example.com")})), "ok");
        domain = find_domain_alias(str("example.com"));
        tbl_domains.set(domain, col::domains::mb_prefix, str("vm"), save::now);
        owner = make_account("41", "extensions");
        other = make_account("42", "extensions");
        third = make_account("43", "extensions");
        take_sent_notifies();
    }
    void TearDown() override
    {
        stop_log_capture();
        clear();
        ctrl_run_mutex.unlock("mailbox_store_test", 2);
        take_posted_commands();
    }
    static void clear()
    {
        for (table* t : {&tbl_domains, &tbl_domain_alias, &tbl_users, &tbl_user_alias, &tbl_extensions, &tbl_hunts,
                         &tbl_acds, &tbl_registrations, &tbl_regidx, &tbl_messages, &tbl_fcmregs})
            t->clear();
        pnp_mwi_notify.clear();
        cell_phone_callbacks.clear();
        supervisor_callbacks.clear();
        dialog_state_calls = dialog_state_record();
    }
    int make_account(const char* name, const char* type) const
    {
        const str id = create_user(domain, 0, {str(name)}, str(type), true, false);
        EXPECT_TRUE(id.is_integer()) << text(id);
        table& own = std::string(type) == "extensions" ? tbl_extensions
                     : std::string(type) == "hunts"    ? tbl_hunts
                                                       : tbl_acds;
        const int row = own.new_row(false);
        tbl_users.set(id.to_int(), col::users::id, str(row, 0), save::later);
        return id.to_int();
    }
    // A voicemail row of the account, started age seconds ago, its file
    // written when audio is not empty.
    int voicemail(int account, const char* state, int64_t age, const std::string& audio = "RIFF-audio",
                  const char* flags = "")
    {
        const int row = tbl_messages.new_row(false);
        const str name = str("recordings/msg") + str(row, 0) + str(".wav");
        tbl_messages.set(row, msg::user, str(account, 0), save::later);
        tbl_messages.set(row, msg::type, str("vmail"), save::later);
        tbl_messages.set(row, msg::new_, str(state), save::later);
        tbl_messages.set(row, msg::urgent, str(flags), save::later);
        tbl_messages.set(row, msg::filename, name, save::later);
        time_ms start = time_ms::now();
        start.value -= uint64_t(age * 1000);
        tbl_messages.set(row, msg::start, format_seconds_ms(start), save::now);
        if (!audio.empty())
            write_file(str(audio.data(), int(audio.size())), name);
        return row;
    }
    // A registration row of the account: a subscription to event ("" for
    // a phone's registration), its dialog named by call_id.
    int registration(int account, const char* event, const char* call_id, const char* contact = nullptr,
                     const char* user_agent = "")
    {
        const int row = tbl_registrations.new_row(false);
        tbl_registrations.set(row, reg::fuser, str(account, 0), save::later);
        tbl_registrations.set(row, reg::tuser, str(account, 0), save::later);
        tbl_registrations.set(row, reg::domain, str(domain, 0), save::later);
        tbl_registrations.set(row, reg::event, str(event), save::later);
        tbl_registrations.set(row, reg::callid, str(call_id), save::later);
        tbl_registrations.set(row, reg::user_agent, str(user_agent), save::later);
        tbl_registrations.set(row, reg::contact,
                              contact ? str(contact) : str("<sip:") + str(call_id) + str("@127.0.0.1:5070>"),
                              save::now);
        return row;
    }
    static std::vector<std::string> call_ids(const std::vector<sent_notify>& sent)
    {
        std::vector<std::string> out;
        for (const sent_notify& n : sent)
            out.push_back(n.call_id);
        return out;
    }

    int domain = 0, owner = 0, other = 0, third = 0;
};

// Rows 5 (heard), 7 (new) and 9 (heard) list as 7:2 5:1 9:3: new first,
// numbered in row order; a row flagged "deleted" is neither listed nor
// counted; urgent and private ones are counted apart.
TEST_F(mailbox_store, voicemail_list_puts_new_first_and_numbers_in_row_order)
{
    for (int row = 1; row <= 4; row++)
        tbl_messages.new_row(false);
    const int five = voicemail(owner, "false", 10);
    tbl_messages.new_row(false);
    const int seven = voicemail(owner, "true", 10, "RIFF", "urgent");
    tbl_messages.new_row(false);
    const int nine = voicemail(owner, "false", 10, "RIFF", "private urgent");
    const int hidden = voicemail(owner, "true", 10, "RIFF", "deleted");
    ASSERT_EQ(five, 5);
    ASSERT_EQ(seven, 7);
    ASSERT_EQ(nine, 9);
    const voicemail_list l = list_voicemails(owner);
    EXPECT_EQ(text(l.list), "7:2 5:1 9:3");
    EXPECT_EQ(l.new_count, 1);
    EXPECT_EQ(l.saved, 2);
    EXPECT_EQ(l.urgent_new, 1);
    EXPECT_EQ(l.urgent_saved, 1);
    EXPECT_EQ(l.private_saved, 1);
    EXPECT_TRUE(tbl_messages.row_exists(hidden));
    EXPECT_TRUE(list_voicemails(other).list.is_empty());
}

// A voicemail whose file is missing is kept while the recording may still
// run (up to an hour) and removed, with its mp3 file, after that.
TEST_F(mailbox_store, a_vanished_file_removes_its_row_only_after_an_hour)
{
    struct {
        int64_t age;
        bool kept;
    } const cases[] = {{10, true}, {3599, true}, {3601, false}, {86400, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.age);
        const int row = voicemail(owner, "true", c.age, "");
        tbl_messages.set(row, msg::mp3, str("recordings/gone.mp3"), save::now);
        std::vector<std::string> deleted;
        take_sent_notifies();
        const voicemail_list l = list_voicemails(owner);
        take_sent_notifies(&deleted);
        EXPECT_EQ(tbl_messages.row_exists(row), c.kept);
        EXPECT_EQ(l.new_count, c.kept ? 1 : 0);
        EXPECT_EQ(deleted, c.kept ? std::vector<std::string>{} : std::vector<std::string>{"recordings/gone.mp3"});
        EXPECT_EQ(log_has("Message file recordings/msg" + std::to_string(row) + ".wav was removed", true), !c.kept);
        if (tbl_messages.row_exists(row))
            tbl_messages.delete_row(row);
    }
}

// A file named by two rows stays until the second goes; a "permanent" row
// leaves its file alone; a name that leaves the folder is never deleted.
TEST_F(mailbox_store, a_shared_file_is_deleted_with_its_last_row)
{
    const int first = voicemail(owner, "true", 10);
    tbl_messages.set(first, msg::mp3, str("recordings/first.mp3"), save::now);
    const int copy = copy_message(other, first, false, str("true"));
    EXPECT_EQ(text(tbl_messages.get(copy, msg::filename)), text(tbl_messages.get(first, msg::filename)));
    std::vector<std::string> deleted;
    delete_message(first);
    take_sent_notifies(&deleted);
    EXPECT_TRUE(deleted.empty());
    delete_message(copy);
    take_sent_notifies(&deleted);
    EXPECT_EQ(deleted, (std::vector<std::string>{"recordings/msg" + std::to_string(first) + ".wav",
                                                 "recordings/first.mp3"}));

    deleted.clear();
    const int kept = voicemail(owner, "permanent", 10);
    delete_message(kept);
    const int outside = voicemail(owner, "true", 10);
    tbl_messages.set(outside, msg::filename, str("../outside.wav"), save::now);
    delete_message(outside);
    take_sent_notifies(&deleted);
    EXPECT_TRUE(deleted.empty());
    EXPECT_FALSE(tbl_messages.row_exists(kept));
}

// Copies keep the Call-ID or derive one ("4711#<target>"); flags form a
// sorted set of words.
TEST_F(mailbox_store, copies_and_flags)
{
    const int source = voicemail(owner, "true", 10);
    tbl_messages.set(source, msg::callid, str("4711"), save::now);
    EXPECT_EQ(text(tbl_messages.get(copy_message(12, source, false, str()), msg::callid)), "4711#12");
    EXPECT_EQ(text(tbl_messages.get(copy_message(12, source, true, str()), msg::callid)), "4711");
    set_message_flag(source, str("urgent"));
    set_message_flag(source, str("private"));
    set_message_flag(source, str("urgent"));
    EXPECT_EQ(text(tbl_messages.get(source, msg::urgent)), "private urgent");
    EXPECT_TRUE(message_has_flag(source, str("private")));
    clear_message_flag(source, str("private"));
    EXPECT_FALSE(message_has_flag(source, str("private")));
    EXPECT_EQ(text(tbl_messages.get(source, msg::urgent)), "urgent");
}

// The copies of a message are the rows of its Call-ID left for the same
// mailbox; a message that the same call left in another mailbox is no copy:
// hearing or deleting the first leaves it as it is.
TEST_F(mailbox_store, a_message_of_the_same_call_for_another_mailbox_is_no_copy)
{
    const int source = voicemail(owner, "true", 10);
    tbl_messages.set(source, msg::callid, str("4711"), save::later);
    tbl_messages.set(source, msg::dest, str(owner, 0), save::now);
    const int copy = copy_message(12, source, true, str());
    const int other = voicemail(12, "true", 5);
    tbl_messages.set(other, msg::callid, str("4711"), save::later);
    tbl_messages.set(other, msg::dest, str("12"), save::now);
    EXPECT_TRUE(is_message_copy(copy, source));
    EXPECT_FALSE(is_message_copy(other, source));
    mark_copies_heard(source);
    EXPECT_EQ(text(tbl_messages.get(source, msg::new_)), "false");
    EXPECT_EQ(text(tbl_messages.get(copy, msg::new_)), "false");
    EXPECT_EQ(text(tbl_messages.get(other, msg::new_)), "true");
    delete_message_copies(source);
    EXPECT_TRUE(tbl_messages.row_exists(source));
    EXPECT_FALSE(tbl_messages.row_exists(copy));
    EXPECT_TRUE(tbl_messages.row_exists(other));
}

// The retention policy as the mailbox call applies it: "room" removes the
// oldest messages, a number of days the older ones, anything else nothing.
TEST_F(mailbox_store, mailbox_policy_and_size_limit)
{
    struct {
        const char* policy;
        int room;
        std::vector<int> ages;
        size_t left;
    } const cases[] = {
        {"room", 1, {100, 300, 200}, 2},  {"room", 0, {100, 300, 200}, 3},
        {"30", 1, {100, 31 * 86400, 200}, 2}, {"30", 0, {100, 29 * 86400, 200}, 3},
        {"keep", 5, {100, 300}, 2},       {"-5", 0, {100, 300}, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.policy);
        tbl_messages.clear();
        set_account_setting(owner, str("mb_policy"), str(c.policy));
        int oldest = 0;
        int64_t oldest_age = -1;
        for (int age : c.ages) {
            const int row = voicemail(owner, "true", age);
            if (age > oldest_age)
                oldest = row, oldest_age = age;
        }
        apply_mailbox_policy(owner, c.room);
        EXPECT_EQ(size_t(tbl_messages.count(msg::user, str(owner, 0))), c.left);
        if (c.left < c.ages.size()) {
            EXPECT_FALSE(tbl_messages.row_exists(oldest));
        }
    }
    tbl_domains.set(domain, col::domains::mb_size, str(""), save::now);
    EXPECT_EQ(mailbox_size_limit(owner), 999999);
    tbl_domains.set(domain, col::domains::mb_size, str("3"), save::now);
    EXPECT_EQ(mailbox_size_limit(owner), 3);
    set_account_setting(owner, str("mb_size"), str("0"));
    EXPECT_EQ(mailbox_size_limit(owner), 0);
}

// Copying to a hunt group whose stages name one extension twice makes one
// copy for it, with a file of its own; an agent group without agents
// copies nothing and says so; unreadable audio gives no copy.
TEST_F(mailbox_store, copies_into_group_mailboxes_go_once_to_each_extension)
{
    const int hunt = make_account("50", "hunts");
    const int hunt_row = tbl_users.get(hunt, col::users::id).to_int();
    tbl_hunts.set(hunt_row, col::hunts::st1_ext, str("42 43"), save::later);
    tbl_hunts.set(hunt_row, col::hunts::st2_ext, str(""), save::later);
    tbl_hunts.set(hunt_row, col::hunts::st3_ext, str("42 99"), save::now);
    const int source = voicemail(owner, "false", 10, "RIFF-shared");
    ASSERT_TRUE(copy_message_to_mailbox(hunt, owner, source, str("50")));
    const resultset to_other = tbl_messages.find_all(msg::user, str(other, 0));
    const resultset to_third = tbl_messages.find_all(msg::user, str(third, 0));
    ASSERT_EQ(to_other.size(), 1);
    ASSERT_EQ(to_third.size(), 1);
    const int copy = *to_other.begin();
    EXPECT_EQ(text(tbl_messages.get(copy, msg::filename)), "recordings/msg" + std::to_string(copy) + ".wav");
    EXPECT_EQ(text(read_file(tbl_messages.get(copy, msg::filename), true)), "RIFF-shared");
    EXPECT_EQ(text(tbl_messages.get(copy, msg::new_)), "true");
    // Its file is written by the copy itself: the row is ready to be
    // delivered again, as a recording's row is once its file is written.
    EXPECT_EQ(text(tbl_messages.get(copy, msg::avail)), "true");
    const std::vector<std::string> lines = captured_log();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), std::string("Check for sending voicemail message")), 2);
    EXPECT_EQ(text(get_account_setting(other, str("vm_indicator"))), "1/0 (0/0)");

    const int agents = make_account("60", "acds");
    EXPECT_FALSE(copy_message_to_mailbox(agents, owner, source, str("60")));

    tbl_messages.clear();
    const int unreadable = voicemail(owner, "false", 10, "");
    tbl_messages.set(unreadable, msg::filename, str("recordings/never-written.wav"), save::now);
    EXPECT_TRUE(copy_message_to_mailbox(other, owner, unreadable, str("42")));
    EXPECT_EQ(tbl_messages.count(msg::user, str(other, 0)), 0);
}

// The state text, the body, and who gets it: an unchanged state sends
// nothing; the subscriptions get it, with mwi_notify "true" the phones
// when nobody subscribed, with "false" the phones whose User-Agent a
// provisioning pattern names, each row once.
TEST_F(mailbox_store, message_waiting_goes_to_the_chosen_rows_once)
{
    const int sub = registration(owner, "message-summary", "sub-1");
    const int phone = registration(owner, "", "phone-1", nullptr, "Acme Phone 2.1");
    registration(owner, "", "phone-2", nullptr, "Other");
    voicemail(owner, "true", 10, "RIFF", "urgent");
    voicemail(owner, "true", 10);
    for (int i = 0; i < 3; i++)
        voicemail(owner, "false", 10);

    update_mwi_state(owner);
    EXPECT_EQ(text(get_account_setting(owner, str("vm_indicator"))), "2/3 (1/0)");
    std::vector<sent_notify> sent = take_sent_notifies();
    ASSERT_EQ(call_ids(sent), std::vector<std::string>{"sub-1"});
    EXPECT_EQ(sent[0].event, "message-summary");
    EXPECT_EQ(sent[0].content_type, "application/simple-message-summary");
    EXPECT_EQ(sent[0].body, "Messages-Waiting: yes\r\nMessage-Account: sip:vm41@example.com\r\n"
                            "Voice-Message: 2/3 (1/0)\r\n");
    EXPECT_EQ(text(tbl_registrations.get(sub, reg::body)), sent[0].body);
    EXPECT_EQ(text(tbl_registrations.get(sub, reg::ct)), "application/simple-message-summary");
    EXPECT_TRUE(log_has("MWI state 2/3 (1/0) on user 41@example.com changed"));

    update_mwi_state(owner);
    EXPECT_TRUE(take_sent_notifies().empty());
    EXPECT_TRUE(log_has("Nothing changed in the MWI state 2/3 (1/0) on user 41@example.com"));

    struct {
        const char* mwi_notify;
        bool subscribed;
        const char* pattern;
        std::vector<std::string> expected;
    } const cases[] = {
        {"false", true, nullptr, {"sub-1"}},
        {"false", true, "acme", {"sub-1", "phone-1"}},
        {"false", false, "acme", {"phone-1"}},
        {"true", true, "acme", {"sub-1"}},
        {"true", false, nullptr, {"phone-1", "phone-2"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.mwi_notify) + (c.subscribed ? " subscribed" : " unsubscribed"));
        ctrl_write_setting(setting::mwi_notify, str(c.mwi_notify));
        tbl_registrations.set(sub, reg::event, str(c.subscribed ? "message-summary" : "dialog"), save::later);
        pnp_mwi_notify.clear();
        if (c.pattern)
            pnp_mwi_notify[0].insert(str(c.pattern));
        publish_mwi(owner, 0);
        EXPECT_EQ(call_ids(take_sent_notifies()), c.expected);
    }
    // One row: that subscription only.
    publish_mwi(owner, phone);
    EXPECT_EQ(call_ids(take_sent_notifies()), std::vector<std::string>{"phone-1"});

    // Deleting the last new message turns the phones' lamp off.
    ctrl_write_setting(setting::mwi_notify, str("false"));
    tbl_registrations.set(sub, reg::event, str("message-summary"), save::later);
    pnp_mwi_notify.clear();
    for (int row : tbl_messages.find_all_2col(msg::user, str(owner, 0), msg::new_, str("true")))
        delete_message(row);
    update_mwi_state(owner);
    sent = take_sent_notifies();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].body, "Messages-Waiting: no\r\nMessage-Account: sip:vm41@example.com\r\n"
                            "Voice-Message: 0/3 (0/0)\r\n");
}

// Contacts of applications: "soap" gets nothing, and the registration row
// is not written for an HTTP contact; a row that is gone gets no NOTIFY.
TEST_F(mailbox_store, delivery_by_contact_scheme)
{
    const int soap = registration(owner, "message-summary", "soap-1", "soap://127.0.0.1/x");
    send_subscription_notify(domain, soap, str("message-summary"), str("text/plain"), str("x"));
    const int web = registration(owner, "message-summary", "web-1", "http://127.0.0.1:9/mwi");
    send_subscription_notify(domain, web, str("message-summary"), str("text/plain"), str("x"));
    send_subscription_notify(domain, 999, str("message-summary"), str("text/plain"), str("x"));
    EXPECT_TRUE(take_sent_notifies().empty());
    EXPECT_TRUE(tbl_registrations.get(soap, reg::body).is_empty());
    EXPECT_TRUE(tbl_registrations.get(web, reg::body).is_empty());
}

// The feature events: one body alone, several as one multipart/mixed body;
// the no-answer ring count from the timeout; nothing for a non-extension.
TEST_F(mailbox_store, feature_events_by_flag)
{
    registration(owner, "as-feature-event", "fe-1");
    set_account_setting(owner, str("cfn"), str("44"));
    take_sent_notifies();
    dialog_state_calls = dialog_state_record();
    // The account's time, else the domain's; text that is no number is 0.
    struct {
        const char* timeout;
        const char* domain_timeout;
        const char* ring_count;
    } const counts[] = {{"20", "", "4"}, {"0", "", "0"}, {"", "", "0"}, {"x", "", "0"}, {"3", "", "1"}, {"", "13", "3"}};
    for (const auto& c : counts) {
        SCOPED_TRACE(c.timeout);
        tbl_domains.set(domain, col::domains::cfn_timeout, str(c.domain_timeout), save::later);
        tbl_extensions.set(tbl_users.get(owner, col::users::id).to_int(), col::extensions::cfn_timeout,
                           str(c.timeout), save::later);
        send_feature_event(owner, false, false, false, true, 0);
        const std::vector<sent_notify> sent = take_sent_notifies();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].content_type, "application/x-as-feature-event+xml");
        EXPECT_NE(sent[0].body.find("<forwardingType>forwardNoAns</forwardingType>\r\n<forwardStatus>true</"
                                    "forwardStatus>\r\n<forwardTo>44</forwardTo>\r\n<ringCount>" +
                                    std::string(c.ring_count) + "</ringCount>"),
                  std::string::npos)
            << sent[0].body;
    }
    send_feature_event(owner, true, true, true, true, 0);
    const std::vector<sent_notify> sent = take_sent_notifies();
    ASSERT_EQ(sent.size(), 1u);
    ASSERT_EQ(sent[0].content_type.rfind("multipart/mixed;boundary=\"b-", 0), 0u) << sent[0].content_type;
    const std::string boundary = sent[0].content_type.substr(26, 28);
    const std::string& body = sent[0].body;
    EXPECT_EQ(body.rfind("This is a multi-part message in MIME format.\r\n\r\n--" + boundary + "\r\n", 0), 0u);
    EXPECT_NE(body.find("<device>41@example.com</device>\r\n<doNotDisturbOn>false</doNotDisturbOn>"),
              std::string::npos);
    size_t parts = 0;
    for (size_t at = body.find("Content-Type: application/x-as-feature-event+xml\r\n\r\n"); at != std::string::npos;
         at = body.find("Content-Type: application/x-as-feature-event+xml\r\n\r\n", at + 1))
        parts++;
    EXPECT_EQ(parts, 4u);
    EXPECT_EQ(body.substr(body.size() - boundary.size() - 6), "--" + boundary + "--\r\n");
    EXPECT_EQ(dialog_state_calls.dnd_states.size(), size_t(std::size(counts) + 1));

    const int hunt = make_account("50", "hunts");
    registration(hunt, "as-feature-event", "fe-hunt");
    dialog_state_calls = dialog_state_record();
    send_feature_event(hunt, true, true, true, true, 0);
    EXPECT_TRUE(take_sent_notifies().empty());
    EXPECT_TRUE(dialog_state_calls.dnd_states.empty());
}

}  // namespace

namespace {

// Beyond the phones: the voicemail star-code lamp follows the new count,
// and the phone where the owner is hot-desked gets the owner's body.
TEST_F(mailbox_store, the_lamp_and_the_hot_desk_phone_follow_message_waiting)
{
    tbl_domains.set(domain, col::domains::code_govm, str("*98"), save::now);
    tbl_extensions.set(tbl_users.get(other, col::users::id).to_int(), col::extensions::cfr, str("41"), save::now);
    registration(other, "message-summary", "desk-1");
    star_code_state_calls = star_code_lamp_record();
    voicemail(owner, "true", 10);
    update_mwi_state(owner);
    const std::vector<sent_notify> sent = take_sent_notifies();
    ASSERT_EQ(call_ids(sent), std::vector<std::string>{"desk-1"});
    EXPECT_NE(sent[0].body.find("Message-Account: sip:vm41@example.com"), std::string::npos) << sent[0].body;
    ASSERT_EQ(star_code_state_calls.changes.size(), 1u);
    EXPECT_EQ(star_code_state_calls.changes[0].account, owner);
    EXPECT_EQ(text(star_code_state_calls.changes[0].code), "*98");
    EXPECT_TRUE(star_code_state_calls.changes[0].on);

    for (int row : tbl_messages.find_all(msg::user, str(owner, 0)))
        delete_message(row);
    update_mwi_state(owner);
    ASSERT_EQ(star_code_state_calls.changes.size(), 2u);
    EXPECT_FALSE(star_code_state_calls.changes[1].on);
}

}  // namespace

namespace {

void run_jobs()
{
    for (int i = 0; i < 100 && job_queue.entry_count() > 0; i++)
        job_queue.next();
}

}  // namespace

// A fax message whose call ended without its file goes; one whose file
// came stays, and so does one that another mailbox call still receives
// into (a row number taken again by a later fax).
TEST_F(mailbox_store, a_fax_message_without_its_file_goes_once_no_call_receives_into_it)
{
    tbl_cobjs.clear();
    const int fax = create_message_from_file(owner, str("fax"), str(".pdf"), str("<sip:9@example.com>"),
                                             str("<sip:41@example.com>"), str());
    const int receiving = tbl_cobjs.new_row(false);
    tbl_cobjs.set(receiving, col::cobjs::type, str("mailbox"), save::later);
    tbl_cobjs.set(receiving, col::cobjs::i4, str(fax, 0), save::now);
    const int ended = tbl_cobjs.new_row(false);
    tbl_cobjs.set(ended, col::cobjs::type, str("mailbox"), save::later);
    tbl_cobjs.set(ended, col::cobjs::i4, str(fax, 0), save::now);
    drop_fax_message_unless_written(fax, ended, 0);
    run_jobs();
    EXPECT_TRUE(tbl_messages.row_exists(fax));

    tbl_cobjs.delete_row(receiving);
    drop_fax_message_unless_written(fax, ended, 0);
    run_jobs();
    EXPECT_FALSE(tbl_messages.row_exists(fax));
    EXPECT_TRUE(log_has("No FAX was received for message " + std::to_string(fax) + " of 41, removing it"));

    const int written = create_message_from_file(owner, str("fax"), str(".pdf"), str("<sip:9@example.com>"),
                                                 str("<sip:41@example.com>"), str());
    tbl_messages.set(written, msg::avail, str("true"), save::now);
    drop_fax_message_unless_written(written, ended, 0);
    run_jobs();
    EXPECT_TRUE(tbl_messages.row_exists(written));
    tbl_cobjs.clear();
}
