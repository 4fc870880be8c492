// The desktop application: one window that records typing rhythm and talks to the server.

#include "DorrikApp.h"

#include <bkit/FltkBackend.h>

#include <cstdio>
#include <string>

int main()
{
    // The application draws on the X display; without one it says why and exits.
    std::string error;
    if (bkit::FltkBackend::InstallForLoop(&error) != B_OK) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    DorrikApp app;
    app.Run();
    return 0;
}
