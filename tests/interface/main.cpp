#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <unistd.h>

// The path of the kit's trace for this run; the trace tests read it.
std::string gTracePath;

int main(int argc, char** argv)
{
    // The kit opens its trace on first use, so this must come before anything else.
    gTracePath = "/tmp/interface_tests_trace_" + std::to_string(::getpid()) + ".jsonl";
    ::unlink(gTracePath.c_str());
    ::setenv("BKIT_TRACE", gTracePath.c_str(), 1);
    ::testing::InitGoogleTest(&argc, argv);
    int result = RUN_ALL_TESTS();
    ::unlink(gTracePath.c_str());
    return result;
}
