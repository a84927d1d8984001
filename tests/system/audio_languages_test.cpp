#include <sys/stat.h>

#include <string>
#include <vector>

#include "app/startup.h"
#include "db/schema.h"
#include "db/table.h"
#include "net/data_file.h"
#include "support/missing_tool.h"
#include "system/audio_languages.h"
#include "system/registry.h"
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
    mohs->set(4, str("type"), str("rtp"), save::later);
    mohs->set(4, str("file"), str("239.0.0.1:4000"), save::later);
    mohs->set(4, str("domain"), str("2"), save::later);
    mohs->set(5, str("type"), str("wavein"), save::later);
    mohs->set(5, str("domain"), str("1"), save::later);
    mohs->set(5, str("seek"), str("10"), save::later);
    mohs->set(5, str("volume"), str("3"), save::later);

    // Domain 1 chose domain 2's row: it falls back to its own first row.
    domains->set(1, str("moh"), str("4"), save::later);
    EXPECT_EQ(moh_source(1, seek, volume, row), "wavein");
    EXPECT_EQ(seek, "10");
    EXPECT_EQ(volume, 3);
    EXPECT_EQ(row, 5);
    // Domain 2's own choice stands.
    domains->set(2, str("moh"), str("4"), save::later);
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

// The shipped audio of the program data file lands in the working folder:
// only "audio_<folder>/<name>.wav" names of plain characters, never over a
// file that is there, and the entries leave the dictionary; other entries
// stay.
TEST_F(audio_languages, shipped_audio_is_written_where_missing_and_nothing_else)
{
    make_file("audio_en/bi_1.wav", "the administrator's own");
    data_dictionary.clear();
    const char* const written[] = {"audio_en/bi_2.wav", "audio_moh/moh.wav", "audio_us/ringback.wav",
                                   "audio_en/aa_no-answer.wav"};
    const char* const refused[] = {"audio_en/../x.wav", "audio_en/a/b.wav", "audio_/x.wav",  "audio_en/.wav",
                                   "audio_en/x.txt",    "audio_en/x y.wav", "audio_en/x.y.wav", "audio_en\\x.wav"};
    for (const char* name : written)
        data_dictionary[str(name)] = str("RIFF shipped");
    for (const char* name : refused)
        data_dictionary[str(name)] = str("RIFF refused");
    data_dictionary[str("audio_en/bi_1.wav")] = str("RIFF shipped");
    data_dictionary[str("pbxwebai/index.htm")] = str("page");

    EXPECT_EQ(install_shipped_audio(), int(std::size(written)));
    for (const char* name : written)
        EXPECT_EQ(read_whole(name), "RIFF shipped") << name;
    for (const char* name : refused)
        EXPECT_FALSE(path_exists(name)) << name;
    EXPECT_FALSE(path_exists("x.wav"));
    EXPECT_EQ(read_whole("audio_en/bi_1.wav"), "the administrator's own");
    ASSERT_EQ(data_dictionary.size(), 1u);
    EXPECT_EQ(data_dictionary.begin()->first, "pbxwebai/index.htm");
    data_dictionary.clear();
}

namespace {

// The generator of the shipped audio, run on lists of the test.
int run_generator(const std::string& out, const std::string& espeak = "espeak-ng")
{
    const std::string tool = std::string(PBX_TEST_DATA) + "/../../tools/gen_audio.sh";
    return std::system(("sh " + tool + " prompts.txt en tones.txt " + out + " " + espeak + " sox > gen.txt 2>&1").c_str());
}

std::string soxi(const std::string& option, const std::string& file)
{
    std::string out = run_command("soxi " + option + " " + file + " 2>&1");
    while (!out.empty() && (out.back() == '\n' || out.back() == ' '))
        out.pop_back();
    return out;
}

}  // namespace

// The generator speaks each line of the prompt list and makes each tone of
// the tone plans as one cadence cycle, all as 8 kHz mono 16-bit PCM, the
// form the media side plays; a missing program or a bad line stops it with
// a message.
TEST_F(audio_languages, the_generator_makes_prompts_tones_and_music_in_the_playable_form)
{
    if (run_command("for p in espeak-ng sox soxi; do command -v $p; done | wc -l") != "3\n")
        SKIP_FOR_MISSING_TOOL() << "espeak-ng or sox is not installed";
    write_whole("prompts.txt", "# a comment\n\nbi_1 one\naa_thanks Thank you for calling.\n");
    write_whole("tones.txt", "# language name frequencies cadence\nen ringback 440+480 2.0,4.0\n"
                             "uk ringback 400+450 0.4,0.2,0.4,2.0\nde busy 425 0.48,0.48\n");
    ASSERT_EQ(run_generator("out"), 0) << read_whole("gen.txt");
    const std::vector<std::pair<std::string, std::string>> durations = {
        {"out/audio_en/ringback.wav", "6.000000"}, {"out/audio_uk/ringback.wav", "3.000000"},
        {"out/audio_de/busy.wav", "0.960000"},     {"out/audio_moh/moh.wav", "16.000000"},
    };
    for (const auto& [file, seconds] : durations)
        EXPECT_EQ(soxi("-D", file), seconds) << file;
    for (const char* file : {"out/audio_en/bi_1.wav", "out/audio_en/aa_thanks.wav", "out/audio_en/ringback.wav",
                             "out/audio_moh/moh.wav"}) {
        EXPECT_EQ(soxi("-r", file), "8000") << file;
        EXPECT_EQ(soxi("-c", file), "1") << file;
        EXPECT_EQ(soxi("-b", file), "16") << file;
        EXPECT_EQ(soxi("-e", file), "Signed Integer PCM") << file;
    }
    // Speech, not silence: a second or so, with a level.
    const double spoken = std::atof(soxi("-D", "out/audio_en/aa_thanks.wav").c_str());
    EXPECT_GT(spoken, 0.8);
    EXPECT_LT(spoken, 5.0);
    const std::string stat = run_command("sox out/audio_en/aa_thanks.wav -n stat 2>&1");
    const size_t rms = stat.find("RMS     amplitude:");
    ASSERT_NE(rms, std::string::npos) << stat;
    EXPECT_GT(std::atof(stat.c_str() + rms + 18), 0.02) << stat;

    // A second run drops what left the lists.
    write_whole("prompts.txt", "bi_1 one\n");
    write_whole("tones.txt", "en ringback 440+480 2.0,4.0\n");
    ASSERT_EQ(run_generator("out"), 0) << read_whole("gen.txt");
    EXPECT_FALSE(path_exists("out/audio_en/aa_thanks.wav"));
    EXPECT_FALSE(path_exists("out/audio_uk/ringback.wav"));
    EXPECT_TRUE(path_exists("out/audio_en/bi_1.wav"));

    struct failure {
        const char* prompts;
        const char* tones;
        const char* espeak;
        const char* message;
    };
    const failure failures[] = {
        {"bi_1 one\n", "", "no-such-espeak", "no-such-espeak is missing: install the Debian package espeak-ng"},
        {"bi_1\n", "", "espeak-ng", "prompt bi_1 has no words"},
        {"../x words\n", "", "espeak-ng", "bad prompt name"},
        {"bi_1 one\n", "en ringback 440\n", "espeak-ng", "is not language, name, frequencies and cadence"},
    };
    for (const failure& f : failures) {
        write_whole("prompts.txt", f.prompts);
        write_whole("tones.txt", f.tones);
        EXPECT_NE(run_generator("bad", f.espeak), 0) << f.message;
        EXPECT_NE(read_whole("gen.txt").find(f.message), std::string::npos) << read_whole("gen.txt");
    }
}
