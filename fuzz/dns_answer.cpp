// Reads arbitrary bytes as a DNS answer to a pending query: the names with
// their pointers, the records and the authority section, then the cache the
// answer left; checks that every cached value is bounded.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "sip/dns_resolver.h"
#include "app/event_hooks.h"

static const event_hooks_installer fuzz_hooks_installed;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 1 << 16)
        return 0;
    str bytes(reinterpret_cast<const unsigned char*>(data), static_cast<int>(size));
    dns_resolver& r = server_dns_resolver;
    r.cache.clear();
    r.pending.clear();
    r.pending_by_name.clear();
    // The query the answer claims to answer: id and question from its own
    // bytes, so that the parser gets past the checks often.
    str name;
    int next = 0;
    const int id = (bytes.at(0) << 8) | bytes.at(1);
    if (read_dns_name(bytes, 12, name, next) && name.length() > 255)
        abort();
    const int types[] = {dns_a, dns_srv, dns_naptr, dns_aaaa};
    dns_request& request = r.pending[id];
    request.id = id;
    request.name = name;
    request.type = types[bytes.at(next + 1) % 4];
    r.process_answer(bytes, id);
    for (const auto& [key, entry] : r.cache)
        if (entry.value.length() > 64 * 1024 + 1024 || key.length() > 300)
            abort();
    r.cache.clear();
    r.pending.clear();
    return 0;
}
