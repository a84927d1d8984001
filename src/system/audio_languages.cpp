#include "system/audio_languages.h"

#include <vector>

#include "core/file.h"
#include "core/format.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "core/log.h"
#include "system/registry.h"

std::set<str> available_prompts;

namespace {

// The built-in auto-attendant and mailbox prompts that may be missing in a
// language.
const char* const attendant_prompts[] = {
    "aa_sales", "aa_support", "aa_accounting", "aa_investor", "aa_public", "aa_complain",
    "aa_marketing", "aa_procurement", "aa_repair", "aa_legal", "aa_reservations", "aa_laundry",
    "aa_housekeep", "aa_reception", "aa_roomservice", "aa_frontdesk", "aa_operator", "aa_customer",
    "aa_valet", "aa_fitness", "aa_healthclub", "aa_bar", "aa_medical", "aa_restaurant",
    "aa_airline", "aa_bus", "aa_shuttle", "aa_golf", "aa_tour", "aa_businesscenter",
    "aa_store", "aa_massage", "aa_luggage", "aa_concierge", "aa_bell_captain", "aa_voicemail",
    "aa_checkout", "aa_intcall", "aa_emergency", "aa_wakeup", "aa_toroom", "aa_other_inquiries",
    "aa_accounts_payable", "aa_accounts_receivables", "aa_bistro_division", "aa_branch_manager",
    "aa_equipment", "aa_food_service_manager", "aa_not_existing_customer", "aa_office_closed",
    "aa_place_order", "aa_please_note_options", "aa_receiving", "aa_receptionist",
    "aa_service_call", "aa_shipping", "aa_tech_support", "aa_warehouse", "aa_shipping_receiving",
    "aa_business_operation", "aa_business_dev", "aa_procurement2", "aa_std_practices", "aa_hr",
    "aa_president_office", "aa_national_account", "aa_ap_national_account", "aa_for_english",
    "aa_continue_english", "aa_for_french", "aa_setup_new_account", "aa_sales_division",
    "aa_retail_division", "aa_holiday", "aa_office_hours", "aa_welcome_1", "aa_welcome_2",
    "aa_welcome_3", "aa_welcome_4", "aa_welcome_5", "aa_coffee_operation",
    "aa_business_dev_national_account", "aa_talent_dev", "aa_hr_inquiries",
    "aa_national_account_billing", "aa_for_previous_menu", "aa_welcome_voicemail",
    "aa_national_procurement", "aa_more_info", "aa_other_sales_inquiries", "aa_payroll_benefit",
    "mb_to_move2", "mb_enter_choice2", "mb_saved2", "mb_to_mark_urgent", "mb_to_mark_private",
};
static_assert(std::size(attendant_prompts) == 96);

str prompt_path(const str& language, const str& prompt)
{
    return format("audio_%s/%s.wav", format_arg_str(language), format_arg_str(prompt));
}

void append_code(str& list, const str& code)
{
    if (!list.is_empty())
        list.append_char(' ');
    list.append(code);
}

}  // namespace

void scan_audio_languages()
{
    std::vector<directory_entry> entries;
    list_directory(entries, str("."));
    const str prefix("audio_");
    str tones, prompts;
    for (const directory_entry& entry : entries) {
        if (!entry.is_dir || entry.name.left(prefix.length()) != prefix || entry.name == "audio_upload")
            continue;
        str code = entry.name.substr_from(prefix.length());
        if (code == "moh")
            continue;
        if (file_exists(format("%s/ringback.wav", format_arg_str(entry.name))))
            append_code(tones, code);
        if (file_exists(format("%s/bi_1.wav", format_arg_str(entry.name)))) {
            append_code(prompts, code);
            register_attendant_prompts(code);
        }
    }
    if (!tones.is_empty())
        registry_store(setting::languages_tones, tones);
    if (!prompts.is_empty())
        registry_store(setting::languages_audio, prompts);
}

void register_attendant_prompts(const str& language)
{
    for (const char* prompt : attendant_prompts)
        register_prompt_if_present(str(prompt), language);
}

void register_prompt_if_present(const str& prompt, const str& language)
{
    str path = prompt_path(language, prompt);
    if (file_exists(path))
        available_prompts.insert(path);
}

bool is_prompt_available(const str& prompt, const str& language)
{
    str name = prompt.field(1, '/');
    if (name.is_empty())
        name = prompt;
    else if (name.find_char('.') >= 0)
        name = name.left(name.find_char('.'));
    return available_prompts.count(prompt_path(language, name)) != 0;
}

str format_moh_source(const str& type, const str& file)
{
    if (type == "wavein")
        return type;
    if (type == "rtp")
        return format("rtp:%s", format_arg_str(file));
    return format("%s:%s", format_arg_str(type), format_arg_str(file));
}

str moh_file_path(const str& file)
{
    return file.is_empty() || file.contains_char('/') ? file : str("audio_moh/") + file;
}

str moh_source(int domain_row, str& seek, int& volume, int& source_row)
{
    const str domain_text(domain_row, 0);
    int row = tbl_domains.get(domain_row, col::domains::moh).to_int();
    if (row > 0 && tbl_mohs.row_exists(row)) {
        str owner = tbl_mohs.get(row, col::mohs::domain);
        if (!owner.is_empty() && owner != domain_text)
            row = 0;
    } else {
        row = 0;
    }
    if (row == 0)
        row = tbl_mohs.find_first(col::mohs::domain, domain_text);
    if (row == 0)
        row = tbl_mohs.find_first(col::mohs::domain, str());
    if (row == 0)
        return str("moh.wav");
    seek = tbl_mohs.get(row, col::mohs::seek);
    str volume_text = tbl_mohs.get(row, col::mohs::volume);
    if (!volume_text.is_empty())
        volume = volume_text.to_int();
    source_row = row;
    return format_moh_source(tbl_mohs.get(row, col::mohs::type), tbl_mohs.get(row, col::mohs::file));
}
