// Process helpers: the executable's path, finding a child process by name, watching it end,
// ending it, refusing ids that name no single process, and running command lines.
#include "app/process_helpers.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

extern char** environ;

namespace {

// A child "sleep 60" whose first argument is a name of our own, so that no other process on the
// machine shares it. Reaped (and killed, if still there) with the object.
class Child {
  public:
    explicit Child(const std::string& argv0) {
        std::string a0 = argv0, a1 = "60";
        char* argv[] = {a0.data(), a1.data(), nullptr};
        if (::posix_spawn(&m_pid, "/bin/sleep", nullptr, nullptr, argv, environ) != 0) m_pid = 0;
    }
    ~Child() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            reap();
        }
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t pid() const { return m_pid; }
    // Waits for the ended child; its signal number, or 0.
    int reap() {
        int status = 0;
        const pid_t r = ::waitpid(m_pid, &status, 0);
        m_pid = 0;
        return r > 0 && WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    }

  private:
    pid_t m_pid = 0;
};

std::string uniqueName() { return "CorvaneProbe" + std::to_string(::getpid()); }

TEST(Process, OwnPathFolderAndId) {
    const std::string path = proc::process::apppath();
    const std::filesystem::path p(path);
    EXPECT_TRUE(p.is_absolute()) << path;
    EXPECT_EQ(p.filename(), "app_tests");
    EXPECT_EQ(std::filesystem::canonical("/proc/self/exe"), p);
    EXPECT_TRUE(std::filesystem::is_directory(p.parent_path()));
    EXPECT_EQ(proc::process::pwd(), std::filesystem::current_path().string());
    EXPECT_EQ(proc::process::pid(), static_cast<long long>(::getpid()));
}

TEST(Process, FindWatchAndEndAChildByName) {
    const std::string name = uniqueName();
    Child child(name);
    ASSERT_GT(child.pid(), 0);
    // The child's first argument may take a moment to appear after the spawn.
    for (int i = 0; i < 2000 && proc::process::pid(name) == 0; ++i) ::usleep(1000);

    for (const std::string& asked : {name, std::string("corvaneprobe") + std::to_string(::getpid())}) {
        EXPECT_EQ(proc::process::pid(asked), child.pid()) << asked;
        EXPECT_TRUE(proc::process::running(asked)) << asked;
    }
    EXPECT_TRUE(proc::process::running("SLEEP"));  // the kernel's name of the child, any case
    EXPECT_TRUE(proc::process::running(static_cast<long long>(child.pid())));

    EXPECT_TRUE(proc::process::kill(static_cast<long long>(child.pid())));
    EXPECT_EQ(child.reap(), SIGKILL);
    EXPECT_FALSE(proc::process::running(name));
    EXPECT_EQ(proc::process::pid(name), 0);
}

TEST(Process, AnEndedChildIsNotRunningBeforeItIsReaped) {
    Child child(uniqueName());
    ASSERT_GT(child.pid(), 0);
    ::kill(child.pid(), SIGKILL);
    siginfo_t info{};
    ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(child.pid()), &info, WEXITED | WNOWAIT), 0);  // a zombie now
    EXPECT_FALSE(proc::process::running(static_cast<long long>(child.pid())));
}

TEST(Process, KillByNameEndsEveryMatch) {
    const std::string name = uniqueName() + "k";
    Child first(name);
    Child second(name);
    ASSERT_GT(first.pid(), 0);
    ASSERT_GT(second.pid(), 0);
    for (int i = 0; i < 2000 && proc::process::pid(name) != std::max(first.pid(), second.pid()); ++i)
        ::usleep(1000);
    EXPECT_EQ(proc::process::pid(name), std::max(first.pid(), second.pid()));  // the highest id
    proc::process::kill(name + "; touch /tmp/corvane_must_not_exist");         // never reaches a shell
    EXPECT_FALSE(std::filesystem::exists("/tmp/corvane_must_not_exist"));
    proc::process::kill(name);
    EXPECT_EQ(first.reap(), SIGKILL);
    EXPECT_EQ(second.reap(), SIGKILL);
}

TEST(Process, UnknownNamesAndIds) {
    EXPECT_EQ(proc::process::pid("corvane-no-such-process"), 0);
    EXPECT_FALSE(proc::process::running("corvane-no-such-process"));
    EXPECT_FALSE(proc::process::running(""));
    EXPECT_FALSE(proc::process::running(0LL));
    EXPECT_FALSE(proc::process::running(-1LL));
    EXPECT_FALSE(proc::process::running(1LL << 40));
    EXPECT_FALSE(proc::process::kill(0x7fffffffLL));  // beyond any process id in use
}

// Ids that name a process group to the kernel (0, and values that wrap to it) are refused. Tried in a child
// that leads a process group of its own, so that a failure could only end that child.
TEST(Process, KillRefusesIdsThatNameNoSingleProcess) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::setpgid(0, 0);
        const bool refused = !proc::process::kill(0LL) && !proc::process::kill(1LL << 32) &&
                             !proc::process::kill(-(1LL << 32));
        ::_exit(refused ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "the child was signalled";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(Process, LaunchReportsTheExitStatus) {
    EXPECT_TRUE(proc::process::launch("true", ""));
    EXPECT_FALSE(proc::process::launch("false", ""));
    EXPECT_FALSE(proc::process::launch("/bin/sh", "-c 'exit 3'"));
    EXPECT_FALSE(proc::process::launch("/corvane/no/such/program", "2>/dev/null"));
}

}  // namespace
