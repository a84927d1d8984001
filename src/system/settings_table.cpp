#include "system/settings_table.h"

#include <array>
#include <cstddef>

#include "db/cell_cipher.h"

namespace {

constexpr setting_record named_settings[] = {
#define PBX_SETTING_RECORD(i, name, default_value, flags) {i, #name, default_value, flags},
    PBX_SYSTEM_SETTINGS(PBX_SETTING_RECORD)
#undef PBX_SETTING_RECORD
};

constexpr bool named_settings_ascend()
{
    for (std::size_t i = 1; i < std::size(named_settings); i++)
        if (named_settings[i].index <= named_settings[i - 1].index)
            return false;
    return true;
}
static_assert(std::size(named_settings) == 422, "422 named system settings");
static_assert(named_settings[0].index == 0 && named_settings[421].index == 423, "indexes 0 to 423");
static_assert(named_settings_ascend(), "the list is in index order without repeats");

constexpr setting_record installation_slots[] = {
    {setting::column_key_constant, "column_key_constant", "", 0},
    {setting::tls_default_chain, "tls_default_chain", "", 0},
    {setting::tls_default_key, "tls_default_key", "", setting_sensitive},
    {setting::tls_root_ca, "tls_root_ca", "", 0},
    {setting::tls_ec_certificate, "tls_ec_certificate", "", 0},
    {setting::tls_ec_key, "tls_ec_key", "", setting_sensitive},
};
static_assert(std::size(installation_slots) == registry_slot_count - registry_setting_count);
// The cell cipher, below this layer, names its slot by number.
static_assert(setting_column_key_constant == setting::column_key_constant);

// Every slot by index, the unnamed ones empty.
constexpr std::array<setting_record, registry_slot_count> build_slots()
{
    std::array<setting_record, registry_slot_count> slots{};
    for (int i = 0; i < registry_slot_count; i++)
        slots[i] = setting_record{int16_t(i), "", "", 0};
    for (const setting_record& record : named_settings)
        slots[record.index] = record;
    for (const setting_record& record : installation_slots)
        slots[record.index] = record;
    return slots;
}

constexpr std::array<setting_record, registry_slot_count> slots = build_slots();
constexpr setting_record no_slot{-1, "", "", 0};

}  // namespace

const setting_record& setting_slot(int index)
{
    if (index < 0 || index >= registry_slot_count)
        return no_slot;
    return slots[index];
}
