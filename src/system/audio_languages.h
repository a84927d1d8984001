#pragma once
// Language folders of prompts and tones ("audio_" and a language code in
// the working directory), the register of the prompts present in them, and
// the music-on-hold source of a domain. The shipped audio comes out of the
// program data file into the folders with install_shipped_audio
// (net/data_file.h).
//
// available_prompts only grows and is used by the control half alone (at
// start-up before the threads, later under ctrl_run_mutex).
#include <set>

#include "core/str.h"

// "audio_%s/%s.wav" (language, prompt) of every prompt found present.
extern std::set<str> available_prompts;

// Lists the language folders and sets languages_tones (folders holding
// "ringback.wav") and languages_audio (folders holding "bi_1.wav"), each
// only when at least one folder of its kind exists; stored without side
// effect, save or post. Registers the prompts of every prompt language.
void scan_audio_languages();
void register_attendant_prompts(const str& language);
void register_prompt_if_present(const str& prompt, const str& language);
// Whether the prompt (a name, or a folder variable, "/" and a file name) is
// registered for the language.
bool is_prompt_available(const str& prompt, const str& language);

// "wavein", "rtp:<file>" or "<type>:<file>".
str format_moh_source(const str& type, const str& file);
// The path of the file of a source of type "file": a plain name lies in
// the music folder "audio_moh/"; a name with a folder, or none, stays.
str moh_file_path(const str& file);
// The music-on-hold source of a domain: its own choice from table "mohs"
// when that row is its own or shared, else its first own row, else the first
// shared row, else "moh.wav". seek, volume and source_row change only when a
// row is used (volume only when the row has one).
str moh_source(int domain_row, str& seek, int& volume, int& source_row);
