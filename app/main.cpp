// The desktop application: one window that records typing rhythm and talks to the server.

#include "DorrikApp.h"
#include "SingleInstance.h"

int main()
{
    if (SingleInstance::HandOverToRunningCopy())
        return 0;
    DorrikApp app;
    app.Run();
    return 0;
}
