#include "pbx/billing/client_matter_codes.h"

#include <cstdint>
#include <vector>

#include "core/json.h"
#include "core/random.h"
#include "db/decimal_key.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/records/leg_snapshot.h"
#include "media/port_lookup.h"
#include "server/recording_commands.h"

namespace {

str random_digit_code(int digits)
{
    str code;
    for (int i = 0; i < digits; i++)
        code.append_char(char('0' + random_below(10)));
    return code;
}

int mode_count(const str& mode)
{
    const str rest = mode.substr_from(1);
    if (!rest.is_digits() || rest.length() > 4)
        return 0;
    const int n = rest.to_int();
    return n > cmc_max_digits ? cmc_max_digits : n;
}

str counter_code(int domain, int width)
{
    const str last = tbl_domains.get(domain, col::domains::last_cmc);
    // A counter that is no plain number, or has run to the end of its
    // range, starts again rather than wrapping to a negative code.
    int64_t value = last.is_digits() && last.length() <= 18 ? last.to_int64() : 0;
    value = value < INT64_MAX ? value + 1 : 1;
    const str code(value, width > 0 ? width : 1);
    tbl_domains.set(domain, col::domains::last_cmc, code, save::now_and_notify);
    return code;
}

}  // namespace

str assign_call_cmc(int call, int domain, const str& mode)
{
    if (mode.is_empty())
        return str();
    str code;
    switch (mode.at(0)) {
    case 'R': {
        const int digits = mode_count(mode);
        const str d(domain, 0);
        for (int draw = 0; draw < cmc_random_draws; draw++) {
            code = random_digit_code(digits);
            if (tbl_adrbook.find_first_2col(col::adrbook::domain, d, col::adrbook::cmc, code) == 0)
                break;
        }
        break;
    }
    case 'A':
        code = counter_code(domain, mode_count(mode));
        break;
    default:
        break;
    }
    set_call_cmc(call, code);
    return code;
}

void set_call_cmc(int call, const str& code)
{
    if (call <= 0 || !tbl_cobjs.row_exists(call))
        return;
    tbl_cobjs.set(call, col::cobjs::cmc, code, save::later);
    // The code may come from a phone's keypad or INFO: only letters and
    // digits of it go into a file name, so it cannot leave the folder.
    const str in_name = file_name_text(code);
    std::vector<int> legs;
    for (int leg : tbl_legs.find_all(col::legs::ref, decimal_key(call)))
        legs.push_back(leg);
    for (int leg : legs) {
        std::vector<recording_info> list;
        parse_recordings_json(tbl_legs.get(leg, col::legs::reci), list);
        bool changed = false;
        for (recording_info& item : list) {
            const int at = item.filename.find(str("%cmc%"));
            if (at < 0)
                continue;
            const str renamed = item.filename.left(at) + in_name + item.filename.substr_from(at + 5);
            change_record_filename(port_reference{tbl_legs.get(leg, col::legs::id), str()}, str("tape"), renamed);
            item.filename = renamed;
            changed = true;
        }
        if (changed)
            tbl_legs.set(leg, col::legs::reci, recordings_json(list), save::now_and_notify);
    }
}
