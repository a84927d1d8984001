// Who owns what: checked_prompt_names and held_commands are control-half
// state, touched only under ctrl_run_mutex (builders in the main or job
// thread; the hold timer runs in the job thread). The handlers touch ports
// and conference rooms under srv_run_mutex in the SIP timer thread.
#include "server/prompt_commands.h"

#include <map>
#include <utility>

#include "core/codec.h"
#include "core/file.h"
#include "core/format.h"
#include "core/hooks.h"
#include "core/log.h"
#include "core/str_slice.h"
#include "core/text_util.h"
#include "core/timer.h"
#include "crypto/hash.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "media/call_port.h"
#include "media/conference_mixer.h"
#include "server/command_port_text.h"
#include "server/element_writer.h"
#include "server/srv_bridge.h"
#include "system/registry.h"
#include "system/settings_table.h"
#include "system/threads.h"

std::set<str> checked_prompt_names;
int64_t prompt_wait_ns = int64_t(15) * 1000 * 1000 * 1000;

namespace {

// A command waiting for the speech loader, by ticket.
struct held_command {
    str command;
    std::vector<str> missing;
    timeout expiry;
};
std::map<int, held_command> held_commands;
int next_ticket = 1;

// Languages are short names; anything longer is no language of ours.
constexpr int max_language_length = 32;

// The call's language when its prompts are installed, else the system's
// audio language, else "en".
str installed_or_default(const str& language)
{
    if (audio_language_installed(language))
        return language;
    const str system = ctrl_read_registry(setting::language_audio);
    const str fallback = audio_language_installed(system) ? system : str("en");
    if (language != fallback)
        PBX_LOG(fac_app, 5, "Audio language %s is not installed, using %s", format_arg_str(language),
                format_arg_str(fallback));
    return fallback;
}

str rewrite_item(const str& item, prompt_languages& languages)
{
    if (item.length() < 2 || item.at(0) != '$')
        return item;
    const str rest = item.substr_from(2);
    switch (item.at(1)) {
    case 'a': return str("audio_") + languages.audio() + rest;
    case 't': return str("audio_") + languages.tones() + rest;
    case 'm': return str("audio_moh") + rest;
    default: return item;   // "$s/" speech and other letters stay for the player
    }
}

// An item that names its language's folder itself ("audio_de/bi_4.wav",
// as the digits in a given language are written): a language with no
// prompts installed plays from the one that stands in for it, as "$a"
// does, rather than from a folder that is not there.
void append_named_folder_item(str& out, const str& item, prompt_languages& languages)
{
    const int slash = item.find_char('/');
    if (item.left(6) != "audio_" || slash <= 6) {
        out.append(item);
        return;
    }
    const str language = item.substr(6, slash - 6);
    if (language == "moh" || language == languages.audio() || audio_language_installed(language)) {
        out.append(item);
        return;
    }
    out.append_cstr("audio_");
    out.append(installed_or_default(language));
    out.append(item.substr_from(slash));
}

// A speech item "$s/" language "/" base64 text: its language and text;
// false with fewer than three fields.
bool split_speech_item(const str& item, str& language, str& text)
{
    if (item.left(3) != "$s/")
        return false;
    const str_vector fields = str_split(item, '/');
    if (fields.size() <= 2)
        return false;
    language = fields[1];
    text = item.substr_from(3 + language.length() + 1);
    return true;
}

void note_missing(const str& name, const str& entry, std::vector<str>& missing)
{
    if (checked_prompt_names.count(name))
        return;
    if (!file_exists(name))
        missing.push_back(entry);
    checked_prompt_names.insert(name);
}

void release_held(int ticket, const char* why)
{
    auto it = held_commands.find(ticket);
    if (it == held_commands.end())
        return;
    if (why) {
        for (const str& entry : it->second.missing)
            PBX_LOG(fac_app, 4, "Prompt %s is missing (%s), playing without it", format_arg_str(entry),
                    format_arg_cstr(why));
    }
    str command = std::move(it->second.command);
    // The entry goes first: its timer may be the one running this.
    held_commands.erase(it);
    nastel_post(std::move(command));
}

void hold_expired(int ticket)
{
    release_held(ticket, "the speech loader did not finish in time");
}

void append_flag(str& out, int tag, bool value)
{
    out.append(tlv_encode_flag(tag, value));
}

void log_play(const str& resolved, bool cache)
{
    if (!resolved.is_empty())
        PBX_LOG(fac_app, 8, "Play %s, caching %s", format_arg_str(resolved),
                format_arg_cstr(cache ? "true" : "false"));
}

// The port of one element 19 or 240, or nullptr after lookup_index's log.
call_port* command_port(const port_reference& ref)
{
    const int index = lookup_index(ref);
    return index < 0 ? nullptr : get_call_port(index);
}

}  // namespace

const str& prompt_languages::audio()
{
    if (!audio_known) {
        audio_language = installed_or_default(hooks::call_language(call()));
        audio_known = true;
    }
    return audio_language;
}

str prompt_languages::tones()
{
    return hooks::call_tone_language(call());
}

int prompt_languages::call()
{
    if (!call_known) {
        call_known = true;
        const int leg = port_text.is_empty() ? 0 : tbl_legs.find_first(col::legs::id, port_text);
        call_number = leg > 0 ? tbl_legs.get(leg, col::legs::ref).to_int() : 0;
    }
    return call_number;
}

bool audio_language_installed(const str& language)
{
    if (language.is_empty() || language.length() > max_language_length)
        return false;
    for (int i = 0; i < language.length(); i++) {
        const unsigned char c = language.at(i);
        const bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' ||
                        c == '_';
        if (!ok)
            return false;
    }
    return is_directory(str("audio_") + language);
}

size_t held_prompt_command_count()
{
    return held_commands.size();
}

str resolve_audio_names(const str& port_text, const str& list)
{
    // Most changes of a leg's state play nothing.
    if (list.is_empty())
        return str();
    prompt_languages languages(port_text);
    return resolve_audio_names(list, languages);
}

str resolve_audio_names(const str& list, prompt_languages& languages)
{
    if (list.is_empty())
        return str();
    // Each item is written into the answer where it lies, rewritten as
    // rewrite_item rewrites it: blanks before an item are skipped, an item
    // ends at a blank or a line end, and the list ends at its first empty
    // item.
    const unsigned char* p = list.bytes();
    const int n = list.length();
    str out;
    out.reserve(n + 16);
    int i = 0;
    for (;;) {
        while (i < n && p[i] == ' ')
            i++;
        const int begin = i;
        while (i < n && p[i] != ' ' && p[i] != '\r' && p[i] != '\n')
            i++;
        if (i == begin)
            return out;
        if (!out.is_empty())
            out.append_char(' ');
        const int length = i - begin;
        const unsigned char kind = length >= 2 && p[begin] == '$' ? p[begin + 1] : 0;
        if (kind == 'a' || kind == 't') {
            out.append_cstr("audio_");
            out.append(kind == 'a' ? languages.audio() : languages.tones());
        } else if (kind == 'm') {
            out.append_cstr("audio_moh");
        } else {
            append_named_folder_item(out, list.substr(begin, length), languages);
            continue;
        }
        out.append_bytes(p + begin + 2, length - 2);
    }
}

void post_when_prompts_ready(const str& port_text, const str& list, str command)
{
    if (list.is_empty()) {
        nastel_post(std::move(command));
        return;
    }
    prompt_languages languages(port_text);
    post_when_prompts_ready(list, languages, std::move(command));
}

void post_when_prompts_ready(const str& list, prompt_languages& languages, str command)
{
    if (list.is_empty()) {
        nastel_post(std::move(command));
        return;
    }
    std::vector<str> missing;
    // The items are the pieces between single blanks; only those of the
    // loaded folders ("$a", "$m", "$s") get a value of their own.
    const unsigned char* p = list.bytes();
    const int n = list.length();
    for (int start = 0; start < n;) {
        int end = start;
        while (end < n && p[end] != ' ')
            end++;
        const int from = start;
        start = end + 1;
        if (end - from < 2 || p[from] != '$' || (p[from + 1] != 'a' && p[from + 1] != 'm' && p[from + 1] != 's'))
            continue;
        const str item = list.substr(from, end - from);
        switch (item.at(1)) {
        case 'a':
        case 'm': {
            const str name = rewrite_item(item, languages);
            note_missing(name, name, missing);
            break;
        }
        case 's': {
            str language, text;
            if (!split_speech_item(item, language, text))
                break;
            // The loader would write under the language's folder: only a
            // language of ours may name one.
            if (!audio_language_installed(language)) {
                PBX_LOG(fac_app, 4, "Speech language %s is not installed, not loading %s",
                        format_arg_str(language), format_arg_str(item));
                break;
            }
            const str name = format("audio_%s/synth/%s.wav", format_arg_str(language),
                                    format_arg_str(md5_hex(base64_decode(text))));
            note_missing(name, str("text:") + language + ":" + text, missing);
            break;
        }
        default: break;
        }
    }
    if (missing.empty()) {
        nastel_post(std::move(command));
        return;
    }
    const int ticket = next_ticket++;
    if (next_ticket <= 0)
        next_ticket = 1;
    held_command& held = held_commands[ticket];
    held.command = std::move(command);
    held.missing = missing;
    if (!hooks::load_speech(missing, ticket)) {
        release_held(ticket, "no speech loader");
        return;
    }
    auto it = held_commands.find(ticket);
    if (it != held_commands.end())
        it->second.expiry.callback(job_queue, prompt_wait_ns, callback_argument(hold_expired, ticket));
}

void prompts_loaded(int ticket)
{
    release_held(ticket, nullptr);
}

void play_prompts(const str& port_text, const str& list, bool cache, bool loop, const str& speed)
{
    str elements = tlv_encode_port(port_text);
    append_flag(elements, prompt_fields::loop.tag, loop);
    append_flag(elements, prompt_fields::cache.tag, cache);
    prompt_languages languages(port_text);
    const str resolved = resolve_audio_names(list, languages);
    log_play(resolved, cache);
    bridge_put(elements, prompt_fields::play_list, resolved);
    if (!speed.is_empty())
        bridge_put(elements, prompt_fields::speed, speed);
    append_flag(elements, prompt_fields::report_end.tag, true);
    post_when_prompts_ready(list, languages, tlv_encode(cmd_set_playfile, elements));
}

void play_prompts_multi(const std::vector<str>& ports, const str& list, bool cache, bool loop, bool report_end)
{
    prompt_languages languages{str()};
    const str resolved = resolve_audio_names(list, languages);
    log_play(resolved, cache);
    str elements;
    for (const str& port : ports)
        elements.append(tlv_encode_port(port));
    append_flag(elements, prompt_fields::loop.tag, loop);
    append_flag(elements, prompt_fields::cache.tag, cache);
    bridge_put(elements, prompt_fields::play_list, resolved);
    append_flag(elements, prompt_fields::report_end.tag, report_end);
    post_when_prompts_ready(list, languages, tlv_encode(cmd_set_playfile, elements));
}

void set_playback_speed(const str& port_text, int speed)
{
    str elements = tlv_encode_port(port_text);
    bridge_put_int(elements, prompt_fields::speed, speed);
    nastel_post(tlv_encode(cmd_set_playback_speed, elements));
}

void set_call_moh_file(const str& port_text, const str& source, const str& seek, int target_gain, int gain_step)
{
    str music = source;
    const int colon = music.find_char(':');
    // The domain without any source of its own plays the installation's
    // "moh.wav", a bare name that is a file of the music folder too.
    if (colon < 0 && music.find_char('/') < 0 && music.length() > 4 && music.right(4) == ".wav" && music.at(0) != '$')
        music = str("$m/") + music;
    if (colon >= 0 && music.left(colon) == "file") {
        music = music.substr_from(colon + 1);
        // A name with a folder of its own is taken as it stands.
        const int slash = music.find_char('/');
        const bool has_folder = slash >= 0 && slash + 1 < music.length();
        if (music.at(0) != '$' && !has_folder)
            music = str("$m/") + music;
    }
    const str resolved = resolve_audio_names(port_text, music);
    const int target_digits = element_writer::decimal_length(target_gain);
    const int step_digits = element_writer::decimal_length(gain_step);
    const int64_t size = tlv_element_size(port_text.length()) + tlv_element_size(resolved.length()) +
                         tlv_element_size(target_digits) + tlv_element_size(step_digits) +
                         tlv_element_size(seek.length());
    if (size > tlv_max_value_length) {
        // Only the builders that take a value alone refuse what is too long.
        str elements = tlv_encode_port(port_text);
        bridge_put(elements, prompt_fields::source, resolved);
        bridge_put_int(elements, prompt_fields::target_gain, target_gain);
        bridge_put_int(elements, prompt_fields::gain_step, gain_step);
        bridge_put(elements, prompt_fields::seek, seek);
        nastel_post(tlv_encode(cmd_set_mohfile, elements));
        return;
    }
    // Posted several times by every call: the command is written once into
    // a block of its size, with no element of its own to build and join.
    str command;
    element_writer out(command.writable(int(tlv_element_size(size))));
    out.header(cmd_set_mohfile, size);
    out.bytes(tlv_port_tag(port_text), port_text);
    out.bytes(prompt_fields::source.tag, resolved);
    out.decimal(prompt_fields::target_gain.tag, target_gain, target_digits);
    out.decimal(prompt_fields::gain_step.tag, gain_step, step_digits);
    out.bytes(prompt_fields::seek.tag, seek);
    nastel_post(std::move(command));
}

void play_conference_announcement(const str& port_text, const str& room, const str& list)
{
    prompt_languages languages(port_text);
    str elements = bridge_element(media_path_fields::room, room);
    bridge_put(elements, media_path_fields::name, resolve_audio_names(list, languages));
    post_when_prompts_ready(list, languages, tlv_encode(cmd_play_conference_annoucement, elements));
}

void soap_set_playfile(const str& value)
{
    srv_run_mutex.must_own("soap_set_playfile", 0);
    std::vector<port_reference> ports;
    bool loop = false, report_end = false, cache = false;
    str list, speed_text;
    str rest = value, element;
    int tag = 0;
    while (tlv_decode_next(rest, tag, element)) {
        switch (tag) {
        case tlv_port_number:
        case tlv_port_call_id: ports.push_back(port_reference_of(tag, element)); break;
        case prompt_fields::loop.tag: loop = element.equals_nocase("true"); break;
        case prompt_fields::report_end.tag: report_end = element.equals_nocase("true"); break;
        case prompt_fields::cache.tag: cache = element.equals_nocase("true"); break;
        case prompt_fields::play_list.tag: list = element; break;
        case prompt_fields::speed.tag: speed_text = element; break;
        default: PBX_LOG(fac_soap, 9, "Play file: element %d ignored", format_arg_int(tag)); break;
        }
    }
    int speed = 1;
    const bool has_speed = !speed_text.is_empty() && parse_command_int(speed_text, speed);
    if (!speed_text.is_empty() && !has_speed)
        PBX_LOG(fac_soap, 4, "Play file: speed %s is no number", format_arg_str(speed_text));
    for (const port_reference& ref : ports) {
        call_port* port = command_port(ref);
        if (!port)
            continue;
        port->play_loop = loop;
        port->report_play_end = report_end;
        port->set_play_file(list, cache);
        if (has_speed && port->player)
            port->player->set_speed(speed);
    }
}

void soap_set_playback_speed(const str& value)
{
    srv_run_mutex.must_own("soap_set_playback_speed", 0);
    port_reference ref;
    int speed = 1;
    str rest = value, element;
    int tag = 0;
    while (tlv_decode_next(rest, tag, element)) {
        switch (tag) {
        case tlv_port_number:
        case tlv_port_call_id: ref = port_reference_of(tag, element); break;
        case prompt_fields::speed.tag:
            if (!parse_command_int(element, speed)) {
                PBX_LOG(fac_soap, 4, "Playback speed: %s is no number", format_arg_str(element));
                return;
            }
            break;
        default: PBX_LOG(fac_soap, 9, "Playback speed: element %d ignored", format_arg_int(tag)); break;
        }
    }
    call_port* port = command_port(ref);
    if (!port)
        return;
    // The speed belongs to the prompt player, which a port without any
    // prompt yet does not have.
    if (!port->player)
        port->player = std::make_unique<audio_player>();
    port->player->set_speed(speed);
}

void soap_set_mohfile(const str& value)
{
    srv_run_mutex.must_own("soap_set_mohfile", 0);
    port_reference ref;
    str source, seek;
    int gain = 65536, step = 0, target = 0;
    bool has_source = false, has_gain = false, has_step = false, has_target = false;
    // The gains are read from the command's bytes, and a text is sliced
    // only where it is kept: every call sends this command several times.
    tlv_view_reader reader(value);
    const unsigned char* bytes = nullptr;
    auto slice = [&](str& out, int at, int length) { reader.slice(out, at, length); };
    auto read_gain = [&](int at, int length, int& out, bool& present) {
        if (tlv_value_int(bytes + at, length, out))
            present = true;
        else
            PBX_LOG(fac_soap, 4, "Music on hold: gain %s is no number",
                    format_arg_str(str(bytes + at, length)));
    };
    int tag = 0, at = 0, length = 0;
    while (reader.next_span(tag, at, length)) {
        bytes = reader.value_bytes();
        switch (tag) {
        case tlv_port_number:
            slice(ref.number, at, length);
            ref.call_id.clear();
            break;
        case tlv_port_call_id:
            slice(ref.call_id, at, length);
            ref.number.clear();
            break;
        case prompt_fields::source.tag:
            slice(source, at, length);
            has_source = true;
            break;
        case prompt_fields::starting_gain.tag: read_gain(at, length, gain, has_gain); break;
        case prompt_fields::gain_step.tag: read_gain(at, length, step, has_step); break;
        case prompt_fields::target_gain.tag: read_gain(at, length, target, has_target); break;
        case prompt_fields::seek.tag: slice(seek, at, length); break;
        default: PBX_LOG(fac_soap, 9, "Music on hold: element %d ignored", format_arg_int(tag)); break;
        }
    }
    call_port* port = command_port(ref);
    if (!port)
        return;
    if (has_source)
        port->set_moh_file(source, seek);
    if (has_gain)
        port->moh_gain = gain;
    else if (has_source && source.is_empty())
        port->moh_gain = 0;
    if (has_step)
        port->moh_gain_step = step;
    if (has_target)
        port->moh_gain_target = target;
}

void soap_play_conference_annoucement(const str& value)
{
    srv_run_mutex.must_own("soap_play_conference_annoucement", 0);
    str list;
    int room = 0;
    bool has_room = false;
    str rest = value, element;
    int tag = 0;
    while (tlv_decode_next(rest, tag, element)) {
        switch (tag) {
        case tlv_name: list = element; break;
        case 30: has_room = parse_command_int(element, room); break;
        default: PBX_LOG(fac_soap, 9, "Conference announcement: element %d ignored", format_arg_int(tag)); break;
        }
    }
    // Signed, as the mix itself is found: a room "-21" is its own mix.
    if (!has_room || room == 0)
        return;
    if (conference_mixer* mixer = find_conference(uint32_t(room)))
        mixer->play_announcement(list);
}
