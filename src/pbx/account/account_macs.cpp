#include "pbx/account/account_macs.h"

#include "pbx/account/account_types.h"

#include <map>
#include <vector>

#include "core/codec.h"
#include "core/hooks.h"
#include "core/text_util.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/account/account_phones.h"
#include "pbx/account/accounts.h"
#include "system/dhcp_leases.h"

namespace {

// Account id to the "macs" rows that list it. The "user" cell is a list,
// which the table's value index cannot answer membership of.
std::map<int, std::set<int>>& user2mac()
{
    static std::map<int, std::set<int>> index;
    return index;
}

std::set<str> normalized_addresses(const std::set<str>& addresses)
{
    std::set<str> out;
    for (const str& address : addresses) {
        str plain;
        for (const str& part : str_split(address.to_upper(), ':'))
            plain += part;
        if (plain.length() == 12)
            out.insert(plain);
    }
    return out;
}

str join_ids(const std::set<str>& ids)
{
    return str_join_set(ids, ' ');
}

void store_users(int row, const str& old_users, std::set<str>& ids)
{
    keep_only_extensions(ids);
    const str users = join_ids(ids);
    tbl_macs.set(row, col::macs::user, users, save::now);
    update_user2mac(row, old_users, users);
}

void remove_phone(int row, const str& address, const str& old_users)
{
    hooks::rps_sync(tbl_macs.get(row, col::macs::domain).to_int(), address, false);
    tbl_macs.delete_row(row);
    const str bytes = hex_decode(address);
    if (bytes.length() == 6)
        drop_mac_lease(bytes.bytes());
    update_user2mac(row, old_users, str());
}

// A phone stays with an extension of another domain: its lowest id decides.
bool held_by_other_domain(const std::set<str>& ids, int domain)
{
    const int first = ids.begin()->to_int();
    return is_extension(first) && get_account_domain(first) != domain;
}

}  // namespace

void keep_only_extensions(std::set<str>& account_ids)
{
    std::vector<str> others;
    for (const str& id : account_ids)
        if (!is_extension(id.to_int()))
            others.push_back(id);
    for (const str& id : others)
        account_ids.erase(id);
}

void get_account_macs(int account, resultset& out)
{
    out.clear();
    auto it = user2mac().find(account);
    if (it == user2mac().end())
        return;
    for (int row : it->second)
        out.insert(row);
}

void update_user2mac(int row, const str& old_users, const str& new_users)
{
    auto& index = user2mac();
    for (const str& id : str_split_list(old_users, ' ')) {
        auto it = index.find(id.to_int());
        if (it == index.end())
            continue;
        it->second.erase(row);
        if (it->second.empty())
            index.erase(it);
    }
    for (const str& id : str_split_list(new_users, ' '))
        index[id.to_int()].insert(row);
}

size_t user2mac_size()
{
    return user2mac().size();
}

void rebuild_user2mac()
{
    user2mac().clear();
    for (int row = tbl_macs.first(); row != 0; row = tbl_macs.next(row))
        update_user2mac(row, str(), tbl_macs.get(row, col::macs::user));
}

bool set_account_macs(int account, int domain, const std::set<str>& addresses)
{
    const std::set<str> wanted = normalized_addresses(addresses);
    const str me(account, 0);
    bool changed = false;

    resultset current;
    get_account_macs(account, current);
    std::vector<int> rows;
    for (int row : current)
        rows.push_back(row);
    for (int row : rows) {
        const str address = tbl_macs.get(row, col::macs::adr);
        if (wanted.count(address))
            continue;
        const str old_users = tbl_macs.get(row, col::macs::user);
        std::set<str> ids = str_split_set(old_users, ' ');
        changed = true;
        ids.erase(me);
        if (ids.empty())
            remove_phone(row, address, old_users);
        else
            store_users(row, old_users, ids);
    }

    for (const str& address : wanted) {
        const int row = tbl_macs.find_first(col::macs::adr, address);
        const str old_users = tbl_macs.get(row, col::macs::user);
        std::set<str> ids = str_split_set(old_users, ' ');
        if (!ids.empty() && (ids.count(me) || held_by_other_domain(ids, domain)))
            continue;
        changed = true;
        if (row != 0) {
            ids.insert(me);
            store_users(row, old_users, ids);
        } else {
            const int added = tbl_macs.new_row(false);
            tbl_macs.set(added, col::macs::adr, address, save::later);
            tbl_macs.set(added, col::macs::pass, random_id(16), save::later);
            tbl_macs.set(added, col::macs::domain, str(domain, 0), save::later);
            tbl_macs.set(added, col::macs::user, me, save::now);
            update_user2mac(added, str(), me);
        }
        hooks::rps_sync(domain, address, true);
    }
    resync_account_phones(account);
    return changed;
}
