#include "pbx/domain/domain_state.h"

#include <set>

#include "core/format.h"
#include "db/large_table.h"
#include "db/decimal_key.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/account/account_names.h"
#include "pbx/account/account_types.h"
#include "pbx/call/call_state_list.h"
#include "pbx/locale/date_formats.h"
#include "pbx/locale/display_text.h"
#include "pbx/registrar/registrar_contacts.h"
#include "net/connection/tcp_connection.h"
#include "pbx/call/call_state_list.h"

const char extension_information_namespace[] = "http://www.pbx.example/xml/extension-information";

namespace {

namespace msg = col::messages;

// The most accounts the report lists.
constexpr int listed_accounts_limit = 100;

int64_t whole_seconds(const str& time)
{
    return time.field(0, '.').to_int64();
}

// The names of the accounts of the domain with an open WebSocket client.
std::set<str> chat_presence(int domain)
{
    std::set<str> names;
    for (const auto& [id, connection] : connection_map)
        if (connection.kind == connection_websocket && connection.domain_id == domain && connection.account_id > 0)
            names.insert(get_account_name(connection.account_id));
    return names;
}

void append_messages(str& out, int account, int domain, bool json)
{
    out.append(str(json ? ",\r\n\"messages\": [" : " <messages>\r\n"));
    const str to = get_account_name_addr(account);
    const str code = tbl_domains.get(domain, col::domains::code_readvm);
    bool first = true;
    for (const int row : tbl_messages.find_all(msg::user, decimal_key(account))) {
        if (tbl_messages.get(row, msg::type) != "vmail")
            continue;
        const str timestamp = format_gmt_date(whole_seconds(tbl_messages.get(row, msg::start)));
        const str from = format_party_text(tbl_messages.get(row, msg::from), domain, str());
        const str duration = format_duration_hms(tbl_messages.get(row, msg::duration));
        const str fresh = tbl_messages.get(row, msg::new_);
        const str attribute = tbl_messages.get(row, msg::urgent);
        const str retrieve = code.is_empty() ? str() : code + str(row, 0);
        if (json) {
            if (!first)
                out.append(str(",\r\n"));
            out.append(format("{\"timestamp\":%j,\"from\":%j,\"to\":%j,\"duration\":%j,\"new\":%j,\"attribute\":%j,"
                              "\"retrieve\":%j}",
                              format_arg_str(timestamp), format_arg_str(from), format_arg_str(to),
                              format_arg_str(duration), format_arg_str(fresh), format_arg_str(attribute),
                              format_arg_str(retrieve)));
        } else {
            out.append(format("  <message>\r\n   <timestamp>%m</timestamp>\r\n   <from>%m</from>\r\n   <to>%m</to>\r\n"
                              "   <duration>%m</duration>\r\n   <new>%m</new>\r\n   <attribute>%m</attribute>\r\n"
                              "   <retrieve>%m</retrieve>\r\n  </message>\r\n",
                              format_arg_str(timestamp), format_arg_str(from), format_arg_str(to),
                              format_arg_str(duration), format_arg_str(fresh), format_arg_str(attribute),
                              format_arg_str(retrieve)));
        }
        first = false;
    }
    out.append(str(json ? "]" : " </messages>\r\n"));
}

void append_calls(str& out, int account, bool json)
{
    out.append(str(json ? ",\r\n\"calls\": [" : " <calls>\r\n"));
    bool first = true;
    for (const int row : tbl_cdre.find_all(col::cdre::u, decimal_key(account))) {
        const str timestamp = format_gmt_date(whole_seconds(tbl_cdre.get(row, col::cdre::s)));
        const str from = tbl_cdre.get(row, col::cdre::f);
        const str to = tbl_cdre.get(row, col::cdre::t);
        const str direction = tbl_cdre.get(row, col::cdre::o);
        const str connect = tbl_cdre.get(row, col::cdre::c);
        const str end = tbl_cdre.get(row, col::cdre::e);
        str duration;
        // An end before the connect is no duration, not a wrapped number.
        if (!connect.is_empty() && !end.is_empty() && whole_seconds(end) >= whole_seconds(connect))
            duration = str(whole_seconds(end) - whole_seconds(connect), 0);
        if (json) {
            if (!first)
                out.append(str(",\r\n"));
            out.append(format("{\"timestamp\":%j,\"from\":%j,\"to\":%j,\"direction\":%j,\"duration\":%j}",
                              format_arg_str(timestamp), format_arg_str(from), format_arg_str(to),
                              format_arg_str(direction), format_arg_str(duration)));
        } else {
            out.append(format("  <call>\r\n   <timestamp>%m</timestamp>\r\n   <from>%m</from>\r\n   <to>%m</to>\r\n"
                              "   <direction>%m</direction>\r\n   <duration>%m</duration>\r\n  </call>\r\n",
                              format_arg_str(timestamp), format_arg_str(from), format_arg_str(to),
                              format_arg_str(direction), format_arg_str(duration)));
        }
        first = false;
    }
    out.append(str(json ? "]" : " </calls>\r\n"));
}

void append_accounts(str& out, int account, int domain, bool json)
{
    out.append(str(json ? ",\r\n\"accounts\": [" : " <accounts>\r\n"));
    const std::set<str> online = json ? chat_presence(domain) : std::set<str>();
    int listed = 0;
    for (const int row : find_enabled_accounts(col::users::domain, str(domain, 0))) {
        if (listed >= listed_accounts_limit)
            break;
        if (!can_monitor_account(row, account))
            continue;
        const str name = get_account_name(row);
        const str display = format_display_name(row);
        const str type = tbl_users.get(row, col::users::type);
        const bool extension = type == "extensions";
        const str tag = extension ? tbl_extensions.get(tbl_users.get(row, col::users::id).to_int(),
                                                       col::extensions::tagline)
                                  : str();
        if (json) {
            if (listed > 0)
                out.append(str(",\r\n"));
            out.append(format("{\"account\":%j,\"type\":%j,\"name\":%j,\"chatstatus\":%j", format_arg_str(name),
                              format_arg_str(type), format_arg_str(display),
                              format_arg_str(str(online.count(name) ? "online" : "offline"))));
            if (extension)
                out.append(format(",\"tag\":%j", format_arg_str(tag)));
            out.append(build_call_state_list(row, true));
            out.append_char('}');
        } else {
            out.append(format("<account-state name=\"%m\">\r\n<type>%m</type>\r\n<name>%m</name>\r\n",
                              format_arg_str(name), format_arg_str(type), format_arg_str(display)));
            if (extension)
                out.append(format("<tag>%m</tag>\r\n", format_arg_str(tag)));
            out.append(build_call_state_list(row, false));
            out.append(str("</account-state>\r\n"));
        }
        listed++;
    }
    out.append(str(json ? "]" : " </accounts>\r\n"));
}

}  // namespace

str domain_state_report(int account, bool with_messages, bool with_calls, bool with_accounts, bool as_json)
{
    const int domain = get_account_domain(account);
    str out;
    if (as_json)
        out = str("{ \"action\": \"domain-state\"");
    else
        out = format("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<extension-information xmlns=\"%s\">\r\n",
                     format_arg_cstr(extension_information_namespace));
    if (with_messages)
        append_messages(out, account, domain, as_json);
    if (with_calls)
        append_calls(out, account, as_json);
    if (with_accounts)
        append_accounts(out, account, domain, as_json);
    out.append(str(as_json ? "}" : "</extension-information>\r\n"));
    return out;
}
