#include "app/db_load.h"

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/time_text.h"
#include "db/schema.h"
#include "db/table.h"
#include "net/access_list.h"
#include "core/ip_address.h"
#include "pbx/account/account_macs.h"

namespace {

table* named(const char* name) { return table_by_name(str(name)); }

std::vector<int> all_rows(table* rows)
{
    std::vector<int> out;
    for (int row = rows->first(); row != 0; row = rows->next(row))
        out.push_back(row);
    return out;
}

// "date" holds the expiry on the previous run's monotonic clock, which
// means nothing now; "ad" holds it on the wall clock (seconds with three
// decimals), kept only when registrations are saved across restarts.
void rebase_registrations()
{
    table* registrations = named("registrations");
    time_ms wall = time_ms::now();
    for (int row : all_rows(registrations)) {
        if (registrations->get(row, str("date")).is_empty())
            continue;
        str ad = registrations->get(row, str("ad"));
        int64_t seconds = 0;
        if (!ad.is_empty()) {
            double expiry = std::strtod(std::string(ad.data(), size_t(ad.length())).c_str(), nullptr);
            seconds = int64_t(std::floor(expiry - double(wall.value) / 1000.0));
        }
        if (seconds <= 0) {
            registrations->delete_row(row);
            continue;
        }
        time_ns due = time_ns::now();
        due += seconds * 1000000000;
        registrations->set(row, str("date"), time_to_hex(due), save::later);
        registrations->mark_dirty(row);
    }
}

}  // namespace

void refresh_runtime_state()
{
    rebase_registrations();
    table* regidx = named("regidx");
    for (int row : all_rows(regidx))
        regidx->delete_row(row);
    table* extensions = named("extensions");
    for (int row : all_rows(extensions)) {
        extensions->set(row, str("avail"), str(), save::later);
        extensions->set(row, str("extts"), str(), save::later);
        extensions->mark_dirty(row);
    }
    table* trunks = named("trunks");
    for (int row : all_rows(trunks)) {
        trunks->set(row, str("status"), str(), save::later);
        trunks->mark_dirty(row);
    }
    table* accesslist = named("accesslist");
    for (int row : all_rows(accesslist)) {
        ip_address address(parse_ip(accesslist->get(row, str("adr"))), 0);
        set_address_entry(address, accesslist->get(row, str("mask")).to_int(), accesslist->get(row, str("type")).equals("true"), row);
    }
    rebuild_user2mac();
}
