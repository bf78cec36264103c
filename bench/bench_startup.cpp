// Whole-process start-up against a yardstick: runs two programs in turn,
// A B A B ..., each from its start to its exit (the child is forked, runs,
// and is reaped; the clock is read around that), and prints each one's median
// wall time, the median of the pairs' ratios A/B with its spread, and each
// one's peak resident memory. Taking the ratio pair by pair keeps it
// meaningful when the machine's speed drifts during the call.
//
// Usage: bench_startup PROGRAM YARDSTICK [PAIRS]   (PAIRS: 15 by default)
// Both run with the caller's environment, input from /dev/null and their
// output thrown away; one warm-up run of each is not counted.

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Run
{
    double wall_ms = 0;
    long peak_kib = 0;
    int status = 0;
};

double now_ms()
{
    timespec clock{};
    clock_gettime(CLOCK_MONOTONIC, &clock);
    return static_cast<double>(clock.tv_sec) * 1e3 + static_cast<double>(clock.tv_nsec) / 1e6;
}

Run run_once(const char *program)
{
    Run run;
    const double start = now_ms();
    const pid_t child = fork();
    if (child < 0) {
        std::perror("fork");
        std::exit(1);
    }
    if (child == 0) {
        const int null_fd = open("/dev/null", O_RDWR);
        dup2(null_fd, STDIN_FILENO);
        dup2(null_fd, STDOUT_FILENO);
        dup2(null_fd, STDERR_FILENO);
        execl(program, program, static_cast<char *>(nullptr));
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    while (wait4(child, &status, 0, &usage) < 0) {
        if (errno != EINTR) {
            std::perror("wait4");
            std::exit(1);
        }
    }
    run.wall_ms = now_ms() - start;
    run.peak_kib = usage.ru_maxrss;
    run.status = status;
    return run;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

std::string base_name(const char *path)
{
    const char *slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}

void report(const char *program, const std::vector<Run> &runs)
{
    std::vector<double> walls;
    long peak = 0;
    int failed = 0;
    for (const Run &run : runs) {
        walls.push_back(run.wall_ms);
        peak = std::max(peak, run.peak_kib);
        if (!WIFEXITED(run.status) || WEXITSTATUS(run.status) != 0)
            ++failed;
    }
    std::printf("  %-20s median %6.1f ms  (min %6.1f, max %6.1f)  peak RSS %ld MiB%s\n", base_name(program).c_str(),
                median(walls), *std::min_element(walls.begin(), walls.end()),
                *std::max_element(walls.begin(), walls.end()), peak / 1024,
                failed ? "  (some runs did not exit with 0)" : "");
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s PROGRAM YARDSTICK [PAIRS]\n", argv[0]);
        return 2;
    }
    const char *program = argv[1];
    const char *yardstick = argv[2];
    const int pairs = argc > 3 ? std::max(1, std::atoi(argv[3])) : 15;

    run_once(program); // warm the file cache
    run_once(yardstick);
    std::vector<Run> a;
    std::vector<Run> b;
    std::vector<double> ratios;
    for (int pair = 0; pair < pairs; ++pair) {
        a.push_back(run_once(program));
        b.push_back(run_once(yardstick));
        ratios.push_back(a.back().wall_ms / b.back().wall_ms);
    }
    std::printf("start-up, whole process, %d pairs run in turn:\n", pairs);
    report(program, a);
    report(yardstick, b);
    std::printf("  ratio %s / %s: median %.2f  (min %.2f, max %.2f)\n", base_name(program).c_str(),
                base_name(yardstick).c_str(), median(ratios), *std::min_element(ratios.begin(), ratios.end()),
                *std::max_element(ratios.begin(), ratios.end()));
    return 0;
}
