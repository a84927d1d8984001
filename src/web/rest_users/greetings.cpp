#include "web/rest_users/greetings.h"

#include <set>

#include "core/file.h"
#include "core/format.h"
#include "pbx/account/account_settings.h"
#include "pbx/account/account_names.h"
#include "pbx/account/accounts.h"
#include "pbx/mailbox/mailbox_call.h"
#include "pbx/mailbox/mailbox_paths.h"
#include "net/connection/tcp_connection.h"
#include "web/http/http_response.h"
#include "web/rest/admin/admin_answers.h"
#include "web/rest/rest_access.h"
#include "web/rest_users/prompt_files.h"

namespace {

const char* const unsupported_line = "REST: Unsupported call";

// The personal greeting's number for "personal1" to "personal5", else 0.
int personal_number(const str& kind)
{
    if (kind.length() != 9 || kind.left(8) != "personal")
        return 0;
    const char digit = kind.data()[8];
    return digit >= '1' && digit <= '5' ? digit - '0' : 0;
}

str kind_path(int account, const str& kind)
{
    if (kind.equals("name"))
        return prompt_name_path(account);
    if (kind.equals("ringback"))
        return prompt_ringback_path(account);
    const int number = personal_number(kind);
    return number == 0 ? str() : prompt_personal_path(account, str(number, 0));
}

// Adds the greeting's number to "personal_greetings" when value names its
// file, removes it when value is empty.
void note_personal_greeting(int account, const str& number, const str& value)
{
    std::set<str> present;
    const str stored = get_account_setting(account, "personal_greetings");
    int from = 0;
    for (int i = 0; i <= stored.length(); i++) {
        if (i < stored.length() && stored.data()[i] != ' ')
            continue;
        if (i > from)
            present.insert(stored.substr(from, i - from));
        from = i + 1;
    }
    if (value.is_empty()) {
        present.erase(number);
        // Callers heard this greeting: with its file gone they hear the
        // general greeting again, not a missing file.
        if (get_account_setting(account, "personal") == number)
            set_account_setting(account, str("personal"), str());
    } else {
        present.insert(number);
    }
    str joined;
    for (const str& item : present)
        joined = joined.is_empty() ? item : joined + str(" ") + item;
    set_account_setting(account, str("personal_greetings"), joined);
}

} // namespace

void rest_user_greetings(tcp_connection& c, int account, const str& method, const str& kind, const str& body)
{
    if (!check_account_access(c, account)) {
        http_send_response(c, 403, str("Permission Denied"), str(), str());
        return;
    }
    const int domain = get_account_domain(account);
    const str path = kind_path(account, kind);
    if (method.equals("GET") && path.is_empty()) {
        answer_json(c, format("{\"name\":%j,\"personal1\":%j,\"personal2\":%j,\"personal3\":%j,\"personal4\":%j,"
                              "\"personal5\":%j,\"ringback\":%j}",
                              format_arg_bool(file_exists(prompt_name_path(account))),
                              format_arg_bool(file_exists(prompt_personal_path(account, str("1")))),
                              format_arg_bool(file_exists(prompt_personal_path(account, str("2")))),
                              format_arg_bool(file_exists(prompt_personal_path(account, str("3")))),
                              format_arg_bool(file_exists(prompt_personal_path(account, str("4")))),
                              format_arg_bool(file_exists(prompt_personal_path(account, str("5")))),
                              format_arg_bool(file_exists(prompt_ringback_path(account)))));
        return;
    }
    if (method.equals("POST") && path.is_empty()) {
        answer_json(c, str("true"));
        return;
    }
    prompt_target t;
    t.unsupported_line = unsupported_line;
    t.domain = domain;
    t.path = path;
    t.log_missing = false;
    const int number = personal_number(kind);
    if (number != 0) {
        t.set_cell = [](int owner, const str& column, const str& value) { note_personal_greeting(owner, column, value); };
        t.row = account;
        t.column = str(number, 0);
    }
    // PUT is no method of this route.
    if (method.equals("PUT") || !serve_prompt(c, t, method, body)) {
        answer_unsupported(c, unsupported_line, domain);
        return;
    }
    // The mailbox says the recorded name only while there is one.
    if (method.equals("POST") && body.is_empty() && kind.equals("name") &&
        get_account_setting(account, "name_use") == "true")
        set_account_setting(account, str("name_use"), str("false"));
}
