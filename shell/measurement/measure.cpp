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

// Every result and every cached statistic starts as NaN, which the tables treat as a figure that
// was not computed.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// One entry of the parameter table: both names, both units, the script key and how many row
// arguments (0, 1 or 2) the parameter takes.
struct ParameterInfo {
    MeasureParameter parameter;
    const char *nameRu;
    const char *nameEn;
    const char *unitRu;
    const char *unitEn;
    const char *key; // for scripts
    int arguments;
};

// In ring order.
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
    {MeasureParameter::Ratio, "Отношение,дБ", "Ratio,dB", "дБ", "dB", "ratio", 1},
    {MeasureParameter::Period, "Период,с", "Period,s", "с", "s", "period", 0},
    {MeasureParameter::Frequency, "Частота,Гц", "Frequency,Hz", "Гц", "Hz", "freq", 0},
    {MeasureParameter::PhaseDegrees, "Фаза,град.", "Phase,deg.", "град", "deg", "phase", 0},
    {MeasureParameter::PhaseRadians, "Фаза,рад.", "Phase,rad.", "рад", "rad", "phase-rad", 0},
    {MeasureParameter::Thd, "THD", "THD", "дБ", "dB", "thd", 0},
    {MeasureParameter::Snr, "SNR", "SNR", "дБ", "dB", "snr", 0},
    {MeasureParameter::Sfdr, "SFDR", "SFDR", "дБ", "dB", "sfdr", 0},
    {MeasureParameter::Sinad, "SINAD", "SINAD", "дБ", "dB", "sinad", 0},
    {MeasureParameter::BandPower, "Спектр.мощн,дБм", "Band power,dBm", "дБм", "dBm", "band", 2},
    {MeasureParameter::BandDensity, "Плотность сп.мощн.", "Power density,dBm/Hz", "дБм/Гц", "dBm/Hz",
     "density", 2},
    {MeasureParameter::SfdrAll, "SFDR (все помехи)", "SFDR (all spurs)", "дБ", "dB", "sfdr-all", 0},
};

// The enum's value is used directly as the index, so kParameters must list parameters in the
// enum's order. A value outside the table falls back to entry 0, the empty item.
const ParameterInfo &info(MeasureParameter p) {
    const auto i = static_cast<size_t>(p);
    return kParameters[i < std::size(kParameters) ? i : 0];
}

// Case-sensitive substring test: "RMS" is found in "RMS,V", but "rms" is not.
bool holds(std::string_view name, std::string_view key) {
    return name.find(key) != std::string_view::npos;
}

// Upper band spectra are mirrored: display bin j is original bin m-1-j.
int64_t displayBin(int64_t original, int64_t m, bool upper) {
    // Example: with m = 8, original bin 2 is display bin 5, and original bin 0 is display bin 7.
    return upper ? m - 1 - original : original;
}

// Rows are the same measurement when parameter and arguments agree (an argument that is not a number
// agrees with itself).
bool sameRow(const MeasureRow &a, const MeasureRow &b) {
    // NaN compares unequal to itself. Without this lambda, a row holding a NaN argument would
    // never be the same row, and MeasureStatistics::add would restart it on every pass.
    const auto same = [](double x, double y) { return x == y || (std::isnan(x) && std::isnan(y)); };
    return a.parameter == b.parameter && same(a.argument1, b.argument1) && same(a.argument2, b.argument2);
}

// Rejects zero, negatives, NaN and infinities. It guards dt, the Power and Ratio argument and a
// band's span.
bool positiveFinite(double x) {
    return std::isfinite(x) && x > 0.0;
}

} // namespace

// Any language other than 0 gives the English name.
std::string_view parameterName(MeasureParameter p, int language) {
    return language == 0 ? info(p).nameRu : info(p).nameEn;
}

MeasureParameter parameterOfName(std::string_view name) {
    // Exact names are tried first, so a current name such as "Band power,dBm" never reaches the
    // substring keys below.
    for (const auto &i : kParameters)
        if (name == i.nameRu || name == i.nameEn) return i.parameter;
    using P = MeasureParameter;
    // Names written by earlier versions, in either language (the English ones with their old
    // spellings): the first key of this order found in the name names the parameter.
    const struct {
        const char *key;
        P p;
    } keys[] = {
        {"Средн.знач", P::Mean},
        {"Mean value", P::Mean},
        {"Мин.знач", P::Min},
        {"Min value", P::Min},
        {"X мин.знач", P::XMin},
        {"X min value", P::XMin},
        {"Макс.знач", P::Max},
        {"Max value", P::Max},
        {"X макс.знач", P::XMax},
        {"X max value", P::XMax},
        {"Размах", P::PeakToPeak},
        {"Peak-to-peak", P::PeakToPeak},
        {"Перем.составл", P::Ac},
        {"Пост.составл", P::Dc},
        {"Ст.отклонен", P::StdDev},
        {"StdDev", P::StdDev},
        {"Действ.знач.U", P::Rms},
        {"RMS", P::Rms},
        {"Отношение", P::Ratio},
        {"Regard", P::Ratio},
        {"Ratio", P::Ratio},
        {"Band power", P::BandPower},
        {"Power density", P::BandDensity},
        {"Мощность", P::Power},
        {"Power", P::Power},
        {"Площадь", P::Area},
        {"Area", P::Area},
        {"SFDR (все", P::SfdrAll},
        {"SFDR (all", P::SfdrAll},
        {"SFDR", P::Sfdr},
        {"SNR", P::Snr},
        {"THD", P::Thd},
        {"SINAD", P::Sinad},
        {"Спектр.мо", P::BandPower},
        {"Плотность сп", P::BandDensity},
        {"Частота", P::Frequency},
        {"Freaquency", P::Frequency},
        {"Frequency", P::Frequency},
        {"Период", P::Period},
        {"Period", P::Period},
        {"AC", P::Ac},
        {"DC", P::Dc},
    };
    // Order matters where one key lies inside another name. "Power density" must precede "Power",
    // and "SFDR (all" must precede "SFDR", or those names would read as Power and Sfdr. "AC" and
    // "DC" come last, so any longer key wins first.
    for (const auto &k : keys)
        if (holds(name, k.key)) return k.p;
    // Phase rows have no key in the list; the unit decides. "Фаза,град." gives degrees, and any
    // other phase name, such as "Phase,rad.", gives radians.
    if (holds(name, "Фаза")) return holds(name, "град") ? P::PhaseDegrees : P::PhaseRadians;
    if (holds(name, "Phase")) return holds(name, "deg") ? P::PhaseDegrees : P::PhaseRadians;
    // An unmatched name, including an empty one, reads as an empty row.
    return P::None;
}

std::string_view parameterKey(MeasureParameter p) {
    return info(p).key;
}

bool parameterOfKey(std::string_view key, MeasureParameter &p) {
    // The None entry is skipped, so "-" is never accepted as a script key and an empty row cannot
    // be written into a script.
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
    // Every other parameter, None included, gets 3 decimals.
    return p == MeasureParameter::Frequency ? 6 : 3;
}

int parameterArgumentCount(MeasureParameter p) {
    return info(p).arguments;
}

std::string_view parameterTooltip(MeasureParameter p, int language) {
    // SfdrAll is tested before the Sfdr check so that it gets its own text. Every parameter other
    // than the two SFDR rows gets an empty view.
    if (p == MeasureParameter::SfdrAll)
        return language == 0 ? "SFDR по наибольшей помехе любого рода, гармоники включая"
                             : "SFDR against the largest spur of any kind, harmonics included";
    if (p != MeasureParameter::Sfdr) return {};
    return language == 0 ? "SFDR без 2-й и 3-й гармоник" : "SFDR excluding the 2nd and 3rd harmonics";
}

std::string measureMessage(MeasureMessage m, int language, std::string_view rowName) {
    const bool ru = language == 0;
    // A row the record cannot resolve, and why.
    const auto impossible = [&](const char *whyRu, const char *whyEn) {
        // For example, NoTone for "THD" in English reads "It is impossible to measure THD: no tone
        // stands out of the noise in the record."
        return (ru ? "Невозможно измерить " : "It is impossible to measure ") + std::string(rowName) + ": " +
               (ru ? whyRu : whyEn);
    };
    std::string text;
    switch (m) {
    // RecordTooLong and BadArgument use their own wording. BadArgument's rowName may hold several
    // names joined by ", ".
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
    // DataError names no row, so rowName is ignored here.
    case MeasureMessage::DataError:
        text = ru ? "Невозможно измерить параметры. Ошибка данных!"
                  : "It is impossible to measure parameters. Data error!";
        break;
    case MeasureMessage::NoTone:
        text = impossible("в записи нет тона, выделяющегося из шума.",
                          "no tone stands out of the noise in the record.");
        break;
    case MeasureMessage::NearEdge:
        text = impossible(
            "тон слишком близко к 0 Гц или к половине частоты дискретизации для этой длины записи.",
            "the tone lies too close to 0 Hz or to half the sampling rate for this record length.");
        break;
    case MeasureMessage::NoHarmonic:
        text = impossible("все гармоники попадают на основной тон или на края полосы.",
                          "every harmonic falls on the fundamental or on an edge of the band.");
        break;
    case MeasureMessage::BelowNoise:
        text = impossible("на месте гармоник нет ни сигнала, ни шума.",
                          "there is neither signal nor noise where the harmonics fall.");
        break;
    case MeasureMessage::ShortRecord:
        text = impossible("запись слишком коротка.", "the record is too short.");
        break;
    }
    // Every message passes through cutToCharacters with kMessageChars, so a long list of refused
    // rows in BadArgument may be cut.
    return cutToCharacters(text, kMessageChars);
}

// ---- rows for scripts ----------------------------------------------------------------------------

bool parseMeasureRows(std::string_view text, std::vector<MeasureRow> &rows, std::string &error,
                      int language) {
    const bool ru = language == 0;
    std::vector<MeasureRow> out;
    // Builds the error from the reason and the offending item, and returns false without touching
    // `rows`.
    const auto fail = [&](std::string what, std::string_view item) {
        error = cutToCharacters(what + ": " + std::string(item), kMessageChars);
        return false;
    };
    size_t at = 0;
    // The test is "<=" rather than "<" so that the item after the last comma, or the only item, is
    // read. "rms,power:50" gives "rms", then "power:50", after which `at` is 13, past the text's
    // 12 characters. An empty text or a trailing comma yields an empty item, which fails as an
    // unknown measurement.
    while (at <= text.size()) {
        const size_t comma = std::min(text.find(',', at), text.size());
        const std::string_view item = text.substr(at, comma - at);
        at = comma + 1;
        // The limit is checked before each item is parsed, so the 257th item fails and is the one
        // named.
        if (out.size() >= kMaxScriptRows)
            return fail(ru ? "Слишком много измерений" : "Too many measurements", item);
        // With no ':' in the item, `colon` equals the item's size. The whole item is then the key,
        // and the argument loop below does not run.
        const size_t colon = std::min(item.find(':'), item.size());
        MeasureRow row;
        if (!parameterOfKey(item.substr(0, colon), row.parameter))
            return fail(ru ? "Неизвестное измерение" : "Unknown measurement", item);
        double args[2] = {0.0, 0.0};
        int count = 0;
        // Each turn reads the number between the ':' at `from` and the next ':' or the end. For
        // "band:10e6:1e6" the numbers are "10e6" and then "1e6".
        for (size_t from = colon; from < item.size();) {
            const size_t next = std::min(item.find(':', from + 1), item.size());
            const std::string_view number = item.substr(from + 1, next - from - 1);
            double v = 0.0;
            // from_chars reads numbers as the C locale writes them, whatever the process locale,
            // and takes no leading '+'. "inf" and "nan" parse, but the isfinite test below refuses
            // them.
            const auto r = std::from_chars(number.data(), number.data() + number.size(), v);
            // Any of these fails the whole text: a third number, an empty number ("power:" or
            // "band:1::2"), trailing characters ("50ohm") or a value that is not finite.
            if (count >= 2 || number.empty() || r.ec != std::errc() ||
                r.ptr != number.data() + number.size() || !std::isfinite(v))
                return fail(ru ? "Неверные аргументы измерения" : "Invalid arguments of the measurement",
                            item);
            args[count++] = v;
            from = next;
        }
        // The count must match exactly, so both "power" alone and "rms:1" fail here.
        if (count != parameterArgumentCount(row.parameter))
            return fail(ru ? "Неверное число аргументов измерения"
                           : "Wrong number of arguments of the measurement",
                        item);
        row.argument1 = args[0];
        row.argument2 = args[1];
        out.push_back(row);
    }
    // The caller's rows are replaced only when every item has parsed.
    rows = std::move(out);
    return true;
}

std::string formatStoredRow(const MeasureRow &row) {
    // An empty row is stored as "-"; any other row is stored as its single script item, such as
    // "power:50".
    return row.parameter == MeasureParameter::None ? "-" : formatMeasureRows({row});
}

MeasureRow parseStoredRow(std::string_view text) {
    std::vector<MeasureRow> rows;
    std::string error;
    // A text with a comma cannot be a single script item, and most table names hold one ("Mean
    // value,V"), so such texts go straight to the name lookup. The error text is discarded, so its
    // language does not matter.
    if (text.find(',') == std::string_view::npos && parseMeasureRows(text, rows, error, 1) &&
        rows.size() == 1)
        return rows[0];
    // "-" matches no script key and lands here, where the name lookup gives None; so does any
    // unknown text. Arguments are reset to 0.
    return MeasureRow{parameterOfName(text), 0.0, 0.0};
}

std::string formatMeasureRows(const std::vector<MeasureRow> &rows) {
    std::string text;
    for (const MeasureRow &r : rows) {
        if (!text.empty()) text += ',';
        text += parameterKey(r.parameter);
        // Only as many arguments as the parameter takes are written. An argument held by a row
        // that takes none is dropped: an rms row always formats as "rms".
        const double args[2] = {r.argument1, r.argument2};
        for (int i = 0; i < parameterArgumentCount(r.parameter); ++i) {
            char number[32];
            // 32 characters leave room for any double in its shortest round-trip form, which
            // parseMeasureRows reads back to the same value.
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
    bool present = false; // holds a record of the pass's length
    // statistics
    bool haveMaxMin = false, haveAcDc = false, haveStd = false, haveRms = false, haveSum = false;
    // Cached results of the statistics calls, valid only where the matching have flag is set.
    double mean = kNaN, max = kNaN, min = kNaN, ac = kNaN, dc = kNaN, std = kNaN, rms = kNaN, sum = kNaN;
    // An index stays -1 until MaxMin1D has run; value() turns a negative index into NaN.
    int64_t imax = -1, imin = -1;
    // the transform and its tone
    bool wantQuality = false; // a THD, SNR, SINAD or SFDR row asks
    // toneDone means tone() has run, whatever its outcome. transformed means the transform
    // succeeded, which band() requires before reading bins.
    bool toneDone = false, transformed = false;
    ToneFigures tone;
};

// Lives for one call to measure. It holds references to the caller's channels, rows and settings,
// and to the engine whose ToneAnalysis buffers persist. It also keeps per-row flags that measure
// turns into messages after each row is evaluated.
struct MeasureEngine::Impl {
    MeasureEngine &e;
    const std::array<MeasureChannel, 2> &channels;
    const std::array<std::vector<MeasureRow>, 2> &rows;
    const MeasureSettings &s;
    // The pass's record length; a channel is present only if its record has exactly this length.
    int64_t n = 0;
    std::array<ChannelWork, 2> work{};
    // Set when spanCode names an upper band, whose spectrum is seen mirrored.
    bool upper = false;
    // One flag per row, set when the row's arguments are refused. measure gathers the refused
    // rows' names into a single BadArgument message.
    std::array<std::vector<char>, 2> badArgument;
    // Why a row is "-" when the record cannot resolve it (None: it is a number or left empty).
    std::array<std::vector<ToneProblem>, 2> problem;

    std::span<const double> samples(int k) const { return channels[static_cast<size_t>(k)].samples; }

    static bool isPhase(MeasureParameter p) {
        return p == MeasureParameter::PhaseDegrees || p == MeasureParameter::PhaseRadians;
    }
    static bool isQuality(MeasureParameter p) {
        using P = MeasureParameter;
        return p == P::Thd || p == P::Snr || p == P::Sinad || p == P::Sfdr || p == P::SfdrAll;
    }
    // A row is evaluated only on an enabled channel whose record has the pass's length.
    bool measured(int k) const { return channels[static_cast<size_t>(k)].enabled && work[k].present; }

    // Fills the cached figures a parameter needs on first request, and later rows of the same
    // group reuse them. For example, Max, XMax and PeakToPeak share one MaxMin1D pass.
    void statistics(int k, MeasureParameter p) {
        ChannelWork &w = work[k];
        const double *x = samples(k).data();
        using P = MeasureParameter;
        switch (p) {
        case P::Mean:
        case P::Area:
            // The mean is the library's sum over n, bit for bit: one pass serves both rows.
            if (!w.haveSum) Sum1D(x, n, &w.sum);
            w.haveSum = true;
            // The mean is recomputed from the cached sum on each request, which costs a single
            // division.
            w.mean = w.sum / static_cast<double>(n);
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
        default:
            break;
        }
    }

    // Channel k's transform and tone, once per pass.
    const ToneFigures &tone(int k) {
        ChannelWork &w = work[k];
        if (w.toneDone) return w.tone;
        w.toneDone = true;
        // The engine's ToneAnalysis persists between passes, so its buffers are reused while n is
        // unchanged.
        ToneAnalysis &t = e.tone_[static_cast<size_t>(k)];
        w.transformed = t.transform(samples(k));
        // analyse is called whatever transform returned. Quality figures are included when any row
        // of this channel wants them; that flag is set before the first row is evaluated, so a
        // Frequency row that reaches tone() first already yields what a later THD row reads.
        w.tone = t.analyse(s.dt, upper, w.wantQuality);
        return w.tone;
    }

    // The band of a row as display bins [start, start + count) of the flat-top spectrum.
    bool bandBins(const MeasureRow &r, double df, int64_t &start, int64_t &count) const {
        const double fc = r.argument1, span = r.argument2;
        if (!std::isfinite(fc) || !positiveFinite(span) || !positiveFinite(df)) return false;
        const int64_t m = n / 2;
        // The band's low edge, fc - span/2, converted to a display bin with the pass's mirroring.
        start = frequencyBin(fc - span / 2.0, df, upper);
        const double bins = span / df;
        // This test is also false for NaN, and it keeps the conversion to int64_t in range.
        if (!(bins < 9e15)) return false;
        // The count is truncated. With n = 1000 and dt = 2 ns, df = 500 kHz, so a 1.2 MHz span
        // covers 2 bins.
        count = static_cast<int64_t>(bins);
        // Together with start <= m, count <= m - start keeps the last bin, start + count - 1,
        // below m = n/2.
        return start >= 0 && count >= 1 && start <= m && count <= m - start;
    }

    // Band power (dBm) or density (dBm/Hz) of a row from the flat-top amplitude of its bins.
    double band(int k, size_t r) {
        const MeasureRow &row = rows[static_cast<size_t>(k)][r];
        // Called only for its side effect: the flat-top amplitudes read the spectrum that
        // transform() keeps.
        tone(k);
        if (!work[k].transformed) return kNaN;
        const double df = 1.0 / (static_cast<double>(n) * s.dt);
        int64_t start = 0, count = 0;
        if (!bandBins(row, df, start, count)) {
            badArgument[k][r] = 1;
            return kNaN;
        }
        const ToneAnalysis &t = e.tone_[static_cast<size_t>(k)];
        const int64_t m = n / 2;
        // Power of each bin in milliwatts into 50 ohm: (A / 0.2236 V)^2.
        double sum = 0.0;
        for (int64_t j = start; j < start + count; ++j) {
            // Display bin j is mapped back to the original bin order that the transform holds.
            const double a = t.flatTopAmplitude(displayBin(j, m, upper)) / kDbmReferenceVolts;
            sum += a * a;
        }
        WindowConstants wc{};
        TarqWindowConstants(TARQ_WINDOW_FLAT_TOP, &wc);
        // The bins of a tone add up to its power times the window's noise bandwidth.
        const double milliwatts = sum / wc.enbw;
        // Density divides by the band's width in Hz, count * df. For example, 1 mW over 2 bins of
        // 500 kHz gives 0 dBm of band power and 10·log10(1e-6) = -60 dBm/Hz. A band holding
        // nothing gives log10(0), minus infinity.
        return row.parameter == MeasureParameter::BandPower
                   ? 10.0 * std::log10(milliwatts)
                   : 10.0 * std::log10(milliwatts / (static_cast<double>(count) * df));
    }

    double phase(int k, size_t r, MeasureParameter p) {
        const int other = 1 - k;
        // The other channel needs only a record of the pass's length; its enabled flag is not
        // consulted here.
        if (!work[other].present) return kNaN; // this pass holds nothing of the other channel
        const ToneFigures &a = tone(k), &b = tone(other);
        if (a.problem != ToneProblem::None || b.problem != ToneProblem::None) {
            // This channel's problem is reported first, then the other channel's.
            problem[k][r] = a.problem != ToneProblem::None ? a.problem : b.problem;
            return kNaN;
        }
        const double d =
            tonePhase(e.tone_[static_cast<size_t>(k)], a, e.tone_[static_cast<size_t>(other)], b, upper);
        // For example, π/2 radians becomes 90 degrees.
        return p == MeasureParameter::PhaseDegrees ? d * 180.0 / std::numbers::pi : d;
    }

    double value(int k, size_t r) {
        const MeasureRow &row = rows[static_cast<size_t>(k)][r];
        const ChannelWork &w = work[k];
        using P = MeasureParameter;
        const P p = row.parameter;
        if (isQuality(p)) {
            const ToneFigures &t = tone(k);
            // The tone's own problem outranks the quality figures' problem. THD and SFDR then
            // replace it with their own, so SNR may be a number while THD on the same channel is
            // "-".
            ToneProblem why = t.problem != ToneProblem::None ? t.problem : t.qualityProblem;
            double v = kNaN;
            if (why == ToneProblem::None) {
                switch (p) {
                case P::Thd:
                    v = t.thd;
                    why = t.thdProblem;
                    break;
                case P::Snr:
                    v = t.snr;
                    break;
                case P::Sinad:
                    v = t.sinad;
                    break;
                case P::Sfdr:
                    v = t.sfdr;
                    why = t.sfdrProblem;
                    break;
                default:
                    // Only SfdrAll reaches the default case, since the other four quality
                    // parameters have cases of their own.
                    v = t.sfdrAll;
                    why = t.sfdrProblem;
                    break;
                }
            }
            // Stored even when None, so a row that is a number raises no message.
            problem[k][r] = why;
            return v;
        }
        if (isPhase(p)) return phase(k, r, p);
        if (p == P::BandPower || p == P::BandDensity) return band(k, r);
        if (p == P::Frequency || p == P::Period) {
            const ToneFigures &t = tone(k);
            problem[k][r] = t.problem;
            if (t.problem != ToneProblem::None) return kNaN;
            // Period is the reciprocal of the frequency: 1 MHz gives 1 µs.
            return p == P::Frequency ? t.frequency : 1.0 / t.frequency;
        }
        // The argument is checked before statistics, so a refused row costs no pass over the
        // samples.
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
            // For example, leftTime = -1 µs, imax = 250 and dt = 2 ns give -0.5 µs.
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
            // For example, an rms of 1 V into 50 Ω gives 0.02 W.
            return w.rms * w.rms / row.argument1;
        case P::Ratio:
            // For example, an rms of 1 V against U = 0.5 V gives 6.02 dB.
            return 20.0 * std::log10(w.rms / row.argument1);
        case P::Area:
            return w.sum * dt; // the samples' sum times the interval each one stands for
        default:
            return kNaN;
        }
    }
};

namespace {

// TransformFail, and any problem not listed, comes out as the generic data error, which names no
// row.
MeasureMessage messageOf(ToneProblem p) {
    switch (p) {
    case ToneProblem::NoTone:
        return MeasureMessage::NoTone;
    case ToneProblem::NearEdge:
        return MeasureMessage::NearEdge;
    case ToneProblem::NoHarmonic:
        return MeasureMessage::NoHarmonic;
    case ToneProblem::BelowNoise:
        return MeasureMessage::BelowNoise;
    case ToneProblem::TooFewBins:
        return MeasureMessage::ShortRecord;
    default:
        return MeasureMessage::DataError;
    }
}

std::string harmonicNote(int channel, int harmonic, HarmonicLeftOut why, int language) {
    const bool ru = language == 0;
    // Indexed by harmonic number. Only indices 2 to 5 hold words, the harmonics that measure
    // reports.
    static const char *const kOrdinalEn[] = {"", "", "2nd", "3rd", "4th", "5th"};
    // Channel numbers in the note count from 1.
    std::string text = ru ? "Канал " + std::to_string(channel) + ": THD, SINAD и SNR без " +
                                std::to_string(harmonic) + "-й гармоники: её лепесток "
                          : "Channel " + std::to_string(channel) + ": THD, SINAD and SNR without the " +
                                kOrdinalEn[harmonic] + " harmonic: its lobe ";
    switch (why) {
    case HarmonicLeftOut::OverlapsFundamental:
        text += ru ? "перекрывает основной тон." : "overlaps the fundamental's.";
        break;
    case HarmonicLeftOut::NearDc:
        text += ru ? "доходит до 0 Гц." : "reaches 0 Hz.";
        break;
    default:
        text += ru ? "доходит до половины частоты дискретизации." : "reaches half the sampling rate.";
        break;
    }
    return text;
}

void addOnce(std::vector<std::string> &list, std::string text) {
    // Keeps the first occurrence in its place. A message names its row, so the same problem on two
    // parameters gives two messages, while the same parameter failing on both channels gives one.
    if (std::find(list.begin(), list.end(), text) == list.end()) list.push_back(std::move(text));
}

} // namespace

void MeasureEngine::release() {
    // Asks each channel's ToneAnalysis to release its kept buffers.
    for (ToneAnalysis &t : tone_)
        t.release();
}

MeasurePass MeasureEngine::measure(const std::array<MeasureChannel, 2> &channels,
                                   const std::array<std::vector<MeasureRow>, 2> &rows,
                                   const MeasureSettings &settings) {
    MeasurePass pass;
    // Aggregate initialisation follows the field order of Impl.
    Impl im{*this, channels, rows, settings, 0, {}, false, {}, {}};
    im.upper = isUpperBand(settings.spanCode);
    // The pass length comes from channel 0, or from channel 1 when channel 0 holds nothing. With
    // 1000 samples on channel 0 and 500 on channel 1, channel 1 is not present and its rows stay
    // empty.
    im.n = static_cast<int64_t>(!channels[0].samples.empty() ? channels[0].samples.size()
                                                             : channels[1].samples.size());
    for (int k = 0; k < 2; ++k) {
        im.work[k].present = im.n > 0 && static_cast<int64_t>(channels[k].samples.size()) == im.n;
        im.badArgument[k].assign(rows[k].size(), 0);
        im.problem[k].assign(rows[k].size(), ToneProblem::None);
        pass.rows[k].assign(rows[k].size(), RowResult{});
        for (const MeasureRow &row : rows[k])
            if (Impl::isQuality(row.parameter)) im.work[k].wantQuality = true;
    }
    // A record longer than kMaxSpectrumSamples is not measured at all. Its rows are marked
    // measured but keep NaN, and a single message names the first such row.
    const bool tooLong = im.n > kMaxSpectrumSamples;
    bool saidTooLong = false;
    std::string badRows; // every row whose arguments are refused, named in one message
    // If dt is not positive and finite, every row keeps NaN and no message is given.
    const bool dtOk = positiveFinite(settings.dt);
    for (int k = 0; k < 2; ++k) {
        for (size_t r = 0; r < rows[k].size(); ++r) {
            const MeasureRow &row = rows[k][r];
            RowResult &out = pass.rows[k][r];
            // The "-" item and rows of a channel that is off or absent keep measured false and an
            // empty text.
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
            // Names are matched as substrings of the list, so each parameter is named once however
            // many rows or channels refuse it.
            if (im.badArgument[k][r] && badRows.find(name) == std::string::npos)
                badRows += (badRows.empty() ? "" : ", ") + std::string(name);
            if (const ToneProblem why = im.problem[k][r]; why != ToneProblem::None)
                addOnce(pass.messages, measureMessage(messageOf(why), settings.language, name));
            // The text is formatted from a copy: the row's value keeps full precision for the
            // statistics, while the text is rounded to the parameter's decimals.
            double shown = out.value; // the text's rounding is not the row's value
            out.text = FormatNumber(kFormatEngineering, shown, parameterDecimals(row.parameter));
        }
        // What the figures of this channel left out.
        const ChannelWork &w = im.work[k];
        // Notes are given only when the quality figures themselves stand, for harmonics 2 to 5 of
        // this channel.
        if (w.toneDone && w.wantQuality && w.tone.problem == ToneProblem::None &&
            w.tone.qualityProblem == ToneProblem::None)
            for (int h = 2; h <= 5; ++h)
                if (w.tone.leftOut[h] != HarmonicLeftOut::No)
                    addOnce(pass.notes, harmonicNote(k + 1, h, w.tone.leftOut[h], settings.language));
    }
    // The BadArgument message comes after all per-row messages.
    if (!badRows.empty())
        pass.messages.push_back(measureMessage(MeasureMessage::BadArgument, settings.language, badRows));
    return pass;
}

// ---- statistics ---------------------------------------------------------------------------------

void RowStatistics::reset() {
    *this = RowStatistics{};
}

void RowStatistics::add(double value) {
    last_ = value;
    // last_ has already taken the value, so last() shows what the table shows even when it is "-".
    if (!std::isfinite(value)) return; // "-" is not a result to average
    ++count_;
    // The first finite result seeds the mean and both extremes.
    if (count_ == 1) {
        mean_ = min_ = max_ = value;
        m2_ = 0.0;
        return;
    }
    // Welford: no loss of digits from summing squares of large, close values.
    const double d = value - mean_;
    // Example: results 1 then 3 give d = 2, a mean of 2, m2 = 2 × (3 − 2) = 2, and stdDev =
    // sqrt(2/1) ≈ 1.414.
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
    // Clamping at 0 keeps rounding from producing a negative variance, and so a NaN root.
    return count_ > 1 ? std::sqrt(std::max(0.0, m2_ / static_cast<double>(count_ - 1))) : kNaN;
}

// Clears both the statistics and the rows they belong to, so every row starts again at its next
// result.
void MeasureStatistics::reset() {
    for (auto &s : stats_)
        s.clear();
    for (auto &r : rows_)
        r.clear();
}

void MeasureStatistics::add(const std::array<std::vector<MeasureRow>, 2> &rows, const MeasurePass &pass) {
    for (size_t k = 0; k < 2; ++k) {
        auto &stats = stats_[k];
        auto &known = rows_[k];
        // Statistics follow the current table: added rows start from a default MeasureRow, and
        // removed rows lose their statistics.
        stats.resize(rows[k].size());
        known.resize(rows[k].size());
        for (size_t r = 0; r < rows[k].size(); ++r) {
            // Another parameter or other arguments: the earlier results measured something else.
            if (!sameRow(known[r], rows[k][r])) {
                stats[r].reset();
                known[r] = rows[k][r];
            }
            // Only rows measured this pass are counted; an empty row neither adds a result nor
            // clears the earlier ones.
            if (r < pass.rows[k].size() && pass.rows[k][r].measured) stats[r].add(pass.rows[k][r].value);
        }
    }
}

void MeasureStatistics::resetRow(int channel, size_t index) {
    // An out-of-range channel is ignored.
    if (channel < 0 || channel > 1) return;
    auto &s = stats_[static_cast<size_t>(channel)];
    if (index < s.size()) s[index].reset();
}

const RowStatistics *MeasureStatistics::row(int channel, size_t index) const {
    // Returns nullptr for a channel or row that the statistics have not yet seen.
    if (channel < 0 || channel > 1) return nullptr;
    const auto &s = stats_[static_cast<size_t>(channel)];
    return index < s.size() ? &s[index] : nullptr;
}

MeasurePass measurePacket(MeasureEngine &engine, const std::array<std::span<const double>, 2> &volts,
                          const std::array<bool, 2> &present, const std::vector<MeasureRow> &rows,
                          int spanCode, double leftTime, int language, double dt) {
    MeasureSettings settings;
    settings.language = language;
    settings.spanCode = spanCode;
    settings.leftTime = leftTime;
    settings.dt = dt;
    std::array<MeasureChannel, 2> channels;
    for (int k = 0; k < 2; ++k) {
        // A channel that is absent or switched off gets no samples and is disabled, so its rows
        // stay empty.
        channels[k].enabled = present[k];
        if (present[k]) channels[k].samples = volts[k];
    }
    // Both channels get the same rows.
    return engine.measure(channels, {rows, rows}, settings);
}

} // namespace tarq::shell
