# The release build of the programs that are installed gets Debian's hardening flags
# (dpkg-buildflags with hardening=+all: stack protector, fortified functions, read-only
# relocations and immediate binding), without their own -g and -O2 (the build type sets those),
# and with the source and build folders mapped away, so that no path of the build machine is
# built into a program. Sanitizer and fuzz builds keep their own flags.
option(ORVEK_HARDENING "Build with Debian's hardening flags" ON)
if(ORVEK_HARDENING AND NOT ORVEK_SANITIZE AND NOT ORVEK_TSAN AND NOT ORVEK_FUZZ
   AND CMAKE_BUILD_TYPE MATCHES "^(Release|RelWithDebInfo|MinSizeRel)$")
    find_program(ORVEK_DPKG_BUILDFLAGS dpkg-buildflags REQUIRED)
    foreach(kind CXXFLAGS CPPFLAGS LDFLAGS)
        execute_process(
            COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
                    ${ORVEK_DPKG_BUILDFLAGS} --get ${kind}
            OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
        separate_arguments(flags UNIX_COMMAND "${flags}")
        list(FILTER flags EXCLUDE REGEX "^(-g|-O[0-9s]?|-ffile-prefix-map=.*)$")
        set(ORVEK_HARDENING_${kind} ${flags})
    endforeach()
    add_compile_options(${ORVEK_HARDENING_CXXFLAGS} ${ORVEK_HARDENING_CPPFLAGS}
                        -ffile-prefix-map=${PROJECT_SOURCE_DIR}=.
                        -ffile-prefix-map=${PROJECT_BINARY_DIR}=.)
    add_link_options(${ORVEK_HARDENING_LDFLAGS})
endif()
