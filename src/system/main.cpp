// Program entry. Until the start-up sequence exists the program only
// answers "--version".
#include <cstdio>
#include <cstring>

static const char version_text[] = "0.1.0";

int main(int argc, char** argv)
{
    for (int i = 1; i < argc; i++) {
        if (std::strcmp(argv[i], "--version") == 0) {
            std::fprintf(stderr, "Version: %s\nDate: %s\n", version_text, __DATE__);
            return 0;
        }
    }
    std::fprintf(stderr, "usage: meltrix\r\n--version: report version\r\n");
    return 1;
}
