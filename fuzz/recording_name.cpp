// A recording's file name from texts a caller or phone chooses (calling and
// called party, Call-ID, client matter code, member name), and the target
// of a REFER. Whatever the texts, the name must stay inside the recordings
// folder; reading a Refer-To must never fail.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "pbx/call/call_recording.h"
#include "pbx/call/call_transfer.h"
#include "net/sip/uri.h"
#include "app/event_hooks.h"

static const event_hooks_installer fuzz_hooks_installed;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 4096)
        return 0;
    const str input(reinterpret_cast<const char*>(data), int(size));
    recording_name_parts parts;
    parts.mode = 'i';
    parts.calling = input.field(0, '\n');
    parts.called = input.field(1, '\n');
    parts.call_id = input.field(2, '\n');
    parts.cmc = input.field(3, '\n');
    parts.extension_name = input.field(4, '\n');
    for (bool working : {false, true}) {
        const str name = make_recording_name(str("$r/$n/$u-$p/$l/$c/$x.wav"), parts, working, 0);
        // An empty text may leave an empty folder name, which the recorder
        // refuses; it must never climb out or name another folder. Dots
        // inside a name ("a..wav") are a file name, not a way up.
        if (name.left(11) != "recordings/" || name.find_char('\\') >= 0)
            std::abort();
        str rest = name;
        while (!rest.is_empty()) {
            const int slash = rest.find_char('/');
            const str part = slash < 0 ? rest : rest.left(slash);
            if (part == "..")
                std::abort();
            rest = slash < 0 ? str() : rest.substr_from(slash + 1);
        }
    }
    str replaces;
    const sip_uri target = refer_target_uri(input, str("example.com"), replaces);
    if (!target.headers().is_empty())
        std::abort();
    return 0;
}
