// SPDX-License-Identifier: GPL-3.0-or-later
#include "bench_fixture.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>

using namespace tarq;

namespace {

// A one-connection TCP peer on loopback that answers each line with a reply made by `answer`.
class LinePeer {
  public:
    // Binding loopback port 0 lets the kernel pick a free port, which getsockname reads back. The
    // backlog of 1 matches the single connection that run() accepts on its own thread.
    explicit LinePeer(std::function<std::string(const std::string &)> answer) : answer_(std::move(answer)) {
        listen_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listen_, reinterpret_cast<sockaddr *>(&a), sizeof a);
        socklen_t len = sizeof a;
        ::getsockname(listen_, reinterpret_cast<sockaddr *>(&a), &len);
        port_ = ntohs(a.sin_port);
        ::listen(listen_, 1);
        thread_ = std::thread([this] { run(); });
    }
    // Shutting the listening socket down before close wakes run() if it is still blocked in
    // accept, so the join can finish.
    ~LinePeer() {
        ::shutdown(listen_, SHUT_RDWR);
        ::close(listen_);
        thread_.join();
    }
    // The resource uses the VISA raw-socket form TCPIP0::host::port::SOCKET.
    std::string resource() const { return "TCPIP0::127.0.0.1::" + std::to_string(port_) + "::SOCKET"; }

  private:
    // Bytes are read one at a time until '\n', which is not passed to answer_. An empty reply
    // sends nothing, which is how the tests provoke time-outs. The loop ends when recv returns 0
    // or an error. MSG_NOSIGNAL keeps a send to a closed client from raising SIGPIPE.
    void run() {
        int c = ::accept(listen_, nullptr, nullptr);
        if (c < 0) return;
        std::string line;
        char ch;
        while (::recv(c, &ch, 1, 0) == 1) {
            if (ch != '\n') {
                line += ch;
                continue;
            }
            std::string reply = answer_(line);
            line.clear();
            if (!reply.empty()) ::send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
        }
        ::close(c);
    }
    std::function<std::string(const std::string &)> answer_;
    int listen_ = -1;
    int port_ = 0;
    std::thread thread_;
};

// Adds carrier PXI0::2::INSTR with one module, whose first two values show up later as slot 3 and
// type 0x49.
class VisaTest : public test::BenchTest {
  protected:
    void adjust(bench::BenchDescription &b) override {
        bench::CarrierDescription second;
        second.resource = "PXI0::2::INSTR";
        second.modules.push_back({3, 0x49, 2002, 1});
        b.carriers.push_back(second);
    }
};

} // namespace

TEST_F(VisaTest, FindsBenchCarriersInOrderAndOpensThem) {
    ViSession rm = 0;
    ASSERT_EQ(viOpenDefaultRM(&rm), VI_SUCCESS);
    // The manager handle is above 1, since 0 and 1 are refused as handles further down.
    EXPECT_GT(rm, 1u);
    ViFindList list = 0;
    uint32_t count = 0;
    char name[VI_FIND_BUFLEN];
    // The count is the total number of matches and the name is the first match, in bench order.
    // viFindNext walks the rest and then reports RSRC_NFOUND.
    ASSERT_EQ(viFindRsrc(rm, "?*INSTR", &list, &count, name), VI_SUCCESS);
    EXPECT_EQ(count, 2u);
    EXPECT_STREQ(name, "PXI0::1::INSTR");
    ASSERT_EQ(viFindNext(list, name), VI_SUCCESS);
    EXPECT_STREQ(name, "PXI0::2::INSTR");
    EXPECT_EQ(viFindNext(list, name), VI_ERROR_RSRC_NFOUND);
    // A pattern with no matches also sets the count to 0.
    EXPECT_EQ(viFindRsrc(rm, "?*SOCKET", &list, &count, name), VI_ERROR_RSRC_NFOUND);
    EXPECT_EQ(count, 0u);

    ViSession vi = 0;
    ASSERT_EQ(viOpen(rm, "pxi0::2::instr", 0, 0, &vi), VI_SUCCESS); // names match without regard to case
    char text[256];
    ASSERT_EQ(viGetAttribute(vi, VI_ATTR_RSRC_NAME, text), VI_SUCCESS);
    EXPECT_STREQ(text, "PXI0::2::INSTR");
    uint16_t intf = 0;
    EXPECT_EQ(viGetAttribute(vi, VI_ATTR_INTF_TYPE, &intf), VI_SUCCESS);
    EXPECT_EQ(intf, VI_INTF_PXI);
    // A VISA session on the carrier answers as a carrier session too.
    uint16_t present = 0, type = 0;
    // The VISA session handle is accepted by nexhost_m calls; module slot 3 reports present with
    // type 0x49.
    EXPECT_EQ(nexhost_m_type_q(vi, 3, &present, &type), 0);
    EXPECT_EQ(present, 1);
    EXPECT_EQ(type, 0x49);

    // User data is pointer-sized.
    int marker = 0;
    // ViAttrState is wide enough to round-trip a pointer through VI_ATTR_USER_DATA.
    ASSERT_EQ(viSetAttribute(vi, VI_ATTR_USER_DATA, reinterpret_cast<ViAttrState>(&marker)), VI_SUCCESS);
    ViAttrState back = 0;
    ASSERT_EQ(viGetAttribute(vi, VI_ATTR_USER_DATA, &back), VI_SUCCESS);
    EXPECT_EQ(reinterpret_cast<int *>(back), &marker);
    EXPECT_EQ(viSetAttribute(vi, VI_ATTR_RSRC_NAME, 0), VI_ERROR_ATTR_READONLY);
    EXPECT_EQ(viGetAttribute(vi, 0x12345678, &back), VI_ERROR_NSUP_ATTR);
    EXPECT_EQ(viGetAttribute(vi, VI_ATTR_RSRC_NAME, nullptr), VI_ERROR_USER_BUF);

    // Closing the manager closes what it opened.
    ASSERT_EQ(viClose(rm), VI_SUCCESS);
    // After the manager closes, its session and its find list both become invalid handles.
    EXPECT_EQ(viGetAttribute(vi, VI_ATTR_RSRC_NAME, text), VI_ERROR_INV_OBJECT);
    EXPECT_EQ(viClose(vi), VI_ERROR_INV_OBJECT);
    EXPECT_EQ(viFindNext(list, name), VI_ERROR_INV_OBJECT);
}

TEST_F(VisaTest, RefusesBadNamesHandlesAndArguments) {
    // vi is preset to 7 to show that a failed open writes 0 into it.
    ViSession rm = 0, vi = 7;
    ASSERT_EQ(viOpenDefaultRM(&rm), VI_SUCCESS);
    EXPECT_EQ(viOpen(rm, "PXI9::9::INSTR", 0, 0, &vi), VI_ERROR_RSRC_NFOUND);
    EXPECT_EQ(vi, 0u);
    EXPECT_EQ(viOpen(rm, "garbage", 0, 0, &vi), VI_ERROR_INV_RSRC_NAME);
    EXPECT_EQ(viOpen(rm, nullptr, 0, 0, &vi), VI_ERROR_INV_PARAMETER);
    EXPECT_EQ(viOpen(rm, "PXI0::1::INSTR", 0, 0, nullptr), VI_ERROR_INV_PARAMETER);
    // 0, 1 and all-ones are never valid handles, whatever the call.
    for (ViSession bad : {0u, 1u, 0xFFFFFFFFu}) {
        EXPECT_EQ(viOpen(bad, "PXI0::1::INSTR", 0, 0, &vi), VI_ERROR_INV_OBJECT);
        EXPECT_EQ(viClose(bad), VI_ERROR_INV_OBJECT);
        EXPECT_EQ(viSetAttribute(bad, VI_ATTR_TMO_VALUE, 10), VI_ERROR_INV_OBJECT);
    }
    EXPECT_EQ(viOpenDefaultRM(nullptr), VI_ERROR_INV_PARAMETER);
    // A null expression is reported as an invalid expression, even with every other pointer null.
    EXPECT_EQ(viFindRsrc(rm, nullptr, nullptr, nullptr, nullptr), VI_ERROR_INV_EXPR);
    char text[256];
    EXPECT_EQ(viStatusDesc(0, VI_ERROR_TMO, text), VI_SUCCESS);
    EXPECT_NE(std::string(text).find("Timeout"), std::string::npos);
    viClose(rm);
}

TEST(VisaSocket, WritesAndReadsLinesWithTerminationAndTimeOut) {
    LinePeer peer([](const std::string &line) {
        // Only "*IDN?" gets an answer. Every other line gets none, which makes the *OPC read time
        // out.
        return line == "*IDN?" ? std::string("SIM,SMB100A,1,1.0\n") : std::string();
    });
    ViSession rm = 0, vi = 0;
    ASSERT_EQ(viOpenDefaultRM(&rm), VI_SUCCESS);
    ASSERT_EQ(viOpen(rm, peer.resource().c_str(), 0, 0, &vi), VI_SUCCESS);
    uint16_t intf = 0;
    EXPECT_EQ(viGetAttribute(vi, VI_ATTR_INTF_TYPE, &intf), VI_SUCCESS);
    EXPECT_EQ(intf, VI_INTF_TCPIP);
    ASSERT_EQ(viSetAttribute(vi, VI_ATTR_TERMCHAR_EN, 1), VI_SUCCESS);
    // The time-out is 300 ms; the elapsed-time check below allows 250 ms.
    ASSERT_EQ(viSetAttribute(vi, VI_ATTR_TMO_VALUE, 300), VI_SUCCESS);

    uint32_t n = 0;
    ASSERT_EQ(viWrite(vi, "*IDN?\n", 6, &n), VI_SUCCESS);
    EXPECT_EQ(n, 6u);
    char reply[64] = {};
    // The terminator '\n' is kept in the returned data and counted in n.
    EXPECT_EQ(viRead(vi, reply, sizeof reply - 1, &n), VI_SUCCESS_TERM_CHAR);
    EXPECT_EQ(std::string(reply, n), "SIM,SMB100A,1,1.0\n");

    // No answer: the read times out after the session's time-out.
    ASSERT_EQ(viWrite(vi, "*OPC\n", 5, &n), VI_SUCCESS);
    auto t0 = std::chrono::steady_clock::now();
    // On time-out, n is set to 0.
    EXPECT_EQ(viRead(vi, reply, sizeof reply, &n), VI_ERROR_TMO);
    EXPECT_EQ(n, 0u);
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(250));

    // A reply longer than the buffer comes in pieces.
    ASSERT_EQ(viWrite(vi, "*IDN?\n", 6, &n), VI_SUCCESS);
    // A count of 4 returns "SIM," with MAX_CNT. The rest of the line stays queued for the next
    // read.
    EXPECT_EQ(viRead(vi, reply, 4, &n), VI_SUCCESS_MAX_CNT);
    EXPECT_EQ(std::string(reply, n), "SIM,");
    EXPECT_EQ(viRead(vi, reply, sizeof reply, &n), VI_SUCCESS_TERM_CHAR);
    EXPECT_EQ(std::string(reply, n), "SMB100A,1,1.0\n");
    // A null buffer is rejected with USER_BUF even when the count is nonzero.
    EXPECT_EQ(viWrite(vi, nullptr, 3, &n), VI_ERROR_USER_BUF);
    viClose(vi);
    viClose(rm);
}

TEST(VisaSocket, ReportsRefusedConnections) {
    // Find a port nobody listens on: bind, note it, close.
    int sock = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(sock, reinterpret_cast<sockaddr *>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(sock, reinterpret_cast<sockaddr *>(&a), &len);
    ::close(sock);
    ViSession rm = 0, vi = 0;
    ASSERT_EQ(viOpenDefaultRM(&rm), VI_SUCCESS);
    // A name without a board number after TCPIP is accepted too.
    std::string name = "TCPIP::127.0.0.1::" + std::to_string(ntohs(a.sin_port)) + "::SOCKET";
    // A refused connection gives a negative status and leaves vi at 0.
    EXPECT_LT(viOpen(rm, name.c_str(), 0, 0, &vi), 0);
    EXPECT_EQ(vi, 0u);
    // A non-numeric port is rejected with a negative status.
    EXPECT_LT(viOpen(rm, "TCPIP::127.0.0.1::notaport::SOCKET", 0, 0, &vi), 0);
    viClose(rm);
}

TEST(VisaSocket, LargeRepliesArriveWholeInAnyPieces) {
    // 4 MiB of a pattern that is no termination character, then the terminator, then a short line:
    // read whole, in pieces of 512 bytes, and with the termination character off.
    std::string big(4u << 20, '\0');
    // The letters A to Z repeat, so no byte equals '\n' before the real terminator.
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>('A' + i % 26);
    // The whole reply is big, then "\n", then "next\n", sent with a single send.
    LinePeer peer([&](const std::string &line) { return line == "BIG?" ? big + "\nnext\n" : std::string(); });
    ViSession rm = 0, vi = 0;
    ASSERT_EQ(viOpenDefaultRM(&rm), VI_SUCCESS);
    ASSERT_EQ(viOpen(rm, peer.resource().c_str(), 0, 0, &vi), VI_SUCCESS);
    // A 5000 ms time-out leaves room for 4 MiB to arrive over loopback.
    ASSERT_EQ(viSetAttribute(vi, VI_ATTR_TMO_VALUE, 5000), VI_SUCCESS);
    ASSERT_EQ(viSetAttribute(vi, VI_ATTR_TERMCHAR_EN, 1), VI_SUCCESS);
    uint32_t n = 0;
    // The buffer is 64 bytes larger than big, so the first line and its terminator fit in one
    // read.
    std::vector<char> buffer(big.size() + 64);

    ASSERT_EQ(viWrite(vi, "BIG?\n", 5, &n), VI_SUCCESS);
    ASSERT_EQ(viRead(vi, buffer.data(), static_cast<uint32_t>(buffer.size()), &n), VI_SUCCESS_TERM_CHAR);
    // n = 4 × 2^20 + 1 = 4,194,305, which includes the '\n'. "next\n" stays unread for the
    // following read.
    ASSERT_EQ(n, big.size() + 1);
    EXPECT_TRUE(std::equal(big.begin(), big.end(), buffer.begin()));
    ASSERT_EQ(viRead(vi, buffer.data(), static_cast<uint32_t>(buffer.size()), &n), VI_SUCCESS_TERM_CHAR);
    EXPECT_EQ(std::string(buffer.data(), n), "next\n");

    ASSERT_EQ(viWrite(vi, "BIG?\n", 5, &n), VI_SUCCESS);
    std::string pieces;
    // The loop is seeded with MAX_CNT and runs until a read ends on the terminator. 4,194,304
    // bytes make exactly 8192 full pieces of 512, so if each of those returns MAX_CNT, the '\n'
    // arrives alone in the 8193rd read.
    for (ViStatus st = VI_SUCCESS_MAX_CNT; st == VI_SUCCESS_MAX_CNT;) {
        st = viRead(vi, buffer.data(), 512, &n);
        ASSERT_TRUE(st == VI_SUCCESS_MAX_CNT || st == VI_SUCCESS_TERM_CHAR) << st;
        ASSERT_LE(n, 512u);
        pieces.append(buffer.data(), n);
    }
    EXPECT_EQ(pieces, big + "\n");
    ASSERT_EQ(viRead(vi, buffer.data(), 512, &n), VI_SUCCESS_TERM_CHAR);
    EXPECT_EQ(std::string(buffer.data(), n), "next\n");

    // Without the termination character a read returns what has arrived, lines and all.
    ASSERT_EQ(viSetAttribute(vi, VI_ATTR_TERMCHAR_EN, 0), VI_SUCCESS);
    ASSERT_EQ(viWrite(vi, "BIG?\n", 5, &n), VI_SUCCESS);
    std::string all;
    while (all.size() < big.size() + 6) {
        const ViStatus st = viRead(vi, buffer.data(), static_cast<uint32_t>(buffer.size()), &n);
        ASSERT_EQ(st, VI_SUCCESS);
        ASSERT_GT(n, 0u);
        all.append(buffer.data(), n);
    }
    EXPECT_EQ(all, big + "\nnext\n");
    viClose(vi);
    viClose(rm);
}
