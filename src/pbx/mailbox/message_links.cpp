#include "pbx/mailbox/message_links.h"

#include "core/codec.h"
#include "core/format.h"
#include "core/time_text.h"
#include "crypto/hash.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/account/account_names.h"
#include "pbx/account/account_settings.h"
#include "pbx/account/accounts.h"
#include "pbx/outside/action_urls.h"
#include "pbx/account/web_host.h"
#include "system/random_ids.h"
#include "core/url.h"

namespace {

namespace msg = col::messages;

// The owner's cell-phone numbers that may be called out, in row order.
str outgoing_cells(int owner)
{
    str numbers;
    const str id(owner, 0);
    for (int row = tbl_cells.first_match(col::cells::user, id); row > 0;
         row = tbl_cells.next_match(row, col::cells::user)) {
        if (tbl_cells.get(row, col::cells::out) == "false")
            continue;
        if (!numbers.is_empty())
            numbers.append_char(' ');
        numbers.append(tbl_cells.get(row, col::cells::number));
    }
    return numbers;
}

}  // namespace

str message_download_url_at(int domain, int owner, int row, time_ms now)
{
    const str expiry = format_seconds_ms(time_ms(now.value + uint64_t(message_link_seconds) * 1000));
    const str base = get_web_base_url(domain);
    const str address = get_account_address(owner);
    str key = get_account_setting(owner, "app_pass");
    if (key.is_empty()) {
        key = random_token();
        set_account_setting(owner, str("app_pass"), key);
    }
    const str signature = hex_encode(sha256_digest(format("%s:%s:%d:%s", format_arg_str(address), format_arg_str(key),
                                                          format_arg_int(row), format_arg_str(expiry))),
                                     false);
    return format("%s/rest/user/%s/message/%d/%s/%s.wav", format_arg_str(base), format_arg_str(url_encode(address)),
                  format_arg_int(row), format_arg_str(expiry), format_arg_str(signature));
}

str message_download_url(int domain, int owner, int row)
{
    return message_download_url_at(domain, owner, row, time_ms::now());
}

void post_message_action_url(int domain, int row, const str& text, const str& url)
{
    if (url.is_empty())
        return;
    const int owner = tbl_messages.get(row, msg::user).to_int();
    action_url_variables variables;
    variables[str("domain")] = get_domain_name(domain);
    variables[str("extension")] = get_account_name(owner);
    variables[str("display")] = format_display_name(owner);
    variables[str("title")] = get_account_setting(owner, "position");
    variables[str("department")] = tbl_users.get(owner, col::users::department);
    variables[str("building")] = tbl_users.get(owner, col::users::building);
    static const char* const columns[] = {"from",     "to",  "start", "duration", "filename", "mp3",
                                          "new",      "type", "comment", "callid"};
    for (const char* column : columns)
        variables[str(column)] = tbl_messages.get(row, str(column));
    variables[str("attribute")] = tbl_messages.get(row, msg::urgent);
    variables[str("cell")] = outgoing_cells(owner);
    variables[str("email_vmail")] = get_account_setting(owner, "email_vmail");
    variables[str("email_address")] = get_account_setting(owner, "email_address");
    variables[str("parm1")] = tbl_users.get(owner, col::users::param1);
    variables[str("parm2")] = tbl_users.get(owner, col::users::param2);
    variables[str("parm3")] = tbl_users.get(owner, col::users::param3);
    variables[str("text")] = text;
    send_action_url(domain, url, variables);
}
