#pragma once
// Where an extension's own recordings live: its recorded name, ring-back
// tone and personal greetings (the greeting key is the greeting's number as
// text), and its picture.
#include "core/str.h"

// "recordings/name<account>.wav".
str prompt_name_path(int account);
// "recordings/personal<account>-<key>.wav".
str prompt_personal_path(int account, const str& key);
// The file of an extension's recording by its kind word: "name",
// "ringback" or "personal" and a greeting key; empty for any other kind or
// an account that is no extension.
str personal_recording_path(int account, const str& kind);
// "recordings/<name>" of the picture the account's "picture" setting names
// under "http://{x-pre-http}/images/"; empty for any other setting.
str picture_file_path(int account);
