// The voicemail transcription of "transcribe.js"; see transcribe.h.
#include "script/transcribe.h"

#include <set>
#include <utility>
#include <vector>

#include "pbx/notify/voicemail_delivery.h"
#include "script/script_engine.h"
#include "script/script_calls.h"
#include "script/script_natives.h"

namespace {

// The messages a transcript is awaited for: a second callback, or one for
// a message the script was never asked about, delivers nothing.
std::set<int>& awaited()
{
    static std::set<int> messages;
    return messages;
}

int transcribed(duk_context* ctx)
{
    const int message = int(native_bound_value(ctx));
    std::vector<script_value> args;
    if (!read_native_arguments(ctx, args) || awaited().erase(message) == 0)
        return 0;
    deliver_voicemail_message(message, args.size() >= 2 ? args[1].as_text() : str());
    return 0;
}

// A fresh heap holds no callback of the old one: every message that waited
// for its transcript goes without one.
void deliver_awaited()
{
    const std::set<int> messages = std::move(awaited());
    awaited().clear();
    for (const int message : messages)
        deliver_voicemail_message(message, str());
}

const bool renewal_registered = (on_script_heap_renewed(deliver_awaited), true);

} // namespace

void js_transcribe(int message, const str& pcm, bool cut, const str& language, const str& country_code)
{
    if (int(awaited().size()) >= script_max_pending) {
        deliver_voicemail_message(message, str());
        return;
    }
    awaited().insert(message);
    const script_result r = run_script_entry(
        entry_transcribe, {script_value::number(message), script_value::bytes(pcm), script_value::boolean(cut),
                           script_value::text(language), script_value::text(country_code),
                           script_value::native(transcribed, 2, message)});
    if (!r.ok() && awaited().erase(message) != 0)
        deliver_voicemail_message(message, str());
}
