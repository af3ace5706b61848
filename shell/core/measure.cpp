// SPDX-License-Identifier: GPL-3.0-or-later
#include "measure.h"

#include "analysis.h"
#include "shell_text.h"
#include "spectrum.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <new>
#include <numbers>
#include <stdexcept>

namespace tarq::shell {
namespace {

// Stands for "no result" throughout: unmeasured statistics, failed spectra and impossible rows all
// carry it, and RowStatistics skips it when averaging.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// One row of the parameter table, found by the enum's integer value; arguments is how many numbers
// follow the key, after colons, in script text.
struct ParameterInfo {
    MeasureParameter parameter;
    const char *nameRu;
    const char *nameEn;
    const char *unitRu;
    const char *unitEn;
    const char *key; // for scripts
    int arguments;
};

// In ring order. The English items hold the English keys; the band rows keep their Russian keys in
// both languages, so their English items do too.
constexpr ParameterInfo kParameters[kMeasureParameterCount] = {
    {MeasureParameter::None, "-", "-", "", "", "-", 0},
    {MeasureParameter::Mean, "Средн.знач,В", "Mean value,V", "В", "V", "mean", 0},
    {MeasureParameter::Max, "Макс.знач,В", "Max value,V", "В", "V", "max", 0},
    {MeasureParameter::Min, "Мин.знач,В", "Min value,V", "В", "V", "min", 0},
    {MeasureParameter::XMax, "X макс.знач,с", "X max value,s", "с", "s", "xmax", 0},
    {MeasureParameter::XMin, "X мин.знач,с", "X min value,s", "с", "s", "xmin", 0},
    {MeasureParameter::PeakToPeak, "Размах,В", "Peak-to-peak,V", "В", "V", "pp", 0},
    {MeasureParameter::Area, "Площадь,В*с", "Area,V*s", "В*с", "V*s", "area", 0},
    {MeasureParameter::Ac, "Перем.составл,В", "AC,V", "В", "V", "ac", 0},
    {MeasureParameter::Dc, "Пост.составл,В", "DC,V", "В", "V", "dc", 0},
    {MeasureParameter::StdDev, "Ст.отклонение,В", "StdDev,V", "В", "V", "std", 0},
    {MeasureParameter::Rms, "Действ.знач.U,В", "RMS,V", "В", "V", "rms", 0},
    {MeasureParameter::Power, "Мощность,Вт", "Power,W", "Вт", "W", "power", 1},
    {MeasureParameter::Ratio, "Отношение,дБ", "Regard,dB", "дБ", "dB", "ratio", 1},
    {MeasureParameter::Period, "Период,с", "Period,s", "с", "s", "period", 0},
    {MeasureParameter::Frequency, "Частота,Гц", "Freaquency,Hz", "Гц", "Hz", "freq", 0},
    {MeasureParameter::PhaseDegrees, "Фаза,град.", "Phase,deg.", "град", "deg", "phase", 0},
    {MeasureParameter::PhaseRadians, "Фаза,рад.", "Phase,rad.", "рад", "rad", "phase-rad", 0},
    {MeasureParameter::Thd, "THD", "THD", "дБ", "dB", "thd", 0},
    {MeasureParameter::Snr, "SNR", "SNR", "дБ", "dB", "snr", 0},
    {MeasureParameter::Sfdr, "SFDR", "SFDR", "дБ", "dB", "sfdr", 0},
    {MeasureParameter::Sinad, "SINAD", "SINAD", "дБ", "dB", "sinad", 0},
    {MeasureParameter::BandPower, "Спектр.мощн,дБм", "Спектр.мощн,dBm", "дБм", "dBm", "band", 2},
    {MeasureParameter::BandDensity, "Плотность сп.мощн.", "Плотность сп.мощн.,dBm/Hz", "дБм/Гц", "dBm/Hz",
     "density", 2},
};

// Relies on kParameters being in enum order; a value past the table falls back to row 0 (None),
// giving "-" names and zero arguments instead of reading outside the array.
const ParameterInfo &info(MeasureParameter p) {
    const auto i = static_cast<size_t>(p);
    return kParameters[i < std::size(kParameters) ? i : 0];
}

// A case-sensitive substring test, not a prefix or an equality, so a shown name with its unit
// suffix, such as "Max value,V", still matches "Max value".
bool holds(std::string_view name, std::string_view key) {
    return name.find(key) != std::string_view::npos;
}

// Upper band spectra are mirrored: display bin j is original bin m-1-j.
int64_t displayBin(int64_t original, int64_t m, bool upper) {
    // Its own inverse: with m = 8 in the upper band, bin 0 maps to 7 and 7 back to 0, so the same
    // call converts in either direction.
    return upper ? m - 1 - original : original;
}

// std::remainder returns [-pi, pi]; moving -pi to +pi makes the range (-pi, pi], so -pi and pi
// give one answer. Example: 3pi/2 becomes -pi/2.
double wrapRadians(double a) {
    double r = std::remainder(a, 2.0 * std::numbers::pi); // [-pi, pi]
    if (r <= -std::numbers::pi) r += 2.0 * std::numbers::pi;
    return r;
}

// Rows are the same measurement when parameter and arguments agree (an argument that is not a number
// agrees with itself).
bool sameRow(const MeasureRow &a, const MeasureRow &b) {
    // NaN never compares equal to itself, so without the isnan test a row with a NaN argument
    // would differ from itself and its statistics would reset on every pass.
    const auto same = [](double x, double y) { return x == y || (std::isnan(x) && std::isnan(y)); };
    return a.parameter == b.parameter && same(a.argument1, b.argument1) && same(a.argument2, b.argument2);
}

// Rejects NaN, both infinities, zero and negatives in one test.
bool positiveFinite(double x) {
    return std::isfinite(x) && x > 0.0;
}

} // namespace

std::string_view parameterName(MeasureParameter p, int language) {
    // Language 0 picks Russian; any other value picks English.
    return language == 0 ? info(p).nameRu : info(p).nameEn;
}

// Maps a shown row name back to its parameter by case-sensitive substring search, first key in
// list order wins. The English band keys are Russian because the English band names begin in
// Russian.
MeasureParameter parameterOfName(std::string_view name, int language) {
    const bool ru = language == 0;
    using P = MeasureParameter;
    // The key order decides: the first key found in the name names the parameter.
    const struct {
        const char *ru;
        const char *en;
        P p;
    } keys[] = {
        {"Средн.знач", "Mean value", P::Mean},
        {"Мин.знач", "Min value", P::Min},
        {"X мин.знач", "X min value", P::XMin},
        {"Макс.знач", "Max value", P::Max},
        {"X макс.знач", "X max value", P::XMax},
        {"Размах", "Peak-to-peak", P::PeakToPeak},
        {"Перем.составл", "AC", P::Ac},
        {"Пост.составл", "DC", P::Dc},
        {"Ст.отклонен", "StdDev", P::StdDev},
        {"Действ.знач.U", "RMS", P::Rms},
        {"Отношение", "Regard", P::Ratio},
        {"Мощность", "Power", P::Power},
        {"Площадь", "Area", P::Area},
        {"SFDR", "SFDR", P::Sfdr},
        {"SNR", "SNR", P::Snr},
        {"THD", "THD", P::Thd},
        {"SINAD", "SINAD", P::Sinad},
        {"Спектр.мо", "Спектр.мо", P::BandPower},
        {"Плотность сп", "Плотность сп", P::BandDensity},
        {"Частота", "Freaquency", P::Frequency},
        {"Период", "Period", P::Period},
    };
    // Phase is tested after the list because both phase names share "Фаза"/"Phase" and differ only
    // by unit. "град" is tested because it contains "рад", so a radian name can only be the
    // fallback.
    for (const auto &k : keys)
        if (holds(name, ru ? k.ru : k.en)) return k.p;
    if (holds(name, ru ? "Фаза" : "Phase"))
        return holds(name, ru ? "град" : "deg") ? P::PhaseDegrees : P::PhaseRadians;
    return P::None;
}

std::string_view parameterKey(MeasureParameter p) {
    return info(p).key;
}

// Exact equality on the script key. The None row is skipped, so "-" is never accepted. p is left
// untouched when nothing matches.
bool parameterOfKey(std::string_view key, MeasureParameter &p) {
    for (const auto &i : kParameters)
        if (i.parameter != MeasureParameter::None && key == i.key) {
            p = i.parameter;
            return true;
        }
    return false;
}

std::string_view parameterUnit(MeasureParameter p, int language) {
    return language == 0 ? info(p).unitRu : info(p).unitEn;
}

int parameterDecimals(MeasureParameter p) {
    // Frequency gets 6 decimals and every other parameter gets 3.
    return p == MeasureParameter::Frequency ? 6 : 3;
}

int parameterArgumentCount(MeasureParameter p) {
    return info(p).arguments;
}

std::string_view parameterTooltip(MeasureParameter p, int language) {
    // Only SFDR has a tooltip; every other parameter gets an empty view.
    if (p != MeasureParameter::Sfdr) return {};
    return language == 0 ? "SFDR без 2-й и 3-й гармоник" : "SFDR excluding the 2nd and 3rd harmonics";
}

std::string measureMessage(MeasureMessage m, int language, std::string_view rowName) {
    const bool ru = language == 0;
    std::string text;
    switch (m) {
    case MeasureMessage::RecordTooLong:
        text =
            ru ? "Невозможно измерить " + std::string(rowName) + " для данного объема данных."
               : "It is impossible to execute " + std::string(rowName) + " measurement for this data size.";
        break;
    case MeasureMessage::BadArgument:
        text = ru ? "Невозможно измерить " + std::string(rowName) +
                        ": сопротивление и напряжение должны быть больше 0, полоса частот - внутри спектра."
                  : "It is impossible to execute " + std::string(rowName) +
                        " measurement: resistance and voltage must be above 0, the band inside the spectrum.";
        break;
    case MeasureMessage::DataError:
        text = ru ? "Невозможно измерить параметры. Ошибка данных!"
                  : "It is impossible to measure parameters. Data error!";
        break;
    }
    // Every message, with the row name inserted, is passed through cutToCharacters with
    // kMessageChars, so a long row name cannot make it longer than that limit.
    return cutToCharacters(text, kMessageChars);
}

// ---- rows for scripts ----------------------------------------------------------------------------

bool parseMeasureRows(std::string_view text, std::vector<MeasureRow> &rows, std::string &error,
                      int language) {
    // Parses comma-separated items of the form key, key:a or key:a:b. Example:
    // "power:50,band:1e6:2e5" gives a Power row with argument1 50 and a BandPower row with 1e6 and
    // 2e5. On any failure rows is left unchanged and error names the item.
    const bool ru = language == 0;
    std::vector<MeasureRow> out;
    const auto fail = [&](std::string what, std::string_view item) {
        error = cutToCharacters(what + ": " + std::string(item), kMessageChars);
        return false;
    };
    size_t at = 0;
    // Using <= rather than < parses the item after the last comma. An empty text, or a trailing
    // comma, therefore yields an empty item, which fails as an unknown measurement.
    while (at <= text.size()) {
        const size_t comma = std::min(text.find(',', at), text.size());
        const std::string_view item = text.substr(at, comma - at);
        at = comma + 1;
        // Checked before each item is added, so at most kMaxScriptRows rows are accepted and the
        // next item is reported.
        if (out.size() >= kMaxScriptRows)
            return fail(ru ? "Слишком много измерений" : "Too many measurements", item);
        const size_t colon = std::min(item.find(':'), item.size());
        MeasureRow row;
        if (!parameterOfKey(item.substr(0, colon), row.parameter))
            return fail(ru ? "Неизвестное измерение" : "Unknown measurement", item);
        double args[2] = {0.0, 0.0};
        int count = 0;
        // from sits on a colon; each number runs to the next colon or the item's end. "power:"
        // gives an empty number and fails, and a third number fails on count >= 2.
        for (size_t from = colon; from < item.size();) {
            const size_t next = std::min(item.find(':', from + 1), item.size());
            const std::string_view number = item.substr(from + 1, next - from - 1);
            double v = 0.0;
            // from_chars skips no whitespace and takes no leading '+'. The whole text must be
            // consumed, and "inf" or "nan" parse but are then rejected as not finite.
            const auto r = std::from_chars(number.data(), number.data() + number.size(), v);
            if (count >= 2 || number.empty() || r.ec != std::errc() ||
                r.ptr != number.data() + number.size() || !std::isfinite(v))
                return fail(ru ? "Неверные аргументы измерения" : "Invalid arguments of the measurement",
                            item);
            args[count++] = v;
            from = next;
        }
        // The count must match exactly, so "mean:1" fails as well as "power". Unused arguments
        // stay 0.
        if (count != parameterArgumentCount(row.parameter))
            return fail(ru ? "Неверное число аргументов измерения"
                           : "Wrong number of arguments of the measurement",
                        item);
        row.argument1 = args[0];
        row.argument2 = args[1];
        out.push_back(row);
    }
    // rows is replaced only after every item has parsed.
    rows = std::move(out);
    return true;
}

// Writes the text parseMeasureRows reads. Only the parameter's own argument count is written, so
// unused arguments are dropped.
std::string formatMeasureRows(const std::vector<MeasureRow> &rows) {
    std::string text;
    for (const MeasureRow &r : rows) {
        if (!text.empty()) text += ',';
        text += parameterKey(r.parameter);
        const double args[2] = {r.argument1, r.argument2};
        for (int i = 0; i < parameterArgumentCount(r.parameter); ++i) {
            char number[32];
            // to_chars without a format gives the shortest text that parses back to the same
            // double, so the text round-trips exactly. 32 chars holds any such double.
            const auto res = std::to_chars(number, number + sizeof number, args[i]); // shortest exact
            text += ':';
            text.append(number, res.ptr);
        }
    }
    return text;
}

// ---- the pass -----------------------------------------------------------------------------------

// What one channel's rows need, computed at most once per pass.
struct ChannelWork {
    // Set when the channel's samples have exactly the pass length n; only then are its rows
    // measured.
    bool present = false; // holds a record of the pass's length
    // statistics
    bool haveMean = false, haveMaxMin = false, haveAcDc = false, haveStd = false, haveRms = false,
         haveSum = false;
    // Each value stays NaN until its have-flag's library call runs. Flags are set whatever the
    // call returns, so a failing call is not repeated within the pass.
    double mean = kNaN, max = kNaN, min = kNaN, ac = kNaN, dc = kNaN, std = kNaN, rms = kNaN, sum = kNaN;
    int64_t imax = -1, imin = -1;
    // flat-top amplitude spectrum
    bool flatDone = false, flatOk = false;
    double df = kNaN;
    int64_t peak = -1; // original bin of the largest amplitude above DC
    double peakPhase = kNaN;
    // The flat-top window's equivalent noise bandwidth, in bins, which is the divisor of the band
    // power.
    double enbw = kNaN;
    // Hanning power analysis
    bool qualityDone = false;
    double thd = kNaN, sinad = kNaN, snr = kNaN, sfdr = kNaN;
};

// Lives for one measure() call and holds references to the caller's arrays, valid only during it.
// e gives access to the work buffer that persists between passes. band and badArgument hold one
// entry per row of each channel.
struct MeasureEngine::Impl {
    MeasureEngine &e;
    const std::array<MeasureChannel, 2> &channels;
    const std::array<std::vector<MeasureRow>, 2> &rows;
    const MeasureSettings &s;
    int64_t n = 0;
    std::array<ChannelWork, 2> work{};
    // True for the upper band, whose spectra are mirrored; bin mapping and phase sign depend on
    // it.
    bool upper = false;
    // Band rows are evaluated while the channel's flat-top spectrum is at hand: value per row.
    std::array<std::vector<double>, 2> band;
    std::array<std::vector<char>, 2> badArgument;

    std::span<const double> samples(int k) const { return channels[static_cast<size_t>(k)].samples; }

    // Parameters answered from the flat-top amplitude spectrum rather than from sample statistics.
    static bool isFlat(MeasureParameter p) {
        using P = MeasureParameter;
        return p == P::Frequency || p == P::Period || p == P::PhaseDegrees || p == P::PhaseRadians ||
               p == P::BandPower || p == P::BandDensity;
    }
    static bool isPhase(MeasureParameter p) {
        return p == MeasureParameter::PhaseDegrees || p == MeasureParameter::PhaseRadians;
    }
    static bool isQuality(MeasureParameter p) {
        using P = MeasureParameter;
        return p == P::Thd || p == P::Snr || p == P::Sinad || p == P::Sfdr;
    }
    // A row is measured only on an enabled channel whose record has the pass length.
    bool measured(int k) const { return channels[static_cast<size_t>(k)].enabled && work[k].present; }

    // Room for one windowed record; its halves later hold the amplitude and the phase spectra.
    bool workBuffer() {
        try {
            // Keeps the capacity of earlier passes. flatTop and quality both overwrite this one
            // buffer, so each saves what it needs into ChannelWork or band before the other can
            // run.
            e.work_.resize(static_cast<size_t>(n));
        } catch (const std::bad_alloc &) {
            return false;
        } catch (const std::length_error &) {
            return false;
        }
        return true;
    }

    // Groups parameters that share one library call. Max, Min, XMax, XMin and PeakToPeak all come
    // from a single MaxMin1D, and Rms, Power and Ratio from a single RMS.
    void statistics(int k, MeasureParameter p) {
        ChannelWork &w = work[k];
        const double *x = samples(k).data();
        using P = MeasureParameter;
        switch (p) {
        case P::Mean:
            if (!w.haveMean) Mean(x, n, &w.mean);
            w.haveMean = true;
            break;
        case P::Max:
        case P::Min:
        case P::XMax:
        case P::XMin:
        case P::PeakToPeak:
            if (!w.haveMaxMin) MaxMin1D(x, n, &w.max, &w.imax, &w.min, &w.imin);
            w.haveMaxMin = true;
            break;
        case P::Ac:
        case P::Dc:
            if (!w.haveAcDc) ACDCEstimator(x, n, &w.ac, &w.dc);
            w.haveAcDc = true;
            break;
        case P::StdDev:
            if (!w.haveStd) StdDev(x, n, nullptr, &w.std);
            w.haveStd = true;
            break;
        case P::Rms:
        case P::Power:
        case P::Ratio:
            if (!w.haveRms) RMS(x, n, &w.rms);
            w.haveRms = true;
            break;
        case P::Area:
            if (!w.haveSum) Sum1D(x, n, &w.sum);
            w.haveSum = true;
            break;
        default:
            break;
        }
    }

    // The band of a row as display bins [start, start + count) of the flat-top spectrum.
    bool bandBins(const MeasureRow &r, double df, int64_t &start, int64_t &count) const {
        // argument1 is the band's centre frequency and argument2 its width, both in Hz.
        const double fc = r.argument1, span = r.argument2;
        if (!std::isfinite(fc) || !positiveFinite(span) || !positiveFinite(df)) return false;
        const int64_t m = n / 2;
        start = frequencyBin(fc - span / 2.0, df, upper);
        // The width is truncated to whole bins. With df = 10 Hz a 100 Hz or a 105 Hz span both
        // give count 10.
        const double bins = span / df;
        // Also fails on NaN. The bound keeps the count where doubles hold every integer, far
        // inside int64_t.
        if (!(bins < 9e15)) return false;
        count = static_cast<int64_t>(bins);
        // The band must lie in [0, m]. Writing count <= m - start instead of start + count <= m
        // keeps the sum from overflowing.
        return start >= 0 && count >= 1 && start <= m && count <= m - start;
    }

    // The flat-top amplitude spectrum of channel k: its peak, the phase there and the band rows.
    void flatTop(int k) {
        ChannelWork &w = work[k];
        // Marked done before any work, so a failure is not retried in the pass and flatOk stays
        // false.
        if (w.flatDone) return;
        w.flatDone = true;
        const int64_t m = n / 2;
        // m < 2 leaves no bin above DC to search.
        if (m < 2 || !workBuffer()) return;
        double *buf = e.work_.data();
        // Works on a copy because the channel's samples are const and the window is applied in
        // place.
        std::copy(samples(k).begin(), samples(k).end(), buf);
        WindowConstants wc{};
        if (ScaledWindow(buf, n, TARQ_WINDOW_FLAT_TOP, &wc) != TARQ_ANALYSIS_SUCCESS) return;
        double df = 0.0;
        // Amplitude over the first half of the copy, phase over the second: no spectrum array.
        double *amp = buf, *phase = buf + m;
        if (AmpPhaseSpectrum(buf, n, 0, s.dt, amp, phase, &df) != TARQ_ANALYSIS_SUCCESS) return;
        // The tone is the largest bin above DC (first of equals).
        double mx = 0.0;
        int64_t i = -1;
        // The search starts at bin 1 over m - 1 bins, so the index it returns is relative; the
        // next lines add 1 to get the spectrum bin.
        MaxMin1D(amp + 1, m - 1, &mx, &i, nullptr, nullptr);
        // mx > 0 is false for NaN too, so a spectrum of non-numbers is also rejected.
        if (i < 0 || !(mx > 0.0)) return; // silence has no frequency
        w.peak = i + 1;
        w.peakPhase = phase[w.peak];
        w.df = df;
        w.enbw = wc.enbw;
        w.flatOk = true;
        // Band power of the rows of this channel, while the spectrum is here.
        const auto &rs = rows[static_cast<size_t>(k)];
        for (size_t r = 0; r < rs.size(); ++r) {
            const MeasureParameter p = rs[r].parameter;
            if (p != MeasureParameter::BandPower && p != MeasureParameter::BandDensity) continue;
            int64_t start = 0, count = 0;
            if (!bandBins(rs[r], df, start, count)) {
                // A band outside the spectrum or with bad arguments marks the row; its value stays
                // NaN, and measure() reports it once.
                badArgument[k][r] = 1;
                continue;
            }
            // Power of each bin in milliwatts into 50 ohm: (A / 0.2236 V)^2.
            double sum = 0.0;
            for (int64_t j = start; j < start + count; ++j) {
                // j counts display bins, as the band was given in displayed frequencies;
                // displayBin finds where that bin lies in the unmirrored spectrum.
                const double a = amp[displayBin(j, m, upper)] / kDbmReferenceVolts;
                sum += a * a;
            }
            // The bins of a tone add up to its power times the window's noise bandwidth.
            const double milliwatts = sum / wc.enbw;
            // A silent band sums to 0 and gives -inf. Density divides by the band width count * df
            // in Hz: count 10 and df 10 Hz are 100 Hz, so density is 20 dB below the band power.
            band[k][r] = p == MeasureParameter::BandPower
                             ? 10.0 * std::log10(milliwatts)
                             : 10.0 * std::log10(milliwatts / (static_cast<double>(count) * df));
        }
    }

    // THD, SINAD, SNR and SFDR from one Hanning power spectrum.
    void quality(int k) {
        // Like flatTop, runs at most once per channel per pass, and leaves the four results NaN on
        // any failure.
        ChannelWork &w = work[k];
        if (w.qualityDone) return;
        w.qualityDone = true;
        const int64_t m = n / 2;
        // m < 32 leaves too few bins once six are cleared at each end and the tone's surroundings
        // are taken out.
        if (m < 32 || !workBuffer()) return;
        double *S = e.work_.data();
        std::copy(samples(k).begin(), samples(k).end(), S);
        WindowConstants wc{};
        if (ScaledWindowEx(S, n, TARQ_WINDOW_HANNING, 0.0, &wc) != TARQ_ANALYSIS_SUCCESS) return;
        double df = 0.0;
        // The power spectrum is written over the windowed copy; its first m values are used below.
        if (AutoPowerSpectrum(S, n, s.dt, S, &df) != TARQ_ANALYSIS_SUCCESS) return;
        // DC and the band edges are not the signal.
        std::fill(S, S + 6, 0.0);
        std::fill(S + m - 6, S + m, 0.0);
        double f1 = 0.0, p1 = 0.0;
        if (PowerFrequencyEstimate(S, m, -1.0, wc, df, 10, &f1, &p1) != TARQ_ANALYSIS_SUCCESS ||
            !positiveFinite(f1) || !positiveFinite(p1))
            return; // no tone (silence, or samples that are not numbers)
        double amplitudes[5] = {}, frequencies[5] = {}, t = 0.0, tn = 0.0;
        if (HarmonicAnalyzer(S, m, n, 5, TARQ_WINDOW_HANNING, 1.0 / s.dt, f1, amplitudes, frequencies, &t,
                             &tn) == TARQ_ANALYSIS_SUCCESS) {
            // No harmonic below Nyquist: THD has nothing to show, and all of THD+N is noise.
            const double thd = t > 0.0 ? 20.0 * std::log10(t / 100.0) : kNaN;
            // A signal below the noise gives a negative SINAD, as it is.
            const double sinad = tn > 0.0 ? -20.0 * std::log10(tn / 100.0) : kNaN;
            w.thd = thd;
            w.sinad = sinad;
            // Noise power as a ratio is THD+N squared minus THD squared. With tn = 1 and t = 0.6:
            // 1e-4 - 3.6e-5 = 6.4e-5, so SNR = 41.9 dB.
            const double noise = (tn / 100.0) * (tn / 100.0) - (t > 0.0 ? (t / 100.0) * (t / 100.0) : 0.0);
            w.snr = tn > 0.0 && noise > 0.0 ? -10.0 * std::log10(noise) : kNaN;
        }
        // SFDR: the largest spur once the fundamental and its 2nd and 3rd harmonics are taken out.
        int64_t mb = 0;
        // mb starts at bin 0, already cleared, so it ends on the first largest bin.
        for (int64_t j = 1; j < m; ++j)
            if (S[j] > S[mb]) mb = j;
        // Clamping sends indices past either end to bin 0 or m - 1, which were already cleared at
        // the start, so the clamp removes nothing else.
        const auto clear = [&](int64_t j) { S[std::clamp<int64_t>(j, 0, m - 1)] = 0.0; };
        // Clears 23 bins, mb ± 11, around the tone and its 2nd and 3rd harmonics.
        for (int64_t j = 0; j < 12; ++j)
            for (int64_t h = 1; h <= 3; ++h) {
                clear(h * mb + j);
                clear(h * mb - j);
            }
        double fs = 0.0, ps = 0.0;
        // SFDR in dB is the power ratio of the fundamental found earlier to the largest spur left.
        // A failed estimate leaves NaN.
        if (PowerFrequencyEstimate(S, m, -1.0, wc, df, 10, &fs, &ps) == TARQ_ANALYSIS_SUCCESS && ps > 0.0 &&
            p1 > 0.0)
            w.sfdr = 10.0 * std::log10(p1 / ps);
    }

    // Phase of channel k relative to the other. Both channels must hold records of the pass length
    // and their flat-top peaks must be the same bin, or the result is NaN.
    double phase(int k, MeasureParameter p) {
        const int other = 1 - k;
        if (!work[other].present) return kNaN; // this pass holds nothing of the other channel
        flatTop(k);
        flatTop(other);
        const ChannelWork &a = work[k], &b = work[other];
        if (!a.flatOk || !b.flatOk || a.peak != b.peak) return kNaN;
        // arg(X_this conj(X_other)): positive when this channel leads. The upper band is seen
        // mirrored, which conjugates every component.
        double d = wrapRadians(a.peakPhase - b.peakPhase);
        if (upper) d = wrapRadians(-d);
        return p == MeasureParameter::PhaseDegrees ? d * 180.0 / std::numbers::pi : d;
    }

    // The order of tests decides the path: quality rows, then phase, then other flat-top rows,
    // then the argument check for Power and Ratio, and last the sample statistics.
    double value(int k, size_t r) {
        const MeasureRow &row = rows[static_cast<size_t>(k)][r];
        const ChannelWork &w = work[k];
        using P = MeasureParameter;
        const P p = row.parameter;
        if (isQuality(p)) {
            quality(k);
            switch (p) {
            case P::Thd:
                return w.thd;
            case P::Snr:
                return w.snr;
            case P::Sinad:
                return w.sinad;
            default:
                return w.sfdr;
            }
        }
        if (isPhase(p)) return phase(k, p);
        if (isFlat(p)) {
            flatTop(k);
            if (!w.flatOk) return kNaN;
            if (p == P::BandPower || p == P::BandDensity) return band[k][r];
            // The peak is kept in original bins and shown frequencies are in display bins, so it
            // is mirrored before conversion; period is the reciprocal of that frequency.
            const double f = binFrequency(displayBin(w.peak, n / 2, upper), w.df, upper);
            return p == P::Frequency ? f : 1.0 / f;
        }
        // argument1 is the load in ohms for Power and the reference voltage for Ratio; zero,
        // negative or non-finite values mark the row and give NaN.
        if ((p == P::Power || p == P::Ratio) && !positiveFinite(row.argument1)) {
            badArgument[k][r] = 1;
            return kNaN;
        }
        statistics(k, p);
        const double dt = s.dt;
        switch (p) {
        case P::Mean:
            return w.mean;
        case P::Max:
            return w.max;
        case P::Min:
            return w.min;
        case P::XMax:
            // Example: leftTime -0.001 s, imax 100 and dt 1e-6 s give -0.0009 s.
            return w.imax >= 0 ? s.leftTime + static_cast<double>(w.imax) * dt : kNaN;
        case P::XMin:
            return w.imin >= 0 ? s.leftTime + static_cast<double>(w.imin) * dt : kNaN;
        case P::PeakToPeak:
            return w.max - w.min;
        case P::Ac:
            return w.ac;
        case P::Dc:
            return w.dc;
        case P::StdDev:
            return w.std;
        case P::Rms:
            return w.rms;
        case P::Power:
            // Example: 1 V RMS into 50 ohm gives 0.02 W. For Ratio, 2 V RMS against a 1 V
            // reference gives 6.02 dB.
            return w.rms * w.rms / row.argument1;
        case P::Ratio:
            return 20.0 * std::log10(w.rms / row.argument1);
        case P::Area:
            return w.sum * dt; // the samples' sum times the interval each one stands for
        default:
            return kNaN;
        }
    }
};

void MeasureEngine::release() {
    // Drops the work buffer kept between passes; the next pass that needs a spectrum sizes it
    // again.
    work_ = {};
}

// Measures every row of both channels in one pass, computing each statistic and spectrum at most
// once per channel, and returns one result per row plus at most one message of each kind.
MeasurePass MeasureEngine::measure(const std::array<MeasureChannel, 2> &channels,
                                   const std::array<std::vector<MeasureRow>, 2> &rows,
                                   const MeasureSettings &settings) {
    MeasurePass pass;
    Impl im{*this, channels, rows, settings, 0, {}, false, {}, {}};
    im.upper = isUpperBand(settings.spanCode);
    // The pass length comes from channel 0 unless it is empty. A channel of any other length
    // counts as absent, and its rows are left unmeasured.
    im.n = static_cast<int64_t>(!channels[0].samples.empty() ? channels[0].samples.size()
                                                             : channels[1].samples.size());
    for (int k = 0; k < 2; ++k) {
        im.work[k].present = im.n > 0 && static_cast<int64_t>(channels[k].samples.size()) == im.n;
        im.band[k].assign(rows[k].size(), kNaN);
        im.badArgument[k].assign(rows[k].size(), 0);
        pass.rows[k].assign(rows[k].size(), RowResult{});
    }
    // Over kMaxSpectrumSamples no row gets a value, not only the spectral ones. One message names
    // the first measured row.
    const bool tooLong = im.n > kMaxSpectrumSamples;
    bool saidTooLong = false, saidBadArgument = false;
    // Without a positive finite interval no value is computed, but rows are still marked measured
    // and their text is formatted.
    const bool dtOk = positiveFinite(settings.dt);
    for (int k = 0; k < 2; ++k) {
        for (size_t r = 0; r < rows[k].size(); ++r) {
            const MeasureRow &row = rows[k][r];
            RowResult &out = pass.rows[k][r];
            if (row.parameter == MeasureParameter::None || !im.measured(k)) continue; // left empty
            out.measured = true;
            const std::string_view name = parameterName(row.parameter, settings.language);
            if (tooLong) {
                if (!saidTooLong)
                    pass.messages.push_back(
                        measureMessage(MeasureMessage::RecordTooLong, settings.language, name));
                saidTooLong = true;
            } else if (dtOk) {
                out.value = im.value(k, r);
            }
            // badArgument is set inside value(), so this test must follow it. Only the first bad
            // row of the pass is named.
            if (im.badArgument[k][r] && !saidBadArgument) {
                pass.messages.push_back(measureMessage(MeasureMessage::BadArgument, settings.language, name));
                saidBadArgument = true;
            }
            double shown = out.value;
            out.text = FormatNumber(kFormatEngineering, shown, parameterDecimals(row.parameter));
        }
    }
    return pass;
}

// ---- statistics ---------------------------------------------------------------------------------

void RowStatistics::reset() {
    *this = RowStatistics{};
}

void RowStatistics::add(double value) {
    // last_ keeps even a non-finite value, while count, mean, min, max and spread skip it.
    last_ = value;
    if (!std::isfinite(value)) return; // "-" is not a result to average
    ++count_;
    if (count_ == 1) {
        mean_ = min_ = max_ = value;
        m2_ = 0.0;
        return;
    }
    // Welford: no loss of digits from summing squares of large, close values.
    const double d = value - mean_;
    // Example: after 1 the mean is 1 and m2 is 0. Adding 3 gives d = 2, mean 2, m2 = 2 * (3 - 2) =
    // 2, and stdDev = sqrt(2 / 1) = 1.414.
    mean_ += d / static_cast<double>(count_);
    m2_ += d * (value - mean_);
    min_ = std::min(min_, value);
    max_ = std::max(max_, value);
}

double RowStatistics::mean() const {
    return count_ > 0 ? mean_ : kNaN;
}
double RowStatistics::min() const {
    return count_ > 0 ? min_ : kNaN;
}
double RowStatistics::max() const {
    return count_ > 0 ? max_ : kNaN;
}
double RowStatistics::stdDev() const {
    // Sample standard deviation, dividing by count - 1, so it needs two values. The max with 0
    // stops rounding from taking the root of a tiny negative.
    return count_ > 1 ? std::sqrt(std::max(0.0, m2_ / static_cast<double>(count_ - 1))) : kNaN;
}

void MeasureStatistics::reset() {
    for (auto &s : stats_)
        s.clear();
    for (auto &r : rows_)
        r.clear();
}

// Keeps one RowStatistics per row index of each channel. Resizing to the current row count drops
// the statistics of removed trailing rows and starts new ones.
void MeasureStatistics::add(const std::array<std::vector<MeasureRow>, 2> &rows, const MeasurePass &pass) {
    for (size_t k = 0; k < 2; ++k) {
        auto &stats = stats_[k];
        auto &known = rows_[k];
        stats.resize(rows[k].size());
        known.resize(rows[k].size());
        for (size_t r = 0; r < rows[k].size(); ++r) {
            // Another parameter or other arguments: the earlier results measured something else.
            if (!sameRow(known[r], rows[k][r])) {
                stats[r].reset();
                known[r] = rows[k][r];
            }
            // Unmeasured rows and rows past the pass's results keep their statistics unchanged.
            if (r < pass.rows[k].size() && pass.rows[k][r].measured) stats[r].add(pass.rows[k][r].value);
        }
    }
}

void MeasureStatistics::resetRow(int channel, size_t index) {
    // An unknown channel or an index past the rows is ignored.
    if (channel < 0 || channel > 1) return;
    auto &s = stats_[static_cast<size_t>(channel)];
    if (index < s.size()) s[index].reset();
}

const RowStatistics *MeasureStatistics::row(int channel, size_t index) const {
    if (channel < 0 || channel > 1) return nullptr;
    const auto &s = stats_[static_cast<size_t>(channel)];
    // The pointer points into stats_, so an add() that grows the rows may reallocate and leave it
    // dangling; a null means no such row.
    return index < s.size() ? &s[index] : nullptr;
}

} // namespace tarq::shell
