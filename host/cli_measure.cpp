// SPDX-License-Identifier: GPL-3.0-or-later
// tarq-cli measure: acquires one packet of both channels, or takes a packet stored in a file, and
// prints the measurement rows the front panel computes, as text or as JSON, so that measurements can
// be scripted.
#include "acquisition_math.h"
#include "cli_common.h"
#include "measure.h"
#include "nextarq.h"
#include "shell_text.h"
#include "waveform_file.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace tarq::cli {
namespace {

using shell::MeasureParameter;
using shell::MeasureRow;

// Raw records and .wfm bodies are little-endian doubles, read into memory as they are.
static_assert(std::endian::native == std::endian::little, "stored records are little-endian doubles");

constexpr long long kMaxRecordSamples = 0x7FFFFFFF; // the module's longest packet

// A number as JSON: the shortest text that reads back to it; null for what is not a number.
std::string jsonNumber(double v) {
    if (!std::isfinite(v)) return "null";
    char text[32];
    const auto r = std::to_chars(text, text + sizeof text, v);
    return std::string(text, r.ptr);
}

std::string jsonStrings(const std::vector<std::string> &texts) {
    std::string out = "[";
    for (size_t i = 0; i < texts.size(); ++i)
        out += std::string(i ? ", " : "") + jsonString(texts[i]);
    return out + "]";
}

std::string padded(std::string_view text, std::size_t width) {
    std::string out(text);
    for (std::size_t n = shell::countCharacters(text); n < width; ++n)
        out += ' ';
    return out;
}

// Where the measured packet came from: a module (resource and position) or files; the heading of the
// text and the fields of the JSON say which.
struct Origin {
    std::string resource; // empty for a stored record
    long position = 0;
    std::string file, file2; // file2: channel 2 of a raw record, when given
    long long packet = 1;
    uint32_t samples = 0;
    int band = 0;
};

// The packet itself: each channel's volts, or none for a channel the source does not hold.
struct Record {
    std::array<std::vector<double>, 2> volts;
    std::array<bool, 2> present = {true, true};
    double leftTime = 0.0;
};

void printJson(const Origin &o, const Record &record, const std::vector<MeasureRow> &rows,
               const shell::MeasurePass &pass, int language) {
    const bool stored = o.resource.empty();
    std::string out = "{\"resource\": " + (stored ? std::string("null") : jsonString(o.resource)) +
                      ", \"position\": " + (stored ? std::string("null") : std::to_string(o.position)) +
                      ", \"file\": " + (stored ? jsonString(o.file) : std::string("null")) +
                      ", \"file2\": " + (o.file2.empty() ? std::string("null") : jsonString(o.file2)) +
                      ", \"packet\": " + std::to_string(o.packet) +
                      ", \"samples\": " + std::to_string(o.samples) +
                      ", \"band\": " + std::to_string(o.band) + ", \"channels\": [";
    for (int k = 0; k < 2; ++k) {
        out += std::string(k ? ", " : "") + "{\"channel\": " + std::to_string(k + 1) +
               ", \"present\": " + (record.present[k] ? "true" : "false") + ", \"rows\": [";
        for (size_t r = 0; r < rows.size(); ++r) {
            const MeasureParameter p = rows[r].parameter;
            const shell::RowResult &res = pass.rows[k][r];
            out += std::string(r ? ", " : "") + "{\"key\": " + jsonString(shell::parameterKey(p)) +
                   ", \"name\": " + jsonString(shell::parameterName(p, language)) +
                   ", \"unit\": " + jsonString(shell::parameterUnit(p, language)) +
                   ", \"value\": " + jsonNumber(res.value) + ", \"text\": " + jsonString(res.text);
            if (shell::parameterArgumentCount(p) > 0) {
                out += ", \"arguments\": [" + jsonNumber(rows[r].argument1);
                if (shell::parameterArgumentCount(p) > 1) out += ", " + jsonNumber(rows[r].argument2);
                out += "]";
            }
            out += "}";
        }
        out += "]}";
    }
    out +=
        "], \"messages\": " + jsonStrings(pass.messages) + ", \"notes\": " + jsonStrings(pass.notes) + "}\n";
    std::fputs(out.c_str(), stdout);
}

void printText(const Origin &o, const Record &record, const std::vector<MeasureRow> &rows,
               const shell::MeasurePass &pass, int language) {
    std::size_t width = 0;
    for (const MeasureRow &r : rows)
        width = std::max(width, shell::countCharacters(shell::parameterName(r.parameter, language)));
    if (o.resource.empty())
        std::printf("%s %s%s%s, %s %lld: %u %s, %s %d\n", tr("Измерения", "Measurements"), o.file.c_str(),
                    o.file2.empty() ? "" : ", ", o.file2.c_str(), tr("пакет", "packet"), o.packet, o.samples,
                    tr("отсчетов", "samples"), tr("полоса", "band"), o.band);
    else
        std::printf("%s %s, %s %ld: %u %s, %s %d\n", tr("Измерения", "Measurements"), o.resource.c_str(),
                    tr("позиция", "position"), o.position, o.samples, tr("отсчетов", "samples"),
                    tr("полоса", "band"), o.band);
    for (int k = 0; k < 2; ++k) {
        if (record.present[k])
            std::printf("%s %d\n", tr("Канал", "Channel"), k + 1);
        else
            std::printf("%s %d (%s)\n", tr("Канал", "Channel"), k + 1,
                        tr("нет в записи", "not in the record"));
        for (size_t r = 0; r < rows.size(); ++r) {
            const MeasureParameter p = rows[r].parameter;
            const shell::RowResult &res = pass.rows[k][r];
            const bool number = std::isfinite(res.value);
            std::printf("  %s  %s%s%s\n", padded(shell::parameterName(p, language), width).c_str(),
                        res.text.c_str(), number && !shell::parameterUnit(p, language).empty() ? " " : "",
                        number ? std::string(shell::parameterUnit(p, language)).c_str() : "");
        }
    }
    for (const std::string &note : pass.notes)
        std::printf("%s: %s\n", tr("Примечание", "Note"), note.c_str());
}

// Measures the record and prints it; the pass's messages go to stderr in either form.
int measureAndPrint(const Origin &o, const Record &record, const std::vector<MeasureRow> &rows, bool json) {
    const int language = russian ? 0 : 1;
    shell::MeasureEngine engine;
    const shell::MeasurePass pass = shell::measurePacket(
        engine, {record.volts[0], record.volts[1]}, record.present, rows, o.band, record.leftTime, language);
    for (const std::string &message : pass.messages)
        std::fprintf(stderr, "%s\n", message.c_str());
    if (json)
        printJson(o, record, rows, pass, language);
    else
        printText(o, record, rows, pass, language);
    return 0;
}

bool parseRows(const std::string &text, std::vector<MeasureRow> &rows) {
    std::string error;
    if (shell::parseMeasureRows(text, rows, error, russian ? 0 : 1)) return true;
    std::fprintf(stderr, "%s\n", error.c_str());
    return false;
}

// The panel's time origin as the module recorded the packet (shell::firstSampleTime).
double firstSampleTime(uint32_t vi, uint32_t samples, uint32_t presamples) {
    uint16_t source = 0, slope = 0;
    double level = 0.0;
    if (!report("nextarq_configTrigger_q", nextarq_configTrigger_q(vi, &source, &slope, &level))) return NAN;
    return shell::firstSampleTime(source, samples, presamples);
}

// Room for the channels the record holds.
bool allocate(Record &record, size_t samples) {
    try {
        for (int k = 0; k < 2; ++k)
            if (record.present[k]) record.volts[k].resize(samples);
    } catch (const std::bad_alloc &) {
        std::fprintf(stderr, "%s\n", statusText(NEXTARQ_ERROR_ALLOC).c_str());
        return false;
    }
    return true;
}

// ---- stored records ------------------------------------------------------------------------------

// Exit codes: 2 for what the command line decides (options, a --samples or --packet the file does not
// fit), 1 for a file that cannot be read or is not a usable record.
constexpr int kArguments = 2, kUnreadable = 1;

void fileError(const std::string &path, const char *what) {
    std::fprintf(stderr, "%s: %s\n", path.c_str(), what);
}

void noPacket(const std::string &path, long long packet, uint64_t packets) {
    std::fprintf(
        stderr,
        tr("%s: нет пакета %lld, в файле пакетов: %llu\n", "%s: no packet %lld, the file holds %llu\n"),
        path.c_str(), packet, static_cast<unsigned long long>(packets));
}

// A regular file opened for reading, closed on leaving. Non-blocking on open, so that a FIFO cannot
// hang the command; only a regular file has a length that tells how many packets it holds.
struct InputFile {
    int fd = -1;
    uint64_t size = 0;
    ~InputFile() {
        if (fd >= 0) ::close(fd);
    }
    bool open(const std::string &path) {
        fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            std::fprintf(stderr, "%s: %s: %s\n", tr("Не удалось открыть файл", "Cannot open the file"),
                         path.c_str(), std::strerror(errno));
            return false;
        }
        struct stat st {};
        if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            fileError(path, tr("не обычный файл", "not a regular file"));
            return false;
        }
        size = static_cast<uint64_t>(st.st_size);
        return true;
    }
    // `bytes` bytes from `offset` on; false when the file gives fewer (it shrank, or a read failed).
    bool read(uint64_t offset, void *to, uint64_t bytes) const {
        auto *p = static_cast<unsigned char *>(to);
        while (bytes > 0) {
            const ssize_t n = ::pread(fd, p, static_cast<size_t>(std::min<uint64_t>(bytes, 1u << 30)),
                                      static_cast<off_t>(offset));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            p += n;
            offset += static_cast<uint64_t>(n);
            bytes -= static_cast<uint64_t>(n);
        }
        return true;
    }
};

// One packet of a raw record as acquire --format 1 writes it: the packets of one channel one after
// another, `samples` doubles each, and nothing else; so the length must be a whole number of packets.
int readRawChannel(const std::string &path, uint32_t samples, long long packet, std::vector<double> &out) {
    InputFile f;
    if (!f.open(path)) return kUnreadable;
    const uint64_t packetBytes = uint64_t{samples} * sizeof(double);
    if (f.size == 0 || f.size % packetBytes != 0) {
        std::fprintf(stderr,
                     tr("%s: длина %llu байт - не целое число пакетов по %u отсчетов f64 (%llu байт); "
                        "проверьте --samples\n",
                        "%s: the length, %llu bytes, is not a whole number of packets of %u f64 samples "
                        "(%llu bytes); check --samples\n"),
                     path.c_str(), static_cast<unsigned long long>(f.size), samples,
                     static_cast<unsigned long long>(packetBytes));
        return kArguments;
    }
    const uint64_t packets = f.size / packetBytes;
    if (static_cast<uint64_t>(packet) > packets) {
        noPacket(path, packet, packets);
        return kArguments;
    }
    try {
        out.resize(samples);
    } catch (const std::bad_alloc &) {
        std::fprintf(stderr, "%s\n", statusText(NEXTARQ_ERROR_ALLOC).c_str());
        return kUnreadable;
    }
    if (!f.read(static_cast<uint64_t>(packet - 1) * packetBytes, out.data(), packetBytes)) {
        fileError(path, tr("ошибка чтения", "read error"));
        return kUnreadable;
    }
    return 0;
}

// One packet of a .wfm file in volts: (channel 1, channel 2) pairs; the channel set says which of the
// two the file really holds (the other's values are whatever the module had).
int readWaveformPacket(const std::string &path, long long packet, Origin &o, Record &record) {
    const int language = russian ? 0 : 1;
    shell::WaveformFile file;
    const int status = shell::openWaveformFile(path, file);
    if (status != shell::kWaveformOk) {
        fileError(path, shell::waveformStatusText(status, language));
        return kUnreadable;
    }
    const shell::WaveformHeader &h = file.header();
    if (h.codes) {
        fileError(path, tr("файл в кодах АЦП; без коэффициентов модуля их не перевести в вольты: "
                           "экспортируйте запись в вольтах",
                           "the file holds ADC codes, which cannot be turned into volts without the module's "
                           "coefficients: export the record in volts"));
        return kUnreadable;
    }
    if (packet > h.packetCount) {
        noPacket(path, packet, h.packetCount);
        return kArguments;
    }
    o.samples = h.packetSamples;
    record.present = {h.channelSet != shell::kChannelSetSecond, h.channelSet != shell::kChannelSetFirst};
    if (!allocate(record, h.packetSamples)) return kUnreadable;
    FILE *body = file.body();
    const off_t start = static_cast<off_t>(shell::kWaveformHeaderSize) +
                        static_cast<off_t>(packet - 1) * static_cast<off_t>(h.packetSamples) * 16;
    if (fseeko(body, start, SEEK_SET) != 0) {
        fileError(path, tr("ошибка чтения", "read error"));
        return kUnreadable;
    }
    // In pieces of 64 Ki pairs (1 MiB), so that a long packet needs no third copy of itself.
    std::vector<double> pairs(2 * 65536);
    for (size_t done = 0; done < h.packetSamples;) {
        const size_t n = std::min<size_t>(65536, h.packetSamples - done);
        if (std::fread(pairs.data(), sizeof(double) * 2, n, body) != n) {
            fileError(path, tr("ошибка чтения", "read error"));
            return kUnreadable;
        }
        for (int k = 0; k < 2; ++k)
            if (record.present[k])
                for (size_t i = 0; i < n; ++i)
                    record.volts[k][done + i] = pairs[2 * i + k];
        done += n;
    }
    return 0;
}

} // namespace

int measureCommand(const char *resource, const char *positionText, int argc, char **argv) {
    long position = 0;
    if (!parsePosition(positionText, position)) return 2;
    // --rows and --json are the command's own; the acquisition options go to their parser. Options
    // that only say where files go mean nothing here and are refused rather than ignored.
    std::vector<char *> acquisition = {argv[0]};
    std::string rowsText = shell::kDefaultScriptRows;
    bool json = false;
    for (int i = 4; i < argc; ++i) {
        const std::string_view name = argv[i];
        if (name == "--json") {
            json = true;
        } else if (name == "--rows" && i + 1 < argc) {
            rowsText = argv[++i];
        } else if (name == "--format" || name == "--out" || name == "--out2" || name == "--count") {
            std::fprintf(stderr, "%s: %s\n", tr("Параметр не для измерений", "Option not for measure"),
                         argv[i]);
            return 2;
        } else if (name == "--in" || name == "--in2" || name == "--packet") {
            std::fprintf(stderr, "%s: %s\n",
                         tr("Параметр записи из файла, без ресурса и позиции (measure --in файл)",
                            "Option of a stored record, without resource and position (measure --in file)"),
                         argv[i]);
            return 2;
        } else {
            acquisition.push_back(argv[i]);
        }
    }
    std::vector<MeasureRow> rows;
    if (!parseRows(rowsText, rows)) return 2;
    // The bench's and most signals lie in the lowest band; a record without pre-trigger history.
    AcquireOptions o;
    o.band = 0;
    o.presamples = 0;
    if (!parseAcquireOptions(static_cast<int>(acquisition.size()), acquisition.data(), 1, o, false)) return 2;

    Module m(resource, position);
    if (!m.ok) return 1;
    if (!startAndWait(m.vi, o)) return 1;
    uint16_t packets = 0;
    uint32_t samples = 0, presamples = 0;
    int16_t band = 0;
    if (!report("nextarq_configTime_q", nextarq_configTime_q(m.vi, &packets, &samples, &presamples)) ||
        !report("nextarq_configSpanF_q", nextarq_configSpanF_q(m.vi, &band)))
        return 1;
    Record record;
    record.leftTime = firstSampleTime(m.vi, samples, presamples);
    if (std::isnan(record.leftTime) || !allocate(record, samples)) return 1;
    if (!report("nextarq_readData",
                nextarq_readData(m.vi, static_cast<int16_t>(o.first), 1, record.volts[0].data(),
                                 record.volts[1].data(), NEXTARQ_FORMAT_VOLTS)))
        return 1;
    Origin origin;
    origin.resource = resource;
    origin.position = position;
    origin.packet = o.first;
    origin.samples = samples;
    origin.band = band;
    return measureAndPrint(origin, record, rows, json);
}

int measureFileCommand(int argc, char **argv) {
    std::string rowsText = shell::kDefaultScriptRows;
    bool json = false;
    Origin o;
    long long packet = 1, samples = -1, band = 0;
    for (int i = 2; i < argc; ++i) {
        const std::string name = argv[i];
        if (name == "--json") {
            json = true;
            continue;
        }
        // What only an acquisition can use: refused, since ignoring it would measure something other
        // than what was asked for.
        static const char *const acquisitionOnly[] = {"--packets", "--presamples", "--trigger", "--slope",
                                                      "--level",   "--gain1",      "--gain2",   "--first",
                                                      "--count",   "--format",     "--out",     "--out2"};
        if (std::find(std::begin(acquisitionOnly), std::end(acquisitionOnly), name) !=
            std::end(acquisitionOnly)) {
            std::fprintf(stderr, "%s: %s\n",
                         tr("Параметр сбора данных, не для записи из файла",
                            "Acquisition option, not for a stored record"),
                         name.c_str());
            return kArguments;
        }
        if (name != "--in" && name != "--in2" && name != "--rows" && name != "--packet" &&
            name != "--samples" && name != "--band") {
            std::fprintf(stderr, "%s: %s\n", tr("Неизвестный параметр", "Unknown option"), name.c_str());
            return kArguments;
        }
        if (i + 1 >= argc) {
            std::fprintf(stderr, "%s: %s\n", tr("Нет значения параметра", "Missing value of option"),
                         name.c_str());
            return kArguments;
        }
        const char *value = argv[++i];
        long long *whole = name == "--packet"    ? &packet
                           : name == "--samples" ? &samples
                           : name == "--band"    ? &band
                                                 : nullptr;
        if (name == "--in")
            o.file = value;
        else if (name == "--in2")
            o.file2 = value;
        else if (name == "--rows")
            rowsText = value;
        else if (!parseWhole(value, *whole)) {
            std::fprintf(stderr, "%s %s: %s\n", tr("Неверное значение параметра", "Invalid value of option"),
                         name.c_str(), value);
            return kArguments;
        }
    }
    std::vector<MeasureRow> rows;
    if (!parseRows(rowsText, rows)) return kArguments;
    const bool waveform = shell::isWaveformFileName(o.file);
    const char *problem = nullptr;
    if (o.file.empty())
        problem = tr("Нужен --in <файл>", "--in <file> is required");
    else if (waveform && samples >= 0)
        problem = tr("Длина пакета файла .wfm записана в нем: --samples не нужен",
                     "A .wfm file holds its packet length: --samples is not for it");
    else if (waveform && !o.file2.empty())
        problem = tr("Оба канала берутся из файла .wfm: --in2 не нужен",
                     "Both channels come from the .wfm file: --in2 is not for it");
    else if (!o.file2.empty() && shell::isWaveformFileName(o.file2))
        problem = tr("--in2: файл f64 в вольтах, как пишет acquire --format 1, а не .wfm",
                     "--in2: a file of f64 volts as acquire --format 1 writes it, not a .wfm file");
    else if (!waveform && samples < 0)
        problem = tr("Для файла f64 нужен --samples N (отсчетов в пакете)",
                     "A file of f64 volts needs --samples N (samples per packet)");
    else if (!waveform && (samples < 1 || samples > kMaxRecordSamples))
        problem = tr("--samples: от 1 до 2147483647", "--samples: 1 to 2147483647");
    else if (packet < 1)
        problem = tr("--packet: от 1", "--packet: 1 or more");
    else if (band < 0 || band > 9)
        problem = tr("--band: от 0 до 9", "--band: 0 to 9");
    if (problem) {
        std::fprintf(stderr, "%s\n", problem);
        return kArguments;
    }
    o.packet = packet;
    o.band = static_cast<int>(band);
    // The record's own origin: its first sample. A file keeps no trigger position.
    Record record;
    record.leftTime = 0.0;
    if (waveform) {
        if (const int rc = readWaveformPacket(o.file, packet, o, record)) return rc;
    } else {
        o.samples = static_cast<uint32_t>(samples);
        record.present = {true, !o.file2.empty()};
        if (const int rc = readRawChannel(o.file, o.samples, packet, record.volts[0])) return rc;
        if (!o.file2.empty())
            if (const int rc = readRawChannel(o.file2, o.samples, packet, record.volts[1])) return rc;
    }
    return measureAndPrint(o, record, rows, json);
}

} // namespace tarq::cli
