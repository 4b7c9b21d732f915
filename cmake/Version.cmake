# The release's date, for the manual pages and the package's change log; set with the version.
set(ORVEK_RELEASE_DATE 2026-12-25)
set(ORVEK_RELEASE_DATE_RFC2822 "Fri, 25 Dec 2026 12:00:00 +0000")

# The program's version resource: one version for the whole build, the project's, embedded as
# the Qt resource ":/orvek/VERSIONINFO" that the about box reads.
configure_file(${PROJECT_SOURCE_DIR}/app/AboutVersionInfo.json.in
               ${PROJECT_BINARY_DIR}/version/VERSIONINFO @ONLY)

# orvek_embed_version(TARGET): the target carries the version resource "orvek_version".
function(orvek_embed_version target)
    qt_add_resources(${target} orvek_version
        PREFIX /orvek
        BASE ${PROJECT_BINARY_DIR}/version
        FILES ${PROJECT_BINARY_DIR}/version/VERSIONINFO)
endfunction()
