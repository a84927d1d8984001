#pragma once
// Where an extension's own recordings live: its recorded name and its
// personal greetings (the greeting key is the greeting's number as text).
#include "core/str.h"

// "recordings/name<account>.wav".
str prompt_name_path(int account);
// "recordings/personal<account>-<key>.wav".
str prompt_personal_path(int account, const str& key);
