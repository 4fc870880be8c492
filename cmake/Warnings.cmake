# Our own targets build with warnings as errors; third-party headers come in as system headers.
# A distribution, whose newer compilers may warn about more, can turn the errors off.
option(MORVANE_WERROR "Treat build warnings as errors" ON)
function(morvane_warnings target)
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor
        -Wold-style-cast -Wcast-align -Woverloaded-virtual -Wformat=2)
    if(MORVANE_WERROR)
        target_compile_options(${target} PRIVATE -Werror)
    endif()
    # g++ 12 reports overlapping copies inside libstdc++'s own string code at -O2 and above
    # (a known false positive of that release); the warning stays on for every other compiler.
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_GREATER_EQUAL 12
       AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
        target_compile_options(${target} PRIVATE -Wno-restrict)
    endif()
endfunction()
