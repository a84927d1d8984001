// The lists of offered languages: setting codes in their order, the audio
// languages sorted and each once, labels from the general dictionary file.
#include <gtest/gtest.h>

#include "system/registry.h"
#include "system/settings_table.h"
#include "web/rest_users/dictionary_help.h"

namespace {

std::string text_of(const str& s)
{
    return std::string(s.data(), size_t(s.length()));
}

TEST(language_lists, codes_and_labels_of_the_settings)
{
    registry_assign_defaults();
    struct setting_case {
        const char* value;
        const char* codes;
    };
    const setting_case cases[] = {
        {"en", "[\"en\"]"},
        {"  de  fr en ", "[\"de\",\"fr\",\"en\"]"},
        {"", "[]"},
    };
    for (const setting_case& c : cases) {
        ctrl_write_setting(setting::languages_web, str(c.value));
        EXPECT_EQ(text_of(json_setting_codes(setting::languages_web)), c.codes) << c.value;
    }
    EXPECT_EQ(text_of(json_setting_codes(registry_not_found)), "[]");
    EXPECT_EQ(text_of(json_setting_code_labels(registry_not_found, str("de"))), "[]");
    ctrl_write_setting(setting::languages_web, str("xx  yy"));
    // No dictionary holds these codes: each label is empty.
    EXPECT_EQ(text_of(json_setting_code_labels(setting::languages_web, str("de"))), "[{\"xx\":\"\"},{\"yy\":\"\"}]");

    ctrl_write_setting(setting::languages_audio, str("de  zz"));
    EXPECT_EQ(text_of(json_audio_language_codes()),
              "[\"ar\",\"au\",\"ca\",\"de\",\"en\",\"fr\",\"gr\",\"jp\",\"uk\",\"zz\"]");
    const std::string labels = text_of(json_audio_language_labels(str("de")));
    EXPECT_EQ(labels.rfind("[{\"ar\":", 0), 0u) << labels;
    EXPECT_EQ(labels.find("{\"de\":"), labels.rfind("{\"de\":")) << labels;
    EXPECT_NE(labels.find("{\"zz\":\"\"}]"), std::string::npos) << labels;
    registry_assign_defaults();
}

} // namespace
