#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/log.h"

#include "core/codec.h"
#include "core/random.h"
#include "db/cell_cipher.h"
#include "system/failover.h"
#include "system/registry.h"
#include "system/replication.h"
#include "system/settings_file.h"
#include "system/stored_tables.h"
#include "system_fixture.h"
#include "tls/builtin_certificates.h"

using settings_file = system_test;

namespace {

int count_of(const std::string& text, const std::string& needle)
{
    int n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
        n++;
    return n;
}

std::string trimmed(const std::string& text)
{
    size_t end = text.find_last_not_of(" \r\n");
    return end == std::string::npos ? std::string() : text.substr(0, end + 1);
}

void zero_random(void* out, size_t len)
{
    std::memset(out, 0, len);
}

}  // namespace

TEST_F(settings_file, first_start_writes_every_setting)
{
    registry_load();
    ASSERT_TRUE(path_exists("pbx.xml"));
    std::string file = read_whole("pbx.xml");
    EXPECT_EQ(file.rfind("<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<pbx-config>", 0), 0u);
    EXPECT_EQ(file.substr(file.size() - 13), "</pbx-config>");
    EXPECT_EQ(trimmed(run_command("xmllint --xpath 'count(/pbx-config/*)' pbx.xml")), "422");
    EXPECT_EQ(count_of(file, "encrypted=\"true\""), 23);
    EXPECT_EQ(trimmed(run_command("xmllint --xpath 'count(/pbx-config/pw_pass[@encrypted=\"true\"])' pbx.xml")), "1");
    EXPECT_NE(file.find("<log_filename/>"), std::string::npos);
    EXPECT_NE(file.find("<log_length>100</log_length>"), std::string::npos);
    EXPECT_NE(file.find("<toheader_ua>&quot;Grandstream HT*&quot;</toheader_ua>"), std::string::npos);
    EXPECT_EQ(file.find("column_key_constant"), std::string::npos);
    str random = ctrl_read_registry(setting::random);
    EXPECT_EQ(random.length(), 24);
    EXPECT_EQ(base64_decode(random).length(), 16);
    struct stat st;
    ASSERT_EQ(stat("pbx.xml", &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // A second load reads back what the first wrote.
    registry_assign_defaults();
    registry_load();
    EXPECT_EQ(ctrl_read_registry(setting::random), random);
    EXPECT_EQ(ctrl_read_registry(setting::pw_pass), "");
}

// The names of the copies of damaged settings files in the folder.
std::vector<std::string> damaged_copies()
{
    std::vector<std::string> out;
    const std::string listing = run_command("ls -a");
    size_t at = 0;
    while (at < listing.size()) {
        size_t end = listing.find('\n', at);
        if (end == std::string::npos)
            end = listing.size();
        const std::string name = listing.substr(at, end - at);
        if (name.rfind("pbx.xml.damaged-", 0) == 0)
            out.push_back(name);
        at = end + 1;
    }
    return out;
}

unsigned mode_of(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? unsigned(st.st_mode & 0777) : 0;
}

// An operator's first file, written by hand with a few settings and no key:
// completed with a new key and every setting.
TEST_F(settings_file, a_first_hand_written_file_is_completed)
{
    const std::string text = "<pbx-config><LOG_LENGTH>50</LOG_LENGTH></pbx-config>";
    write_whole("pbx.xml", text);
    EXPECT_EQ(probe_settings_file(), settings_file_keyless);
    registry_load();
    EXPECT_EQ(ctrl_read_registry(setting::log_length), "50");
    EXPECT_EQ(ctrl_read_registry(setting::log_keep), "3");
    EXPECT_EQ(ctrl_read_registry(setting::random).length(), 24);
    EXPECT_EQ(trimmed(run_command("xmllint --xpath 'count(/pbx-config/*)' pbx.xml")), "422");
    EXPECT_NE(read_whole("pbx.xml").find("<log_length>50</log_length>"), std::string::npos);
    EXPECT_EQ(probe_settings_file(), settings_file_usable);
    EXPECT_TRUE(damaged_copies().empty());
}

// Past the start's check (with "--ignore-corrupt"), a file that is no
// complete pbx-config document is kept as a copy before it is replaced.
TEST_F(settings_file, a_file_without_the_root_is_kept_as_a_copy)
{
    const std::string text = "<?xml version=\"1.0\"?><settings><log_length>7</log_length></settings>";
    write_whole("pbx.xml", text);
    EXPECT_EQ(probe_settings_file(), settings_file_unreadable);
    registry_load();
    EXPECT_EQ(ctrl_read_registry(setting::log_length), "100");
    const std::vector<std::string> copies = damaged_copies();
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(read_whole(copies[0]), text);
    EXPECT_EQ(mode_of(copies[0]), 0600u);
    EXPECT_TRUE(log_contains("Settings file pbx.xml is damaged (not one complete pbx-config document); kept a copy "
                             "as " + copies[0] + " and read the settings that came before the damage"));
    write_whole("pbx.xml", "");
    EXPECT_EQ(probe_settings_file(), settings_file_missing);
}

// A file cut anywhere inside its elements is damaged; read past the check,
// the settings before the cut count, the key (the first element) is kept,
// and the file as it was survives in the copy.
TEST_F(settings_file, a_file_cut_short_is_damaged_and_read_up_to_the_cut)
{
    registry_load();
    ctrl_write_registry(setting::log_length, str("42"), false);
    ctrl_write_registry(setting::email_pass, str("s3cret"), true);
    const str key = ctrl_read_registry(setting::random);
    const std::string whole = read_whole("pbx.xml");
    ASSERT_EQ(probe_settings_file(), settings_file_usable);
    const size_t log_length_end = whole.find("</log_length>") + 13;
    const size_t email_pass_end = whole.find("</email_pass>") + 13;
    ASSERT_GT(log_length_end, 13u);
    ASSERT_GT(email_pass_end, 13u);
    // Every cut from the root's opening tag to the last byte but one.
    for (size_t cut = whole.find("<pbx-config>") + 1; cut < whole.size(); cut += 1 + cut / 50) {
        const std::string part = whole.substr(0, cut);
        write_whole("pbx.xml", part);
        ASSERT_EQ(probe_settings_file(), settings_file_unreadable) << "cut at " << cut;
    }
    // Inside the element after the later of the two.
    const size_t cut = std::max(log_length_end, email_pass_end) + 5;
    write_whole("pbx.xml", whole.substr(0, cut));
    registry_assign_defaults();
    registry_load();
    EXPECT_EQ(ctrl_read_registry(setting::random), key);
    EXPECT_EQ(ctrl_read_registry(setting::email_pass), "s3cret");
    EXPECT_EQ(ctrl_read_registry(setting::log_length), "42");
    const std::vector<std::string> copies = damaged_copies();
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(read_whole(copies[0]), whole.substr(0, cut));
}

// Past the start's check, a file without the key while tables exist is not
// quietly given a new one.
TEST_F(settings_file, a_missing_key_with_tables_is_logged_loudly_and_the_file_kept)
{
    ASSERT_EQ(mkdir("extensions", 0700), 0);
    write_whole("extensions/index.txt", "2");
    const std::string text = "<pbx-config><log_length>50</log_length></pbx-config>";
    write_whole("pbx.xml", text);
    EXPECT_EQ(probe_settings_file(), settings_file_keyless);
    registry_load();
    const std::vector<std::string> copies = damaged_copies();
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(read_whole(copies[0]), text);
    bool loud = false;
    for (const log_entry& e : global_log.records)
        loud = loud || (e.level == 0 && to_std(e.text).find("has no column key while tables exist: encrypted cells") !=
                                            std::string::npos);
    EXPECT_TRUE(loud);
}

TEST_F(settings_file, values_survive_save_and_load)
{
    registry_load();
    const char* awkward = "a<b & c>d \"quoted\" 'single' \xc3\xa4";
    ctrl_write_registry(setting::sys_name, str(awkward), true);
    ctrl_write_registry(setting::email_pass, str("s3cret<&>"), true);
    ctrl_write_registry(setting::pw_pass, str("admin&pass"), true);
    ctrl_write_registry(setting::replication_server, str("repl.example"), true);
    std::string file = read_whole("pbx.xml");
    EXPECT_EQ(file.find("s3cret"), std::string::npos);
    EXPECT_EQ(file.find("admin&amp;pass"), std::string::npos);
    EXPECT_NE(file.find("<sys_name>a&lt;b &amp; c&gt;d &quot;quoted&quot; &apos;single&apos;"), std::string::npos);

    replication_enabled = false;
    registry_assign_defaults();
    registry_load();
    EXPECT_EQ(ctrl_read_registry(setting::sys_name), awkward);
    EXPECT_EQ(ctrl_read_registry(setting::email_pass), "s3cret<&>");
    EXPECT_EQ(ctrl_read_registry(setting::pw_pass), "admin&pass");
    EXPECT_TRUE(replication_enabled);
    ctrl_write_registry(setting::replication_server, str(), true);
    registry_load();
    EXPECT_FALSE(replication_enabled);
}

TEST_F(settings_file, every_save_draws_new_vectors)
{
    registry_load();
    ctrl_write_registry(setting::token, str("t0ken"), true);
    std::string first = read_whole("pbx.xml");
    ASSERT_TRUE(registry_save());
    std::string second = read_whole("pbx.xml");
    EXPECT_NE(first, second);
    registry_assign_defaults();
    registry_load();
    EXPECT_EQ(ctrl_read_registry(setting::token), "t0ken");
}

TEST_F(settings_file, a_plain_sensitive_value_is_read_and_then_written_encrypted)
{
    registry_load();
    std::string file = read_whole("pbx.xml");
    size_t at = file.find("<sms_password encrypted=\"true\">");
    ASSERT_NE(at, std::string::npos);
    size_t end = file.find("</sms_password>", at);
    file.replace(at, end - at, "<sms_password>unencrypted-value");
    write_whole("pbx.xml", file);
    registry_load();
    EXPECT_EQ(ctrl_read_registry(setting::sms_password), "unencrypted-value");
    ASSERT_TRUE(registry_save());
    EXPECT_EQ(read_whole("pbx.xml").find("unencrypted-value"), std::string::npos);
    registry_load();
    EXPECT_EQ(ctrl_read_registry(setting::sms_password), "unencrypted-value");
}

// The cipher is the standard one: openssl reads a stored value back with
// the key made of "random" and the built-in constant.
TEST_F(settings_file, openssl_decrypts_a_stored_value)
{
    registry_load();
    ctrl_write_registry(setting::billing_secret, str("the billing secret"), true);
    std::string file = read_whole("pbx.xml");
    size_t at = file.find("<billing_secret encrypted=\"true\">");
    ASSERT_NE(at, std::string::npos);
    at = file.find('>', at) + 1;
    std::string stored = to_std(base64_decode(str(file.substr(at, file.find('<', at) - at).c_str())));
    ASSERT_EQ(stored.size(), 16u + 18u);
    std::string iv = to_std(hex_encode(str(stored.substr(0, 16).c_str(), 16), false));
    std::string key = to_std(hex_encode(column_key().left(16), false));
    write_whole("cipher.bin", stored.substr(16));
    EXPECT_EQ(run_command("openssl enc -d -aes-128-cfb -nopad -K " + key + " -iv " + iv + " -in cipher.bin"),
              "the billing secret");
}

TEST_F(settings_file, legacy_entries_and_unknown_names)
{
    write_whole("pbx.xml",
                "<?xml version=\"1.0\"?>\r\n<!-- old --><pbx-config><record_start>1</record_start>"
                "<Mailbox_Call>mc</Mailbox_Call><unknown>u</unknown><random>AAAAAAAAAAAAAAAAAAAAAA==</random>"
                "<sys_name>one</sys_name><sys_name>two</sys_name><column_key_constant>BBBBBBBBBBBBBBBBBBBBBB==</column_key_constant>"
                "</pbx-config>");
    legacy_recording_times = legacy_recording_times_record();
    registry_load();
    EXPECT_TRUE(legacy_recording_times.present);
    EXPECT_EQ(legacy_recording_times.record_start, "1");
    EXPECT_EQ(legacy_recording_times.mailbox_call, "mc");
    EXPECT_EQ(ctrl_read_registry(setting::sys_name), "two");
    EXPECT_EQ(ctrl_read_registry(setting::column_key_constant), "BBBBBBBBBBBBBBBBBBBBBB==");
    ASSERT_TRUE(registry_save());
    std::string file = read_whole("pbx.xml");
    EXPECT_EQ(file.find("record_start"), std::string::npos);
    EXPECT_EQ(file.find("unknown"), std::string::npos);
    EXPECT_NE(file.find("<column_key_constant>BBBBBBBBBBBBBBBBBBBBBB==</column_key_constant></pbx-config>"),
              std::string::npos);
    legacy_recording_times = legacy_recording_times_record();
}

TEST_F(settings_file, a_standby_node_does_not_write)
{
    registry_load();
    std::string before = read_whole("pbx.xml");
    failover_state.interval = 10;
    ctrl_write_registry(setting::sys_name, str("standby"), true);
    failover_state.interval = 0;
    EXPECT_EQ(ctrl_read_registry(setting::sys_name), "standby");
    EXPECT_EQ(read_whole("pbx.xml"), before);
}

// The replication mode follows the setting as it was when the settings were
// last loaded, not later changes.
TEST_F(settings_file, replication_mode_is_fixed_at_each_load)
{
    write_whole("pbx.xml", "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<pbx-config><replication_server>"
                           "repl.example</replication_server></pbx-config>");
    registry_load();
    EXPECT_TRUE(replication_enabled);
    ctrl_write_registry(setting::replication_server, str(), true);
    EXPECT_TRUE(replication_enabled);
    registry_load();
    EXPECT_FALSE(replication_enabled);
    ctrl_write_registry(setting::replication_server, str("repl.example"), true);
    EXPECT_FALSE(replication_enabled);
    registry_load();
    EXPECT_TRUE(replication_enabled);
    replication_enabled = false;
}

TEST_F(settings_file, a_failed_save_keeps_the_old_file)
{
    registry_load();
    std::string before = read_whole("pbx.xml");
    // With a source of zero bytes the temporary name is known: a folder in
    // its place makes the write fail.
    set_random_source(zero_random);
    ASSERT_EQ(mkdir(".pbx.xml.tmp.00000000", 0700), 0);
    ctrl_write_registry(setting::sys_name, str("lost"), true);
    set_random_source(nullptr);
    EXPECT_EQ(read_whole("pbx.xml"), before);
    EXPECT_TRUE(log_contains("Could not save the settings to pbx.xml; the previous file stays"));
}

// A save the disk refused keeps the settings in memory: the next save that
// works (the keep-alive job's, or the stop's) writes them, and the loss of
// the cause is told once.
TEST_F(settings_file, settings_a_failed_save_kept_are_written_once_the_disk_takes_them)
{
    registry_load();
    EXPECT_EQ(settings_unsaved_cause(), 0);
    EXPECT_TRUE(registry_save_kept());
    const std::string before = read_whole("pbx.xml");
    set_random_source(zero_random);
    ASSERT_EQ(mkdir(".pbx.xml.tmp.00000000", 0700), 0);
    ctrl_write_registry(setting::sys_name, str("kept"), true);
    EXPECT_NE(settings_unsaved_cause(), 0);
    EXPECT_FALSE(registry_save_kept());
    EXPECT_EQ(read_whole("pbx.xml"), before);
    ASSERT_EQ(rmdir(".pbx.xml.tmp.00000000"), 0);
    set_random_source(nullptr);
    EXPECT_TRUE(registry_save_kept());
    EXPECT_EQ(settings_unsaved_cause(), 0);
    EXPECT_NE(read_whole("pbx.xml").find("<sys_name>kept</sys_name>"), std::string::npos);
    EXPECT_TRUE(log_contains("Saved the settings to pbx.xml that were kept for a later save"));
    // The file read again replaces what waited.
    ASSERT_EQ(mkdir(".pbx.xml.tmp.00000000", 0700), 0);
    set_random_source(zero_random);
    ctrl_write_registry(setting::sys_name, str("dropped"), true);
    set_random_source(nullptr);
    ASSERT_EQ(rmdir(".pbx.xml.tmp.00000000"), 0);
    EXPECT_NE(settings_unsaved_cause(), 0);
    registry_load();
    EXPECT_EQ(settings_unsaved_cause(), 0);
    EXPECT_EQ(ctrl_read_registry(setting::sys_name), "kept");
}

TEST_F(settings_file, config_option_names_another_file)
{
    settings_file_path = str("conf/other.xml");
    registry_load();
    EXPECT_TRUE(path_exists("conf/other.xml"));
    EXPECT_FALSE(path_exists("pbx.xml"));
    settings_file_path = str("pbx.xml");
}

TEST_F(settings_file, sensitive_settings)
{
    const int indexes[] = {121, 138, 141, 189, 268, 271, 272, 276, 287, 312, 327, 331,
                           335, 339, 343, 347, 351, 359, 368, 375, 385, 404, 405};
    int count = 0;
    for (int i = -1; i <= 421; i++)
        if (registry_is_sensitive(i))
            count++;
    EXPECT_EQ(count, 23);
    for (int i : indexes)
        EXPECT_TRUE(registry_is_sensitive(i)) << i;
    EXPECT_FALSE(registry_is_sensitive(0));
}

TEST_F(settings_file, installation_slots_are_written_once_set)
{
    registry_load();
    EXPECT_EQ(read_builtin_certificate_setting(builtin_rsa_key), builtin_certificate_default(builtin_rsa_key));
    ctrl_write_registry(setting::tls_ec_key, str("-----BEGIN EC PRIVATE KEY-----\r\nx\r\n"), true);
    ctrl_write_registry(setting::tls_root_ca, str("root text"), true);
    std::string file = read_whole("pbx.xml");
    EXPECT_NE(file.find("<tls_ec_key encrypted=\"true\">"), std::string::npos);
    EXPECT_EQ(file.find("BEGIN EC PRIVATE KEY"), std::string::npos);
    EXPECT_NE(file.find("<tls_root_ca>root text</tls_root_ca>"), std::string::npos);
    EXPECT_EQ(file.find("tls_default_chain"), std::string::npos);
    registry_assign_defaults();
    registry_load();
    EXPECT_EQ(read_builtin_certificate_setting(builtin_ec_key), "-----BEGIN EC PRIVATE KEY-----\r\nx\r\n");
    EXPECT_EQ(read_builtin_certificate_setting(builtin_root_ca), "root text");
    EXPECT_EQ(registry_index_of(str("tls_root_ca")), registry_not_found);
}

TEST_F(settings_file, stored_tables_are_recognised)
{
    EXPECT_FALSE(stored_tables_present());
    ASSERT_EQ(mkdir("notatable", 0700), 0);
    write_whole("notatable/index.txt", "3");
    EXPECT_FALSE(stored_tables_present());
    ASSERT_EQ(mkdir("mohs", 0700), 0);
    EXPECT_FALSE(stored_tables_present());
    write_whole("mohs/3.xml", "<row/>");
    EXPECT_TRUE(stored_tables_present());
    unlink("mohs/3.xml");
    ASSERT_EQ(mkdir("cdr", 0700), 0);
    write_whole("cdr/index.txt", "1");
    EXPECT_TRUE(stored_tables_present());
}
