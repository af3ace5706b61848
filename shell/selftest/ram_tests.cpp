// SPDX-License-Identifier: GPL-3.0-or-later
#include "ram_tests.h"

#include "analysis.h"
#include "nextarq.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <new>
#include <thread>

namespace tarq::shell {
namespace {

// Seconds between samples: the volume test uses it both for its wait limit and as the spectrum's
// dt.
constexpr double kSamplePeriod = 2e-9;
// stoppedResult puts it in RamTestResult::status, so a caller can tell an operator stop from a
// failing test, although both carry the Fail verdict.
constexpr int32_t kStopped = -1; // the shell's own silent "stopped"

// Any nonzero language selects English.
const char *tr(int language, const char *ru, const char *en) {
    return language == 0 ? ru : en;
}

std::string driverText(int32_t status, int language) {
    char text[NEXTARQ_TEXT_SIZE] = {};
    nextarq_error_message_lang(status, language == 0 ? 0 : 1, text);
    // Terminating at the last byte keeps the result a valid string even if the driver filled the
    // whole buffer.
    text[sizeof text - 1] = '\0';
    return text;
}

// Texts are always passed as arguments of a fixed format, never as the format itself.
template <typename... Args> std::string format(const char *fmt, Args... args) {
    char buffer[kProtocolBytes];
    // snprintf returns the length the text would have had, so n can exceed the buffer. The min
    // keeps to the 511 bytes actually written, and cutToBytes then drops a UTF-8 character the
    // truncation split. For example, a 600-byte message is viewed as 511 bytes, less any partial
    // Cyrillic character at the end.
    const int n = std::snprintf(buffer, sizeof buffer, fmt, args...);
    if (n < 0) return {};
    return cutToBytes(
        std::string_view(buffer, std::min<std::size_t>(static_cast<std::size_t>(n), sizeof buffer - 1)),
        kProtocolBytes - 1);
}

// The result of a driver call that failed outside the test proper: "function: text".
RamTestResult driverFailure(const char *function, int32_t status, int language) {
    // Used for setup failures. The message reads like "nextarq_configTime: " followed by the
    // driver's text, and the status is the driver's own.
    RamTestResult r;
    r.verdict = Verdict::Fail;
    r.status = status;
    r.message = format("%s: %s", function, driverText(status, language).c_str());
    return r;
}

RamTestResult stoppedResult(int language) {
    RamTestResult r;
    // A stop is Fail rather than a not-run verdict, so the test tree marks the stopped test and
    // its groups as faulty.
    r.verdict = Verdict::Fail;
    r.status = kStopped;
    r.message = tr(language, "Проверка остановлена оператором", "Test stopped by the operator");
    return r;
}

// Every exit of a test puts the panel's settings back into the module, whatever the test left.
void restoreSettings(uint32_t vi, const PanelConfig &c, bool converterToo) {
    // The converter mode is restored only on request: the pattern tests never change it, while the
    // volume test does. Statuses are ignored, so every setting is still attempted after one fails.
    if (converterToo) nextarq_configAdcMode(vi, c.adcMode, c.signalInput);
    nextarq_configMode(vi, c.mode);
    nextarq_configTrigger(vi, c.triggerSource, c.triggerSlope, c.triggerLevel);
    nextarq_configTime(vi, c.packetCount, c.packetSamples, c.preTrigger);
    nextarq_configBaseF(vi, c.baseFrequency);
}

} // namespace

// ---- protocol ------------------------------------------------------------------------------------------

const char *verdictText(Verdict verdict, int language) {
    switch (verdict) {
    case Verdict::Pass:
        return tr(language, "НОРМА", "PASS");
    case Verdict::Fail:
        return tr(language, "НЕ НОРМА", "FAIL");
    case Verdict::NotRunDeclined:
        return tr(language, "НЕ ПРОВЕДЕН (отказ оператора)", "NOT RUN (declined)");
    case Verdict::NotRunDemo:
        return tr(language, "НЕ ПРОВЕДЕН (деморежим)", "NOT RUN (demo mode)");
    }
    // Reached only for a value outside the four enumerators.
    return "";
}

std::string protocolDate(const std::tm &t) {
    char buffer[32];
    // tm_mon counts from 0 and tm_year from 1900, hence the +1 and +1900; the month comes first.
    std::snprintf(buffer, sizeof buffer, "%02d-%02d-%04d", t.tm_mon + 1, t.tm_mday, t.tm_year + 1900);
    return buffer;
}

std::string protocolTime(const std::tm &t) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%02d:%02d:%02d", t.tm_hour, t.tm_min, t.tm_sec);
    return buffer;
}

std::string protocolBeginLine(std::string_view name, const std::tm &when) {
    std::string line = ">> ";
    line += name;
    line += " * " + protocolDate(when) + " " + protocolTime(when) + " *";
    return line;
}

std::string protocolEndLine(std::string_view name, Verdict verdict, const std::tm &when, int language) {
    std::string line = "<< ";
    line += name;
    line += " - ";
    line += verdictText(verdict, language);
    line += " * " + protocolDate(when) + " " + protocolTime(when) + " *\n";
    return line;
}

std::string cutToBytes(std::string_view text, std::size_t maxBytes) {
    // Example: "аб" is the bytes D0 B0 D0 B1, and maxBytes 3 puts end on B1. B1 is a continuation
    // byte, so end backs off to 2, which keeps just "а".
    std::size_t end = std::min(text.size(), maxBytes);
    const auto at = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    // Back to the start of the character the cut falls in.
    if (end < text.size())
        while (end > 0 && (at(end) & 0xC0) == 0x80)
            --end;
    // A last character that is not all there (the text was cut before it reached us) goes too.
    std::size_t lead = end;
    // Walks back over continuation bytes (10xxxxxx) to the lead byte of the last character kept.
    while (lead > 0 && (at(lead - 1) & 0xC0) == 0x80)
        --lead;
    if (lead > 0) {
        const unsigned char c = at(lead - 1);
        // The sequence length comes from the lead byte's high bits. A stray continuation byte or
        // an invalid lead counts as 1, so it is kept rather than dropped.
        const std::size_t length = c < 0x80             ? 1
                                   : (c & 0xE0) == 0xC0 ? 2
                                   : (c & 0xF0) == 0xE0 ? 3
                                   : (c & 0xF8) == 0xF0 ? 4
                                                        : 1;
        // Drops a last character whose bytes run past end. Example: "а" followed by a lone D0 (3
        // bytes) gives lead 3; D0 announces 2 bytes, 2 + 2 > 3, so end becomes 2.
        if (lead - 1 + length > end) end = lead - 1;
    }
    return std::string(text.substr(0, end));
}

std::string protocolText(const char *buffer, std::size_t size) {
    if (!buffer || size == 0) return {};
    std::size_t n = 0;
    // Stops at the first NUL or at size, so an unterminated buffer is never read past size.
    while (n < size && buffer[n] != '\0')
        ++n;
    return cutToBytes(std::string_view(buffer, n), kProtocolBytes - 1);
}

// ---- pattern tests -------------------------------------------------------------------------------------

const char *patternTestName(int kind, int language) {
    static const char *const ru[] = {"Тест \"бегущий 0\"", "Тест \"бегущая 1\"", "Тест \"инкремент-16\"",
                                     "Тест \"инкремент-32\"", "Чтение данных из ОЗУ"};
    static const char *const en[] = {"Test \"running 0\"", "Test \"running 1\"", "Test \"increment-16\"",
                                     "Test \"increment-32\"", "Reading data from RAM"};
    // Kinds outside 0 to 4 give "?". ramTestWithProtocol then writes that name into the protocol
    // lines.
    if (kind < kRunningZero || kind > kReadOnly) return "?";
    return language == 0 ? ru[kind] : en[kind];
}

const char *volumeTestName(int language) {
    return tr(language, "Тест объема ОЗУ", "RAM volume test");
}

void fillPattern(int kind, uint32_t packet, uint32_t samples, uint32_t *words, uint32_t &bit) {
    // The packet's first sample number. For example, packet 3 of 1000 samples starts at 2000, the
    // value the increment patterns count from.
    const uint32_t base = samples * (packet - 1);
    // One loop per kind, so that each compiles to a tight (vectorised) loop of its own.
    switch (kind) {
    case kRunningZero:
    case kRunningOne: {
        // XOR with all ones inverts the single bit: with b = 3, running 1 writes 0x00000008 and
        // running 0 writes 0xFFFFFFF7.
        const uint32_t flip = kind == kRunningZero ? ~0u : 0u;
        uint32_t b = bit;
        for (uint32_t i = 0; i < samples; ++i) {
            words[i] = (1u << b) ^ flip;
            b = (b + 1) & 31u;
        }
        break;
    }
    case kIncrement16:
        for (uint32_t i = 0; i < samples; ++i) {
            const uint32_t v = (i + base) & 0xFFFFu;
            // The low 16 bits of the sample number are repeated in both halves. Sample 1000 gives
            // 0x03E803E8.
            words[i] = v | v << 16;
        }
        break;
    case kIncrement32:
        for (uint32_t i = 0; i < samples; ++i)
            words[i] = (i + base) & 0x7FFFFFFFu;
        break;
    default:
        // The read-only kind and any other kind get zeros. The read-only pass never calls this,
        // since it compares nothing.
        std::fill(words, words + samples, 0u);
        break;
    }
    // Carries the running bit across packets. Starting at 0 with 1000 samples, the next packet
    // starts at bit 8, since 1000 mod 32 = 8.
    bit = static_cast<uint32_t>((bit + uint64_t{samples}) & 31u);
}

uint64_t moduleWordAddress(uint32_t packet, uint32_t samples, uint32_t offset) {
    constexpr uint64_t kPageWords = uint64_t{1} << 19;
    // Pages are rounded up per packet. With 21473280 samples that is 41 pages of 524288 words, so
    // packet 2 begins at 21495808, and its word 5 is at 21495813.
    const uint64_t pages = (uint64_t{samples} + kPageWords - 1) / kPageWords;
    return (uint64_t{packet} - 1) * pages * kPageWords + offset;
}

RamTestResult memoryPatternTest(const RamTestSession &s, int kind) {
    const int lang = s.language;
    // vi 0 or 1 means there is no module, so the function returns before touching any setting and
    // nothing needs restoring.
    if (s.vi <= 1) {
        RamTestResult r;
        r.verdict = Verdict::NotRunDemo;
        return r;
    }
    // An unknown kind is refused before any setting changes, reported as a parameter error of
    // nextarq_writeData.
    if (kind < kRunningZero || kind > kReadOnly)
        return driverFailure("nextarq_writeData", NEXTARQ_ERROR_PARAMETER2, lang);
    const uint32_t vi = s.vi;
    const PanelConfig &c = s.config;
    // Wrapping the test in a lambda sends every return, setup failures and stops included, through
    // restoreSettings below.
    RamTestResult r = [&]() -> RamTestResult {
        int32_t status = nextarq_configMode(vi, 0);
        if (status != 0) return driverFailure("nextarq_configMode", status, lang);
        status = nextarq_configTrigger(vi, 0, 0, 0.0);
        if (status != 0) return driverFailure("nextarq_configTrigger", status, lang);
        status = nextarq_configTime(vi, c.packetCount, c.packetSamples, c.preTrigger);
        if (status != 0) return driverFailure("nextarq_configTime", status, lang);
        status = nextarq_configBaseF(vi, 0);
        if (status != 0) return driverFailure("nextarq_configBaseF", status, lang);
        uint16_t packets = 0;
        uint32_t samples = 0, presamples = 0;
        // The test runs on the packet count and length read back from the module, not on the
        // values in the panel's config.
        status = nextarq_configTime_q(vi, &packets, &samples, &presamples);
        if (status != 0) return driverFailure("nextarq_configTime_q", status, lang);

        // Both buffers are filled before they are read, so they are not cleared first; the read-only
        // pass needs no pattern buffer at all.
        const std::unique_ptr<uint32_t[]> written(kind == kReadOnly ? nullptr
                                                                    : new (std::nothrow) uint32_t[samples]);
        // With nothrow new, a failed allocation yields null and the ALLOC failure below instead of
        // an exception. Each buffer holds only one packet.
        const std::unique_ptr<uint32_t[]> back(new (std::nothrow) uint32_t[samples]);
        if (!back || (kind != kReadOnly && !written)) {
            RamTestResult out;
            out.verdict = Verdict::Fail;
            out.status = NEXTARQ_ERROR_ALLOC;
            out.message = driverText(NEXTARQ_ERROR_ALLOC, lang);
            return out;
        }
        const auto inTest = [&](int32_t st) {
            RamTestResult out;
            out.verdict = Verdict::Fail;
            out.status = st;
            out.message = driverText(st, lang);
            return out;
        };
        // Each packet is one write step and one read step. For example, 10 packets give 20 steps,
        // and done counts on through both passes.
        const uint64_t steps = uint64_t{packets} * (kind == kReadOnly ? 1 : 2);
        uint64_t done = 0;
        uint32_t bit = 0;
        if (kind != kReadOnly) {
            for (uint32_t p = 1; p <= packets; ++p) {
                fillPattern(kind, p, samples, written.get(), bit);
                status = nextarq_writeData(vi, static_cast<int16_t>(p), 1, written.get(), nullptr,
                                           NEXTARQ_FORMAT_WORDS);
                if (status != 0) return inTest(status);
                if (!keepGoing(s.step, ++done, steps)) return stoppedResult(lang);
            }
        }
        // The read pass regenerates each packet's pattern from the same starting bit. The compared
        // words therefore equal the written ones without keeping every packet's pattern.
        bit = 0;
        for (uint32_t p = 1; p <= packets; ++p) {
            status =
                nextarq_readData(vi, static_cast<int16_t>(p), 1, back.get(), nullptr, NEXTARQ_FORMAT_WORDS);
            if (status != 0) return inTest(status);
            if (kind != kReadOnly) {
                fillPattern(kind, p, samples, written.get(), bit);
                // memcmp speed for the sound words; the first difference is the one reported.
                if (!std::equal(back.get(), back.get() + samples, written.get())) {
                    // std::equal only says whether the packet matches. mismatch then finds the
                    // first differing word, the one reported.
                    const auto bad = std::mismatch(back.get(), back.get() + samples, written.get());
                    const auto i = static_cast<uint32_t>(bad.first - back.get());
                    RamTestResult out;
                    out.verdict = Verdict::Fail;
                    out.status = NEXTARQ_ERROR_REFERENCE_TEST;
                    // The word within its packet, and where it lies in the module's memory (where a
                    // bench file places a fault).
                    const unsigned long long word = moduleWordAddress(p, samples, i);
                    out.message =
                        format(tr(lang,
                                  "Пакет: %u\nАдрес ячйки ОЗУ: 0x%08x\nАдрес слова модуля: 0x%08llx "
                                  "(%llu)\nЗаписанные  данные: 0x%08x\nПрочитанные данные: 0x%08x\n\n",
                                  "Packet: %u\nMemory cell address: 0x%08x\nModule word address: "
                                  "0x%08llx (%llu)\nWritten data: 0x%08x\nRead data:    0x%08x\n\n"),
                               p, i, word, word, written[i], back[i]);
                    out.message +=
                        tr(lang, "Тест ОЗУ завершен с ошибкой\n", "RAM test completed with an error\n");
                    return out;
                }
            }
            // The step runs after each packet's read, so the panel can stop the test between
            // packets.
            if (!keepGoing(s.step, ++done, steps)) return stoppedResult(lang);
        }
        return RamTestResult{};
    }();
    // false: the pattern tests leave the converter mode as they found it.
    restoreSettings(vi, c, false);
    return r;
}

// ---- volume test ---------------------------------------------------------------------------------------

double volumePeakFrequency(const double *samples, std::size_t n, double dt, std::vector<double> &work) {
    // The same minimum of 4 samples that memoryVolumeTest requires.
    if (!samples || n < 4) return TARQ_ANALYSIS_ERR_SIZE;
    const std::size_t half = n / 2;
    try {
        // Holds a record of n values and an amplitude spectrum of n/2. Reused across calls of
        // equal n, so one test allocates it only once.
        work.resize(n + half);
    } catch (const std::bad_alloc &) {
        return TARQ_ANALYSIS_ERR_OUT_OF_MEMORY;
    }
    double *record = work.data();
    double *amplitude = work.data() + n;
    // The window is applied to a copy, leaving the caller's samples untouched.
    std::copy(samples, samples + n, record);
    WindowConstants constants{};
    int32_t status = ScaledWindow(record, static_cast<int64_t>(n), TARQ_WINDOW_FLAT_TOP, &constants);
    if (status != 0) return status;
    double df = 0.0;
    // The phase goes over the windowed copy, which is not needed afterwards.
    status = AmpPhaseSpectrum(record, static_cast<int64_t>(n), 1, dt, amplitude, record, &df);
    if (status != 0) return status;
    // Bin 0 takes bin 1's value before the conversion; the peak search below starts at bin 1, so
    // bin 0 is never chosen.
    amplitude[0] = amplitude[1];
    status = SpectrumUnitConversion(amplitude, static_cast<int64_t>(half), TARQ_SPECTRUM_AMPLITUDE,
                                    TARQ_SCALING_LINEAR, TARQ_UNIT_VRMS, df, constants, amplitude, nullptr);
    if (status != 0) return status;
    std::size_t peak = 1;
    // The strict > keeps the lower bin on a tie. Bins run from 1 to half - 1.
    for (std::size_t k = 2; k < half; ++k)
        if (amplitude[k] > amplitude[peak]) peak = k;
    // The peak's bin number times the bin width gives the frequency in hertz.
    return static_cast<double>(peak) * df;
}

RamTestResult memoryVolumeTest(const RamTestSession &s, const VolumeTestSize &size) {
    const int lang = s.language;
    const bool demo = s.vi == 1 && s.demoData;
    // Demo mode needs demoData. Fewer than 4 samples or zero packets also give NotRunDemo, before
    // any module setting changes.
    if (s.vi == 0 || (s.vi == 1 && !s.demoData) || size.packets < 1 || size.samples < 4) {
        RamTestResult r;
        r.verdict = Verdict::NotRunDemo;
        return r;
    }
    const uint32_t vi = s.vi;
    const std::size_t n = size.samples;
    RamTestResult r = [&]() -> RamTestResult {
        if (!demo) {
            int32_t status = nextarq_configAdcMode(vi, 1, 0);
            if (status != 0) return driverFailure("nextarq_configAdcMode", status, lang);
            status = nextarq_configMode(vi, 1);
            if (status != 0) return driverFailure("nextarq_configMode", status, lang);
            status = nextarq_configTrigger(vi, 0, 0, 0.0);
            if (status != 0) return driverFailure("nextarq_configTrigger", status, lang);
            // No pretrigger samples.
            status = nextarq_configTime(vi, size.packets, size.samples, 0);
            if (status != 0) return driverFailure("nextarq_configTime", status, lang);
            status = nextarq_configBaseF(vi, 0);
            if (status != 0) return driverFailure("nextarq_configBaseF", status, lang);
            status = nextarq_stop(vi);
            if (status != 0) return driverFailure("nextarq_stop", status, lang);
            status = nextarq_trigger(vi);
            if (status != 0) return driverFailure("nextarq_trigger", status, lang);
            // The limit counts from arming: the acquisition's own duration and a margin.
            const auto armed = std::chrono::steady_clock::now();
            // With the default size: 100 × 21473280 × 2e-9 = 4.294656 s of acquisition, plus a 1 s
            // margin, gives 5.294656 s.
            const double limit =
                double(size.packets) * double(size.samples) * kSamplePeriod + size.marginSeconds;
            for (;;) {
                uint16_t busy = 0;
                status = nextarq_ready_q(vi, &busy);
                if (status != 0) return driverFailure("nextarq_ready_q", status, lang);
                if (!busy) break;
                // While waiting, the step reports 0 of size.packets, so the panel keeps processing
                // events. A stop also stops the module's acquisition.
                if (!keepGoing(s.step, 0, size.packets)) {
                    nextarq_stop(vi);
                    return stoppedResult(lang);
                }
                const double waited =
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - armed).count();
                if (waited > limit) {
                    // On timeout the acquisition is stopped first, so the module is not left
                    // running while settings are restored.
                    nextarq_stop(vi);
                    RamTestResult out;
                    out.verdict = Verdict::Fail;
                    out.status = NEXTARQ_ERROR_REFERENCE_TEST;
                    out.message = format(tr(lang, "Сбор данных не завершен за %g с\n",
                                            "The acquisition did not end within %g s\n"),
                                         limit);
                    return out;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
        // One packet of each channel, kept for the test's duration and released at its end.
        std::vector<double> ch[2], work;
        // A failed resize throws bad_alloc. It is reported as the same ALLOC failure the pattern
        // tests use.
        try {
            ch[0].resize(n);
            ch[1].resize(n);
        } catch (const std::bad_alloc &) {
            RamTestResult out;
            out.verdict = Verdict::Fail;
            out.status = NEXTARQ_ERROR_ALLOC;
            out.message = driverText(NEXTARQ_ERROR_ALLOC, lang);
            return out;
        }
        for (uint32_t p = 1; p <= size.packets; ++p) {
            if (demo) {
                // In demo mode each packet asks demoData for both channels; false from either one
                // counts as a stop.
                if (!s.demoData(0, ch[0].data(), n) || !s.demoData(1, ch[1].data(), n))
                    return stoppedResult(lang);
            } else {
                const int32_t status = nextarq_readData(vi, static_cast<int16_t>(p), 1, ch[0].data(),
                                                        ch[1].data(), NEXTARQ_FORMAT_VOLTS);
                if (status != 0) {
                    RamTestResult out;
                    out.verdict = Verdict::Fail;
                    out.status = status;
                    out.message = driverText(status, lang);
                    return out;
                }
            }
            for (int c = 0; c < 2; ++c) {
                const double f = volumePeakFrequency(ch[c].data(), n, kSamplePeriod, work);
                // A negative return is an analysis status, cast back to int32_t for the message
                // text.
                if (f < 0) {
                    RamTestResult out;
                    out.verdict = Verdict::Fail;
                    out.status = static_cast<int32_t>(f);
                    out.message = TarqAnalysisStatusText(out.status, lang);
                    return out;
                }
                // Passes from 30300 to 30700 Hz inclusive. A peak at 30.8 kHz fails, and the
                // message shows it in kHz.
                if (std::fabs(f - kVolumeToneHz) > kVolumeToleranceHz) {
                    RamTestResult out;
                    out.verdict = Verdict::Fail;
                    out.status = NEXTARQ_ERROR_REFERENCE_TEST;
                    out.message = format(
                        tr(lang,
                           "Канал %d пакет %u \nИзмеренная частота: %g кГц\nЗаданная частота: 30.5 кГц\n\n",
                           "Channel %d packet %u \nMeasured frequency: %g kHz\nExpected frequency: 30.5 "
                           "kHz\n\n"),
                        c + 1, p, f / 1000.0);
                    return out;
                }
            }
            // Progress counts packets done, out of size.packets.
            if (!keepGoing(s.step, p, size.packets)) return stoppedResult(lang);
        }
        return RamTestResult{};
    }();
    // In demo mode no module was configured, so there is nothing to restore. Otherwise the
    // converter mode and signal input are restored too.
    if (!demo) restoreSettings(vi, s.config, true);
    return r;
}

PanelConfig moduleSettings(uint32_t vi) {
    // Starts from defaultConfig, and each query then overwrites its fields; the query statuses are
    // ignored.
    PanelConfig c = defaultConfig();
    nextarq_configTime_q(vi, &c.packetCount, &c.packetSamples, &c.preTrigger);
    nextarq_configTrigger_q(vi, &c.triggerSource, &c.triggerSlope, &c.triggerLevel);
    nextarq_configMode_q(vi, &c.mode);
    nextarq_configBaseF_q(vi, &c.baseFrequency);
    nextarq_configAdcMode_q(vi, &c.adcMode, &c.signalInput);
    return c;
}

ProtocolledRamTest ramTestWithProtocol(const RamTestSession &session, int kind, const VolumeTestSize &size) {
    const auto now = [] {
        // Each protocol line takes its own local time, so the begin and end lines show the test's
        // duration. localtime_r is the POSIX thread-safe conversion.
        const std::time_t t = std::time(nullptr);
        std::tm tm{};
        localtime_r(&t, &tm);
        return tm;
    };
    // Kind 5 is the volume test; every other kind goes to the pattern test, which refuses kinds
    // outside 0 to 4.
    const char *name = kind == 5 ? volumeTestName(session.language) : patternTestName(kind, session.language);
    ProtocolledRamTest run;
    run.protocol = protocolBeginLine(name, now()) + "\n";
    run.result = kind == 5 ? memoryVolumeTest(session, size) : memoryPatternTest(session, kind);
    // An empty message adds no line. Since the end line carries its own line feed, the protocol
    // ends with an empty line.
    if (!run.result.message.empty()) run.protocol += run.result.message + "\n";
    run.protocol += protocolEndLine(name, run.result.verdict, now(), session.language);
    return run;
}

} // namespace tarq::shell
