// SPDX-License-Identifier: GPL-3.0-or-later
// tarq-cli calibrate: the calibration of one channel against the signal generator, by the same
// procedure the front panel runs, printing the coefficient table; with --write the table is stored in
// the module's flash (checked before, read back after). tarq-cli coefficients: the stored block.
#include "calibration_run.h"
#include "cli_common.h"
#include "nextarq.h"
#include "rssmb.h"
#include "shell_text.h"
#include "visa.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

namespace tarq::cli {
namespace {

using shell::CalibrationProblem;
using shell::WorkingCoefficients;

// Index 0 for Russian and 1 for English, the order the shell text functions and
// rssmb_error_message_lang take here.
int language() {
    return russian ? 0 : 1;
}

// A text padded with blanks to `width` characters (not bytes: the Russian letters take two).
std::string padded(const char *text, std::size_t width, bool right) {
    // A text already at or beyond `width` gets no fill and is not cut, so an overlong heading
    // widens its column rather than losing letters.
    const std::size_t n = shell::countCharacters(text);
    const std::string fill(n < width ? width - n : 0, ' ');
    return right ? fill + text : text + fill;
}

void printTable(const WorkingCoefficients &t) {
    // The band column is 14 wide and left-aligned; the four number headings are right-aligned in
    // 12, so they line up with the %12.6f fields of the rows below.
    std::printf("%s %s %s %s %s\n", padded(tr("Диапазон", "Band"), 14, false).c_str(),
                padded(tr("Усиление 1", "Gain 1"), 12, true).c_str(),
                padded(tr("Смещение 1,В", "Offset 1,V"), 12, true).c_str(),
                padded(tr("Усиление 2", "Gain 2"), 12, true).c_str(),
                padded(tr("Смещение 2,В", "Offset 2,V"), 12, true).c_str());
    // One line per band; channel[0] and channel[1] are channels 1 and 2, each printed as gain then
    // offset.
    for (int b = 0; b < shell::kCoefficientBands; ++b) {
        // + 0.0: a stored -0 is printed as 0.
        std::printf("%s %12.6f %12.6f %12.6f %12.6f\n",
                    padded(shell::bandRangeText(b, language()), 14, false).c_str(),
                    t.channel[0].gain[b] + 0.0, t.channel[0].offset[b] + 0.0, t.channel[1].gain[b] + 0.0,
                    t.channel[1].offset[b] + 0.0);
    }
}

std::string generatorText(int32_t status) {
    // The buffer starts zeroed, and the string returned is whatever the driver wrote, up to its
    // first zero byte.
    char text[RSSMB_TEXT_SIZE] = {};
    rssmb_error_message_lang(status, language(), text);
    return text;
}

// The generator for the command line: a failure is printed with the instrument's own error, the
// output switched off while the generator still answers, and the link closed.
class CliHost : public shell::CalibrationHost {
  public:
    // The host owns the generator session and closes it when it is non-zero; the module session
    // vi_ belongs to the Module and is not closed here.
    explicit CliHost(uint32_t vi, uint32_t generator) : vi_(vi), generator_(generator) {}
    ~CliHost() override {
        if (generator_) rssmb_close(generator_);
    }
    int32_t setGenerator(double hz, double dbm, bool on) override {
        // Without a generator session the call fails at once, without touching the driver.
        if (!generator_) return VI_ERROR_INV_OBJECT;
        shell::GeneratorFailure failure;
        // Only a negative status is a failure; the instrument's own error is printed as well when
        // tuneGenerator managed to query it (failure.queried).
        if (const int32_t s = shell::tuneGenerator(generator_, hz, dbm, on, failure); s < 0) {
            std::fprintf(stderr, "%s: 0x%08X, %s\n", tr("Основная ошибка", "Primary Error"),
                         static_cast<unsigned>(s), generatorText(s).c_str());
            if (failure.queried)
                std::fprintf(stderr, "%s: 0x%08X, %s\n", tr("Ошибка прибора", "Secondary Error"),
                             static_cast<unsigned>(failure.code), failure.text.c_str());
            return s;
        }
        // After a successful setting, waits kGeneratorSettleSeconds before the next acquisition; a
        // non-negative status is then returned as 0.
        std::this_thread::sleep_for(std::chrono::duration<double>(shell::kGeneratorSettleSeconds));
        return 0;
    }
    int32_t acquire(int channel, std::vector<double> &volts) override {
        // Any non-zero status is reported under nextarq_readData and passed back to the run
        // unchanged.
        const int32_t s = shell::acquireWithDriver(vi_, channel, volts, nullptr, nullptr);
        if (s != 0) report("nextarq_readData", s);
        return s;
    }
    void driverFailed(const char *function, int32_t status) override { report(function, status); }

  private:
    uint32_t vi_;
    uint32_t generator_;
};

// -1 leaves channel or band out of the message.
void problem(CalibrationProblem p, int channel = -1, int band = -1) {
    std::fprintf(stderr, "%s\n", shell::calibrationMessage(p, language(), channel, band).c_str());
}

// Stores the table: the values and the serial number checked first, the block read back after.
bool store(uint32_t vi, const WorkingCoefficients &table, bool serialGiven, uint32_t serialEntered) {
    char date[20] = {};
    uint32_t stored = 0;
    // An unreadable info block counts as stored serial 0; checkWrite then decides with the entered
    // serial.
    if (nextarq_readCoefficientInfo(vi, date, &stored) != 0) stored = 0;
    // The table and serial are checked before anything is written; a problem here stops with the
    // flash untouched.
    shell::WriteResult w = shell::checkWrite(table, stored, serialEntered, serialGiven);
    if (w.check.problem != CalibrationProblem::None) {
        problem(w.check.problem, w.check.channel, w.check.band);
        return false;
    }
    // The same WriteResult is reused: it now carries the driver status with its function and the
    // read-back check.
    w = shell::storeAndVerify(vi, table, w.serial);
    bool ok = true;
    // Both a driver failure and a read-back mismatch are printed before returning; a status
    // report() does not count as an error leaves ok true.
    if (w.status != 0) ok = report(w.function, w.status) && ok;
    if (w.check.problem != CalibrationProblem::None) {
        problem(w.check.problem);
        ok = false;
    }
    // Prints the serial storeAndVerify actually used, which may differ from the one entered.
    if (ok)
        std::printf("%s %u\n",
                    tr("Коэффициенты записаны в РПЗУ, зав. №", "Coefficients stored in the flash, serial"),
                    static_cast<unsigned>(w.serial));
    return ok;
}

} // namespace

int calibrateCommand(const char *resource, const char *positionText, int argc, char **argv) {
    long position = 0;
    if (!parsePosition(positionText, position)) return 2;
    long long channel = 0, samples = 8192, serial = 0;
    bool write = false, serialGiven = false;
    std::string generator;
    // Options start after program, command, resource and position; a value option checks hasValue
    // first, so one left without its value is refused as a bad option.
    for (int i = 4; i < argc; ++i) {
        const std::string a = argv[i];
        const bool hasValue = i + 1 < argc;
        if (a == "--write") {
            write = true;
        } else if (a == "--channel" && hasValue && parseWhole(argv[i + 1], channel) &&
                   (channel == 1 || channel == 2)) {
            ++i;
        } else if (a == "--generator" && hasValue && argv[i + 1][0]) {
            generator = argv[++i];
        } else if (a == "--samples" && hasValue && parseWhole(argv[i + 1], samples) && samples > 0 &&
                   samples <= 16 * 1024 * 1024 && samples % 8 == 0) {
            ++i;
        } else if (a == "--serial" && hasValue && parseWhole(argv[i + 1], serial) && serial >= 0 &&
                   serial <= 0xFFFFFFFFll) {
            serialGiven = true;
            ++i;
        } else {
            std::fprintf(stderr, "%s: %s\n", tr("Неверный параметр", "Bad option"), a.c_str());
            return 2;
        }
    }
    // channel is still 0 unless a valid --channel was given; the exit code 2 marks command-line
    // errors, 1 device or run failures.
    if (channel == 0 || generator.empty()) {
        std::fprintf(stderr, "%s\n",
                     tr("Нужны --channel 1|2 и --generator <ресурс>",
                        "--channel 1|2 and --generator <resource> are needed"));
        return 2;
    }
    // Checked after parsing, so the default of 8192 samples is also held to the calibration
    // minimum.
    if (samples < static_cast<long long>(shell::kMinCalibrationRecord)) {
        problem(CalibrationProblem::RecordTooShort);
        return 2;
    }
    Module m(resource, position);
    if (!m.ok) return 1;
    uint32_t gen = 0;
    const int32_t opened = rssmb_init(generator.c_str(), 1, 0, &gen);
    // A negative status means the generator could not be opened; the module session is closed when
    // m goes out of scope.
    if (opened < 0) {
        std::fprintf(
            stderr, "%s: %s\n",
            tr("Нет связи с внешним генератором сигнала", "No connection with the external signal generator"),
            generatorText(opened).c_str());
        return 1;
    }
    // A 10 s VISA timeout for every exchange with the generator.
    viSetAttribute(gen, VI_ATTR_TMO_VALUE, 10000);
    CliHost host(m.vi, gen);
    // A command holds no table between runs: the other channel is the module's stored block.
    int32_t status = 0;
    // NEXTARQ_ERROR_FLASH, an unusable stored block, does not stop the run; any other status ends
    // it with exit 1 unless report() finds it is not an error.
    const WorkingCoefficients start = shell::tableToStartFrom(m.vi, nullptr, status);
    if (status != 0 && status != NEXTARQ_ERROR_FLASH && !report("nextarq_readCoefficients", status)) return 1;
    // Channel 1 or 2 becomes index 0 or 1; serial was checked to fit 32 bits.
    const int ch = static_cast<int>(channel) - 1;
    const shell::CalibrationResult r = shell::runCalibration(
        m.vi, ch, start, start, static_cast<uint32_t>(serial), static_cast<uint32_t>(samples), host);
    // Only Done prints a table; any other end leaves the coefficients as they were.
    switch (r.end) {
    case shell::RunEnd::Done:
        break;
    case shell::RunEnd::RecordRefused:
        problem(r.problem, ch, r.band);
        return 1;
    default:
        std::fprintf(stderr, "%s\n",
                     tr("Калибровка не завершена; коэффициенты не изменены",
                        "The calibration did not finish; the coefficients are unchanged"));
        return 1;
    }
    printTable(r.table);
    // The table is printed first, so it is shown even when storing it fails.
    if (write && !store(m.vi, r.table, serialGiven, static_cast<uint32_t>(serial))) return 1;
    return 0;
}

int coefficientsCommand(const char *resource, const char *positionText, int argc, char **argv) {
    long position = 0;
    if (!parsePosition(positionText, position)) return 2;
    bool resetWorking = false;
    for (int i = 4; i < argc; ++i) {
        if (std::strcmp(argv[i], "--reset-working") == 0) {
            resetWorking = true;
        } else {
            std::fprintf(stderr, "%s: %s\n", tr("Неверный параметр", "Bad option"), argv[i]);
            return 2;
        }
    }
    Module m(resource, position);
    if (!m.ok) return 1;
    char date[20] = {};
    uint32_t serial = 0;
    if (!report("nextarq_readCoefficientInfo", nextarq_readCoefficientInfo(m.vi, date, &serial))) return 1;
    WorkingCoefficients t{};
    // The status is checked only after the serial and date are printed, so a bad block still shows
    // its info.
    const int32_t s = nextarq_readCoefficients(m.vi, 1, &t, sizeof t);
    // Terminated here so the date printed never runs past its 20 bytes, whatever the driver wrote.
    date[sizeof date - 1] = '\0';
    std::printf("%s %u\n%s %s\n", tr("Зав. №", "Serial"), static_cast<unsigned>(serial),
                tr("Дата записи", "Written"), date);
    if (s != 0) {
        // An erased or damaged block: what the driver works with instead, and a failure exit.
        report("nextarq_readCoefficients", s);
        printTable(t);
        return 1;
    }
    printTable(t);
    if (resetWorking) {
        // Reached only when the stored block read without error; the unity table is written with
        // the serial read above.
        const WorkingCoefficients unity = shell::unityCoefficients();
        if (!report("nextarq_writeCoefficients",
                    nextarq_writeCoefficients(m.vi, 2, &unity, sizeof unity, serial)))
            return 1;
        std::printf("%s\n",
                    tr("Рабочие коэффициенты сеанса: усиление 1, смещение 0 (РПЗУ не изменено)",
                       "Working coefficients of the session: gain 1, offset 0 (the flash is unchanged)"));
    }
    return 0;
}

} // namespace tarq::cli
