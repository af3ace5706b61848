// SPDX-License-Identifier: GPL-3.0-or-later
// The waveform file's header, names and checks: no driver, so that the fuzz target reaches them alone.
#include "waveform_file.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarq::shell {
namespace {

// Upper bound of the packet count a header may claim; the lower bound is 1.
constexpr uint16_t kMaxPackets = 8192;
constexpr uint64_t kMaxTotalSamples = 0x7FFFFFFF; // what the module's 31-bit counters hold
// Longest path hasFileExtension accepts, in bytes.
constexpr std::size_t kMaxPathBytes = 4095;

// Header fields are little-endian whatever the host: byte 0 is the low byte.
uint16_t get16(const unsigned char *p) {
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}
uint32_t get32(const unsigned char *p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}
void put16(std::string &s, uint16_t v) {
    s.push_back(static_cast<char>(v & 0xFF));
    s.push_back(static_cast<char>(v >> 8));
}
void put32(std::string &s, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

} // namespace

// Language 0 picks Russian and any other value English; a status missing from the table gets a
// generic text rather than null, so the result can always be printed.
const char *waveformStatusText(int status, int language) {
    struct Text {
        int status;
        const char *ru, *en;
    };
    static const Text texts[] = {
        {kWaveformOk, "Успешно", "Success"},
        {kWaveformBadName, "Имя файла данных должно оканчиваться на .wfm",
         "The data file name must end in .wfm"},
        {kWaveformNoFile, "Файл не найден или не может быть прочитан",
         "The file is missing or cannot be read"},
        {kWaveformShortHeader, "Файл короче заголовка", "The file is shorter than its header"},
        {kWaveformBadMagic, "Файл не является файлом данных TARQ", "Not a TARQ data file"},
        {kWaveformBadChannelSet, "Неверный набор каналов в файле", "Invalid channel set in the file"},
        {kWaveformBadReserved, "Неверный заголовок файла", "Invalid file header"},
        {kWaveformBadUnit, "Неверная единица данных в файле", "Invalid data unit in the file"},
        {kWaveformBadPacketCount, "Неверное число пакетов в файле (1-8192)",
         "Invalid packet count in the file (1-8192)"},
        {kWaveformBadPacketSamples, "Неверная длина пакета в файле (кратна 1024, не менее 1024)",
         "Invalid packet length in the file (a multiple of 1024, at least 1024)"},
        {kWaveformTooLarge, "Объем данных в файле больше 2147483647 отсчетов",
         "The file claims more than 2147483647 samples"},
        {kWaveformBadLength, "Длина файла не соответствует заголовку",
         "The file length does not match its header"},
        {kWaveformNoChannels, "Нет включенных каналов", "No channel is enabled"},
        {kWaveformNoModule, "Нет инструмента (деморежим)", "No instrument (demo mode)"},
        {kWaveformDriverFailed, "Ошибка драйвера", "Driver error"},
        {kWaveformWriteFailed, "Ошибка записи файла", "The file could not be written"},
        {kWaveformStopped, "Процесс остановлен пользователем", "Stopped by the user"},
        {kWaveformBadCsvName, "Имя файла должно оканчиваться на .csv", "The file name must end in .csv"},
        {kWaveformTimeBaseMismatch, "Развертка инструмента не соответствует файлу",
         "The instrument's time base does not match the file"},
    };
    for (const Text &t : texts)
        if (t.status == status) return language == 0 ? t.ru : t.en;
    return language == 0 ? "Неизвестная ошибка" : "Unknown error";
}

bool hasFileExtension(std::string_view path, std::string_view extension) {
    // Empty, over-long and NUL-containing paths are refused before any parsing; a NUL would cut
    // the name short once it is passed on as a C string.
    if (path.empty() || path.size() > kMaxPathBytes) return false;
    if (path.find('\0') != std::string_view::npos) return false;
    const std::size_t slash = path.rfind('/');
    // Only the part after the last slash counts, so a dot in a directory name is never taken for
    // the extension.
    const std::string_view leaf = slash == std::string_view::npos ? path : path.substr(slash + 1);
    // The leaf must be longer than the extension: '.wfm' is refused, 'a.wfm' accepted.
    if (leaf.size() <= extension.size()) return false;
    const std::string_view tail = leaf.substr(leaf.size() - extension.size());
    // Compared case-insensitively; the cast to unsigned char keeps tolower defined for bytes above
    // 127.
    for (std::size_t i = 0; i < tail.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(tail[i])) !=
            std::tolower(static_cast<unsigned char>(extension[i])))
            return false;
    return true;
}

// Lays out the header in order: the magic, channel set, two reserved zero bytes, unit (1 codes, 0
// volts), then file tag, packet count and sample count, little-endian.
std::string encodeWaveformHeader(const WaveformHeader &h) {
    std::string s(reinterpret_cast<const char *>(kWaveformMagic), sizeof kWaveformMagic);
    s.push_back(static_cast<char>(h.channelSet));
    s.push_back(0);
    s.push_back(0);
    s.push_back(static_cast<char>(h.codes ? 1 : 0));
    put16(s, h.fileTag);
    put16(s, h.packetCount);
    put32(s, h.packetSamples);
    return s;
}

uint64_t waveformBodyBytes(const WaveformHeader &h) {
    // Computed in 64 bits: codes take 4 bytes and volts 16 per sample, so 3 packets of 2048
    // samples need 24576 or 98304 bytes.
    return uint64_t{h.packetCount} * h.packetSamples * (h.codes ? 4u : 16u);
}

int decodeWaveformHeader(std::string_view bytes, WaveformHeader &header) {
    // The order of the checks fixes which status a file with several bad fields gets.
    if (bytes.size() < kWaveformHeaderSize) return kWaveformShortHeader;
    const auto *p = reinterpret_cast<const unsigned char *>(bytes.data());
    if (std::memcmp(p, kWaveformMagic, sizeof kWaveformMagic) != 0) return kWaveformBadMagic;
    // Channel sets run from 0 to kChannelSetBoth.
    if (p[4] > kChannelSetBoth) return kWaveformBadChannelSet;
    if (p[5] != 0 || p[6] != 0) return kWaveformBadReserved;
    // Unit byte 0 means volts and 1 codes.
    if (p[7] > 1) return kWaveformBadUnit;
    WaveformHeader h;
    h.channelSet = p[4];
    h.codes = p[7] == 1;
    h.fileTag = get16(p + 8);
    h.packetCount = get16(p + 10);
    h.packetSamples = get32(p + 12);
    // Zero packets and counts above 8192 are refused.
    if (h.packetCount < 1 || h.packetCount > kMaxPackets) return kWaveformBadPacketCount;
    // The panel applies whole 1024-sample units of at least one; any other length would be changed
    // on the way and the body would no longer be the packets the module holds.
    if (h.packetSamples < kWaveformMinSamples || h.packetSamples % kWaveformSampleStep != 0)
        return kWaveformBadPacketSamples;
    // Multiplied in 64 bits: 2 x 0x40000000 = 2^31 passes the checks above and is refused here.
    if (uint64_t{h.packetCount} * h.packetSamples > kMaxTotalSamples) return kWaveformTooLarge;
    // The caller's header is written only on success.
    header = h;
    return kWaveformOk;
}

int checkWaveformFile(std::string_view headerBytes, uint64_t fileSize, WaveformHeader &header) {
    WaveformHeader h;
    const int status = decodeWaveformHeader(headerBytes, h);
    if (status != kWaveformOk) return status;
    // The size must match exactly, so a truncated body and trailing bytes are both refused.
    if (fileSize != kWaveformHeaderSize + waveformBodyBytes(h)) return kWaveformBadLength;
    header = h;
    return kWaveformOk;
}

int openWaveformFile(const std::string &path, WaveformFile &out) {
    if (!isWaveformFileName(path)) return kWaveformBadName;
    // Non-blocking, so that a FIFO under a .wfm name cannot hang the panel; only a regular file is
    // taken, since its length is what proves the body complete.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    // A missing file and an unreadable one give the same status.
    if (fd < 0) return kWaveformNoFile;
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return kWaveformNoFile;
    }
    char buffer[kWaveformHeaderSize];
    std::size_t got = 0;
    // Reads until 16 bytes, end of file or an error, retrying reads cut short by signals; a
    // shorter result is left for the decoder to report as a short header.
    while (got < sizeof buffer) {
        const ssize_t n = ::read(fd, buffer + got, sizeof buffer - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    WaveformHeader h;
    // The length check uses the size from fstat, so nothing past the header is read to refuse a
    // file.
    const int status = checkWaveformFile(std::string_view(buffer, got), static_cast<uint64_t>(st.st_size), h);
    if (status != kWaveformOk) {
        ::close(fd);
        return status;
    }
    const int flags = fcntl(fd, F_GETFL);
    // Back to blocking reads for the body, now that the file is known to be regular.
    if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    // fdopen takes over the descriptor: from here fclose closes it, and ::close is used only when
    // fdopen fails.
    FILE *f = fdopen(fd, "rb");
    if (!f) {
        ::close(fd);
        return kWaveformNoFile;
    }
    // Positions the stream at the first body byte, where loadWaveformBody starts reading packets.
    if (std::fseek(f, static_cast<long>(kWaveformHeaderSize), SEEK_SET) != 0) {
        std::fclose(f);
        return kWaveformNoFile;
    }
    // out changes only here, after every check has passed.
    out.header_ = h;
    out.file_.reset(f);
    return kWaveformOk;
}

} // namespace tarq::shell
