#include "web/rest_users/prompt_files.h"

#include "core/file.h"
#include "core/format.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "media/wav_format.h"
#include "pbx/accounts.h"
#include "pbx/acd/acd_call.h"
#include "pbx/attendant/attendant_files.h"
#include "pbx/paging.h"
#include "pbx/recording_paths.h"
#include "server/media_file_commands.h"
#include "system/file_notify.h"
#include "web/connection/tcp_connection.h"
#include "web/http/http_response.h"
#include "web/rest/admin/admin_answers.h"
#include "web/rest/byte_ranges.h"
#include "web/rest/rest_access.h"

namespace {

int type_row(int account) { return tbl_users.get(account, col::users::id).to_int(); }

void set_attendant_cell(int row, const str& column, const str& value)
{
    if (row > 0)
        tbl_attendants.set(row, column, value, true, true);
}
void set_ivrnode_cell(int row, const str& column, const str& value)
{
    if (row > 0)
        tbl_ivrnodes.set(row, column, value, true, true);
}
void set_hoot_cell(int row, const str& column, const str& value)
{
    if (row > 0)
        tbl_hoots.set(row, column, value, true, true);
}
void set_acd_cell(int row, const str& column, const str& value)
{
    if (row > 0)
        tbl_acds.set(row, column, value, true, true);
}

// The slot of x when it is a number from low to high ("main" and other
// words read as 0, as the attendant's greeting always has); -1 otherwise.
int slot_of(const str& x, int high)
{
    const int64_t slot = x.to_int64();
    return slot >= 0 && slot <= high ? int(slot) : -1;
}

bool admitted(tcp_connection& c, int domain)
{
    if (check_domain_admin(c, domain))
        return true;
    answer_forbidden(c);
    return false;
}

} // namespace

bool serve_prompt(tcp_connection& c, const prompt_target& t, const str& method, const str& body)
{
    if (method.equals("GET")) {
        if (path_is_confined(t.path)) {
            if (send_file_range(c, t.path))
                return true;
            c.audio_reader.open(t.path);
            if (c.audio_reader.is_open()) {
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
        if (t.set_cell != nullptr)
            t.set_cell(t.row, t.column, str());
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
    if (t.set_cell != nullptr)
        t.set_cell(t.row, t.column, t.path);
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
