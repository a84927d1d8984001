// The speech loader of "transcribe.js"; see speech_loader.h.
#include "script/speech_loader.h"

#include <map>

#include "core/clock.h"
#include "core/codec.h"
#include "core/file.h"
#include "core/format.h"
#include "core/log.h"
#include "crypto/hash.h"
#include "media/wav_format.h"
#include "script/script_calls.h"
#include "script/script_natives.h"
#include "server/prompt_commands.h"

namespace {

struct speech_request {
    std::vector<str> missing;
    time_ns since;
};

constexpr int64_t request_lifetime_ns = int64_t{300} * 1000000000;

std::map<int, speech_request>& requests()
{
    static std::map<int, speech_request> waiting;
    return waiting;
}

// Where an entry of the list is written.
str target_of(const str& entry)
{
    if (!entry.left(5).equals("text:"))
        return entry;
    const str rest = entry.substr_from(5);
    const int colon = rest.find_char(':');
    if (colon <= 0)
        return str();
    return format("audio_%s/synth/%s.wav", format_arg_str(rest.left(colon)),
                  format_arg_str(md5_hex(base64_decode(rest.substr_from(colon + 1)))));
}

void write_speech_file(const str& entry, const str& content)
{
    const str target = target_of(entry);
    if (target.is_empty() || content.is_empty())
        return;
    str file = content;
    if (!is_playable_wav(file))
        file = resample_wav_to_8khz(file);
    if (file.is_empty() || !is_playable_wav(file)) {
        PBX_LOG(fac_script, 2, "Speech: %s is no playable audio, not written", format_arg_str(target));
        return;
    }
    create_parent_directories(target);
    write_file(file, target);
}

int speech_loaded(duk_context* ctx)
{
    const int ticket = int(native_bound_value(ctx));
    std::vector<script_value> args;
    if (!read_native_arguments(ctx, args))
        return 0;
    const auto found = requests().find(ticket);
    if (found == requests().end())
        return 0;
    const std::vector<str> missing = found->second.missing;
    requests().erase(found);
    if (!args.empty())
        for (const str& entry : missing) {
            const script_value& content = args[0].member(entry);
            write_speech_file(entry, content.as_text());
        }
    prompts_loaded(ticket);
    return 0;
}

} // namespace

bool load_speech(const std::vector<str>& missing, int ticket)
{
    const time_ns now = monotonic_now();
    for (auto it = requests().begin(); it != requests().end();)
        it = ns_diff(now, it->second.since) > request_lifetime_ns ? requests().erase(it) : std::next(it);
    if (int(requests().size()) >= script_max_pending)
        return false;
    requests()[ticket] = speech_request{missing, now};
    script_value list = script_value::array();
    for (const str& entry : missing)
        list.push(script_value::text(entry));
    const script_result r = run_script_entry(
        entry_speech, {list, script_value::number(ticket), script_value::native(speech_loaded, 2, ticket)});
    if (r.ok())
        return true;
    // A callback that ran before the throw has posted the command already.
    const bool answered = requests().count(ticket) == 0;
    requests().erase(ticket);
    return answered;
}
