#include "large_table_fixture.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "db/large_table.h"
#include "db/schema.h"

std::string make_scratch_dir(const char* prefix)
{
    for (const char* base : {"/dev/shm", "/tmp"}) {
        if (access(base, W_OK) != 0)
            continue;
        std::string templ = std::string(base) + "/" + prefix + "_XXXXXX";
        std::vector<char> buf(templ.begin(), templ.end());
        buf.push_back(0);
        if (mkdtemp(buf.data()))
            return std::string(buf.data());
    }
    return std::string();
}

void remove_tree(const std::string& path)
{
    if (path.empty() || path == "/")
        return;
    std::string command = "rm -rf '" + path + "'";
    if (std::system(command.c_str()) != 0)
        ADD_FAILURE() << "could not remove " << path;
}

void fast_dir_test::SetUp()
{
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    old_dir = cwd;
    dir = make_scratch_dir("pbx_large_table");
    ASSERT_FALSE(dir.empty());
    ASSERT_EQ(chdir(dir.c_str()), 0);
}

void fast_dir_test::TearDown()
{
    ASSERT_EQ(chdir(old_dir.c_str()), 0);
    remove_tree(dir);
}

void declare_like(large_table& t, const char* catalogue_name)
{
    int count = 0;
    const schema_table* entries = schema_catalogue(count);
    for (int i = 0; i < count; i++) {
        if (!entries[i].name->equals(catalogue_name))
            continue;
        for (int c = 0; c < entries[i].column_count; c++)
            t.add_column(*entries[i].columns[c].name, entries[i].columns[c].flags & schema_col_idx);
        return;
    }
    ADD_FAILURE() << "no table " << catalogue_name;
}

std::string be32(uint32_t v)
{
    std::string out(4, '\0');
    out[0] = char(v >> 24);
    out[1] = char(v >> 16);
    out[2] = char(v >> 8);
    out[3] = char(v);
    return out;
}

std::string rec_row(uint32_t row)
{
    return "r" + be32(row);
}

std::string rec_column(const std::string& name)
{
    return "c" + std::string(1, char(name.size())) + name;
}

std::string rec_value(const std::string& value)
{
    return "v" + be32(uint32_t(value.size())) + value;
}

std::string rec_rows(const std::vector<uint32_t>& rows)
{
    std::string out = "i" + be32(uint32_t(rows.size()));
    for (uint32_t r : rows)
        out += be32(r);
    return out;
}

std::string rec_set(const std::string& value)
{
    return "s" + be32(uint32_t(value.size())) + value;
}

std::string rec_delete()
{
    return "x";
}

std::string rec_unconfirmed()
{
    return "u";
}

std::string rec_confirmed()
{
    return "k";
}

std::vector<std::string> folder_names(const std::string& path)
{
    std::vector<std::string> out;
    DIR* d = opendir(path.c_str());
    if (!d)
        return out;
    while (struct dirent* e = readdir(d))
        if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
            out.push_back(e->d_name);
    closedir(d);
    std::sort(out.begin(), out.end());
    return out;
}
