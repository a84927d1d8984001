// Placeholders until hunt groups and IVR nodes are built (SEAMS.md): the
// caller is shown as the call's From, and a number is spoken digit by
// digit in the call's language folder.
#include "pbx/caller_display.h"

#include "core/format.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"

name_addr format_caller_display(int domain, int call, int account, const str& label, const str& override_text)
{
    (void)domain, (void)account, (void)label, (void)override_text;
    return name_addr(tbl_cobjs.get(call, col::cobjs::from));
}

str say_phone_number(int call, int domain, const str& number)
{
    (void)call, (void)domain;
    str list;
    for (int i = 0; i < number.length(); i++) {
        const char c = number.data()[i];
        if (c < '0' || c > '9')
            continue;
        if (!list.is_empty())
            list += ' ';
        list += format("$a/%c.wav", format_arg_char(c));
    }
    return list;
}
