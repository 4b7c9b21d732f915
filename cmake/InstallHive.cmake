# Run at install time: writes the machine-wide settings file from its template, with "BrokerDr"
# set to ORVEK_HELP_FOLDER, and installs it as ORVEK_HIVE_DEST/ORVEK_HIVE_NAME (below DESTDIR).
# The value is a quoted registry text: backslashes and quotes are escaped.
string(REPLACE "\\" "\\\\" ORVEK_BROKER_DIR "${ORVEK_HELP_FOLDER}")
string(REPLACE "\"" "\\\"" ORVEK_BROKER_DIR "${ORVEK_BROKER_DIR}")
file(READ "${ORVEK_HIVE_TEMPLATE}" template)
string(CONFIGURE "${template}" hive @ONLY)
file(MAKE_DIRECTORY "${ORVEK_HIVE_STAGE}")
file(WRITE "${ORVEK_HIVE_STAGE}/${ORVEK_HIVE_NAME}" "${hive}")
file(INSTALL DESTINATION "${ORVEK_HIVE_DEST}" TYPE FILE
     PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
     FILES "${ORVEK_HIVE_STAGE}/${ORVEK_HIVE_NAME}")
