#pragma once
// Prompts, playback speed, music on hold and conference announcements: the
// control half's builders and the server half's handlers.
//
// Prompt lists are blank-separated items written with folder variables
// ("$a/aa_welcome_auto.wav"), so that one list serves every language. The
// control half rewrites them into the server half's file names and makes
// sure the files exist before a command that plays them leaves; a command
// whose files are missing is held while the speech loader fetches them,
// never longer than prompt_wait_ns, and is then posted in any case (the
// player logs what is still missing), so a hang-up that rides on it is
// never lost.
//
// Locking: the builders, the checked names and the held commands belong to
// the control half (ctrl_run_mutex); the handlers run in the SIP timer
// thread under srv_run_mutex.
#include <cstddef>
#include <cstdint>
#include <set>
#include <vector>

#include "core/str.h"

// ---- control half ----

// The list with "$a" (call language), "$t" (tone language) and "$m" (music
// folder) items rewritten into file names, joined with single blanks; the
// list ends at its first empty item (a line end). The port text names the
// leg whose call gives the languages; "" is no call.
str resolve_audio_names(const str& port_text, const str& list);
// Posts the command at once when every file the list names is at hand (or
// was checked before); otherwise holds it while the speech loader fetches
// the missing files, at most prompt_wait_ns.
void post_when_prompts_ready(const str& port_text, const str& list, str command);

// The languages of one leg's lists, looked up when first needed: a builder
// that resolves a list and then posts the command that plays it (every
// change of a leg's state) looks them up once for both steps.
class prompt_languages {
public:
    explicit prompt_languages(const str& port_text) : port_text(port_text) {}

    // The call language when installed, else the system's or "en".
    const str& audio();
    str tones();

private:
    int call();

    str port_text;
    bool call_known = false;
    int call_number = 0;
    bool audio_known = false;
    str audio_language;
};
// resolve_audio_names and post_when_prompts_ready with the leg's languages.
str resolve_audio_names(const str& list, prompt_languages& languages);
void post_when_prompts_ready(const str& list, prompt_languages& languages, str command);
// The speech loader's word that the files of the ticket are written: the
// held command is posted (nothing when it already left).
void prompts_loaded(int ticket);

// Command 74 for one port, reporting the end of playback; speed "" keeps
// the port's speed.
void play_prompts(const str& port_text, const str& list, bool cache, bool loop, const str& speed);
// Command 74 for several ports at once (paging); the list is resolved
// without a call.
void play_prompts_multi(const std::vector<str>& ports, const str& list, bool cache, bool loop, bool report_end);
// Command 73: 0 holds the prompt, 1 plays it normally.
void set_playback_speed(const str& port_text, int speed);
// Command 69. A "file:" source names a file of the music folder unless it
// holds a folder of its own; gains are 65536 for unity.
void set_call_moh_file(const str& port_text, const str& source, const str& seek, int target_gain, int gain_step);
// Command 8; the port only chooses the language of "$a" items.
void play_conference_announcement(const str& port_text, const str& room, const str& list);

// A language whose prompts are installed: a short name of letters, digits,
// "-" and "_" with a folder "audio_<language>" in the working directory.
// Only such a language goes into a file name; another falls back to the
// system's audio language, else "en".
bool audio_language_installed(const str& language);

// Server file names checked once for existence; they never leave.
extern std::set<str> checked_prompt_names;
// The longest time a command waits for the speech loader.
extern int64_t prompt_wait_ns;
size_t held_prompt_command_count();

// ---- server half: command handlers (SIP timer thread, srv_run_mutex) ----

// 74: [19/240 port]... [100 loop][16 cache][99 list][133 speed][98 report end]
void soap_set_playfile(const str& value);
// 73: [19/240 port][133 speed, 1 when absent]
void soap_set_playback_speed(const str& value);
// 69: [19/240 port][82 source][81 target gain][80 gain step][165 seek mode]
// [83 starting gain]
void soap_set_mohfile(const str& value);
// 8: [30 room][85 list]
void soap_play_conference_annoucement(const str& value);
