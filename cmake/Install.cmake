# Where `cmake --install` puts the programs and their files, and the two Debian packages built
# from them by CPack (`cpack` in the build folder, or scripts/package):
#   kestrane-upload            component "program": the program, orvek-rpc, the help file, the
#                              desktop entry, the settings file, their manual pages
#   kestrane-upload-testtools  component "testtools": the stand-in server and proxy and the demo
#                              site; a pharmacy workstation needs no server holding demo codes
include(GNUInstallDirs)

set(ORVEK_PACKAGE kestrane-upload)
set(ORVEK_TESTTOOLS_PACKAGE kestrane-upload-testtools)
# The folder of the help file, named by "BrokerDr" in the machine-wide settings.
set(ORVEK_HELP_DIR ${CMAKE_INSTALL_DATADIR}/${ORVEK_PACKAGE})
set(ORVEK_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/${ORVEK_PACKAGE})
set(ORVEK_TESTTOOLS_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/${ORVEK_TESTTOOLS_PACKAGE})
set(ORVEK_MAN_DIR ${CMAKE_INSTALL_MANDIR}/man1)
set(ORVEK_STAGE ${PROJECT_BINARY_DIR}/packaging)
file(MAKE_DIRECTORY ${ORVEK_STAGE}/man)

# Programs, stripped of what a package does not need (symbols, .comment, .note) as they are
# installed.
function(orvek_install_programs component)
    install(TARGETS ${ARGN} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT ${component})
    foreach(program IN LISTS ARGN)
        install(CODE "
            execute_process(COMMAND strip --strip-unneeded --remove-section=.comment
                    --remove-section=.note
                    \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/${program}\"
                RESULT_VARIABLE rc)
            if(NOT rc EQUAL 0)
                message(FATAL_ERROR \"strip ${program} failed\")
            endif()" COMPONENT ${component})
    endforeach()
endfunction()

# A gzip -9n copy of a file made at build time, installed to a folder.
set(ORVEK_COMPRESSED)
function(orvek_install_gzipped source name destination component)
    set(out ${ORVEK_STAGE}/${component}/${name}.gz)
    add_custom_command(OUTPUT ${out}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${ORVEK_STAGE}/${component}
        COMMAND gzip -9nc ${source} > ${out}
        DEPENDS ${source}
        VERBATIM)
    set(ORVEK_COMPRESSED ${ORVEK_COMPRESSED} ${out} PARENT_SCOPE)
    install(FILES ${out} DESTINATION ${destination} COMPONENT ${component})
endfunction()

# A manual page made from a program's --help, so that it follows the program's options.
function(orvek_install_man_from_help program summary component)
    set(out ${ORVEK_STAGE}/man/${program}.1.gz)
    add_custom_command(OUTPUT ${out}
        COMMAND ${CMAKE_COMMAND} -DPROGRAM=$<TARGET_FILE:${program}> -DNAME=${program}
                "-DSUMMARY=${summary}" -DVERSION=${PROJECT_VERSION} -DDATE=${ORVEK_RELEASE_DATE}
                -DOUT=${out} -P ${PROJECT_SOURCE_DIR}/cmake/ManFromHelp.cmake
        DEPENDS ${program} ${PROJECT_SOURCE_DIR}/cmake/ManFromHelp.cmake
        VERBATIM)
    set(ORVEK_COMPRESSED ${ORVEK_COMPRESSED} ${out} PARENT_SCOPE)
    install(FILES ${out} DESTINATION ${ORVEK_MAN_DIR} COMPONENT ${component})
endfunction()

# --- kestrane-upload ---------------------------------------------------------------------------
orvek_install_programs(program kestrane-upload orvek-rpc)
install(FILES packaging/pemlo.hlp DESTINATION ${ORVEK_HELP_DIR} COMPONENT program)
install(FILES packaging/kestrane-upload.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications
        COMPONENT program)
install(FILES packaging/kestrane-upload.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps COMPONENT program)
configure_file(packaging/kestrane-upload.metainfo.xml
               ${ORVEK_STAGE}/metainfo/example.kestrane.KestraneUpload.metainfo.xml @ONLY)
install(FILES ${ORVEK_STAGE}/metainfo/example.kestrane.KestraneUpload.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo COMPONENT program)
install(FILES packaging/orvek-rpc.bash-completion
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME orvek-rpc
        COMPONENT program)
foreach(page kestrane-upload orvek-rpc)
    configure_file(packaging/man/${page}.1.in ${ORVEK_STAGE}/man/${page}.1 @ONLY)
    orvek_install_gzipped(${ORVEK_STAGE}/man/${page}.1 ${page}.1 ${ORVEK_MAN_DIR} program)
endforeach()

# --- kestrane-upload-testtools ------------------------------------------------------------------
orvek_install_programs(testtools orvek-testserver orvek-authproxy)
# orvek-testserver finds it here from its own folder (see tools/testserver/CMakeLists.txt).
install(FILES tools/testserver/demo-site.ini DESTINATION ${ORVEK_TESTTOOLS_DATA_DIR}
        COMPONENT testtools)
install(FILES tools/testserver/README.md DESTINATION ${ORVEK_TESTTOOLS_DOC_DIR}
        RENAME README.testserver.md COMPONENT testtools)
install(FILES tools/authproxy/README.md DESTINATION ${ORVEK_TESTTOOLS_DOC_DIR}
        RENAME README.authproxy.md COMPONENT testtools)
configure_file(packaging/man/orvek-testserver.1.in ${ORVEK_STAGE}/man/orvek-testserver.1 @ONLY)
orvek_install_gzipped(${ORVEK_STAGE}/man/orvek-testserver.1 orvek-testserver.1 ${ORVEK_MAN_DIR}
                      testtools)
install(FILES packaging/kestrane-upload-testtools.lintian-overrides
        DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME ${ORVEK_TESTTOOLS_PACKAGE}
        COMPONENT testtools)
orvek_install_man_from_help(orvek-authproxy
    "a stand-in authentication proxy for tests and site rehearsals" testtools)

# --- both: the copyright file and the change log that Debian keeps with each package ---------
configure_file(packaging/changelog.in ${ORVEK_STAGE}/changelog @ONLY)
foreach(component program testtools)
    set(doc ${ORVEK_DOC_DIR})
    if(component STREQUAL testtools)
        set(doc ${ORVEK_TESTTOOLS_DOC_DIR})
    endif()
    install(FILES packaging/copyright DESTINATION ${doc} COMPONENT ${component})
    orvek_install_gzipped(${ORVEK_STAGE}/changelog changelog ${doc} ${component})
endforeach()
add_custom_target(orvek_package_files ALL DEPENDS ${ORVEK_COMPRESSED})

# --- the machine-wide settings file ------------------------------------------------------------
# "BrokerDr" names the help folder below the prefix the files are installed under (known only at
# install time: CPack installs below /usr). An example goes to the documentation; the package
# also installs it as /etc/orvek/HKEY_LOCAL_MACHINE.reg, a configuration file.
install(CODE "
    set(ORVEK_HIVE_TEMPLATE \"${PROJECT_SOURCE_DIR}/packaging/HKEY_LOCAL_MACHINE.reg.in\")
    set(ORVEK_HIVE_STAGE \"${ORVEK_STAGE}/doc\")
    set(ORVEK_HIVE_NAME HKEY_LOCAL_MACHINE.reg.example)
    set(ORVEK_HIVE_DEST \"\${CMAKE_INSTALL_PREFIX}/${ORVEK_DOC_DIR}\")
    set(ORVEK_HELP_FOLDER \"\${CMAKE_INSTALL_PREFIX}/${ORVEK_HELP_DIR}\")
    include(\"${PROJECT_SOURCE_DIR}/cmake/InstallHive.cmake\")
" COMPONENT program)
install(CODE "
    set(ORVEK_HIVE_TEMPLATE \"${PROJECT_SOURCE_DIR}/packaging/HKEY_LOCAL_MACHINE.reg.in\")
    set(ORVEK_HIVE_STAGE \"${ORVEK_STAGE}/etc\")
    set(ORVEK_HIVE_NAME HKEY_LOCAL_MACHINE.reg)
    set(ORVEK_HIVE_DEST /etc/orvek)
    set(ORVEK_HELP_FOLDER \"\${CMAKE_INSTALL_PREFIX}/${ORVEK_HELP_DIR}\")
    include(\"${PROJECT_SOURCE_DIR}/cmake/InstallHive.cmake\")
" COMPONENT program EXCLUDE_FROM_ALL)
# The file as the package installs it (packaging/packaged/), for the test that the program
# leaves it as it is.
set(ORVEK_HELP_FOLDER /usr/${ORVEK_HELP_DIR})
set(ORVEK_HIVE_TEMPLATE ${PROJECT_SOURCE_DIR}/packaging/HKEY_LOCAL_MACHINE.reg.in)
set(ORVEK_HIVE_STAGE ${ORVEK_STAGE}/packaged-stage)
set(ORVEK_HIVE_NAME HKEY_LOCAL_MACHINE.reg)
set(ORVEK_HIVE_DEST ${ORVEK_STAGE}/packaged)
include(${PROJECT_SOURCE_DIR}/cmake/InstallHive.cmake)

# --- the Debian packages -----------------------------------------------------------------------
file(WRITE ${ORVEK_STAGE}/conffiles "/etc/orvek/HKEY_LOCAL_MACHINE.reg\n")
configure_file(packaging/postrm ${ORVEK_STAGE}/postrm COPYONLY
               FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                WORLD_READ WORLD_EXECUTE)
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${ORVEK_PACKAGE})
set(CPACK_PACKAGE_VENDOR "Kestrane Pharmacy Informatics")
set(CPACK_PACKAGE_CONTACT "Kestrane Pharmacy Informatics <pharmacy-it@kestrane.example>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE https://kestrane.example/kestrane-upload)
# The libraries the programs link come from dpkg-shlibdeps.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING IGNORE)
set(CPACK_COMPONENTS_ALL program testtools)

set(CPACK_DEBIAN_PROGRAM_PACKAGE_NAME ${ORVEK_PACKAGE})
set(CPACK_DEBIAN_PROGRAM_DESCRIPTION
    "sends the wholesaler's invoice to the central information system
Kestrane Upload finds the electronic invoice that the wholesaler's ordering
software leaves on the pharmacy workstation, checks its name and integrity
value, signs the user on to the site's central information system and
uploads the invoice over its remote procedure protocol.
.
Includes orvek-rpc, a command-line client for administrators that checks a
workstation's connection and settings.")
# Qt's X11 platform plugin, the SQLite driver of the upload history and the fonts the windows
# were laid out for are not linked, so they are named.
set(CPACK_DEBIAN_PROGRAM_PACKAGE_DEPENDS "qt6-qpa-plugins, libqt6sql6-sqlite")
set(CPACK_DEBIAN_PROGRAM_PACKAGE_RECOMMENDS "fonts-liberation2")
set(CPACK_DEBIAN_PROGRAM_PACKAGE_CONTROL_EXTRA ${ORVEK_STAGE}/conffiles ${ORVEK_STAGE}/postrm)

set(CPACK_DEBIAN_TESTTOOLS_PACKAGE_NAME ${ORVEK_TESTTOOLS_PACKAGE})
set(CPACK_DEBIAN_TESTTOOLS_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_TESTTOOLS_DESCRIPTION
    "stand-in server and authentication proxy for rehearsing Kestrane Upload
orvek-testserver is a stand-in central server that speaks the remote
procedure protocol of the site's central information system, answers the
sign-on and upload procedures from a site file and writes each upload to a
folder. orvek-authproxy is a stand-in authentication proxy for rehearsing
single sign-on. A demonstration site with its users and codes is included.
.
These tools are for tests, demonstrations and site rehearsals; a pharmacy
workstation does not need them.")
set(CPACK_DEBIAN_TESTTOOLS_PACKAGE_SUGGESTS ${ORVEK_PACKAGE})
include(CPack)
