// libFuzzer target: uploaded tar archives (a configuration restore or a
// tenant import) read member by member, and each member read as the
// records of a tenant document.
#include <cstddef>
#include <cstdint>
#include <map>

#include "system/tar_reader.h"
#include "web/tenant/tenant_import.h"
#include "app/event_hooks.h"

static const event_hooks_installer fuzz_hooks_installed;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 1 << 20)
        return 0;
    const str archive(data, static_cast<int>(size));
    str rest = archive;
    tar_entry e;
    while (tar_next_entry(rest, e) == tar_step_entry) {
    }
    std::map<str, str> files;
    tar_read_files(archive, files);
    field_map fields;
    std::vector<str> members, access;
    for (const auto& [name, member] : files) {
        read_element_fields(member, fields);
        read_element_fields_split(member, fields, {{"member", &members}, {"access", &access}});
    }
    return 0;
}
