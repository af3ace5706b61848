// SPDX-License-Identifier: GPL-3.0-or-later
#include "csv_export.h"
#include "shell_text.h"

#include "atomic_file.h"
#include "nextarq.h"

#include <charconv>
#include <cstdio>
#include <cstring>
#include <sys/types.h>
#include <vector>

namespace tarq::shell {
namespace {

// Samples are 2 ns apart, and the time column is built from this step.
constexpr double kSamplePeriod = 2e-9;
// Each sample from the driver is one (channel 1, channel 2) pair of doubles, 16 bytes.
constexpr std::size_t kPairBytes = 2 * sizeof(double);
constexpr std::size_t kChunkBytes = 1 << 16; // text gathered before each write to the file

// The stdio stream the driver writes its volt pairs into: each complete pair becomes one line of text,
// gathered into a chunk and appended to the target file.
struct Formatter {
    // The AtomicFile's stream that the finished text goes into, not the cookie stream the driver
    // writes to.
    FILE *out = nullptr;
    bool ch1 = true, ch2 = true;
    // Starts at 1 so that index % samples never divides by zero; exportCsv sets it from the time
    // base and refuses 0.
    uint32_t samples = 1;
    uint32_t presamples = 0;
    uint64_t index = 0; // samples formatted so far, all packets
    // Holds a pair that one write call split, until the next call completes it.
    unsigned char pending[kPairBytes] = {};
    std::size_t pendingBytes = 0;
    std::vector<char> text;
    // Once set, it stays set: write returns -1 and the export ends with a write failure.
    bool failed = false;

    // to_chars ignores the process locale; with precision 9 each number is at most about 16
    // characters, so three fit in the 96-byte line buffer.
    static char *number(char *p, char *end, double v) {
        return std::to_chars(p, end, v, std::chars_format::general, 9).ptr;
    }
    void line(const unsigned char *pair) {
        double v[2];
        std::memcpy(v, pair, sizeof v);
        // With samples 1024 and presamples 256, index 0 gives i = -256 and a time of -5.12e-07,
        // and index 1024 starts the next packet at -256 again.
        const int64_t i = static_cast<int64_t>(index % samples) - static_cast<int64_t>(presamples);
        ++index;
        char buffer[96];
        char *p = buffer, *end = buffer + sizeof buffer;
        p = number(p, end, static_cast<double>(i) * kSamplePeriod);
        if (ch1) {
            *p++ = ',';
            p = number(p, end, v[0]);
        }
        if (ch2) {
            *p++ = ',';
            p = number(p, end, v[1]);
        }
        *p++ = '\n';
        text.insert(text.end(), buffer, p);
        if (text.size() >= kChunkBytes) flushText();
    }
    void flushText() {
        // A short write sets failed, but the text is dropped anyway, so the next chunk never
        // repeats it.
        if (!text.empty() && std::fwrite(text.data(), 1, text.size(), out) != text.size()) failed = true;
        text.clear();
    }
    // stdio may cut its buffer anywhere: with 10 bytes pending and 30 given, 6 complete the
    // pending pair, 16 make one line and 8 stay pending.
    static ssize_t write(void *cookie, const char *data, size_t size) {
        auto *f = static_cast<Formatter *>(cookie);
        if (f->failed) return -1;
        const auto *p = reinterpret_cast<const unsigned char *>(data);
        std::size_t left = size;
        if (f->pendingBytes) {
            const std::size_t take = std::min(left, kPairBytes - f->pendingBytes);
            std::memcpy(f->pending + f->pendingBytes, p, take);
            f->pendingBytes += take;
            p += take;
            left -= take;
            if (f->pendingBytes == kPairBytes) {
                f->line(f->pending);
                f->pendingBytes = 0;
            }
        }
        for (; left >= kPairBytes; left -= kPairBytes, p += kPairBytes)
            f->line(p);
        std::memcpy(f->pending, p, left);
        f->pendingBytes = left;
        // Reporting the full size tells stdio that every byte was taken, including those held back
        // in pending.
        return f->failed ? -1 : static_cast<ssize_t>(size);
    }
};

} // namespace

std::string csvHeader(const CsvExport &what, uint16_t packets, uint32_t samples, uint32_t presamples,
                      int band) {
    char buffer[512];
    // Language 0 selects the Russian line and any other value the English one.
    const bool ru = what.language == 0;
    std::snprintf(
        buffer, sizeof buffer,
        ru ? "# TARQ: %s; развертка: %u x %u отсчетов, предыстория %u, шаг 2e-09 с; полоса %d (%s)\n"
           : "# TARQ: %s; time base: %u x %u samples, pretrigger %u, step 2e-09 s; band %d (%s)\n",
        what.module.c_str(), unsigned{packets}, samples, presamples, band,
        bandRangeText(band, what.language));
    std::string header = buffer;
    header += "time_s";
    if (what.channel1) header += ",ch1_V";
    if (what.channel2) header += ",ch2_V";
    header += '\n';
    return header;
}

int exportCsv(uint32_t vi, const std::string &path, const CsvExport &what, const StepCallback &step,
              int32_t *driverStatus) {
    // The checks run in order (name, channels, module) before anything is opened, so the first
    // failing check sets the status.
    if (driverStatus) *driverStatus = 0;
    if (!hasFileExtension(path, ".csv")) return kWaveformBadCsvName;
    if (!what.channel1 && !what.channel2) return kWaveformNoChannels;
    if (vi <= 1) return kWaveformNoModule;
    const auto failed = [&](int32_t status) {
        if (driverStatus) *driverStatus = status;
        return kWaveformDriverFailed;
    };
    uint16_t packets = 0;
    uint32_t samples = 0, presamples = 0;
    int16_t band = 0;
    // The time base is read back from the module so that the header and the time column agree with
    // the data read.
    int32_t status = nextarq_configTime_q(vi, &packets, &samples, &presamples);
    if (status < 0) return failed(status);
    status = nextarq_configSpanF_q(vi, &band);
    if (status < 0) return failed(status);
    // A time base of zero samples is refused here, since Formatter takes the index modulo the
    // sample count.
    if (samples == 0) return failed(NEXTARQ_ERROR_READ);

    // The text goes to a temporary file, and every return before commit leaves any existing target
    // unchanged.
    fileio::AtomicFile out;
    if (!out.open(path)) return kWaveformWriteFailed;
    const std::string header = csvHeader(what, packets, samples, presamples, band);
    std::fwrite(header.data(), 1, header.size(), out.file());

    Formatter formatter;
    formatter.out = out.file();
    formatter.ch1 = what.channel1;
    formatter.ch2 = what.channel2;
    formatter.samples = samples;
    formatter.presamples = presamples;
    // The extra 128 bytes leave room for one more line, under 96 bytes, past the flush threshold
    // without reallocating.
    formatter.text.reserve(kChunkBytes + 128);
    cookie_io_functions_t io{};
    io.write = &Formatter::write;
    FILE *pairs = fopencookie(&formatter, "w", io);
    if (!pairs) return kWaveformWriteFailed;
    int result = kWaveformOk;
    // Packets are read from 1 to P, and the loop stops at the first result that is not
    // kWaveformOk.
    for (uint32_t p = 1; p <= packets && result == kWaveformOk; ++p) {
        status =
            nextarq_readData(vi, static_cast<int16_t>(p), 1, pairs, nullptr, NEXTARQ_FORMAT_VOLT_PAIRS_FILE);
        // Write errors are checked first, so a failed formatter counts as a write failure even
        // when the driver reports its own error.
        if (status == NEXTARQ_ERROR_FILE_WRITE || formatter.failed)
            result = kWaveformWriteFailed;
        else if (status != 0)
            result = failed(status);
        else if (!keepGoing(step, p, packets))
            result = kWaveformStopped;
    }
    if (std::fclose(pairs) != 0 && result == kWaveformOk) result = kWaveformWriteFailed;
    if (result != kWaveformOk) return result;
    formatter.flushText();
    // Leftover pending bytes mean the stream ended inside a pair, which is treated as a write
    // failure.
    if (formatter.failed || formatter.pendingBytes != 0) return kWaveformWriteFailed;
    // Only here does the temporary file replace the target.
    return out.commit() ? kWaveformOk : kWaveformWriteFailed;
}

} // namespace tarq::shell
