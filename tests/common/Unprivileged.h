#pragma once

#include <functional>
#include <grp.h>
#include <optional>
#include <pwd.h>
#include <QByteArray>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

// Permissions only bite an ordinary user. Tests of what happens in folders that cannot be written
// run their work through runUnprivileged(): as an ordinary user it runs right here; as root it runs
// in a forked child that has given up root for the user "nobody" first.
namespace unprivileged {

struct User
{
    uid_t uid;
    gid_t gid;
};

// The user the work runs as: this process's own, or "nobody" when this process is root. Nothing
// when root has no "nobody" to become.
inline std::optional<User> user()
{
    if (geteuid() != 0)
        return User{geteuid(), getegid()};
    const passwd* nobody = getpwnam("nobody");
    if (!nobody || nobody->pw_uid == 0)
        return std::nullopt;
    return User{nobody->pw_uid, nobody->pw_gid};
}

// Runs `work` as user() and returns the text it returns. Nothing when no such user can be had;
// "<child ended abnormally>" when the child did not finish its work.
inline std::optional<QByteArray> run(const std::function<QByteArray()>& work)
{
    const std::optional<User> as = user();
    if (!as)
        return std::nullopt;
    if (geteuid() != 0)
        return work();

    int pipeEnds[2];
    if (pipe(pipeEnds) != 0)
        return std::nullopt;
    const pid_t child = fork();
    if (child < 0) {
        close(pipeEnds[0]);
        close(pipeEnds[1]);
        return std::nullopt;
    }
    constexpr int CannotDrop = 3;
    if (child == 0) {
        close(pipeEnds[0]);
        if (setgroups(0, nullptr) != 0 || setgid(as->gid) != 0 || setuid(as->uid) != 0 || geteuid() == 0)
            _exit(CannotDrop);
        const QByteArray result = work();
        qsizetype done = 0;
        while (done < result.size()) {
            const ssize_t n = write(pipeEnds[1], result.constData() + done, size_t(result.size() - done));
            if (n <= 0)
                _exit(1);
            done += n;
        }
        // _exit: the child must not run the test program's exit handlers a second time.
        _exit(0);
    }
    close(pipeEnds[1]);
    QByteArray result;
    char buffer[4096];
    ssize_t n;
    while ((n = read(pipeEnds[0], buffer, sizeof buffer)) > 0)
        result.append(buffer, n);
    close(pipeEnds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (WIFEXITED(status) && WEXITSTATUS(status) == CannotDrop)
        return std::nullopt;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return QByteArray("<child ended abnormally>");
    return result;
}

} // namespace unprivileged
