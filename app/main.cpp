// The desktop application: one window that records typing rhythm and talks to the server.

#include "DorrikApp.h"

int main()
{
    DorrikApp app;
    app.Run();
    return 0;
}
