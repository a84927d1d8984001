// The push relay's request: where it goes, the notification document
// escaped once inside itself and once more as the "message" string, and
// nothing queued for an empty token or an address without a host.
#include <gtest/gtest.h>

#include <string>

#include "net/http_client.h"
#include "support/scratch_folder.h"
#include "server/app_wakeup.h"
#include "system/registry.h"
#include "system/settings_table.h"
#include "system/threads.h"
#include "pbx/notify/push_notifications.h"

namespace {

std::string text_of(const str& s)
{
    return std::string(s.data(), size_t(s.length()));
}

class push_notifications : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder.enter("push_notifications");
        registry_assign_defaults();
        ctrl_run_mutex.lock("push_notifications", 1);
    }
    void TearDown() override
    {
        ctrl_write_registry(setting::push_url, str(), false);
        ctrl_run_mutex.unlock("push_notifications", 2);
        folder.leave();
    }
    scratch_folder folder;
};

TEST_F(push_notifications, the_relay_is_push_url_else_the_built_in_host_with_fcm)
{
    struct row {
        const char* setting;
        const char* url;
    } rows[] = {
        {"", "https://push-relay.invalid:443/fcm"},
        {"http://127.0.0.1:8080/relay", "http://127.0.0.1:8080/relay"},
        {"https://relay.example/fcm/v2", "https://relay.example/fcm/v2"},
    };
    for (const row& r : rows) {
        ctrl_write_registry(setting::push_url, str(r.setting), false);
        EXPECT_EQ(text_of(push_notification_url()), r.url) << r.setting;
    }
}

TEST_F(push_notifications, the_document_is_escaped_once_and_again_as_the_message_string)
{
    const std::string code = text_of(push_installation_code());
    ASSERT_FALSE(code.empty());
    struct row {
        const char* token;
        const char* body;
        const char* destination;
        const char* title;
        const char* message;  // the "message" value as it stands in the body
    } rows[] = {
        {"tok-1", "hi", "41", "Ann",
         "{\\\"notification\\\":{\\\"title\\\":\\\"Ann\\\",\\\"body\\\":\\\"hi\\\",\\\"tag\\\":\\\"tarvu\\\"},"
         "\\\"data\\\":{\\\"message\\\":{\\\"action\\\":\\\"chat\\\",\\\"chatdest\\\":\\\"41\\\"}},"
         "\\\"to\\\":\\\"tok-1\\\"}"},
        // A quote becomes \" in the document and \\\" in the string; a line
        // break \n and then \\n.
        {"t2", "say \"hi\"\nnow", "41", "O\"Neil",
         "{\\\"notification\\\":{\\\"title\\\":\\\"O\\\\\\\"Neil\\\",\\\"body\\\":\\\"say \\\\\\\"hi\\\\\\\"\\\\nnow\\\","
         "\\\"tag\\\":\\\"tarvu\\\"},\\\"data\\\":{\\\"message\\\":{\\\"action\\\":\\\"chat\\\",\\\"chatdest\\\":"
         "\\\"41\\\"}},\\\"to\\\":\\\"t2\\\"}"},
        {"t3", "", "", "",
         "{\\\"notification\\\":{\\\"title\\\":\\\"\\\",\\\"body\\\":\\\"\\\",\\\"tag\\\":\\\"tarvu\\\"},"
         "\\\"data\\\":{\\\"message\\\":{\\\"action\\\":\\\"chat\\\",\\\"chatdest\\\":\\\"\\\"}},"
         "\\\"to\\\":\\\"t3\\\"}"},
    };
    for (const row& r : rows)
        EXPECT_EQ(text_of(push_notification_request_body(str(r.token), str(r.body), str(r.destination),
                                                         str(r.title))),
                  "{\"code\":\"" + code + "\",\"message\":\"" + r.message + "\"}")
            << r.token;
}

TEST_F(push_notifications, nothing_is_queued_without_a_token_or_a_host)
{
    struct row {
        const char* push_url;
        const char* token;
    } rows[] = {
        {"http://127.0.0.1:9/fcm", ""},
        {"", ""},
        {"http:///fcm", "tok-1"},
    };
    for (const row& r : rows) {
        ctrl_write_registry(setting::push_url, str(r.push_url), false);
        const auto counters = webclient_counters;
        const size_t hosts = webclient_hosts.size();
        send_push_notification(str(r.token), str("hi"), str("41"), str("Ann"));
        EXPECT_EQ(webclient_counters, counters) << r.push_url << " " << r.token;
        EXPECT_EQ(webclient_hosts.size(), hosts) << r.push_url << " " << r.token;
    }
}

}  // namespace
