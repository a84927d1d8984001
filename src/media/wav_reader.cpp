#include "media/wav_reader.h"

#include <fcntl.h>
#include <gsm.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/byte_order.h"
#include "core/file.h"
#include "core/log.h"
#include "media/wav_format.h"
#include "net/connection/tcp_connection.h"

namespace {

constexpr int max_piece = 8192;
constexpr int ulaw_read_max = 4096;
constexpr int gsm_block_output = 640;

// Reads up to n bytes at offset; the count read (short at the end of the
// file), -1 on an error.
int64_t read_at(int fd, unsigned char* buffer, int64_t n, int64_t offset)
{
    int64_t got = 0;
    while (got < n) {
        ssize_t r = pread(fd, buffer + got, size_t(n - got), off_t(offset + got));
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0)
            return -1;
        if (r == 0)
            break;
        got += r;
    }
    return got;
}

}  // namespace

wav_reader::~wav_reader() { close(); }

void wav_reader::close()
{
    if (descriptor >= 0)
        ::close(descriptor);
    descriptor = -1;
    if (gsm)
        gsm_destroy(gsm);
    gsm = nullptr;
    name.clear();
    remaining = 0;
    decoded_length = 0;
    codec = 0;
    header.clear();
}

void wav_reader::open(const str& file_name)
{
    close();
    name = normalize_path(file_name);
    // The name comes from a web request: only files under the working
    // directory are delivered.
    if (!path_is_confined(name)) {
        PBX_LOG(fac_media, 3, "Media: WAV file name %s refused", format_arg_str(name));
        name.clear();
        return;
    }
    str c_name = name + nul_str;
    descriptor = ::open(c_name.data(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) {
        PBX_LOG(fac_media, 5, "Media: Cannot open WAV file %s", format_arg_str(name));
        close();
        return;
    }
    struct stat st;
    if (fstat(descriptor, &st) != 0 || !S_ISREG(st.st_mode)) {
        PBX_LOG(fac_media, 4, "Media: %s is not a regular file", format_arg_str(name));
        close();
        return;
    }
    const int64_t file_length = st.st_size;

    unsigned char riff[12];
    if (read_at(descriptor, riff, 12, 0) != 12 || std::memcmp(riff, "RIFF", 4) != 0 ||
        std::memcmp(riff + 8, "WAVE", 4) != 0) {
        PBX_LOG(fac_media, 4, "Media: %s is not a WAV file", format_arg_str(name));
        close();
        return;
    }

    // The chunk walk runs in 64 bits, so every chunk moves it on by at least
    // its 8 header bytes; it stops at the end of the file, so a RIFF size
    // larger than the file cannot make it step through gigabytes of nothing.
    const int64_t limit = int64_t(load_le32(riff + 4)) + 8;
    int64_t offset = 12;
    int64_t data_position = 0;
    int64_t data_size = 0;
    bool have_data = false;
    while (offset < limit) {
        unsigned char chunk[8];
        if (read_at(descriptor, chunk, 8, offset) != 8) {
            if (offset < file_length)
                PBX_LOG(fac_media, 4, "Media: WAV file %s: chunk header at %d is cut short", format_arg_str(name),
                        format_arg_int64(offset));
            break;
        }
        int64_t size = load_le32(chunk + 4);
        if (std::memcmp(chunk, "fmt ", 4) == 0) {
            unsigned char body[4] = {0, 0, 0, 0};
            int64_t got = read_at(descriptor, body, size < 4 ? size : 4, offset + 8);
            if (got > 2) {
                codec = body[0];
                // Tag 2 is MS ADPCM, not stereo linear; only tag 1 with two
                // channels is delivered as stereo.
                if (codec == 2)
                    codec = 0;
                if (codec == 1 && body[2] == 2)
                    codec = 2;
                if (codec == 49 && !gsm) {
                    gsm = gsm_create();
                    int one = 1, zero = 0;
                    if (gsm) {
                        gsm_option(gsm, GSM_OPT_WAV49, &one);
                        gsm_option(gsm, GSM_OPT_FRAME_INDEX, &zero);
                    }
                }
            }
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            data_position = offset + 8;
            data_size = size;
            have_data = true;
        }
        // A chunk of odd size is followed by a pad byte that its size does
        // not count.
        offset += size + 8 + (size & 1);
    }

    // What the file really holds after the data position; a data chunk that
    // claims more is delivered as far as it goes, and the announced length
    // says so.
    int64_t on_disk = file_length - data_position;
    if (on_disk < 0)
        on_disk = 0;
    if (have_data && data_size > on_disk) {
        PBX_LOG(fac_media, 4, "Media: WAV file %s is cut short: %d of %d data bytes", format_arg_str(name),
                format_arg_int64(on_disk), format_arg_int64(data_size));
        data_size = on_disk;
    }
    remaining = data_size;

    switch (codec) {
    case 49:
        if (!gsm) {
            PBX_LOG(fac_media, 2, "Media: No GSM decoder for %s", format_arg_str(name));
            close();
            return;
        }
        decoded_length = remaining / gsm_wav49_block_bytes * gsm_block_output;
        break;
    case 7:
        decoded_length = remaining * 2;
        break;
    case 1:
        // Whole samples only, so what is read is what was announced.
        remaining = remaining / 2 * 2;
        decoded_length = remaining;
        break;
    case 2:
        remaining = remaining / 4 * 4;
        decoded_length = remaining;
        break;
    default:
        PBX_LOG(fac_media, 4, "Media: WAV file %s has format %d, which cannot be delivered", format_arg_str(name),
                format_arg_int(codec));
        close();
        return;
    }
    // The RIFF and data size fields of the output hold 32 bits.
    if (decoded_length > int64_t(0xFFFFFFFF) - 36) {
        PBX_LOG(fac_media, 4, "Media: WAV file %s is too large to deliver", format_arg_str(name));
        close();
        return;
    }
    if (lseek(descriptor, off_t(data_position), SEEK_SET) < 0) {
        close();
        return;
    }

    header = wav_template(codec == 2 ? wav_codec::linear_stereo : wav_codec::linear);
    unsigned char* h = header.writable_data();
    store_le32(h + 4, uint32_t(decoded_length + 36));
    store_le32(h + 40, uint32_t(decoded_length));
}

bool wav_reader::read_exactly(unsigned char* buffer, int64_t n)
{
    int64_t got = 0;
    while (got < n) {
        ssize_t r = ::read(descriptor, buffer + got, size_t(n - got));
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            break;
        got += r;
    }
    if (got == n)
        return true;
    // The file shrank since it was opened: the body ends here, shorter than
    // announced.
    PBX_LOG(fac_media, 4, "Media: WAV file %s ended early with %d bytes left", format_arg_str(name),
            format_arg_int64(remaining));
    return false;
}

str wav_reader::read()
{
    if (descriptor < 0)
        return str();
    str piece = header;
    header.clear();
    switch (codec) {
    case 49: {
        unsigned char block[gsm_wav49_block_bytes];
        while (piece.length() + gsm_block_output <= max_piece && remaining >= gsm_wav49_block_bytes) {
            remaining -= gsm_wav49_block_bytes;
            if (!read_exactly(block, gsm_wav49_block_bytes)) {
                close();
                return piece;
            }
            gsm_signal frame[2 * 160];
            gsm_decode(gsm, block, frame);
            gsm_decode(gsm, block + 33, frame + 160);
            unsigned char* o = piece.writable(gsm_block_output);
            for (int i = 0; i < 320; i++) {
                o[2 * i] = uint8_t(uint16_t(frame[i]));
                o[2 * i + 1] = uint8_t(uint16_t(frame[i]) >> 8);
            }
        }
        if (remaining < gsm_wav49_block_bytes)
            close();
        return piece;
    }
    case 7: {
        int64_t n = remaining < ulaw_read_max ? remaining : ulaw_read_max;
        unsigned char bytes[ulaw_read_max];
        remaining -= n;
        if (n > 0 && !read_exactly(bytes, n)) {
            close();
            return piece;
        }
        unsigned char* o = piece.writable(int(2 * n));
        for (int64_t i = 0; i < n; i++) {
            uint16_t s = uint16_t(wav_ulaw_sample(bytes[i]));
            o[2 * i] = uint8_t(s);
            o[2 * i + 1] = uint8_t(s >> 8);
        }
        if (remaining <= 0)
            close();
        return piece;
    }
    case 1:
    case 2: {
        int64_t n = remaining < max_piece ? remaining : max_piece;
        remaining -= n;
        if (n > 0) {
            int at = piece.length();
            unsigned char* o = piece.writable(int(n));
            if (!read_exactly(o, n)) {
                piece = piece.left(at);
                close();
                return piece;
            }
        }
        if (remaining <= 0)
            close();
        return piece;
    }
    default:
        PBX_LOG(fac_media, 3, "Media: WAV reader with format %d", format_arg_int(codec));
        close();
        return str();
    }
}

bool stream_wav_file(tcp_connection& connection, const str& file_name)
{
    auto reader = std::make_unique<wav_reader>();
    reader->open(file_name);
    if (!reader->is_open()) {
        connection.audio_reader.reset();
        return false;
    }
    connection.audio_reader = std::move(reader);
    return true;
}
