#include <sys/stat.h>

#include "db/schema.h"
#include "db/table.h"
#include "system/audio_languages.h"
#include "system/registry.h"
#include "system/startup.h"
#include "system_fixture.h"

using audio_languages = system_test;

namespace {

void make_file(const std::string& path, const std::string& content)
{
    size_t slash = path.rfind('/');
    if (slash != std::string::npos)
        mkdir(path.substr(0, slash).c_str(), 0700);
    write_whole(path, content);
}

}  // namespace

TEST_F(audio_languages, scan_finds_tone_and_prompt_languages)
{
    make_file("audio_en/ringback.wav", "RIFF");
    make_file("audio_en/bi_1.wav", "RIFF");
    make_file("audio_en/aa_sales.wav", "RIFF");
    make_file("audio_de/bi_1.wav", "RIFF");
    make_file("audio_fr/bi_1.wav", "");          // empty: not present
    make_file("audio_moh/ringback.wav", "RIFF");
    make_file("audio_upload/bi_1.wav", "RIFF");
    make_file("audio_xx", "a plain file");
    ctrl_write_registry(setting::languages_tones, str("old"), false);
    scan_audio_languages();
    EXPECT_EQ(ctrl_read_registry(setting::languages_tones), "en");
    str audio = ctrl_read_registry(setting::languages_audio);
    EXPECT_TRUE(audio == "en de" || audio == "de en") << to_std(audio);

    EXPECT_TRUE(is_prompt_available(str("aa_sales"), str("en")));
    EXPECT_TRUE(is_prompt_available(str("$a/aa_sales.wav"), str("en")));
    EXPECT_FALSE(is_prompt_available(str("aa_sales.wav"), str("en")));
    EXPECT_FALSE(is_prompt_available(str("aa_sales"), str("de")));
    EXPECT_FALSE(is_prompt_available(str("aa_support"), str("en")));
}

TEST_F(audio_languages, no_folder_leaves_the_settings_alone)
{
    ctrl_write_registry(setting::languages_tones, str("keep"), false);
    ctrl_write_registry(setting::languages_audio, str("keep too"), false);
    scan_audio_languages();
    EXPECT_EQ(ctrl_read_registry(setting::languages_tones), "keep");
    EXPECT_EQ(ctrl_read_registry(setting::languages_audio), "keep too");
}

TEST(moh, source_texts)
{
    EXPECT_EQ(format_moh_source(str("wavein"), str("x")), "wavein");
    EXPECT_EQ(format_moh_source(str("rtp"), str("239.1.1.1:5004")), "rtp:239.1.1.1:5004");
    EXPECT_EQ(format_moh_source(str("file"), str("moh.wav")), "file:moh.wav");
}

TEST_F(audio_languages, moh_source_of_a_domain)
{
    declare_tables();
    table* mohs = &tbl_mohs;
    table* domains = &tbl_domains;
    mohs->clear();
    domains->clear();
    str seek("unchanged");
    int volume = -1, row = -1;
    EXPECT_EQ(moh_source(1, seek, volume, row), "moh.wav");
    EXPECT_EQ(seek, "unchanged");
    EXPECT_EQ(row, -1);

    create_default_moh_entries();
    EXPECT_EQ(mohs->row_count(), 3);
    create_default_moh_entries();
    EXPECT_EQ(mohs->row_count(), 3);
    EXPECT_EQ(mohs->get(2, str("file")), "moh2.wav");
    // Rows 1..3 are shared; 4 belongs to domain 2, 5 to domain 1.
    mohs->set(4, str("type"), str("rtp"), false, false);
    mohs->set(4, str("file"), str("239.0.0.1:4000"), false, false);
    mohs->set(4, str("domain"), str("2"), false, false);
    mohs->set(5, str("type"), str("wavein"), false, false);
    mohs->set(5, str("domain"), str("1"), false, false);
    mohs->set(5, str("seek"), str("10"), false, false);
    mohs->set(5, str("volume"), str("3"), false, false);

    // Domain 1 chose domain 2's row: it falls back to its own first row.
    domains->set(1, str("moh"), str("4"), false, false);
    EXPECT_EQ(moh_source(1, seek, volume, row), "wavein");
    EXPECT_EQ(seek, "10");
    EXPECT_EQ(volume, 3);
    EXPECT_EQ(row, 5);
    // Domain 2's own choice stands.
    domains->set(2, str("moh"), str("4"), false, false);
    EXPECT_EQ(moh_source(2, seek, volume, row), "rtp:239.0.0.1:4000");
    EXPECT_EQ(row, 4);
    // Domain 3 has nothing of its own: the first shared row.
    volume = -1;
    EXPECT_EQ(moh_source(3, seek, volume, row), "file:moh.wav");
    EXPECT_EQ(row, 1);
    EXPECT_EQ(volume, -1);
    mohs->clear();
    domains->clear();
}
