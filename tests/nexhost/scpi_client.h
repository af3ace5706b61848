// SPDX-License-Identifier: GPL-3.0-or-later
// A client of the simulated generator through a VISA socket session, as the generator driver talks
// to it: lines out, lines back, every wait bounded by the session's time-out.
#pragma once

#include "visa.h"

#include <gtest/gtest.h>

#include <string>

namespace tarq::test {

class ScpiClient {
  public:
    explicit ScpiClient(const std::string &resource, uint32_t timeoutMs = 1000) {
        viOpenDefaultRM(&rm_);
        openStatus = viOpen(rm_, resource.c_str(), 0, 0, &vi_);
        if (openStatus == VI_SUCCESS) {
            viSetAttribute(vi_, VI_ATTR_TMO_VALUE, timeoutMs);
            viSetAttribute(vi_, VI_ATTR_TERMCHAR_EN, 1);
        }
    }
    ~ScpiClient() { viClose(rm_); }
    ViStatus openStatus = VI_ERROR_RSRC_NFOUND;

    ViStatus write(const std::string &line) {
        const std::string text = line + "\n";
        uint32_t n = 0;
        return viWrite(vi_, text.data(), static_cast<uint32_t>(text.size()), &n);
    }
    // One reply line without its terminator; status as viRead gave it.
    ViStatus read(std::string &out) {
        out.clear();
        char buffer[512];
        for (;;) {
            uint32_t n = 0;
            ViStatus st = viRead(vi_, buffer, sizeof buffer, &n);
            out.append(buffer, n);
            if (st != VI_SUCCESS_MAX_CNT) {
                if (!out.empty() && out.back() == '\n') out.pop_back();
                return st;
            }
        }
    }
    std::string query(const std::string &line) {
        EXPECT_EQ(write(line), VI_SUCCESS) << line;
        std::string reply;
        EXPECT_EQ(read(reply), VI_SUCCESS_TERM_CHAR) << line;
        return reply;
    }

  private:
    ViSession rm_ = 0, vi_ = 0;
};

} // namespace tarq::test
