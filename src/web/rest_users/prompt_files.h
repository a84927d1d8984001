#pragma once
// The audio prompts of call applications over REST: an auto attendant's
// greeting and slots 1 to 5, an IVR node's prompt, a paging account's
// prompt and an agent group's slots 0 to 9. Each file name is built from
// the account's own id by the owner's path function, never read back from
// a cell, so a request can name no other file. Main thread, ctrl_run_mutex
// held.
//
// An upload writes the file first and names it in the cell only once it is
// on disk; a body that is no playable 8 kHz mono WAV changes nothing and
// gets the route's logged 404; an empty body clears the cell and deletes
// the file.
#include "core/str.h"

class table;
class tcp_connection;

void rest_attendant_wave(tcp_connection& connection, int account, const str& x, const str& method, const str& body);
void rest_ivrnode_wave(tcp_connection& connection, int account, const str& method, const str& body);
void rest_page_wave(tcp_connection& connection, int account, const str& method, const str& body);
void rest_acd_wave(tcp_connection& connection, int account, const str& x, const str& method, const str& body);
// A music-on-hold source ("moh", table "mohs") or an audio file ("audio",
// table "audiofiles") by row: of any domain for a system administrator, of
// the path's domain only for its administrators, whose names must also lie
// under "audio_upload/".
void rest_system_wave(tcp_connection& connection, const str& method, const str& kind, const str& row,
                      const str& body);
void rest_domain_wave(tcp_connection& connection, int domain, const str& method, const str& kind, const str& row,
                      const str& body);

// Shared by every upload of a prompt, greeting or recording: GET plays the
// file (a byte range, else the whole converted file); POST or PUT stores
// the body as described above and sets the cell with set_cell. False, with
// nothing answered, when the method is none of the three.
struct prompt_target {
    const char* unsupported_line = "";
    int domain = 0;
    str path;
    // Sets the naming cell to the text given ("" to clear it): set_cell
    // when given, else the cell of cell_table when given.
    void (*set_cell)(int row, const str& column, const str& value) = nullptr;
    table* cell_table = nullptr;
    int row = 0;
    str column;
    // Whether a GET of a missing file writes the line before its 404.
    bool log_missing = true;
};
bool serve_prompt(tcp_connection& connection, const prompt_target& target, const str& method, const str& body);
