// libFuzzer target: digest header values from outside. The input is an
// Authorization value checked against a store that knows its nonce (so the
// qop and nonce-count branches run), then the same bytes as a challenge
// that is answered.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/str.h"
#include "sip/digest_answer.h"
#include "sip/digest_auth.h"
#include "net/sip/text_helpers.h"
#include "app/event_hooks.h"

static const event_hooks_installer fuzz_hooks_installed;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 8192)
        return 0;
    const str value(data, static_cast<int>(size));
    str_pair_map store;
    const str nonce = get_list_param(value.words_from(1, str(" \t")), str("nonce"), ',');
    store[nonce] = {str("0a4f113b"), str("00000001")};
    store[str("dcd98b7102dd2f0e8b11d0f600bfb0c093")] = {str(), str()};
    bool known = false;
    for (int i = 0; i < 3; i++)
        check_authorization(value, str("INVITE"), str("sip:200@pbx"), str("pbx"), str("100"), str("secret"), store,
                            known);
    const std::vector<str> challenges = {value};
    answer_challenge_header(str("Authorization"), str("call-1"), challenges, str("pbx"), str("INVITE"),
                            str("sip:200@pbx"), str("100"), str("secret"), -1);
    quote_with_backslashes(value);
    return 0;
}
