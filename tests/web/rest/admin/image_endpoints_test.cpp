// Images of the system, a domain and an account through the HTTP request
// handler: storing, falling back a level, conditional GETs, refused
// access, the type rule with nosniff, and the version stamps.
#include "admin_stand.h"
#include "net/data_file.h"
#include "net/web_files.h"
#include "web/rest/admin/version_stamps.h"

namespace {

class image_endpoints_test : public admin_stand {
protected:
    void SetUp() override
    {
        // Rows of earlier tests would shift the ids the stand makes.
        init_tables();
        ctrl_run_mutex.lock("image_endpoints_test", 1);
        clear_all_tables();
        ctrl_run_mutex.unlock("image_endpoints_test", 2);
        admin_stand::SetUp();
        create_domain({str("other.test")});
        add_admin("olga", std::to_string(find_domain_alias(str("other.test"))), "Olga-pw-1234");
        olga = basic("olga:Olga-pw-1234");
        tbl_images.clear();
    }
    static std::string header(const std::string& answer, const std::string& name)
    {
        const size_t at = answer.find("\r\n" + name + ": ");
        if (at == std::string::npos)
            return "";
        const size_t start = at + name.size() + 4;
        return answer.substr(start, answer.find("\r\n", start) - start);
    }
    std::string olga;
};

TEST_F(image_endpoints_test, levels_types_and_fallbacks)
{
    const std::string account_path = "/rest/domain/example.com/account/40/image?category=pic&resolution=64";
    const std::string domain_path = "/rest/domain/example.com/image?category=pic&resolution=64";
    EXPECT_EQ(body_of(ask("POST", domain_path + "&type=image/png", "PNGDOMAIN", domain_admin)), "true");
    EXPECT_EQ(body_of(ask("POST", account_path + "&type=text/html", "<script>x</script>", domain_admin)), "true");
    EXPECT_EQ(body_of(ask("PUT", account_path + "&type=text/html", "<b>again</b>", domain_admin)), "true");
    EXPECT_EQ(tbl_images.find_all(col::images::category, str("pic")).size(), 2);
    const int row = tbl_images.find_first_4col(col::images::domain, str(domain, 0), col::images::user,
                                               str(extension, 0), col::images::category, str("pic"),
                                               col::images::resolution, str("64"));
    ASSERT_GT(row, 0);
    EXPECT_EQ(text(tbl_images.get(row, col::images::version)), "2");

    // Not an image type: kept as bytes, never sniffed into a page.
    const std::string html = ask("GET", account_path, "", domain_admin);
    EXPECT_EQ(status_of(html), "HTTP/1.1 200 Ok");
    EXPECT_EQ(header(html, "Content-Type"), "application/octet-stream");
    EXPECT_EQ(header(html, "X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(body_of(html), "<b>again</b>");

    // The stored date answers If-Modified-Since with 304.
    const std::string modified = header(html, "Last-Modified");
    ASSERT_FALSE(modified.empty());
    const std::string again = ask("GET", account_path, "", domain_admin + "If-Modified-Since: " + modified + "\r\n");
    EXPECT_EQ(status_of(again), "HTTP/1.1 304 Not Modified");
    EXPECT_EQ(header(again, "Date"), modified);

    // Deleting the account's image falls back to the domain's.
    EXPECT_EQ(body_of(ask("DELETE", account_path, "", domain_admin)), "true");
    const std::string fallback = ask("GET", account_path, "", domain_admin);
    EXPECT_EQ(header(fallback, "Content-Type"), "image/png");
    EXPECT_EQ(body_of(fallback), "PNGDOMAIN");

    // Another domain's administrator and an anonymous caller are refused.
    EXPECT_EQ(status_of(ask("POST", domain_path + "&type=image/png", "X", olga)), "HTTP/1.1 403 Permission Denied");
    EXPECT_EQ(status_of(ask("GET", domain_path, "", "")), "HTTP/1.1 403 Permission Denied");
    EXPECT_EQ(body_of(ask("GET", domain_path, "", domain_admin)), "PNGDOMAIN");

    // Anybody may read a logo: without access, the Host's domain answers.
    ask("POST", "/rest/domain/example.com/image?category=logo&type=image/svg%2Bxml", "<svg/>", domain_admin);
    const std::string logo = ask("GET", "/rest/domain/other.test/image?category=logo", "", "");
    EXPECT_EQ(body_of(logo), "<svg/>");
    EXPECT_EQ(header(logo, "Content-Type"), "image/svg+xml");

    // A path under a domain that does not exist still reaches the image
    // handler, at the system level.
    ask("POST", "/rest/system/image?category=sys&type=image/png", "SYSTEM", system_admin);
    EXPECT_EQ(body_of(ask("GET", "/rest/domain/nosuch.com/account/x/image?category=sys", "", system_admin)),
              "SYSTEM");

    // Unknown categories without a row are unsupported calls.
    EXPECT_EQ(status_of(ask("GET", "/rest/system/image?category=none", "", system_admin)), "HTTP/1.1 404 Not Found");
}

TEST_F(image_endpoints_test, stamps_chain_and_forget_the_levels_below)
{
    web_version_tag = str("00000000");
    domain_version_tags.clear();
    user_version_tags.clear();
    bump_account_version_stamp(extension, domain, str("a"));
    const str first = user_version_tags[extension];
    EXPECT_EQ(first.length(), 8);
    bump_domain_version_stamp(domain, str("d"));
    EXPECT_EQ(user_version_tags.count(extension), 0u);
    bump_account_version_stamp(extension, domain, str("a"));
    EXPECT_FALSE(user_version_tags[extension] == first);  // chained from the new domain stamp
    bump_system_version_stamp(str("s"));
    EXPECT_TRUE(domain_version_tags.empty());
    EXPECT_TRUE(user_version_tags.empty());
    EXPECT_FALSE(web_version_tag == "00000000");
}

} // namespace
