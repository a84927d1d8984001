#pragma once
// A stand for the REST tests: the tables with one domain "example.com"
// (extension 40 with a web password, an ACD 50), requests sent through the
// HTTP request handler on a connection whose client is a real loopback
// socket, and the log captured with its extra texts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "net/access_list.h"
#include "pbx/account/account_create.h"
#include "pbx/account/accounts.h"
#include "pbx/domain/domains.h"
#include "support/log_capture.h"
#include "support/queued_mails.h"
#include "system/registry.h"
#include "system/settings_table.h"
#include "system/threads.h"
#include "net/connection/tcp_connection.h"
#include "net/connection/web_sessions.h"
#include "web/http/request_routing.h"
#include "pbx/account/login_failures.h"
#include "web/rest/login_tokens.h"
#include "web/rest/rest_statistics.h"
#include "support/connection_test_peer.h"

class rest_stand : public ::testing::Test {
protected:
    void SetUp() override
    {
        init_tables();
        registry_assign_defaults();
        clear_access_lists();
        start_log_capture();
        ctrl_run_mutex.lock("rest_stand", 1);
        // Accounts start afresh: rows an earlier test of the binary left
        // would shift the numbers this one's take.
        clear_all_tables();
        // The REST counters and tokens start empty too, and so does the mail
        // queue with its clients (a test that held the mails leaves its
        // client behind).
        release_queued_mails();
        rest_request_count = 0;
        rest_path_counts.clear();
        authorized_tokens.clear();
        clear_login_failures();
        login_failures_clock = time_ns();
        create_domain({str("example.com")});
        domain = find_domain_alias(str("example.com"));
        extension = make_extension("40");
        tbl_extensions.set(tbl_users.get(extension, col::users::id).to_int(), col::extensions::web_pass,
                           str("web-pw-40"), save::later);
        other_extension = make_extension("41");
        acd = create_user(domain, 0, {str("50")}, str("acds"), true, false).to_int();
        web_sessions.clear();
    }
    void TearDown() override
    {
        web_sessions.clear();
        ctrl_run_mutex.unlock("rest_stand", 2);
        stop_log_capture();
        clear_access_lists();
        registry_assign_defaults();
    }

    int make_extension(const char* name)
    {
        const int account = create_user(domain, 0, {str(name)}, str("extensions"), true, false).to_int();
        const int row = tbl_extensions.new_row(false);
        tbl_users.set(account, col::users::id, str(row, 0), save::later);
        return account;
    }

    // A session of that level under the id, viewing the domain.
    web_session& make_session(const char* id, int level, int viewed_domain, int account)
    {
        web_session& s = web_sessions[str(id)];
        s.level = level;
        s.value(str("domain")) = viewed_domain ? str(viewed_domain, 0) : str();
        s.value(str("id")) = account ? str(account, 0) : str();
        return s;
    }

    // Sends the request on the connection and reads its answer.
    std::string request(tcp_connection& c, connection_peer& p, const std::string& method, const std::string& target,
                        const std::string& body = "", const std::string& headers = "")
    {
        const std::string text = method + " " + target + " HTTP/1.1\r\nHost: example.com\r\n" + headers +
                                 "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
        http_request_handler(c, str(text.data(), int(text.size())));
        // A refused request is held back by the slowdown; the test does
        // not wait for it.
        c.slowed = false;
        c.flush();
        return p.read_answer();
    }
    std::string request(const std::string& method, const std::string& target, const std::string& body = "",
                        const std::string& headers = "")
    {
        if (!c.socket.is_open()) {
            EXPECT_TRUE(peer.connect(c));
        }
        return request(c, peer, method, target, body, headers);
    }

    // The log records whose text starts with the prefix, as text and extra.
    std::vector<std::pair<std::string, std::string>> logged(const std::string& prefix)
    {
        std::vector<std::pair<std::string, std::string>> out;
        log_mutex.lock("rest_stand", 3);
        for (const log_entry& e : global_log.records) {
            const std::string text(e.text.data(), size_t(e.text.length()));
            if (text.compare(0, prefix.size(), prefix) == 0)
                out.emplace_back(text, std::string(e.extra.data(), size_t(e.extra.length())));
        }
        log_mutex.unlock("rest_stand", 3);
        return out;
    }

    static std::string body_of(const std::string& answer)
    {
        const size_t at = answer.find("\r\n\r\n");
        return at == std::string::npos ? std::string() : answer.substr(at + 4);
    }
    static std::string status_of(const std::string& answer) { return answer.substr(0, answer.find("\r\n")); }

    int domain = 0, extension = 0, other_extension = 0, acd = 0;
    tcp_connection c;
    connection_peer peer;
};
