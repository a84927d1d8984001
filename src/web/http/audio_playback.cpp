#include "web/http/audio_playback.h"

#include "core/file.h"
#include "core/format.h"
#include "core/log.h"
#include "db/large_table.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "media/wav_reader.h"
#include "pbx/account/account_types.h"
#include "pbx/account/accounts.h"
#include "pbx/caller/caller_presentation.h"
#include "pbx/conference/conference_call.h"
#include "pbx/mailbox/mailbox_paths.h"
#include "pbx/mailbox/message_store.h"
#include "pbx/account/permissions.h"
#include "pbx/acd/acd_call.h"
#include "pbx/attendant/attendant_files.h"
#include "pbx/records/recording_paths.h"
#include "net/connection/tcp_connection.h"
#include "net/connection/web_sessions.h"
#include "web/ui/permissions.h"
#include "web/http/http_response.h"
#include "web/rest/byte_ranges.h"
#include "pbx/records/recording_access.h"
#include "system/audio_languages.h"

namespace {

str param(const tcp_connection& c, const char* name)
{
    auto it = c.params.find(str(name));
    return it == c.params.end() ? str() : it->second;
}

bool begins(const str& text, const char* prefix)
{
    const str p(prefix);
    return text.length() >= p.length() && text.left(p.length()) == p;
}

// The number after the prefix; -1 when the rest is not a number.
int number_after(const str& text, int prefix_length)
{
    const str rest = text.substr_from(prefix_length);
    return rest.is_digits() && rest.length() <= 9 ? rest.to_int() : -1;
}

// The recording of a scheduled conference that the account moderates,
// named as the moderator's list of conferences links it; else empty.
str moderated_conference_recording(int account, const str& file)
{
    const int prefix = str("recordings/conference").length();
    if (!begins(file, "recordings/conference") || file.length() <= prefix + 4 || file.right(4) != ".wav")
        return str();
    const int row = number_after(file.left(file.length() - 4), prefix);
    if (row <= 0 || !tbl_schedules.row_exists(row) ||
        tbl_schedules.get(row, col::schedules::moderator).to_int() != account)
        return str();
    const str path = conference_recording_path(row);
    return path == file ? path : str();
}

// The common end: the file as 16-bit PCM WAV; false when it cannot be
// opened. Names come from table cells: they must stay in the working
// directory.
bool play(tcp_connection& c, const str& file)
{
    if (file.is_empty())
        return false;
    if (!path_is_confined(file)) {
        PBX_LOG(fac_webserver, 3, "Audio file name %s refused", format_arg_str(file));
        return false;
    }
    if (!stream_wav_file(c, file))
        return false;
    http_send_audio_header(c);
    c.set_session(str());
    return true;
}

bool admin_or_domain(const web_session& s, const str& domain)
{
    return is_admin_level(s) || s.has_domain_access(domain.to_int());
}

str client_address(const tcp_connection& c)
{
    return ip_to_string(c.socket.get_peer_address().ip, true);
}

void note_listening(tcp_connection& c, web_session& s, int row)
{
    const str trim_set(" \t\r\n");
    add_recording_access(row, s.value(str("login_name")), c.headers.get_header(str("User-Agent"), ':', trim_set),
                         client_address(c));
}

// Whether the account may hear the recording of e and a. Account 0 is
// nobody's: it never equals an empty cell.
bool may_hear_recording(int account, int e, int a)
{
    if (account == 0)
        return false;
    if (e == account || a == account)
        return true;
    return is_extension(account) &&
           (check_usage_permission(account, a, str("playrec")) || check_usage_permission(account, a, str("manrec")));
}

str audio_file(tcp_connection& c, web_session& s)
{
    const str type = param(c, "type");
    const int row = param(c, "id").to_int();
    const int account = s.value(str("id")).to_int();
    if (type.equals("voicemail")) {
        if (row <= 0 || !tbl_messages.row_exists(row))
            return str();
        const int owner = tbl_messages.get(row, col::messages::user).to_int();
        if (owner == 0 || owner != account || !is_extension(owner))
            return str();
        if (tbl_messages.get(row, col::messages::new_).equals("true"))
            mark_copies_heard(row);
        return tbl_messages.get(row, col::messages::filename);
    }
    if (type.equals("attendant")) {
        if (account == 0 || !is_attendant(account))
            return str();
        const int number = param(c, "number").to_int();
        return attendant_recording_file(account, number < 1 ? str("wavfile") : format("wf%d", format_arg_int(number)));
    }
    if (type.equals("recording")) {
        if (row <= 0 || !tbl_recs.row_exists(row))
            return str();
        bool allowed = admin_or_domain(s, tbl_recs.get(row, col::recs::d));
        if (!allowed && s.level == web_level_user && account > 0 && tbl_users.row_exists(account))
            allowed = may_hear_recording(account, tbl_recs.get(row, col::recs::e).to_int(),
                                         tbl_recs.get(row, col::recs::a).to_int());
        if (!allowed)
            return str();
        note_listening(c, s, row);
        return tbl_recs.get(row, col::recs::f);
    }
    if (type.equals("moh")) {
        if (row <= 0 || !tbl_mohs.row_exists(row) || !admin_or_domain(s, tbl_mohs.get(row, col::mohs::domain)))
            return str();
        return moh_file_path(tbl_mohs.get(row, col::mohs::file));
    }
    if (type.equals("audio")) {
        if (row <= 0 || !tbl_audiofiles.row_exists(row) ||
            !admin_or_domain(s, tbl_audiofiles.get(row, col::audiofiles::domain)))
            return str();
        return tbl_audiofiles.get(row, col::audiofiles::name);
    }
    if (type.equals("name")) {
        if (row <= 0 || !tbl_user_alias.row_exists(row) ||
            !admin_or_domain(s, tbl_user_alias.get(row, col::user_alias::domain)))
            return str();
        return tbl_user_alias.get(row, col::user_alias::wav);
    }
    return str();
}

bool audio_wav(tcp_connection& c, web_session& s)
{
    const str file = audio_file(c, s);
    if (file.is_empty())
        return false;
    if (path_is_confined(file) && send_file_range(c, file))
        return true;
    return play(c, file);
}

bool message_wav(tcp_connection& c, web_session& s)
{
    const int row = param(c, "msg").to_int();
    if (row <= 0 || !tbl_messages.row_exists(row))
        return false;
    const int owner = tbl_messages.get(row, col::messages::user).to_int();
    const str file = tbl_messages.get(row, col::messages::filename);
    if (owner == 0 || owner != s.value(str("id")).to_int() || file.is_empty())
        return false;
    if (!play(c, file))
        return false;
    if (tbl_messages.get(row, col::messages::new_).equals("true"))
        mark_copies_heard(row);
    return true;
}

bool playback_wav(tcp_connection& c, web_session& s)
{
    const int account = s.value(str("id")).to_int();
    const str file = param(c, "file");
    const str type = account > 0 && tbl_users.row_exists(account) ? tbl_users.get(account, col::users::type) : str();
    str path;
    if (account > 0 && is_extension(account)) {
        if (begins(file, "personal") && number_after(file, 8) >= 0)
            path = personal_recording_path(account, number_after(file, 8));
        else if (file.equals("name"))
            path = prompt_name_path(account);
        else if (file.equals("ringback"))
            path = get_ringback_file(account);
        else
            path = moderated_conference_recording(account, file);
    } else if (type.equals("attendants")) {
        if ((begins(file, "wf") && number_after(file, 2) >= 0) || file.equals("wavfile"))
            path = attendant_recording_file(account, file);
    } else if (type.equals("ivrnodes")) {
        if (file.equals("wavfile"))
            path = ivrnode_recording_file(account);
    } else if (type.equals("acds")) {
        if (begins(file, "wavfile") && number_after(file, 7) >= 0)
            path = acd_announcement_path_for_field(account, file);
    } else if (type.equals("hoots")) {
        if (file.equals("wavfile"))
            path = format("recordings/pag%d.wav", format_arg_int(account));
    } else if (begins(file, "audiofile_")) {
        const int row = number_after(file, 10);
        // A stored audio file of the session's own domain (administrators:
        // any).
        if (row > 0 && tbl_audiofiles.row_exists(row) &&
            admin_or_domain(s, tbl_audiofiles.get(row, col::audiofiles::domain)))
            path = tbl_audiofiles.get(row, col::audiofiles::name);
    }
    return play(c, path);
}

bool playrec_wav(tcp_connection& c, web_session& s)
{
    const int account = s.value(str("id")).to_int();
    if (account == 0 && !may_edit_accounts(c))
        return false;
    const int row = param(c, "file").to_int();
    if (row <= 0 || !tbl_recs.row_exists(row))
        return false;
    const int e = tbl_recs.get(row, col::recs::e).to_int();
    const int a = tbl_recs.get(row, col::recs::a).to_int();
    if (!may_hear_recording(account, e, a) && !(e != 0 && s.has_domain_access(get_account_domain(e))))
        return false;
    note_listening(c, s, row);
    const str file = tbl_recs.get(row, col::recs::f);
    PBX_LOG(fac_webserver, 5, "Play request received for %s", format_arg_str(file));
    return play(c, file);
}

} // namespace

bool audio_request(tcp_connection& c, const str& path)
{
    if (!has_web_session(c))
        return false;
    web_session& s = find_web_session(c);
    if (path.equals("audio.wav"))
        return audio_wav(c, s);
    if (path.equals("message.wav"))
        return message_wav(c, s);
    if (path.equals("playback.wav"))
        return playback_wav(c, s);
    if (path.equals("playrec.wav"))
        return playrec_wav(c, s);
    return false;
}
