// Frame rates of separate programs measured over the same stretch of the
// machine's time. Each program runs on an X display of its own; each starts
// and warms up alone, and then they take turns: one runs for a slice of
// time while the others are stopped (SIGSTOP), in the order A B C, C B A, ...
// so that a load that comes and goes weighs on every program alike. On a
// virtual machine whose speed drifts by a tenth over minutes, runs one after
// the other put the drift on one side of a ratio; turns a fraction of a second
// long put it on both.
//
// At the end every program gets SIGTERM and writes the start of each of its
// frames on the monotonic clock (--frame-log). A frame interval counts for a
// program when it lies wholly inside one of its turns; the first and last
// intervals of a turn, cut by the stop, do not. For every cycle (one turn of
// each program) it prints each program's frames per second in that cycle, and
// at the end each program's rate over all its turns.
//
//   bench_interleave --slice SECONDS --cycles N --warm-up SECONDS --work DIR
//                    NAME=COMMAND [NAME=COMMAND ...]
//
// COMMAND runs under /bin/sh with DISPLAY set; "@LOG" in it stands for the
// frame log the program must write. What a program prints goes to
// DIR/NAME.out. A program is a process group: what its command starts in the
// background (a load that belongs to it) stops and goes on with it.

#include "BenchFigures.h"

#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

struct Program {
    std::string name;
    std::string command;
    std::string log;
    std::string output; // what it prints
    pid_t server = -1;
    pid_t pid = -1;
    std::vector<std::pair<double, double>> turns; // monotonic seconds, start and end
    std::vector<double> frames;
};

// Starts Xvfb on the first free display; its number, or -1.
int startServer(Program& program)
{
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0) {
        return -1;
    }
    program.server = fork();
    if (program.server == 0) {
        close(pipeEnds[0]);
        const int devnull = open("/dev/null", O_WRONLY);
        dup2(devnull, STDOUT_FILENO);
        dup2(devnull, STDERR_FILENO);
        const std::string fd = std::to_string(pipeEnds[1]);
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
               "-noreset", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(pipeEnds[1]);
    std::string number;
    char c = 0;
    pollfd waiting{pipeEnds[0], POLLIN, 0};
    while (poll(&waiting, 1, 30000) > 0 && read(pipeEnds[0], &c, 1) == 1 && c != '\n') {
        number += c;
    }
    close(pipeEnds[0]);
    return number.empty() ? -1 : std::atoi(number.c_str());
}

bool startProgram(Program& program, int display)
{
    std::string command = program.command;
    for (std::size_t at; (at = command.find("@LOG")) != std::string::npos;) {
        command.replace(at, 4, program.log);
    }
    program.pid = fork();
    if (program.pid == 0) {
        setpgid(0, 0);
        setenv("DISPLAY", (":" + std::to_string(display)).c_str(), 1);
        const int output = open(program.output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (output >= 0) {
            dup2(output, STDOUT_FILENO);
            dup2(output, STDERR_FILENO);
        }
        execl("/bin/sh", "sh", "-c", ("exec " + command).c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    if (program.pid > 0) {
        setpgid(program.pid, program.pid); // also here: no signal may reach the group before it exists
    }
    return program.pid > 0;
}

// Stops the program and waits until it is stopped; false when it has ended.
bool stop(Program& program)
{
    kill(-program.pid, SIGSTOP);
    int status = 0;
    return waitpid(program.pid, &status, WUNTRACED) == program.pid && WIFSTOPPED(status);
}

bool readLog(Program& program)
{
    std::ifstream log(program.log);
    double time = 0.0;
    while (log >> time) {
        program.frames.push_back(time);
    }
    return program.frames.size() >= 2;
}

// Frames and seconds of the intervals wholly inside [from, to].
std::pair<int, double> framesWithin(const std::vector<double>& frames, double from, double to)
{
    int count = 0;
    double seconds = 0.0;
    for (std::size_t i = 0; i + 1 < frames.size(); ++i) {
        if (frames[i] >= from && frames[i + 1] <= to) {
            ++count;
            seconds += frames[i + 1] - frames[i];
        }
    }
    return {count, seconds};
}

void usage()
{
    std::cerr << "Usage: bench_interleave --slice SECONDS --cycles N --warm-up SECONDS --work DIR NAME=COMMAND...\n";
}

} // namespace

int main(int argc, char** argv)
{
    double slice = 0.5;
    double warmUp = 5.0;
    int cycles = 40;
    std::string work;
    std::vector<Program> programs;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        const bool hasValue = i + 1 < argc;
        if (argument == "--slice" && hasValue) {
            slice = std::atof(argv[++i]);
        } else if (argument == "--cycles" && hasValue) {
            cycles = std::atoi(argv[++i]);
        } else if (argument == "--warm-up" && hasValue) {
            warmUp = std::atof(argv[++i]);
        } else if (argument == "--work" && hasValue) {
            work = argv[++i];
        } else if (argument.find('=') != std::string::npos && argument.rfind("--", 0) != 0) {
            Program program;
            program.name = argument.substr(0, argument.find('='));
            program.command = argument.substr(argument.find('=') + 1);
            programs.push_back(program);
        } else {
            usage();
            return 2;
        }
    }
    if (programs.size() < 2 || work.empty() || !(slice > 0.0) || cycles < 1 || !(warmUp >= 0.0)) {
        usage();
        return 2;
    }

    // Each program starts and warms up alone, then waits stopped.
    bool running = true;
    for (Program& program : programs) {
        program.log = work + "/" + program.name + ".frames";
        program.output = work + "/" + program.name + ".out";
        std::remove(program.log.c_str());
        const int display = startServer(program);
        if (display < 0 || !startProgram(program, display)) {
            std::cerr << "bench_interleave: cannot start " << program.name << std::endl;
            running = false;
            break;
        }
        std::this_thread::sleep_for(std::chrono::duration<double>(warmUp));
        if (!stop(program)) {
            std::cerr << "bench_interleave: " << program.name << " ended while warming up" << std::endl;
            running = false;
            break;
        }
    }

    for (int cycle = 0; running && cycle < cycles; ++cycle) {
        for (std::size_t k = 0; running && k < programs.size(); ++k) {
            Program& program = programs[cycle % 2 ? programs.size() - 1 - k : k];
            const double start = bench::monotonicSeconds();
            kill(-program.pid, SIGCONT);
            std::this_thread::sleep_for(std::chrono::duration<double>(slice));
            running = stop(program);
            program.turns.emplace_back(start, bench::monotonicSeconds());
        }
    }

    // Every program ends as after its last frame and writes its log.
    bool ended = true;
    for (Program& program : programs) {
        if (program.pid <= 0) {
            continue;
        }
        kill(-program.pid, SIGTERM);
        kill(-program.pid, SIGCONT);
        int status = 0;
        if (waitpid(program.pid, &status, 0) != program.pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            std::cerr << "bench_interleave: " << program.name << " did not end cleanly (see " << program.output
                      << ")" << std::endl;
            ended = false;
        }
    }
    for (const Program& program : programs) {
        if (program.server > 0) {
            int status = 0;
            kill(program.server, SIGTERM);
            waitpid(program.server, &status, 0);
        }
    }
    if (!running) {
        std::cerr << "bench_interleave: a program ended before its turns were over" << std::endl;
    }
    if (!running || !ended) {
        return 1;
    }
    for (Program& program : programs) {
        if (!readLog(program)) {
            std::cerr << "bench_interleave: no frame log from " << program.name << std::endl;
            return 1;
        }
    }

    for (int cycle = 0; cycle < cycles; ++cycle) {
        std::printf("cycle %d", cycle + 1);
        for (const Program& program : programs) {
            const auto [count, seconds] =
                framesWithin(program.frames, program.turns[cycle].first, program.turns[cycle].second);
            std::printf(" %s_fps %.3f", program.name.c_str(), seconds > 0.0 ? count / seconds : NAN);
        }
        std::printf("\n");
    }
    std::printf("total");
    for (const Program& program : programs) {
        int count = 0;
        double seconds = 0.0;
        for (const auto& [from, to] : program.turns) {
            const auto [n, s] = framesWithin(program.frames, from, to);
            count += n;
            seconds += s;
        }
        std::printf(" %s_fps %.3f %s_frames %d", program.name.c_str(), seconds > 0.0 ? count / seconds : NAN,
                    program.name.c_str(), count);
    }
    std::printf("\n");
    return 0;
}
