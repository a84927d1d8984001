// The synchronised contacts; see synced_contacts.h.
#include "services/outside/synced_contacts.h"

#include "core/format.h"
#include "core/log.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "services/outside/vcard.h"

namespace cols = col::syncedcontacts;

table& synced_contacts()
{
    return tbl_syncedcontacts;
}

namespace {

std::vector<int> rows_of(int account, const str& source, const str& key)
{
    std::vector<int> out;
    table& t = synced_contacts();
    for (const int row : t.find_all(cols::user, str(account, 0)))
        if (t.get(row, cols::type) == source && (key.is_empty() || t.get(row, cols::agent) == key))
            out.push_back(row);
    return out;
}

}  // namespace

int count_synced_contacts(int account, const str& source)
{
    return int(rows_of(account, source, str()).size());
}

void remove_synced_contacts(int account, const str& source, const str& key)
{
    for (const int row : rows_of(account, source, key))
        synced_contacts().delete_row(row);
}

bool store_synced_contact(int domain, int account, const str& source, const str& key, const synced_contact& contact)
{
    table& t = synced_contacts();
    const std::vector<int> old = rows_of(account, source, key);
    int row = old.empty() ? 0 : old.front();
    for (size_t i = 1; i < old.size(); i++)
        t.delete_row(old[i]);
    if (row == 0) {
        if (count_synced_contacts(account, source) >= synced_contacts_per_source) {
            PBX_LOG_DOMAIN(fac_general, 3, domain, "Account %d holds %d %s contacts, more are left out",
                           format_arg_int(account), format_arg_int(synced_contacts_per_source),
                           format_arg_str(source));
            return false;
        }
        row = t.new_row(false);
        if (row == 0)
            return false;
    }
    t.set(row, cols::domain, str(domain, 0), save::later);
    t.set(row, cols::user, str(account, 0), save::later);
    t.set(row, cols::type, source, save::later);
    t.set(row, cols::agent, key, save::later);
    t.set(row, cols::first, contact.first, save::later);
    t.set(row, cols::name, contact.last, save::later);
    const str first_number = contact.numbers.empty() ? str() : contact.numbers[0];
    t.set(row, cols::display_number, first_number, save::later);
    t.set(row, cols::number, dialable_number(first_number), save::later);
    t.set(row, cols::number2, contact.numbers.size() > 1 ? dialable_number(contact.numbers[1]) : str(), save::later);
    t.set(row, cols::mobile, contact.mobiles.empty() ? str() : dialable_number(contact.mobiles[0]), save::later);
    return true;
}
