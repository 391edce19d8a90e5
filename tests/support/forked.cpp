/*
 * Runs the body in a forked child and carries its string back through a pipe, which the parent
 * drains before it collects the exit status.
 */
#include "forked.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

namespace zeltest {

ChildOutcome runInChild(const std::function<void(std::string &out)> &body) {
    ChildOutcome outcome;
    int fds[2];
    if (pipe(fds) != 0)
        return outcome;
    // Text still buffered here would be copied into the child and could be printed twice.
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        return outcome;
    }
    if (pid == 0) {
        close(fds[0]);
        std::string out;
        body(out);
        const char *p = out.data();
        std::size_t left = out.size();
        // write may take only part of the data, so the rest is sent in further rounds.
        while (left > 0) {
            const ssize_t n = write(fds[1], p, left);
            if (n <= 0)
                _exit(2);
            p += n;
            left -= static_cast<std::size_t>(n);
        }
        close(fds[1]);
        _exit(0);
    }
    // While the parent held its own write end open, read would never report the end of the data.
    close(fds[1]);
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(fds[0], buffer, sizeof buffer);
        if (n <= 0)
            break;
        outcome.output.append(buffer, static_cast<std::size_t>(n));
    }
    close(fds[0]);
    int status = 0;
    // Waiting comes after reading, since a child blocked on a full pipe would never exit.
    if (waitpid(pid, &status, 0) == pid)
        outcome.exitedCleanly = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return outcome;
}

} // namespace zeltest
