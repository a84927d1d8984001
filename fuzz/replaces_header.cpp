// Replaces values from INVITEs, and called numbers from trunks in each
// number style. A Replaces value is taken only with a Call-ID and both
// tags; a number comes back unchanged, in "+" form or as its digits.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "pbx/caller/caller_lookup.h"
#include "pbx/number/number_styles.h"
#include "system/threads.h"
#include "app/event_hooks.h"

static const event_hooks_installer fuzz_hooks_installed;

namespace {

const char* const styles[] = {"nanpa", "nanpa2", "aus", "row", "row2", "noplus", "no0", "", "other"};
const char* const countries[] = {"1", "49", "", "61"};
const char* const areas[] = {"", "-", "212", "030"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 4096)
        return 0;
    const str text(reinterpret_cast<const char*>(data + 1), int(size - 1));

    str call_id, to_tag, from_tag;
    const bool ok = parse_replaces(text, call_id, to_tag, from_tag);
    if (ok != (!call_id.is_empty() && !to_tag.is_empty() && !from_tag.is_empty()))
        std::abort();

    const str style(styles[data[0] % 9]);
    const str cc(countries[(data[0] / 9) % 4]);
    const str ac(areas[(data[0] / 36) % 4]);
    // The country rules may fall back to domain codes, which are read
    // under the control half's lock.
    ctrl_run_mutex.lock("fuzz_replaces_header", 1);
    const str global = globalize_number(0, text, style, cc, ac);
    ctrl_run_mutex.unlock("fuzz_replaces_header", 2);
    // The country rules with no country code and no domain give the
    // number's digits without their separators (".", "-", blank and
    // parentheses), in their order.
    str digits;
    for (int i = 0; i < text.length(); i++)
        if (text.at(i) >= '0' && text.at(i) <= '9')
            digits.append(text.substr(i, 1));
    if (global != text && global.at(0) != '+' && global != digits)
        std::abort();
    return 0;
}
