/*
 * Sets up one test's display and ties its helpers together. Start brings up the X server first,
 * because the session and the driver both connect by the name Display() returns. Launch then
 * points each program's BKIT_TRACE at the one file that fTrace reads, so WaitForTrace sees the
 * lines of whatever was launched. Start, Launch and StartWindowManager leave their reason in the
 * shared fError. Teardown runs the other way round, from programs to connections to server.
 */
#include "Harness.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>

namespace e2e {

Harness::Harness(std::string artifactDir, std::string name)
    : fArtifactDir(std::move(artifactDir)), fName(std::move(name))
{
    std::error_code ignored;
    std::filesystem::create_directories(fArtifactDir, ignored);
    fTracePath = ArtifactPath("trace.jsonl");
    // A rerun starts from empty files.
    for (const char* suffix : {"trace.jsonl", "xvfb.log"}) {
        std::filesystem::remove(ArtifactPath(suffix), ignored);
    }
    // Made last: the log watches the folder created above and reads from the file's start, so
    // lines left by an earlier run would satisfy a wait.
    fTrace = std::make_unique<JsonLog>(fTracePath);
}

Harness::~Harness()
{
    // Programs first, while their display is still there.
    for (auto& child : fChildren) {
        child->Stop(SIGTERM, std::chrono::seconds(5));
    }
    // The pointers that Launch handed out end here; the harness owns the processes.
    fChildren.clear();
    fDriver.Close();
    fSession.Close();
    fXvfb.Stop();
}

std::string Harness::ArtifactPath(const std::string& suffix) const
{
    // With "out", "menu" and "trace.jsonl" this gives out/menu.trace.jsonl.
    return fArtifactDir + "/" + fName + "." + suffix;
}

bool Harness::Start()
{
    if (!fXvfb.Start(ArtifactPath("xvfb.log"), &fError)) {
        return false;
    }
    if (!fSession.Open(Display(), &fError)) {
        return false;
    }
    if (!fDriver.Open(Display().c_str())) {
        fError = fDriver.Error();
        return false;
    }
    return true;
}

ChildProcess* Harness::Launch(const std::string& label, const std::string& path,
                              const std::vector<std::string>& args,
                              const ChildProcess::Environment& env)
{
    // The desktop's scale is the test's own display's (its X resources), never the user's.
    ChildProcess::Environment all = {
        {"DISPLAY", Display()}, {"BKIT_TRACE", fTracePath}, {"GDK_SCALE", std::nullopt}};
    all.insert(all.end(), env.begin(), env.end());
    const std::string out = ArtifactPath(label + ".out");
    const std::string err = ArtifactPath(label + ".err");
    std::error_code ignored;
    // Output is found by label, so old files go first. Using a label twice in one harness drops
    // the earlier program's output.
    std::filesystem::remove(out, ignored);
    std::filesystem::remove(err, ignored);
    auto child = std::make_unique<ChildProcess>();
    if (!child->Start(path, args, all, out, err, &fError)) {
        return nullptr;
    }
    // The vector holds pointers, so the ChildProcess returned stays where it is when later
    // launches make the vector grow.
    fChildren.push_back(std::move(child));
    return fChildren.back().get();
}

unsigned long Harness::WaitForWindow(const std::string& title, std::chrono::milliseconds timeout)
{
    return fSession.WaitForWindow(title, timeout);
}

bool Harness::Focus(unsigned long window)
{
    return fSession.Focus(window, std::chrono::seconds(10));
}

std::optional<JsonValue> Harness::WaitForTrace(const JsonLog::Predicate& match,
                                               std::chrono::milliseconds timeout, size_t from,
                                               size_t* index, const ChildProcess* watched)
{
    // A descriptor of -1 makes the log wait on the file and the deadline alone.
    return fTrace->WaitFor(match, timeout, from, index,
                           watched != nullptr ? watched->ExitDescriptor() : -1);
}

std::vector<xtest::SentEvent> Harness::Type(const std::string& text, int64_t holdUs, int64_t gapUs)
{
    return fDriver.Play(fDriver.TypingSchedule(text, holdUs, gapUs));
}

void Harness::ClickRect(const JsonValue& rect)
{
    // Halves the sum of opposite edges and cuts the fraction: [10, 20.5, 30, 40] is clicked at x
    // 20 and y 30, from 30.25.
    const int x = static_cast<int>((rect[0].AsNumber() + rect[2].AsNumber()) / 2);
    const int y = static_cast<int>((rect[1].AsNumber() + rect[3].AsNumber()) / 2);
    fDriver.Click(x, y);
}

bool Harness::StartWindowManager()
{
    // An empty configuration folder: the window manager's defaults, nothing of the user's.
    const std::string home = ArtifactPath("wm-home");
    std::error_code ignored;
    std::filesystem::create_directories(home, ignored);
    if (Launch("openbox", "/usr/bin/openbox", {"--sm-disable"},
               {{"HOME", home}, {"XDG_CONFIG_HOME", home}}) == nullptr) {
        return false;
    }
    // A started process is not yet a managing one, hence the second wait.
    if (!fSession.WaitForWindowManager(20s)) {
        fError = "the window manager did not start; see " + ArtifactPath("openbox.err");
        return false;
    }
    return true;
}

std::string Harness::XProp(unsigned long window, const std::string& property)
{
    char id[32];
    std::snprintf(id, sizeof id, "0x%lx", window);
    // A fresh number for each call keeps every answer in a file of its own.
    const std::string label = "xprop-" + std::to_string(++fXProps);
    ChildProcess* xprop = Launch(label, "/usr/bin/xprop", {"-id", id, property});
    if (xprop == nullptr || !xprop->Wait(10s)) {
        return {};
    }
    std::ifstream file(ArtifactPath(label + ".out"));
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

std::string Harness::Screenshot(const std::string& step)
{
    const std::string path = ArtifactPath(step + ".png");
    // A local error, so a failed screenshot does not overwrite the reason in fError.
    std::string error;
    if (!fSession.Screenshot(path, &error)) {
        std::fprintf(stderr, "screenshot %s: %s\n", path.c_str(), error.c_str());
        return {};
    }
    return path;
}

} // namespace e2e
