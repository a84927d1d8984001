#include "tls/client_authorities.h"

#include "core/never_destroyed.h"

namespace {

never_destroyed<std::set<str>> names_storage;

void append_length(str& out, int n)
{
    out.append_char(char((n >> 8) & 0xFF));
    out.append_char(char(n & 0xFF));
}

} // namespace

std::set<str>& client_ca_names = names_storage.value;

void set_client_ca_names(const std::set<str>& names)
{
    client_ca_names = names;
}

str client_ca_names_field()
{
    str list;
    for (const str& name : client_ca_names) {
        if (name.is_empty() || list.length() + 2 + name.length() > 0xFFFF)
            continue;
        append_length(list, name.length());
        list.append(name);
    }
    str field;
    append_length(field, list.length());
    field.append(list);
    return field;
}
