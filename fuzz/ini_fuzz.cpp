// SPDX-License-Identifier: GPL-3.0-or-later
// The toolkit's ini reader (tarq.ini and the panel's settings files). Contract: any file reads
// without harm; what the writer then writes reads back to the same file (read, write, read, write
// gives the same bytes twice); every number the getters hand out is finite and is what its text says
// (decimal, or hexadecimal after 0x: no octal).
#include "fuzz_check.h"
#include "tarq_ui.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <sstream>

using tarq::fuzz::readFile;
using tarq::fuzz::scratchPath;
using tarq::fuzz::writeFile;

namespace {

// Sections and keys of a file as the toolkit writes it: "[name]" and "key = value" lines.
void checkGetters(IniText ini, const std::string &written) {
    std::istringstream in(written);
    std::string line, section;
    while (std::getline(in, line)) {
        if (line.empty()) continue;
        if (line.front() == '[') {
            section = line.substr(1, line.size() - 2);
            continue;
        }
        const std::string key = line.substr(0, line.find(" = "));
        const std::string text = line.substr(line.find(" = ") + 3);
        double d = 0;
        if (Ini_GetDouble(ini, section.c_str(), key.c_str(), &d) == 1) FUZZ_CHECK(std::isfinite(d));
        int i = 0;
        if (Ini_GetInt(ini, section.c_str(), key.c_str(), &i) == 1) {
            const bool hex = text.find("0x") != std::string::npos || text.find("0X") != std::string::npos;
            errno = 0;
            FUZZ_CHECK(std::strtoll(text.c_str(), nullptr, hex ? 16 : 10) == i);
        }
        std::string s;
        FUZZ_CHECK(Ini_GetString(ini, section.c_str(), key.c_str(), &s) == 1);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *input, size_t n) {
    static const std::string a = scratchPath(".a.ini"), b = scratchPath(".b.ini"), c = scratchPath(".c.ini");
    writeFile(a, std::string_view(reinterpret_cast<const char *>(input), n));
    IniText first = Ini_New(0);
    FUZZ_CHECK(Ini_ReadFromFile(first, a.c_str()) == UI_OK);
    FUZZ_CHECK(Ini_WriteToFile(first, b.c_str()) == UI_OK);
    const std::string once = readFile(b);
    checkGetters(first, once);
    Ini_Dispose(first);

    IniText second = Ini_New(0);
    FUZZ_CHECK(Ini_ReadFromFile(second, b.c_str()) == UI_OK);
    FUZZ_CHECK(Ini_WriteToFile(second, c.c_str()) == UI_OK);
    Ini_Dispose(second);
    FUZZ_CHECK(readFile(c) == once);
    return 0;
}
