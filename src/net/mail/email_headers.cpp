#include "net/mail/email_headers.h"

void set_email_header(const str& name, const str& value, email_header_list& headers, bool replace)
{
    const str wanted = name.to_lower();
    for (auto& header : headers) {
        if (header.name.to_lower() != wanted)
            continue;
        if (replace)
            header.value = value;
        return;
    }
    headers.push_back({name, value});
}
