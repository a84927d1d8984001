#include "pbx/caller/ani_list.h"

#include <set>

#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/leg/leg_helpers.h"

bool is_number_in_ani_list(int domain, const str& list, const str& number)
{
    // Items are split at single blanks: an empty item matches nothing.
    int start = 0;
    while (start <= list.length()) {
        int end = start;
        while (end < list.length() && list.at(end) != ' ')
            end++;
        const str item = list.substr(start, end - start);
        start = end + 1;
        if (item.is_empty() || number.is_empty())
            continue;
        const int colon = item.find_char(':');
        str part = item;
        if (colon >= 0) {
            const str rest = item.substr_from(colon + 1);
            if (rest.find_char(':') >= 0)
                continue;  // three parts or more never match
            part = rest;
        }
        if (normalize_dialed_number(domain, part) == number)
            return true;
    }
    return false;
}

void put_number_first_in_ani_list(int domain, int user, const str& number)
{
    const str old = tbl_users.get(user, col::users::ani);
    str list = number;
    std::set<str> taken{number};
    // The number may come in the domain's dialling form: its items are the
    // ones that stand for the same global number.
    const str global = normalize_dialed_number(domain, number);
    for (int i = 0;; i++) {
        const str item = old.word(i, str(" "));
        if (item.is_empty())
            break;
        const int colon = item.find_char(':');
        if (colon < 0) {
            if (normalize_dialed_number(domain, item) == global)
                continue;
        } else {
            const str rest = item.substr_from(colon + 1);
            if (rest.find_char(':') < 0 && normalize_dialed_number(domain, rest) == global)
                continue;
        }
        if (!taken.insert(item).second)
            continue;
        list += ' ';
        list += item;
    }
    tbl_users.set(user, col::users::ani, list, save::now_and_notify);
}

bool is_ani_number(int domain, const str& text)
{
    const str number = normalize_dialed_number(domain, text);
    int i = number.length() > 0 && number.at(0) == '+' ? 1 : 0;
    if (i >= number.length())
        return false;
    for (; i < number.length(); i++)
        if (number.at(i) < '0' || number.at(i) > '9')
            return false;
    return true;
}
