#include "pbx/leg/leg_file.h"

#include "core/file.h"
#include "system/registry.h"

namespace {

// The record writer emits its fields in this same order; the two lists must
// change together.
constexpr const char* leg_fields[] = {
    "domain", "primary_cid", "call_id", "from",   "to",    "dir",    "type",
    "start",  "connect",     "end",     "trunk",  "local", "remote", "recloc",
    "cmc",    "ipadr",       "cqdr",    "ivr_ext", "ivr_user",
};

}  // namespace

str leg_record_header()
{
    const str separator = ctrl_read_registry(setting::cdr_field_seperator);
    str header;
    bool first = true;
    for (const char* field : leg_fields) {
        if (!first)
            header.append(separator);
        header.append(str(field));
        first = false;
    }
    header.append(str("\r\n"));
    return header;
}

int append_leg_record(const str& file_name, const str& line)
{
    const str name = file_name.trim(str(" \t\r\n"));
    if (name.is_empty())
        return 0;
    // file_exists is false for an empty file too, so a file that was
    // truncated starts again with its header.
    if (!file_exists(name))
        append_file(leg_record_header(), name);
    return append_file(line, name) ? 1 : 0;
}
