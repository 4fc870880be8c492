/*
 * Parses GoogleTest's flags, calls Display(), then runs the registered tests.
 */
#include "PanelFixture.h"

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    Display();
    return RUN_ALL_TESTS();
}
