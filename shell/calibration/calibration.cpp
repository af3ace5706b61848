// SPDX-License-Identifier: GPL-3.0-or-later
#include "calibration.h"

#include "analysis.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <numbers>

namespace tarq::shell {
namespace {

// How far the AC rms of a sine of `cyclesPerSample` over its first n samples can lie from the sine's
// rms, relative, whatever its phase: half the relative error of the mean square, which is the sum of
// cos 2(phase) over the window, |sin 2 pi n r / sin 2 pi r| / n, plus twice the squared mean of the
// sine, (|sin pi n r / sin pi r| / n)^2. Both vanish when the window holds whole periods; the first
// also at whole half periods, the second grows small there only near half the sample rate.
double windowError(size_t n, double cyclesPerSample) {
    const double N = static_cast<double>(n);
    // The phase the window ends at, reduced to one period before the sines: n r reaches millions of
    // cycles, where sin of the product alone would lose its digits.
    const double end = std::remainder(N * cyclesPerSample, 1.0);
    const double s2 = std::fabs(std::sin(2.0 * std::numbers::pi * end) /
                                std::sin(2.0 * std::numbers::pi * cyclesPerSample)) /
                      N;
    const double s1 =
        std::fabs(std::sin(std::numbers::pi * end) / std::sin(std::numbers::pi * cyclesPerSample)) / N;
    return 0.5 * (s2 + 2.0 * s1 * s1);
}

// A window this true is whole periods up to the rounding of the arithmetic.
constexpr double kExactWindow = 1e-9;
// At most this many windows are tried, so that a record of millions does not cost millions of sines.
// Every frequency the runs set repeats within 10000 samples, so a record that long or longer always
// has an exact window among the lengths tried.
constexpr size_t kMaxWindowsTried = 32768;

} // namespace

WorkingCoefficients unityCoefficients() {
    WorkingCoefficients t{};
    resetChannel(t, 0);
    resetChannel(t, 1);
    return t;
}

void resetChannel(WorkingCoefficients &table, int channel) {
    if (channel < 0 || channel > 1) return;
    for (int b = 0; b < kCoefficientBands; ++b) {
        table.channel[channel].gain[b] = 1.0;
        table.channel[channel].offset[b] = 0.0;
    }
}

WorkingCoefficients startingTable(const WorkingCoefficients &read, bool readValid) {
    return readValid ? read : unityCoefficients();
}

bool sameCoefficients(const WorkingCoefficients &a, const WorkingCoefficients &b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

double calibrationFrequencyHz(int band) {
    return band == 4 ? 210e6 : bandCentreFrequencyHz(band);
}

double bandCentreFrequencyHz(int band) {
    return (50.0 * band + 25.0) * 1e6;
}

std::string calibrationMessage(CalibrationProblem problem, int language, int channel, int band) {
    const bool en = language == 1;
    std::string text;
    switch (problem) {
    case CalibrationProblem::None:
        return {};
    case CalibrationProblem::BadRecord:
        text = en ? "The record cannot be used (too short or not numbers)"
                  : "Запись непригодна (слишком коротка или содержит не числа)";
        break;
    case CalibrationProblem::NoSignal:
        text = en ? "No signal: check the cable and the generator's output"
                  : "Нет сигнала: проверьте кабель и выход генератора";
        break;
    case CalibrationProblem::GainOutOfRange:
        text = en ? "The signal is far from the 0 dBm reference: check the cable and the generator"
                  : "Сигнал далёк от опорного уровня 0 дБм: проверьте кабель и генератор";
        break;
    case CalibrationProblem::OffsetOutOfRange:
        text = en ? "The offset is beyond the input range" : "Смещение вне входного диапазона";
        break;
    case CalibrationProblem::GainNotUsable:
        text =
            en ? "A gain is not a positive number" : "Коэффициент усиления не является положительным числом";
        break;
    case CalibrationProblem::OffsetNotUsable:
        text = en ? "An offset is not a number within the input range"
                  : "Смещение не является числом в пределах входного диапазона";
        break;
    case CalibrationProblem::SerialZero:
        text = en ? "Serial number 0 cannot be stored" : "Заводской номер 0 записать нельзя";
        break;
    case CalibrationProblem::ReadBackMismatch:
        text = en ? "The stored coefficients do not read back as written; the table is kept for another try"
                  : "Записанные коэффициенты не совпали при чтении; таблица сохранена для повторной записи";
        break;
    case CalibrationProblem::StepTooSmall:
        text = en ? "The step must be at least 1 MHz" : "Шаг должен быть не меньше 1 МГц";
        break;
    case CalibrationProblem::RecordTooShort: {
        const std::string n = std::to_string(kMinCalibrationRecord), m = std::to_string(kMinResponseRecord);
        text = en ? "The record must hold at least " + n + " samples for a calibration and " + m +
                        " for the frequency response: the level is measured over whole periods of the "
                        "frequency, and a shorter record cannot hold them to 0.02 %"
                  : "Запись должна содержать не менее " + n + " отсчётов для калибровки и " + m +
                        " для АЧХ: уровень измеряется по целому числу периодов частоты, и в более короткой "
                        "записи точность 0,02 % недостижима";
        break;
    }
    }
    if (channel >= 0) text += (en ? " (channel " : " (канал ") + std::to_string(channel + 1);
    if (channel >= 0 && band >= 0) text += (en ? ", band " : ", полоса ") + std::to_string(band);
    if (channel >= 0) text += ")";
    return text;
}

size_t periodWindow(size_t count, double frequencyHz) {
    const double r = frequencyHz / kCalibrationSampleRateHz;
    if (!(r > 0.0 && r < 0.5) || count < 2) return count;
    // From the whole record down, so that the first window that holds whole periods is the longest.
    const size_t shortest = std::max(count / 2, count > kMaxWindowsTried ? count - kMaxWindowsTried : 1);
    size_t best = count;
    double bestError = windowError(count, r);
    for (size_t n = count; n >= shortest && bestError > kExactWindow; --n) {
        const double e = windowError(n, r);
        if (e < bestError) {
            best = n;
            bestError = e;
        }
    }
    return best;
}

CalibrationProblem measureRecord(const double *samples, size_t count, RecordLevels &out, double frequencyHz) {
    if (!samples || count < kMinCalibrationRecord) return CalibrationProblem::BadRecord;
    for (size_t i = 0; i < count; ++i)
        if (!std::isfinite(samples[i])) return CalibrationProblem::BadRecord;
    const size_t window = frequencyHz > 0.0 ? periodWindow(count, frequencyHz) : count;
    double mean = 0.0, sd = 0.0;
    if (StdDev(samples, static_cast<int64_t>(window), &mean, &sd) != 0 || !std::isfinite(sd))
        return CalibrationProblem::BadRecord;
    out.mean = mean;
    out.acRms = sd;
    return CalibrationProblem::None;
}

CalibrationProblem gainFromRecord(const double *samples, size_t count, double frequencyHz, double &gain) {
    RecordLevels levels;
    if (CalibrationProblem p = measureRecord(samples, count, levels, frequencyHz);
        p != CalibrationProblem::None)
        return p;
    if (levels.acRms == 0.0) return CalibrationProblem::NoSignal;
    const double g = kReferenceRmsVolts / levels.acRms;
    if (!(g >= kMinCalibratedGain && g <= kMaxCalibratedGain)) return CalibrationProblem::GainOutOfRange;
    gain = g;
    return CalibrationProblem::None;
}

CalibrationProblem offsetFromRecord(const double *samples, size_t count, double &offset) {
    RecordLevels levels;
    if (CalibrationProblem p = measureRecord(samples, count, levels); p != CalibrationProblem::None) return p;
    if (std::fabs(levels.mean) > kInputRangeVolts) return CalibrationProblem::OffsetOutOfRange;
    offset = levels.mean == 0.0 ? 0.0 : -levels.mean; // no -0 in the table
    return CalibrationProblem::None;
}

ChannelCalibration::ChannelCalibration(const WorkingCoefficients &start, int channel)
    : before_(start), table_(start), channel_(channel < 0 || channel > 1 ? 0 : channel) {
    resetChannel(table_, channel_);
}

ChannelCalibration::Step ChannelCalibration::next() const {
    Step s;
    s.gainPass = step_ < kCalibratedBands;
    s.band = step_ % kCalibratedBands;
    s.frequencyHz = calibrationFrequencyHz(s.band);
    s.output = s.gainPass;
    // The gain pass measures through gain 1 and offset 0; the offset pass through the new gains.
    s.sendTableFirst = s.band == 0;
    return s;
}

CalibrationProblem ChannelCalibration::record(const double *samples, size_t count) {
    if (done()) return CalibrationProblem::None;
    const Step s = next();
    auto &ch = table_.channel[channel_];
    CalibrationProblem p = s.gainPass ? gainFromRecord(samples, count, s.frequencyHz, ch.gain[s.band])
                                      : offsetFromRecord(samples, count, ch.offset[s.band]);
    if (p == CalibrationProblem::None) ++step_;
    return p;
}

TableCheck checkTableForWrite(const WorkingCoefficients &table) {
    for (int c = 0; c < 2; ++c)
        for (int b = 0; b < kCoefficientBands; ++b) {
            const double g = table.channel[c].gain[b], o = table.channel[c].offset[b];
            if (!std::isfinite(g) || g <= 0.0) return {CalibrationProblem::GainNotUsable, c, b};
            if (!std::isfinite(o) || std::fabs(o) > kInputRangeVolts)
                return {CalibrationProblem::OffsetNotUsable, c, b};
        }
    return {};
}

CalibrationProblem serialToWrite(uint32_t stored, uint32_t entered, bool userChanged, uint32_t &serial) {
    const uint32_t s = userChanged ? entered : stored;
    if (s == 0) return CalibrationProblem::SerialZero;
    serial = s;
    return CalibrationProblem::None;
}

CalibrationProblem sweepFrequenciesMHz(double stepMHz, std::vector<double> &frequencies) {
    frequencies.clear();
    if (!(stepMHz >= kMinSweepStepMHz) || !std::isfinite(stepMHz)) return CalibrationProblem::StepTooSmall;
    for (int i = 0;; ++i) {
        const double f = kSweepStartMHz + i * stepMHz;
        if (f > kSweepStopMHz) break;
        frequencies.push_back(f);
    }
    return CalibrationProblem::None;
}

int sweepBand(double frequencyMHz) {
    if (!(frequencyMHz >= 0.0)) return 0;
    const int band = static_cast<int>(frequencyMHz / 50.0);
    return band > kCalibratedBands - 1 ? kCalibratedBands - 1 : band;
}

CalibrationProblem responsePoint(double frequencyMHz, const double *samples, size_t count,
                                 ResponsePoint &out) {
    RecordLevels levels;
    if (count < kMinResponseRecord) return CalibrationProblem::BadRecord;
    if (CalibrationProblem p = measureRecord(samples, count, levels, frequencyMHz * 1e6);
        p != CalibrationProblem::None)
        return p;
    out.frequencyMHz = frequencyMHz;
    const double milliwatts = levels.acRms * levels.acRms / 50.0 * 1000.0;
    out.noSignal = !(milliwatts > 0.0);
    out.levelDbm = out.noSignal ? 0.0 : 10.0 * std::log10(milliwatts);
    return CalibrationProblem::None;
}

ResponseSummary summarizeResponse(const std::vector<ResponsePoint> &points) {
    ResponseSummary s;
    double lo = 0.0, hi = 0.0;
    for (const ResponsePoint &p : points) {
        if (p.noSignal) {
            ++s.noSignal;
            continue;
        }
        lo = s.measured == 0 ? p.levelDbm : std::fmin(lo, p.levelDbm);
        hi = s.measured == 0 ? p.levelDbm : std::fmax(hi, p.levelDbm);
        ++s.measured;
    }
    s.flatnessDb = hi - lo;
    if (s.measured > 0) s.floorDbm = 10.0 * std::floor((lo - 10.0) / 10.0);
    return s;
}

std::vector<double> plottedLevels(const std::vector<ResponsePoint> &points, const ResponseSummary &summary) {
    std::vector<double> levels;
    levels.reserve(points.size());
    for (const ResponsePoint &p : points)
        levels.push_back(p.noSignal ? summary.floorDbm : p.levelDbm);
    return levels;
}

std::string responseTitle(double flatnessDb, int language) {
    // "%g" in the C locale whatever the user's: to_chars with six significant digits writes the same.
    char number[64];
    auto [end, ec] = std::to_chars(number, number + sizeof number, flatnessDb, std::chars_format::general, 6);
    const std::string value = ec == std::errc() ? std::string(number, end) : std::string("-");
    return (language == 1 ? "Frequency response = " : "АЧХ = ") + value + (language == 1 ? " dB" : " дБ");
}

} // namespace tarq::shell
