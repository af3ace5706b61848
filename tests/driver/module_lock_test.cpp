// SPDX-License-Identifier: GPL-3.0-or-later
// One program per module: a second program that connects to a module another program holds is
// refused with the holder named and touches nothing; sessions of one program share the module; the
// system lets go of the module when its holder dies. The second program is a forked child, which the
// lock counts as another program.
#include "driver_fixture.h"

#include <csignal>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace tarq;

namespace {

// A forked child running `body`; lines go both ways through pipes, every wait of the parent bounded.
class OtherProgram {
  public:
    template <typename Body> explicit OtherProgram(Body body) {
        if (::pipe(up_) != 0 || ::pipe(down_) != 0) return;
        pid = ::fork();
        if (pid == 0) {
            ::close(up_[0]);
            ::close(down_[1]);
            body(*this);
            ::_exit(0); // no destructors, no leak report of the parent's copies
        }
        ::close(up_[1]);
        ::close(down_[0]);
    }
    ~OtherProgram() {
        ::close(up_[0]);
        ::close(down_[1]);
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }
    // In the child.
    void say(const std::string &line) {
        const std::string text = line + "\n";
        [[maybe_unused]] const ssize_t n = ::write(up_[1], text.data(), text.size());
    }
    void waitForParent() {
        char c = 0;
        [[maybe_unused]] const ssize_t n = ::read(down_[0], &c, 1);
    }
    // In the parent.
    std::string hear() {
        std::string line;
        for (;;) {
            pollfd p{up_[0], POLLIN, 0};
            if (::poll(&p, 1, 30000) <= 0) return "(no answer)";
            char c = 0;
            if (::read(up_[0], &c, 1) != 1) return line.empty() ? "(ended)" : line;
            if (c == '\n') return line;
            line += c;
        }
    }
    void go() { [[maybe_unused]] const ssize_t n = ::write(down_[1], "g", 1); }
    void kill() {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        pid = -1;
    }
    pid_t pid = -1;

  private:
    int up_[2] = {-1, -1}, down_[2] = {-1, -1};
};

std::string englishText(int32_t status) {
    char text[256] = {};
    nextarq_error_message_lang(status, 1, text);
    return text;
}

// A connection attempt of a program: "<status> <English text>".
std::string tryConnect(uint32_t &vi, uint16_t position = 1) {
    uint32_t nhvi = 0;
    nexhost_init("PXI0::1::INSTR", 1, 1, &nhvi);
    nextarq_init("PXI0::1::INSTR", 1, 1, &vi);
    const int32_t status = nextarq_connect(vi, nhvi, position, 1, 1);
    char line[400];
    std::snprintf(line, sizeof line, "%08X %s", static_cast<unsigned>(status), englishText(status).c_str());
    return line;
}

std::string statusLine(int32_t status, const std::string &text) {
    char line[400];
    std::snprintf(line, sizeof line, "%08X %s", static_cast<unsigned>(status), text.c_str());
    return line;
}

std::string holderLine(const char *resource, uint16_t position) {
    int32_t pid = 7;
    char program[256] = "x";
    const int32_t status = nextarq_moduleHolder_q(resource, position, &pid, program);
    return std::to_string(status) + " " + std::to_string(pid) + " " + program;
}

class ModuleLock : public test::DriverTest {
  protected:
    void adjust(bench::BenchDescription &b) override {
        b.carriers[0].modules.push_back(bench::ModuleDescription{2, 0x49, 1002, 1});
    }
    const std::string self = program_invocation_short_name;
    std::string lockFile() const {
        return std::string(std::getenv("TARQ_LOCK_DIR")) + "/pxi0%3a%3a1%3a%3ainstr-1.lock";
    }
};

} // namespace

TEST_F(ModuleLock, ASecondProgramIsRefusedWithTheHolderNamedAndTouchesNothing) {
    // This process holds position 1 (the fixture's session), and says so in the lock file.
    EXPECT_EQ(test::readAll(lockFile()), std::to_string(getpid()) + " " + self + "\n");
    EXPECT_EQ(holderLine("PXI0::1::INSTR", 1), "0 0 ") << "its own module is not another's";
    OtherProgram other([](OtherProgram &p) {
        bench::setRegisterLog({"PXI0::1::INSTR", 1}, true);
        uint32_t vi = 0;
        p.say(tryConnect(vi));
        p.say(std::to_string(bench::takeRegisterLog({"PXI0::1::INSTR", 1}).size()));
        char ru[256] = {};
        nextarq_error_message(0, NEXTARQ_ERROR_IN_USE, ru);
        p.say(ru);
        p.say(holderLine("pxi0::1::instr", 1)); // resources match without case
        p.say(holderLine("PXI0::1::INSTR", 2));
        uint32_t vi2 = 0;
        p.say(tryConnect(vi2, 2)); // another position is another module
        nextarq_close(vi2);
        p.waitForParent();
        p.say(tryConnect(vi)); // the second attempt, after the holder let go
        p.waitForParent();
    });
    ASSERT_GT(other.pid, 0);
    const std::string pid = std::to_string(getpid());
    EXPECT_EQ(other.hear(),
              statusLine(NEXTARQ_ERROR_IN_USE, "The module is in use by " + self + ", pid " + pid));
    EXPECT_EQ(other.hear(), "0") << "register accesses of the refused connection";
    EXPECT_EQ(other.hear(), "Модуль занят программой " + self + ", pid " + pid);
    EXPECT_EQ(other.hear(), "0 " + pid + " " + self);
    EXPECT_EQ(other.hear(), "0 0 ");
    EXPECT_EQ(other.hear(), statusLine(0, "Success"));
    // Two sessions of this program share the module; it is free once both are closed.
    uint32_t nhvi2 = 0, vi2 = 0;
    ASSERT_EQ(nexhost_init("PXI0::1::INSTR", 1, 1, &nhvi2), 0);
    ASSERT_EQ(nextarq_init("PXI0::1::INSTR", 1, 1, &vi2), 0);
    ASSERT_EQ(nextarq_connect(vi2, nhvi2, 1, 1, 1), 0);
    EXPECT_EQ(nextarq_close(vi), 0);
    vi = 0;
    EXPECT_EQ(test::readAll(lockFile()), pid + " " + self + "\n") << "still held by the second session";
    EXPECT_EQ(nextarq_close(vi2), 0);
    nexhost_close(nhvi2);
    EXPECT_EQ(test::readAll(lockFile()), "") << "a released lock names nobody";
    other.go();
    EXPECT_EQ(other.hear(), statusLine(0, "Success"));
    // Now the child holds it: this program is refused in turn, and reconnecting a session does not
    // slip past the lock either.
    ASSERT_EQ(nextarq_init("PXI0::1::INSTR", 1, 1, &vi), 0);
    EXPECT_EQ(nextarq_connect(vi, nhvi, 1, 1, 1), NEXTARQ_ERROR_IN_USE);
    EXPECT_EQ(englishText(NEXTARQ_ERROR_IN_USE),
              "The module is in use by " + self + ", pid " + std::to_string(other.pid));
    EXPECT_EQ(holderLine("PXI0::1::INSTR", 1), "0 " + std::to_string(other.pid) + " " + self);
    other.go();
}

TEST_F(ModuleLock, TheSystemLetsGoOfAModuleWhoseHolderDies) {
    ASSERT_EQ(nextarq_close(vi), 0);
    vi = 0;
    OtherProgram other([](OtherProgram &p) {
        uint32_t vi = 0;
        p.say(tryConnect(vi));
        p.waitForParent(); // killed while it holds the module
    });
    ASSERT_EQ(other.hear(), statusLine(0, "Success"));
    ASSERT_EQ(nextarq_init("PXI0::1::INSTR", 1, 1, &vi), 0);
    EXPECT_EQ(nextarq_connect(vi, nhvi, 1, 1, 1), NEXTARQ_ERROR_IN_USE);
    other.kill();
    EXPECT_EQ(nextarq_connect(vi, nhvi, 1, 1, 1), 0);
    EXPECT_EQ(holderLine("PXI0::1::INSTR", 1), "0 0 ");
}

TEST(ModuleLockArguments, AreCheckedInOrder) {
    int32_t pid = 0;
    char program[256];
    EXPECT_EQ(nextarq_moduleHolder_q(nullptr, 1, &pid, program), NEXTARQ_ERROR_PARAMETER1);
    EXPECT_EQ(nextarq_moduleHolder_q("PXI0::1::INSTR", 0, &pid, program), NEXTARQ_ERROR_PARAMETER2);
    EXPECT_EQ(nextarq_moduleHolder_q("PXI0::1::INSTR", 5, &pid, program), NEXTARQ_ERROR_PARAMETER2);
    EXPECT_EQ(nextarq_moduleHolder_q("PXI0::1::INSTR", 1, nullptr, program), NEXTARQ_ERROR_PARAMETER3);
    EXPECT_EQ(nextarq_moduleHolder_q("PXI0::1::INSTR", 1, &pid, nullptr), NEXTARQ_ERROR_PARAMETER4);
    // A module nobody ever locked.
    EXPECT_EQ(nextarq_moduleHolder_q("NOSUCH::INSTR", 1, &pid, program), 0);
    EXPECT_EQ(pid, 0);
    EXPECT_STREQ(program, "");
}
