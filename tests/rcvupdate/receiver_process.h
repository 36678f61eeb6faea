// kvrim-rcvsim as a child process of a test: started on a link path, ended (its flash file written) when the
// object ends.
#pragma once
#include <signal.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace rcvtest {

// The clock scale of the tests on a line. The shortest waits of the update (10 ms between two bytes of a line
// end) must stay long enough in real time that a thread pushed aside on a busy machine does not miss them.
constexpr double kLineTimeScale = 0.5;

class ReceiverProcess {
  public:
    ReceiverProcess(const std::string& link, const std::vector<std::string>& options, double timeScale)
        : link_(link) {
        std::vector<std::string> arguments = {
            KVRIM_BIN_DIR "/kvrim-rcvsim", "--link",      link, "--time-scale",
            std::to_string(timeScale),     "--idle-exit", "120"};
        arguments.insert(arguments.end(), options.begin(), options.end());
        pid_ = fork();
        if (pid_ == 0) {
            std::vector<char*> argv;
            for (auto& argument : arguments) argv.push_back(argument.data());
            argv.push_back(nullptr);
            if (freopen("/dev/null", "w", stdout) == nullptr) _exit(126);
            execv(argv[0], argv.data());
            _exit(127);
        }
        for (int i = 0; i < 500 && !std::filesystem::exists(link); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ~ReceiverProcess() { Stop(); }
    ReceiverProcess(const ReceiverProcess&) = delete;
    ReceiverProcess& operator=(const ReceiverProcess&) = delete;

    bool Ready() const { return std::filesystem::exists(link_); }
    void Stop() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

  private:
    std::string link_;
    pid_t pid_ = -1;
};

}  // namespace rcvtest
