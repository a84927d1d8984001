#pragma once
// The software update. An administrator starts it with the URL of an update
// list: an XML "update-list" naming files to download (each with the MD5
// of its content), files to delete and free disk space to demand. Instead
// of a list the URL may deliver a new program data file, which replaces
// "meltrix.dat" at once. Downloads run one after the other; the new files
// take effect when the process starts again (the reboot check restarts it
// for reboot_event "update" once the update has succeeded).
//
// The list and every file come only over HTTPS, with the server's
// certificate checked against the trusted certificates (a plain-HTTP URL
// ends the update at once as failed). Every file of the list must carry its
// MD5, and every name must stay inside the working directory (relative, no
// "..", no folder on the way that is a symbolic link): a list with one
// entry that breaks a rule is refused whole before anything is deleted or
// written, and the update ends as failed. A program data file fetched on
// its own carries no fingerprint and is not written; it travels as a list
// entry like any other file.
//
// Control threads, ctrl_run_mutex held.
#include <deque>

#include "core/str.h"

struct software_update_progress {
    int total = 0;           // items of the update list to process
    int done = 0;            // items processed so far
    bool initiated = false;  // an update was asked for through the REST API
    bool finished = false;   // the run has ended
    bool success = false;    // the ended run had no error
    bool running_success = false;  // no error so far in the current list
};
extern software_update_progress software_update_state;

// One item of the update list.
struct update_entry {
    str tag;     // "file" or "delete"
    str link;    // URL of the file
    str hash;    // expected MD5, lower-case hexadecimal, or empty
    str name;    // path relative to the working directory
    str rename;  // where the present file goes first, or empty
    str type;    // "executable" for files that must be executable
};
extern std::deque<update_entry> update_queue;

// Logs "Performing software upgrade based on <url>", sets total and done to
// 0 and fetches the update list from the URL (https only).
void start_software_update(const str& url);
// The run has finished and succeeded.
bool software_update_succeeded();

// The list's completion: a "KZR2" data file, an update list, or anything
// else (finishes with success and no change).
void on_update_list(const str& url, int status, const str& body);
// Works off the queue until a download is started or the queue is empty.
void process_update_queue();
// A download's completion.
void on_update_file(const str& link, int status, const str& body);
