#pragma once
// The vocabulary of the settings registry: every slot's index, name,
// built-in default and flags, built from the one list in settings_list.h.
//
// Slots 0 to 423 are the numbered system settings; the names are distinct,
// lower-case ASCII with digits and "_", and the two slots without a
// setting have an empty name.
//
// Slots 424 to 429 hold what each installation may replace of the key
// material the program ships with: the column-key constant
// (db/cell_cipher.h) and the texts of the built-in certificates and keys
// (tls/builtin_certificates.h). They are no numbered settings: no name
// lookup finds them, they are never posted to the server half, an empty
// value stands for the built-in text, and the settings file holds them only
// once an operator has set them (the keys encrypted).
#include <cstdint>

#include "system/settings_list.h"

constexpr int registry_setting_count = 424;
constexpr int registry_slot_count = 430;

enum setting_flag : uint8_t {
    setting_sensitive = 1,
};

// setting::log_filename and so on: the index of each named setting.
namespace setting {
enum index : int {
#define PBX_SETTING_INDEX(i, name, default_value, flags) name = i,
    PBX_SYSTEM_SETTINGS(PBX_SETTING_INDEX)
#undef PBX_SETTING_INDEX
    column_key_constant = 424,
    tls_default_chain = 425,
    tls_default_key = 426,
    tls_root_ca = 427,
    tls_ec_certificate = 428,
    tls_ec_key = 429,
};
}

struct setting_record {
    int16_t index;
    const char* name;            // "" for a slot without a setting
    const char* default_value;
    uint8_t flags;
};

// The record of slot 0..429; an empty record (index -1) for anything else.
const setting_record& setting_slot(int index);
