// libFuzzer target: dial-plan patterns and replacements as an administrator
// or an imported dial plan writes them, against dialled numbers: the first
// bytes up to a NUL are the pattern, the next up to a NUL the replacement,
// the rest the number.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "pbx/extcall/area_codes.h"
#include "pbx/extcall/dial_patterns.h"
#include "app/event_hooks.h"

static const event_hooks_installer fuzz_hooks_installed;

namespace {

str next_piece(const uint8_t*& data, size_t& size)
{
    const uint8_t* nul = static_cast<const uint8_t*>(memchr(data, 0, size));
    const size_t length = nul ? static_cast<size_t>(nul - data) : size;
    str piece(data, static_cast<int>(length));
    const size_t used = nul ? length + 1 : length;
    data += used;
    size -= used;
    return piece;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 4096)
        return 0;
    static const bool areas = [] {
        parse_area_codes(str("<codes><area name=\"tx\" description=\"Texas\">214 512 713</area>"
                             "<area name=\"mix\" description=\"Mixed\">5 66 667</area></codes>"));
        return true;
    }();
    (void)areas;
    const str pattern = next_piece(data, size);
    const str replacement = next_piece(data, size);
    const str number(data, static_cast<int>(size));
    bool simple = false;
    str matched;
    dial_pattern_match(0, pattern, number, simple, matched);
    if (!matched.is_empty() && matched.length() > number.length())
        std::abort();
    dial_variables vars;
    vars['r'] = str("gw.example");
    dial_replacement_apply(matched, replacement, vars);
    dial_replacement_to_rule(replacement);
    const str uri = dial_replacement_to_uri(replacement, matched.is_empty() ? number : matched,
                                            str("gw.example"), vars);
    // A plain replacement keeps the host: the number cannot bring its own.
    if (replacement.is_empty() && !uri.is_empty() && uri.find(str("@")) != uri.rfind(str("@")))
        std::abort();
    return 0;
}
