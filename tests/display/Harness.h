/*
 * The end-to-end harness: a virtual X server of the test's own, programs started on it with
 * the kit's trace on, a connection to find and focus their windows, our XTest driver to type
 * and click, and screenshots kept in an artifacts folder.
 *
 * Everything a test waits for (a window, a trace line, a program's end) is awaited on its event
 * with a deadline; nothing sleeps. Files of one harness are named <artifacts>/<name>.*: the
 * trace (<name>.trace.jsonl), the programs' output (<name>.<label>.out/.err), Xvfb's log and
 * the screenshots (<name>.<step>.png).
 */
#pragma once

#include "JsonLog.h"
#include "XSession.h"
#include "XvfbServer.h"

#include <XTestDriver.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace e2e {

using namespace std::chrono_literals;

class Harness {
public:
    // artifactDir is created when missing; name prefixes every file of this harness.
    Harness(std::string artifactDir, std::string name);
    ~Harness();
    Harness(const Harness&) = delete;
    Harness& operator=(const Harness&) = delete;

    // Starts Xvfb and connects the session and the driver. False, with Error(), on failure.
    bool Start();
    const std::string& Error() const { return fError; }
    const std::string& Display() const { return fXvfb.Display(); }

    std::string ArtifactPath(const std::string& suffix) const;
    const std::string& TracePath() const { return fTracePath; }
    JsonLog& Trace() { return *fTrace; }

    // Starts a program on the display with BKIT_TRACE set to the trace and DISPLAY set; env
    // adds or removes variables. The harness owns the process; null on failure (see Error()).
    ChildProcess* Launch(const std::string& label, const std::string& path,
                         const std::vector<std::string>& args = {},
                         const ChildProcess::Environment& env = {});

    // Starts a window manager (openbox) on the display and waits until it runs. False, with
    // Error(), on failure.
    bool StartWindowManager();
    // What xprop prints for one property of the window ("" when xprop failed).
    std::string XProp(unsigned long window, const std::string& property);

    XSession& X() { return fSession; }
    xtest::XTestDriver& Driver() { return fDriver; }

    // The viewable window with this title, after it appears; 0 at the deadline.
    unsigned long WaitForWindow(const std::string& title, std::chrono::milliseconds timeout = 20s);
    // Gives the window the keyboard (and the pointer).
    bool Focus(unsigned long window);

    // Waits for a trace line; the watched process's end stops the wait early.
    std::optional<JsonValue> WaitForTrace(const JsonLog::Predicate& match,
                                          std::chrono::milliseconds timeout = 20s, size_t from = 0,
                                          size_t* index = nullptr,
                                          const ChildProcess* watched = nullptr);

    // Types the text with the driver's typing schedule; returns what was sent.
    std::vector<xtest::SentEvent> Type(const std::string& text, int64_t holdUs = 15000,
                                       int64_t gapUs = 15000);
    // Clicks the middle of a rectangle [left, top, right, bottom] in screen coordinates.
    void ClickRect(const JsonValue& rect);

    // Saves a screenshot <name>.<step>.png; returns its path, or empty on failure.
    std::string Screenshot(const std::string& step);

private:
    std::string fArtifactDir;
    std::string fName;
    std::string fTracePath;
    std::string fError;
    XvfbServer fXvfb;
    XSession fSession;
    xtest::XTestDriver fDriver;
    std::unique_ptr<JsonLog> fTrace;
    std::vector<std::unique_ptr<ChildProcess>> fChildren;
    int fXProps = 0;
};

} // namespace e2e
