// History-Info entries; see history_info.h.
#include "pbx/call/history_info.h"

#include "core/format.h"
#include "core/log.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "net/sip/name_addr.h"
#include "net/sip/uri.h"

str history_to_text(const std::vector<str>& list)
{
    str out;
    for (const str& entry : list) {
        if (!out.is_empty())
            out.append_char(' ');
        out.append(entry);
    }
    return out;
}

void history_from_text(const str& text, std::vector<str>& list)
{
    list.clear();
    int start = 0;
    for (int i = 0; i <= text.length(); i++)
        if (i == text.length() || text.at(i) == ' ') {
            if (i > start)
                list.push_back(text.substr(start, i - start));
            start = i + 1;
        }
}

name_addr make_history_entry(const std::vector<str>& list, const sip_uri& uri, int n)
{
    name_addr entry(uri);
    const str last = list.empty() ? str() : name_addr(list.back()).get_param(str("index"));
    entry.set_param(str("index"), last.is_empty() ? str(n, 0)
                                                  : format("%s.%d", format_arg_str(last), format_arg_int(n)));
    return entry;
}

void append_history_entry(std::vector<str>& list, const sip_uri& uri, int n, const str& reason)
{
    sip_uri copy = uri;
    if (!reason.is_empty())
        copy.set_header(str("Reason"), reason);
    list.push_back(make_history_entry(list, copy, n).to_text());
}

void add_incoming_history_entry(std::vector<str>& list, const sip_uri& request_uri)
{
    if (list.empty() || name_addr(list.back()).get_uri() != request_uri)
        append_history_entry(list, request_uri, 1, str());
}

void add_outgoing_history_entry(int call, const sip_uri& target, const str& reason, std::vector<str>& list)
{
    const int primary = tbl_cobjs.get(call, col::cobjs::leg).to_int();
    history_from_text(tbl_legs.get(primary, col::legs::history), list);
    const str counter = tbl_cobjs.get(call, col::cobjs::history);
    // A counter that does not read as a number starts again.
    const int next = (counter.is_integer() && counter.to_int() >= 0 ? counter.to_int() : 0) + 1;
    tbl_cobjs.set(call, col::cobjs::history, str(next, 0), save::now_and_notify);
    append_history_entry(list, target, next, reason);
}

std::vector<str> history_from_wire(const std::vector<str>& entries, int domain)
{
    std::vector<str> list;
    for (const str& text : entries) {
        name_addr entry(text);
        if (entry.is_empty() || entry.get_uri().to_text().is_empty() || entry.get_uri().get_host().is_empty()) {
            PBX_LOG_DOMAIN(fac_sip, 5, domain, "History-Info entry %s does not parse, dropped", format_arg_str(text));
            continue;
        }
        entry.set_display_name(str());
        list.push_back(entry.to_text());
    }
    return list;
}
