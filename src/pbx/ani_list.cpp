#include "pbx/ani_list.h"

#include "pbx/number_formats.h"

bool ani_list_contains(int domain, const str& list, const str& number)
{
    if (number.is_empty())
        return false;
    for (int i = 0;; i++) {
        const str item = list.word(i, str(" \t\r\n"));
        if (item.is_empty())
            return false;
        const int colon = item.find_char(':');
        const str item_number = colon >= 0 ? item.substr_from(colon + 1) : item;
        if (!item_number.is_empty() && to_global_number(domain, item_number).equals(number))
            return true;
    }
}
