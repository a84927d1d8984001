#include "pbx/account/account_locations.h"

#include "core/clock.h"
#include "core/hooks.h"
#include "db/decimal_key.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"

namespace {

const str location_address::* const address_fields[] = {
    &location_address::name,  &location_address::comment, &location_address::street,  &location_address::apartment,
    &location_address::city,  &location_address::state,   &location_address::zip,     &location_address::country,
    &location_address::latitude, &location_address::longitude};
const char* const address_columns[] = {"name",  "comment", "street",  "apartment", "city",
                                       "state", "zip",     "country", "latitude",  "longitude"};

bool row_has_address(int row, const location_address& a)
{
    for (size_t i = 0; i < sizeof address_columns / sizeof address_columns[0]; i++)
        if (!tbl_locations.get(row, str(address_columns[i])).equals(a.*address_fields[i]))
            return false;
    return true;
}

// The account's present location row goes when nobody else needs it.
void release_location(int domain, int account, int row)
{
    if (row <= 0 || !tbl_locations.row_exists(row))
        return;
    for (const int other : tbl_users.find_all(col::users::location, decimal_key(row)))
        if (other != account)
            return;
    if (tbl_domains.get(domain, col::domains::default_location).to_int() == row)
        return;
    tbl_locations.delete_row(row);
}

} // namespace

bool location_address::is_empty() const
{
    for (const auto field : address_fields)
        if (!(this->*field).is_empty())
            return false;
    return true;
}

void set_account_location(int domain, int account, const location_address& address)
{
    if (!tbl_users.row_exists(account))
        return;
    const int current = tbl_users.get(account, col::users::location).to_int();
    if (current > 0 && tbl_locations.row_exists(current) &&
        tbl_locations.get(current, col::locations::domain).to_int() == domain && !address.is_empty() &&
        row_has_address(current, address)) {
        tbl_locations.set(current, col::locations::timestamp, str(int64_t(time_seconds()), 0), save::now);
        return;
    }
    release_location(domain, account, current);
    int row = 0;
    if (!address.is_empty()) {
        for (const int candidate : tbl_locations.find_all(col::locations::domain, decimal_key(domain)))
            if (row_has_address(candidate, address)) {
                row = candidate;
                break;
            }
        if (row == 0) {
            row = tbl_locations.new_row(false);
            tbl_locations.set(row, col::locations::domain, str(domain, 0), save::later);
            for (size_t i = 0; i < sizeof address_columns / sizeof address_columns[0]; i++)
                tbl_locations.set(row, str(address_columns[i]), address.*address_fields[i], save::later);
        }
        tbl_locations.set(row, col::locations::timestamp, str(int64_t(time_seconds()), 0), save::now);
    }
    tbl_users.set(account, col::users::location, row > 0 ? str(row, 0) : str(), save::now);
    hooks::script_location_change(domain, str("assign"), account);
}
