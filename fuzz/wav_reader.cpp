// Stored audio files through the web WAV reader: the bytes go to a file in a
// private folder, which is opened and delivered piece by piece. The body
// must be exactly the announced length, in pieces of at most 8192 bytes
// (the first also carries the 44-byte header), and the reader must end.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "media/wav_reader.h"
#include "app/event_hooks.h"

static const event_hooks_installer fuzz_hooks_installed;

namespace {

// The reader opens names relative to the working folder only; the process
// stays in its own, where libFuzzer keeps the corpus folder it was given
// (make fuzz names it relative), and enters the private folder only for
// the open.
std::string private_folder()
{
    char pattern[] = "/tmp/fuzz_wav_reader.XXXXXX";
    const char* folder = mkdtemp(pattern);
    return folder ? folder : "";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::string folder = private_folder();
    if (folder.empty() || size > 262144)
        return 0;
    FILE* f = std::fopen((folder + "/input.wav").c_str(), "wb");
    if (!f)
        return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);

    wav_reader reader;
    const int own_folder = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (own_folder < 0)
        return 0;
    if (chdir(folder.c_str()) == 0)
        reader.open(str("input.wav"));
    if (fchdir(own_folder) != 0)
        abort();
    ::close(own_folder);
    if (!reader.is_open())
        return 0;
    int64_t announced = reader.total_length();
    // Every byte of output comes from at most one file byte, two for
    // mu-law, and 640 per 65 for GSM.
    if (announced < 44 || announced > 44 + int64_t(size) * 10)
        abort();
    int64_t delivered = 0;
    for (int piece = 0;; piece++) {
        if (piece > 100000)
            abort();
        str out = reader.read();
        if (out.is_empty())
            break;
        if (out.length() > 8192 + (piece == 0 ? 44 : 0))
            abort();
        delivered += out.length();
    }
    if (reader.is_open() || delivered != announced)
        abort();
    return 0;
}
