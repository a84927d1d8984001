// The connection server's input on arbitrary bytes: a connection without a
// socket (what it sends goes nowhere) takes the bytes in pieces, finds its
// protocol, cuts HTTP requests and routes them; the query and form decoders
// and the HTML escapes take the same bytes. Nothing may crash, read past a
// buffer or loop; the input kept must shrink or stay bounded.
#include <cstddef>
#include <cstdint>
#include <map>

#include "core/str.h"
#include "system/threads.h"
#include "web/connection/connection_input.h"
#include "net/connection/tcp_connection.h"
#include "core/codec.h"
#include "core/encodings.h"
#include "app/event_hooks.h"

static const event_hooks_installer fuzz_hooks_installed;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0 || size > 65536)
        return 0;
    const str bytes(reinterpret_cast<const char*>(data), int(size));
    std::map<str, str> params;
    parse_query_string(bytes, params);
    (void)url_decode_form(bytes, {.invalid = url_decoding::non_digit_is_32});
    (void)url_decode_form(bytes, {.plus_is_blank = false, .invalid = url_decoding::non_digit_is_32});
    (void)text_to_html(bytes);
    (void)js_escape_octal(bytes);
    (void)is_mobile_user_agent(bytes);

    ctrl_run_mutex.lock("fuzz_web_request", 1);
    {
        tcp_connection c;
        const int piece = 1 + data[0] % 64;
        for (int at = 1; at < int(size); at += piece) {
            const int n = at + piece <= int(size) ? piece : int(size) - at;
            on_input(c, bytes.substr(at, n), time_ns::now());
            if (c.input.length() > int(size))
                __builtin_trap();
        }
    }
    ctrl_run_mutex.unlock("fuzz_web_request", 2);
    return 0;
}
