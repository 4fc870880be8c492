# Hardening of optimised builds: the distribution's flags from dpkg-buildflags when it is there
# (it honours DEB_BUILD_MAINT_OPTIONS and the DEB_*_APPEND variables), the standard set
# otherwise. Debug and sanitizer builds are left alone: fortified functions get in the way of
# the sanitizers' own checks.
option(MORVANE_HARDENING "Build optimised programs with the hardening flags" ON)

if(NOT MORVANE_HARDENING OR NOT MORVANE_SANITIZE STREQUAL "" OR MORVANE_FUZZERS)
    return()
endif()
if(NOT CMAKE_BUILD_TYPE MATCHES "^(Release|RelWithDebInfo|MinSizeRel)$")
    return()
endif()

set(CMAKE_POSITION_INDEPENDENT_CODE ON)
include(CheckPIESupported)
check_pie_supported()

find_program(MORVANE_DPKG_BUILDFLAGS dpkg-buildflags)
mark_as_advanced(MORVANE_DPKG_BUILDFLAGS)

# The flags of one kind from dpkg-buildflags, as a list. Every hardening feature is asked for
# unless the environment says otherwise.
function(morvane_buildflags kind out)
    if(DEFINED ENV{DEB_BUILD_MAINT_OPTIONS})
        set(options "$ENV{DEB_BUILD_MAINT_OPTIONS}")
    else()
        set(options "hardening=+all")
    endif()
    execute_process(
        COMMAND ${CMAKE_COMMAND} -E env "DEB_BUILD_MAINT_OPTIONS=${options}"
                ${MORVANE_DPKG_BUILDFLAGS} --get ${kind}
        WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
        OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE failed)
    if(failed)
        set(flags "")
    endif()
    separate_arguments(flags UNIX_COMMAND "${flags}")
    set(${out} ${flags} PARENT_SCOPE)
endfunction()

if(MORVANE_DPKG_BUILDFLAGS)
    morvane_buildflags(CPPFLAGS cppflags)
    morvane_buildflags(CXXFLAGS cxxflags)
    morvane_buildflags(LDFLAGS ldflags)
    # The build type chooses the optimisation and the debugging information.
    list(FILTER cxxflags EXCLUDE REGEX "^-(O.*|g.*)$")
    add_compile_options(${cppflags} ${cxxflags})
    add_link_options(${ldflags})
else()
    add_compile_options(-D_FORTIFY_SOURCE=2 -fstack-protector-strong -fstack-clash-protection
        -Wformat -Werror=format-security)
    if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|i.86)$")
        add_compile_options(-fcf-protection)
    endif()
    add_link_options(-Wl,-z,relro -Wl,-z,now)
endif()
