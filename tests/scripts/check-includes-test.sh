#!/usr/bin/env bash
# The include check on small trees: each case is one file with one include, and the check must
# pass it or fail naming the file, the line and the rule.
set -euo pipefail
check=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

failures=0
# case FILE INCLUDE-LINE EXPECTED ("ok", or a text the failure must contain after the file's
# name and, for an include, its line)
case_() {
    local file=$1 include=$2 expected=$3 tree out status=0
    tree=$(mktemp -d "$tmp/tree.XXXX")
    mkdir -p "$tree/$(dirname "$file")" "$tree/broker/signon" "$tree/broker/core"
    touch "$tree/broker/signon/Local.h" "$tree/broker/core/Connection.h"
    printf '// a source file\n%s\n' "$include" >"$tree/$file"
    out=$("$check" "$tree" 2>&1) || status=$?
    if [ "$expected" = ok ]; then
        if [ $status -ne 0 ]; then
            echo "FAIL: $file with $include was refused: $out"
            failures=$((failures + 1))
        fi
    elif [ $status -eq 0 ] || { [[ $out != *"$file:2: $include: "*"$expected"* ]] &&
        [[ $out != *"$file: $expected"* ]]; }; then
        echo "FAIL: $file with $include: expected a refusal saying '$expected', got ($status): $out"
        failures=$((failures + 1))
    fi
}

case_ broker/wire/A.cpp '#include "app/MainForm.h"' \
    'points to app; broker/wire may include only its own headers and broker/params, platform'
case_ broker/wire/A.cpp '#include "broker/params/Params.h"' ok
case_ broker/wire/A.cpp '#include "broker/core/RPCBroker.h"' 'points to broker/core'
case_ broker/wire/A.cpp '#include "../core/Connection.h"' 'points to broker/core'
case_ broker/params/Params.h '#include "broker/wire/Request.h"' \
    'points to broker/wire; broker/params may include only its own headers and platform'
case_ broker/core/A.cpp '#include "broker/settings/Registry.h"' ok
case_ broker/core/A.cpp '#include "broker/config/ServerList.h"' 'points to broker/config'
case_ broker/core/A.cpp '#include <broker/signon/SelDiv.h>' 'points to broker/signon'
case_ broker/core/A.cpp '#include "platform/qt/QtUi.h"' 'points to platform/qt'
case_ broker/settings/Registry.cpp '#include "broker/config/ServerList.h"' 'points to broker/config'
case_ platform/A.cpp '#include "broker/wire/Link.h"' 'platform includes only its own headers'
case_ platform/qt/A.cpp '#include "platform/Ui.h"' ok
case_ platform/qt/A.cpp '#include "broker/core/RPCBroker.h"' 'points to broker/core'
case_ broker/richtext/A.cpp '#include "broker/signon/SignOn.h"' 'points to broker/signon'
case_ broker/signon/A.cpp '#include "broker/richtext/RichText.h"' ok
case_ broker/signon/A.cpp '#include "Local.h"' ok
case_ broker/signon/A.cpp '#include "app/MainForm.h"' 'points to app'
case_ broker/signon/A.cpp '#include "broker/wire/Scramble.h"' 'points to broker/wire'
case_ broker/signon/A.cpp '#include "broker/core/SignOnCalls.h"' ok
case_ broker/config/A.cpp '#include "platform/qt/QtUi.h"' ok
case_ app/A.cpp '#include "broker/signon/SelDiv.h"' ok
case_ app/A.cpp '#include "tests/support/TempDir.h"' 'points to tests'
case_ app/A.cpp '#include "tools/testserver/TestServer.h"' 'points to tools/testserver'
case_ tools/rpc/A.cpp '#include "broker/core/RPCBroker.h"' ok
case_ tools/rpc/A.cpp '#include "app/MainForm.h"' 'points to app'
case_ tools/rpc/A.cpp '#include "tools/testserver/TestServer.h"' 'points to tools/testserver'
case_ tools/rpc/A.cpp '#include "platform/qt/QtUi.h"' 'points to platform/qt'
case_ tests/app/A.cpp '#include "app/MainForm.h"' ok
case_ broker/newlayer/A.cpp '#include "broker/params/Params.h"' 'broker/newlayer/ is a folder without a layer'
case_ broker/A.cpp '#include "broker/params/Params.h"' 'broker/ is a folder without a layer'
case_ broker/wire/A.cpp '#include <QString>' ok
case_ broker/wire/A.cpp '#include "moc_A.cpp"' ok

if [ $failures -ne 0 ]; then
    echo "$failures case(s) failed"
    exit 1
fi
echo "every case passed"
