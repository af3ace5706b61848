// SPDX-License-Identifier: GPL-3.0-or-later
// The measurement rows against golden records: converter records of known content whose expected rows
// were computed by numpy alone (golden/reference.py: sine fits, IEEE 1241's windowed and
// least-squares routes, the windows applied in the time domain; written by make_golden.py with the
// tolerances it states). Records up to 65,536 samples
// covering short packets, low bins, half bins, near Nyquist, the upper band, DC offsets, harmonics
// that fold onto the fundamental, and noise only.
#include "measure.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

using namespace tarq::shell;

namespace {

// One "expect" line of cases.txt: the channel (1 or 2), the row text as parseMeasureRows reads it,
// the expected value or a dash, and an absolute tolerance.
struct Expectation {
    int channel = 1;
    std::string row;
    bool dash = false; // the table's "-"
    double value = 0.0, tolerance = 0.0;
    // THD, SNR, SINAD: the least-squares route too, with the statistical spread between the routes.
    bool leastSquares = false;
    double lsValue = 0.0, lsTolerance = 0.0;
};

// One "note" line: the channel and the order of a harmonic that the pass must name as left out of
// THD, SINAD and SNR.
struct Note {
    int channel = 1, harmonic = 2;
};

// A "record" line with the "expect" and "note" lines that follow it; band becomes the engine's
// spanCode, and volts holds channel 1 and channel 2.
struct GoldenCase {
    std::string name;
    int band = 0;
    std::vector<double> volts[2];
    std::vector<Expectation> expected;
    std::vector<Note> notes;
};

// Reads samples raw int16 codes and scales each one by voltsPerCode, so code 100 with an LSB of
// 1e-4 V gives 0.01 V. A short file fails the expectation, and the codes it did not supply stay 0.
std::vector<double> loadCodes(const std::string &path, size_t samples, double voltsPerCode) {
    std::ifstream in(path, std::ios::binary);
    std::vector<int16_t> codes(samples);
    in.read(reinterpret_cast<char *>(codes.data()), static_cast<std::streamsize>(samples * sizeof(int16_t)));
    EXPECT_EQ(static_cast<size_t>(in.gcount()), samples * sizeof(int16_t)) << path;
    std::vector<double> v(samples);
    for (size_t i = 0; i < samples; ++i)
        v[i] = codes[i] * voltsPerCode; // the files are little-endian, as this machine
    return v;
}

// Blank lines and lines starting with '#' are skipped, and unknown kinds are ignored. An "expect"
// or "note" line must come after the "record" line it names, because index.at throws otherwise; a
// repeated record name sends later lines to the newer case.
std::vector<GoldenCase> loadCases() {
    const std::string dir = TARQ_GOLDEN_DIR;
    std::ifstream in(dir + "/cases.txt");
    EXPECT_TRUE(in) << dir << "/cases.txt";
    std::vector<GoldenCase> cases;
    std::map<std::string, size_t> index;
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream s(line);
        std::string kind, name;
        s >> kind >> name;
        if (kind == "record") {
            GoldenCase c;
            c.name = name;
            size_t samples = 0;
            double lsb = 0.0;
            std::string f1, f2;
            s >> samples >> c.band >> lsb >> f1 >> f2;
            c.volts[0] = loadCodes(dir + "/" + f1, samples, lsb);
            c.volts[1] = loadCodes(dir + "/" + f2, samples, lsb);
            index[name] = cases.size();
            cases.push_back(std::move(c));
        } else if (kind == "expect") {
            Expectation e;
            std::string value;
            // The value is read as a word so that "-" can be told apart before stod sees it.
            s >> e.channel >> e.row >> value >> e.tolerance;
            e.dash = value == "-";
            if (!e.dash) e.value = std::stod(value);
            std::string word;
            if (s >> word && word == "ls") {
                e.leastSquares = true;
                s >> e.lsValue >> e.lsTolerance;
            }
            cases.at(index.at(name)).expected.push_back(e);
        } else if (kind == "note") {
            Note n;
            s >> n.channel >> n.harmonic;
            cases.at(index.at(name)).notes.push_back(n);
        }
    }
    return cases;
}

// On a parse failure this still returns one default row, so each channel keeps one row per
// expectation.
MeasureRow parseRow(const std::string &text) {
    std::vector<MeasureRow> rows;
    std::string error;
    EXPECT_TRUE(parseMeasureRows(text, rows, error, 1)) << error;
    return rows.empty() ? MeasureRow{} : rows[0];
}

struct Measured {
    MeasurePass pass;
    std::array<std::vector<MeasureRow>, 2> rows;
    std::array<std::vector<std::string>, 2> texts;
};

// Rows are pushed per channel in file order, so pass.rows[k][i] answers the i-th expectation of
// channel k. The offsets are added to copies, and language 1 is used for the texts.
Measured measureCase(const GoldenCase &c, double offset1 = 0.0, double offset2 = 0.0) {
    Measured m;
    for (const Expectation &e : c.expected) {
        m.rows[e.channel - 1].push_back(parseRow(e.row));
        m.texts[e.channel - 1].push_back(e.row);
    }
    std::vector<double> a = c.volts[0], b = c.volts[1];
    for (double &v : a)
        v += offset1;
    for (double &v : b)
        v += offset2;
    MeasureSettings settings;
    settings.language = 1;
    settings.spanCode = c.band;
    MeasureEngine engine;
    m.pass = engine.measure({MeasureChannel{true, a}, MeasureChannel{true, b}}, m.rows, settings);
    return m;
}

// Loaded once on first use and shared by both tests.
const std::vector<GoldenCase> &golden() {
    static const std::vector<GoldenCase> cases = loadCases();
    return cases;
}

} // namespace

TEST(MeasureGolden, EveryRowAgreesWithTheNumpyReferenceOrIsADash) {
    ASSERT_GE(golden().size(), 10u);
    for (const GoldenCase &c : golden()) {
        const Measured m = measureCase(c);
        // One cursor per channel walks the pass's rows in the same order measureCase built them.
        std::array<size_t, 2> at{0, 0};
        for (const Expectation &e : c.expected) {
            const size_t k = static_cast<size_t>(e.channel - 1);
            const RowResult &r = m.pass.rows[k][at[k]++];
            SCOPED_TRACE(c.name + " channel " + std::to_string(e.channel) + " " + e.row);
            // A dash row must yield both a NaN value and the text "-".
            if (e.dash) {
                EXPECT_TRUE(std::isnan(r.value)) << r.value;
                EXPECT_EQ(r.text, "-");
                continue;
            }
            EXPECT_NEAR(r.value, e.value, e.tolerance);
            // Rows marked "ls" must also agree with the least-squares result, within its own
            // tolerance.
            if (e.leastSquares) {
                EXPECT_NEAR(r.value, e.lsValue, e.lsTolerance) << "least squares";
            }
        }
        // A row that is "-" for a reason the record holds says so, once per message.
        for (size_t i = 0; i < m.pass.messages.size(); ++i)
            for (size_t j = i + 1; j < m.pass.messages.size(); ++j)
                EXPECT_NE(m.pass.messages[i], m.pass.messages[j]) << c.name;
        // Harmonics left out of THD are named in the notes.
        for (const Note &n : c.notes) {
            // Indexed by the harmonic's order, so it names orders 2 to 5.
            static const char *const kOrdinal[] = {"", "", "2nd", "3rd", "4th", "5th"};
            const std::string want = "Channel " + std::to_string(n.channel) +
                                     ": THD, SINAD and SNR without the " + kOrdinal[n.harmonic] + " harmonic";
            bool found = false;
            for (const std::string &note : m.pass.notes)
                found = found || note.rfind(want, 0) == 0;
            EXPECT_TRUE(found) << c.name << ": " << want;
        }
    }
}

// The second channel gets minus half the first channel's offset. Band power and band density rows
// are left out of the comparison.
TEST(MeasureGolden, AnOffsetOfAnySizeChangesNoSpectralRow) {
    for (const GoldenCase &c : golden()) {
        const Measured plain = measureCase(c);
        for (const double offset : {0.35, -0.9, 1e-3}) {
            const Measured shifted = measureCase(c, offset, -offset / 2);
            for (size_t k = 0; k < 2; ++k)
                for (size_t r = 0; r < plain.rows[k].size(); ++r) {
                    const MeasureParameter p = plain.rows[k][r].parameter;
                    if (p == MeasureParameter::BandPower || p == MeasureParameter::BandDensity) continue;
                    const double a = plain.pass.rows[k][r].value, b = shifted.pass.rows[k][r].value;
                    SCOPED_TRACE(c.name + " " + plain.texts[k][r] + " offset " + std::to_string(offset));
                    // A row must be NaN with the offset exactly when it is NaN without it; NaN
                    // rows get no value comparison.
                    EXPECT_EQ(std::isnan(a), std::isnan(b));
                    // Frequencies to a millionth of a bin; dB and degrees to a thousandth.
                    const double df = 1.0 / (static_cast<double>(c.volts[0].size()) * 2e-9);
                    // The period tolerance follows from dT = dF·T² with T = a: at 10 MHz, a = 1e-7
                    // s, so with df ≈ 7629 Hz it is about 7.6e-17 s.
                    const double tol = p == MeasureParameter::Frequency ? 1e-6 * df
                                       : p == MeasureParameter::Period  ? 1e-6 * df * a * a
                                                                        : 1e-3;
                    if (!std::isnan(a)) {
                        EXPECT_NEAR(b, a, tol);
                    }
                }
        }
    }
}
