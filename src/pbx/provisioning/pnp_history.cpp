#include "pbx/provisioning/pnp_history.h"

#include <deque>
#include <map>

#include "core/format.h"
#include "core/ip_address.h"
#include "core/time_text.h"
#include "pbx/account/account_names.h"

namespace {

struct history_record {
    int count = 0;
    std::deque<pnp_history_entry> entries;
};

std::map<int, std::map<int, history_record>> pnp_history;

const history_record* find_record(int account)
{
    auto d = pnp_history.find(get_account_domain(account));
    if (d == pnp_history.end())
        return nullptr;
    auto r = d->second.find(account);
    return r == d->second.end() ? nullptr : &r->second;
}

const pnp_history_entry* find_entry(int account, int id)
{
    const history_record* r = find_record(account);
    if (!r)
        return nullptr;
    for (const pnp_history_entry& e : r->entries)
        if (e.id == id)
            return &e;
    return nullptr;
}

} // namespace

int pnp_next_history_id()
{
    static int next_history_id = 1;
    return next_history_id++;
}

void pnp_history_add(int domain, int account, const pnp_history_entry& entry)
{
    history_record& r = pnp_history[domain][account];
    r.count++;
    while (r.entries.size() > 19)
        r.entries.pop_front();
    r.entries.push_back(entry);
}

str pnp_history_json(int account)
{
    const history_record* r = find_record(account);
    str list;
    if (r) {
        for (const pnp_history_entry& e : r->entries) {
            if (!list.is_empty())
                list.append_char(',');
            list.append(format("{\"id\":%j,\"from\":%j,\"header\":%j,\"when\":%j,\"filename\":%j,\"transport\":%j,"
                               "\"template\":%j,\"encoding\":%j,\"size\":%j}",
                               format_arg_int(e.id), format_arg_str(ip_to_string(e.from, true)),
                               format_arg_str(e.header), format_arg_str(format_seconds_ms(e.when)),
                               format_arg_str(e.filename), format_arg_str(e.transport),
                               format_arg_str(e.template_name), format_arg_str(e.encoding), format_arg_int(e.size)));
        }
    }
    return format("{\"count\":%j,\"history\":[%s]}", format_arg_int(r ? r->count : 0), format_arg_str(list));
}

void pnp_history_clear(int account)
{
    for (auto& [domain, records] : pnp_history)
        records.erase(account);
}

void pnp_history_clear_domain(int domain)
{
    pnp_history.erase(domain);
}

str pnp_history_content(int account, int id)
{
    const pnp_history_entry* e = find_entry(account, id);
    return e ? e->content : str();
}

str pnp_history_content_type(int account, int id)
{
    const pnp_history_entry* e = find_entry(account, id);
    if (!e || e->encoding != "image")
        return str("text/plain");
    const str tail = e->filename.right(4);
    if (tail == ".bmp")
        return str("image/bmp");
    if (tail == ".gif")
        return str("image/gif");
    if (tail == ".tif")
        return str("image/tiff");
    if (tail == ".jpg")
        return str("image/jpeg");
    return str("image/png");
}
