#pragma once
// The header list and the attachments of one e-mail, as its senders fill
// them and the composer, the mail queue and the SMTP session read them.
#include <vector>

#include "core/str.h"

struct email_header {
    str name;
    str value;
};
// Ordered (name, value) pairs of one e-mail; several pairs may share a name.
// Names compare without ASCII case.
using email_header_list = std::vector<email_header>;

// At the first pair of that name (any case) the value is replaced when
// replace is set (the name keeps its spelling), else kept; when none has
// the name the pair is appended.
void set_email_header(const str& name, const str& value, email_header_list& headers, bool replace);

struct email_attachment {
    str content; // the file's raw bytes
    str name;    // the name shown, or "cid:<id>" for an inline image
    str type;    // MIME content type

    email_attachment(const str& content_, const str& name_, const str& type_)
        : content(content_), name(name_), type(type_)
    {
    }
};
