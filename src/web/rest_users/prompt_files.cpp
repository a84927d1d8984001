#include "web/rest_users/prompt_files.h"

#include "core/file.h"
#include "core/format.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "media/wav_format.h"
#include "media/wav_reader.h"
#include "pbx/account/accounts.h"
#include "pbx/acd/acd_call.h"
#include "pbx/attendant/attendant_files.h"
#include "pbx/paging/paging.h"
#include "pbx/records/recording_paths.h"
#include "server/media_file_commands.h"
#include "system/file_notify.h"
#include "net/connection/tcp_connection.h"
#include "system/audio_languages.h"
#include "web/http/http_response.h"
#include "web/rest/admin/admin_answers.h"
#include "web/rest/byte_ranges.h"
#include "web/rest/rest_access.h"

namespace {

int type_row(int account) { return tbl_users.get(account, col::users::id).to_int(); }

void set_attendant_cell(int row, const str& column, const str& value)
{
    if (row > 0)
        tbl_attendants.set(row, column, value, save::now_and_notify);
}
void set_ivrnode_cell(int row, const str& column, const str& value)
{
    if (row > 0)
        tbl_ivrnodes.set(row, column, value, save::now_and_notify);
}
void set_hoot_cell(int row, const str& column, const str& value)
{
    if (row > 0)
        tbl_hoots.set(row, column, value, save::now_and_notify);
}
void set_acd_cell(int row, const str& column, const str& value)
{
    if (row > 0)
        tbl_acds.set(row, column, value, save::now_and_notify);
}

// The slot of x when it is a number from low to high ("main" and other
// words read as 0, as the attendant's greeting always has); -1 otherwise.
int slot_of(const str& x, int high)
{
    const int64_t slot = x.to_int64();
    return slot >= 0 && slot <= high ? int(slot) : -1;
}

// The table, its name column and the name a new file gets, by the kind.
struct audio_kind {
    table* rows = nullptr;
    const char* column = "";
    const char* default_name = "";
};
audio_kind audio_kind_of(const str& kind)
{
    if (kind.equals("moh"))
        return {&tbl_mohs, "file", "audio_upload/moh-%d.wav"};
    if (kind.equals("audio"))
        return {&tbl_audiofiles, "name", "audio_upload/audio-%d.wav"};
    return {};
}

// domain 0: the system path, any domain's row.
void serve_domain_audio(tcp_connection& c, int domain, const str& method, const str& kind, const str& row_text,
                        const str& body)
{
    const audio_kind k = audio_kind_of(kind);
    const int row = row_text.to_int();
    if (k.rows == nullptr || row <= 0 || !k.rows->row_exists(row) ||
        (domain > 0 && k.rows->get(row, str("domain")).to_int() != domain)) {
        http_send_response_nocache(c, 404, str("Not Found"), str(), str());
        return;
    }
    const char* const unsupported_line = "REST: Unsupported call";
    const int owner = domain > 0 ? domain : k.rows->get(row, str("domain")).to_int();
    const str name = k.rows->get(row, str(k.column));
    prompt_target t;
    t.unsupported_line = unsupported_line;
    t.domain = owner;
    t.path = name.is_empty() ? format(k.default_name, format_arg_int(row)) : name;
    // The plain file name of a source played from a file lies in the music
    // folder, where the players look for it.
    if (k.rows == &tbl_mohs && k.rows->get(row, str("type")).equals("file") && !name.is_empty())
        t.path = moh_file_path(name);
    // A name from the table is opened only inside the working directory,
    // and a domain's administrator reaches only the upload folder.
    if (!path_is_confined(t.path) || (domain > 0 && t.path.left(13) != "audio_upload/")) {
        answer_unsupported(c, unsupported_line, owner);
        return;
    }
    if (name.is_empty() && !body.is_empty()) {
        t.cell_table = k.rows;
        t.row = row;
        t.column = str(k.column);
    }
    if (!serve_prompt(c, t, method, body))
        answer_unsupported(c, unsupported_line, owner);
}

bool admitted(tcp_connection& c, int domain)
{
    if (check_domain_admin(c, domain))
        return true;
    answer_forbidden(c);
    return false;
}

} // namespace

namespace {

void write_cell(const prompt_target& t, const str& value)
{
    if (t.set_cell != nullptr)
        t.set_cell(t.row, t.column, value);
    else if (t.cell_table != nullptr && t.row > 0)
        t.cell_table->set(t.row, t.column, value, save::now_and_notify);
}

} // namespace

bool serve_prompt(tcp_connection& c, const prompt_target& t, const str& method, const str& body)
{
    if (method.equals("GET")) {
        if (path_is_confined(t.path)) {
            if (send_file_range(c, t.path))
                return true;
            if (stream_wav_file(c, t.path)) {
                http_send_audio_header(c);
                return true;
            }
        }
        if (t.log_missing)
            answer_unsupported(c, t.unsupported_line, t.domain);
        else
            http_send_response_nocache(c, 404, str("Not Found"), str(), str());
        return true;
    }
    if (!method.equals("POST") && !method.equals("PUT"))
        return false;
    if (!path_is_confined(t.path)) {
        answer_unsupported(c, t.unsupported_line, t.domain);
        return true;
    }
    if (body.is_empty()) {
        write_cell(t, str());
        delete_media_file(t.domain, t.path, false);
        answer_json(c, str("true"));
        return true;
    }
    // Anything but a prompt the players can read is refused before the old
    // file or its cell is touched.
    if (!is_playable_wav(body)) {
        answer_unsupported(c, t.unsupported_line, t.domain);
        return true;
    }
    if (!write_file(body, t.path)) {
        http_send_response_nocache(c, 500, str("Internal Server Error"), str(), str());
        return true;
    }
    write_cell(t, t.path);
    flush_audio_file(t.path);
    notify_file_changed(t.domain);
    answer_json(c, str("true"));
    return true;
}

void rest_attendant_wave(tcp_connection& c, int account, const str& x, const str& method, const str& body)
{
    const int domain = get_account_domain(account);
    if (!admitted(c, domain))
        return;
    prompt_target t;
    t.unsupported_line = "REST: Unsupported call for attendant wave";
    t.domain = domain;
    const int slot = slot_of(x, 5);
    if (slot < 0) {
        answer_unsupported(c, t.unsupported_line, domain);
        return;
    }
    t.path = slot == 0 ? attendant_recording_path(account) : attendant_slot_recording_path(account, str(slot, 0));
    t.set_cell = set_attendant_cell;
    t.row = type_row(account);
    t.column = slot == 0 ? str("wavfile") : str("wf") + str(slot, 0);
    if (!serve_prompt(c, t, method, body))
        answer_unsupported(c, t.unsupported_line, domain);
}

void rest_ivrnode_wave(tcp_connection& c, int account, const str& method, const str& body)
{
    const int domain = get_account_domain(account);
    if (!admitted(c, domain))
        return;
    prompt_target t;
    t.unsupported_line = "REST: Unsupported call for IVR node wave";
    t.domain = domain;
    t.path = ivrnode_recording_file(account);
    t.set_cell = set_ivrnode_cell;
    t.row = type_row(account);
    t.column = str("wavfile");
    if (!serve_prompt(c, t, method, body))
        answer_unsupported(c, t.unsupported_line, domain);
}

void rest_page_wave(tcp_connection& c, int account, const str& method, const str& body)
{
    const int domain = get_account_domain(account);
    if (!admitted(c, domain))
        return;
    prompt_target t;
    t.unsupported_line = "REST: Unsupported call for page node wave";
    t.domain = domain;
    t.path = page_recording_path(account);
    t.set_cell = set_hoot_cell;
    t.row = type_row(account);
    t.column = str("wavfile");
    if (!serve_prompt(c, t, method, body))
        answer_unsupported(c, t.unsupported_line, domain);
}

void rest_acd_wave(tcp_connection& c, int account, const str& x, const str& method, const str& body)
{
    const int domain = get_account_domain(account);
    if (!admitted(c, domain))
        return;
    prompt_target t;
    t.unsupported_line = "REST: Unsupported call for ACD wave";
    t.domain = domain;
    const int slot = slot_of(x, 9);
    if (slot < 0) {
        answer_unsupported(c, t.unsupported_line, domain);
        return;
    }
    t.path = acd_announcement_path(account, str(slot, 0));
    t.set_cell = set_acd_cell;
    t.row = type_row(account);
    t.column = str("wavfile") + str(slot, 0);
    if (!serve_prompt(c, t, method, body))
        answer_unsupported(c, t.unsupported_line, domain);
}

void rest_system_wave(tcp_connection& c, const str& method, const str& kind, const str& row, const str& body)
{
    if (!check_system_admin(c)) {
        answer_forbidden(c);
        return;
    }
    serve_domain_audio(c, 0, method, kind, row, body);
}

void rest_domain_wave(tcp_connection& c, int domain, const str& method, const str& kind, const str& row,
                      const str& body)
{
    if (domain <= 0) {
        http_send_response_nocache(c, 404, str("Not Found"), str(), str());
        return;
    }
    if (!admitted(c, domain))
        return;
    serve_domain_audio(c, domain, method, kind, row, body);
}
