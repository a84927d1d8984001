// The parts of a REST request that the router and the handlers read
// before anything is checked: the path's elements, the query's parameters,
// and the log's view of a body and a query. An element never holds a
// slash unless one was percent-encoded, and a parameter read twice gives
// the same value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "web/rest/query_params.h"
#include "web/rest/rest_router.h"
#include "app/event_hooks.h"

static const event_hooks_installer fuzz_hooks_installed;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 8192)
        return 0;
    const str text(reinterpret_cast<const char*>(data), int(size));
    const std::vector<str> elements = split_rest_path(text);
    for (const str& e : elements)
        if (e.is_empty())
            std::abort();
    str a, b, c;
    bool fa = false, fb = false, fc = false;
    get_query_params3_found(text, str("a"), a, fa, str("page"), b, fb, str("size"), c, fc);
    str again;
    bool found = false;
    get_query_param_found(text, str("page"), again, found);
    if (found != fb || !(again == b))
        std::abort();
    loggable_rest_body(elements, text);
    loggable_rest_query(text);
    return 0;
}
