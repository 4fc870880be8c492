/*
 * ServerStarter: makes sure a neural-network server runs before the first request needs it.
 *
 * At start-up, in a thread of its own, it looks for a server under the server's signature.
 * When none is there it asks the user's service manager to start the installed unit
 * (systemctl --user start veltrana.service), provided a manager runs for this user and the
 * sockets live in their default folder, where that server registers; its XDG_STATE_HOME is
 * handed to the manager first, so that the unit's server uses the same state folder. When the
 * manager is not there, has no such unit or fails, it starts the installed veltrana itself, without
 * a shell: the one next to this program, else the one in the install prefix, in a session of its
 * own so that it outlives the application, its output appended to the log, and waits for the byte
 * the server writes on its ready descriptor. Every wait has a deadline and ends early when the
 * starter is destroyed.
 *
 * The log is veltrana.log in XDG_RUNTIME_DIR, or without one in the server's state folder
 * (StateFolder(), the folder the server chooses by the same rule), never in a folder other
 * users can write. Its folder must pass the private-folder check, and the log must be a
 * regular file of the user's, opened without following a link or waiting on a pipe; when it is
 * not, the server starts without a log and LogProblem() says why.
 *
 * When no server comes up, it says why on standard error and posts a MSG_SERVER_ERROR with
 * the same text to the application, which shows it in an alert.
 */
#pragma once

#include <bkit/KitThread.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

class ServerStarter {
public:
    enum class Outcome { kRunning, kStartedByManager, kStartedDirectly, kFailed };

    struct Settings {
        // Whether to ask the service manager first.
        bool useServiceManager = true;
        // The programs to try, in order.
        std::vector<std::string> serverPaths;
        // Where a server started directly writes its output.
        std::string logPath;
        // How long a start may take, and how long the service manager may take to answer.
        std::chrono::milliseconds startTimeout = std::chrono::seconds(15);
    };

    // The settings of an installed application: the manager when one runs for this user and
    // BKIT_ROSTER_DIR does not move the sockets elsewhere; veltrana next to this program, then
    // in the install prefix.
    static Settings DefaultSettings();

    // The folder a server started here keeps its state in: $XDG_STATE_HOME/veltrana, else
    // $HOME/.local/state/veltrana (the server's own rule); empty when neither is set.
    static std::string StateFolder();

    explicit ServerStarter(Settings settings = DefaultSettings());
    // Ends the thread's waits and joins it.
    ~ServerStarter();
    ServerStarter(const ServerStarter&) = delete;
    ServerStarter& operator=(const ServerStarter&) = delete;

    // Runs EnsureServer in the starter's thread and reports a failure to the user.
    void Start();

    // Finds or starts a server, in the calling thread; with kFailed, why says what went wrong.
    Outcome EnsureServer(std::string* why);

    // The text shown to the user when no server could be started.
    static std::string FailureText(const std::string& why, const std::string& logPath);

    // Why the last server started directly writes no log; empty when it has one.
    std::string LogProblem() const;

private:
    static bool ServerAnswers();
    bool StartThroughManager(std::string* why);
    bool StartDirectly(const std::string& path, std::string* why);
    // The log, open for appending (transfer full), or -1 with *problem saying why not.
    int OpenLog(std::string* problem) const;
    // Runs a program and waits for its exit status, at most the start timeout; -1 when it
    // could not be run or did not end in time.
    int RunAndWait(const std::vector<std::string>& args);
    // Waits for a server to answer, at most the given time.
    bool WaitForServer(std::chrono::milliseconds timeout);

    Settings fSettings;
    std::atomic<bool> fStopping{false};
    mutable std::mutex fLock;
    std::string fLogProblem; // Under fLock.
    bkit::KitThread fThread;
};
