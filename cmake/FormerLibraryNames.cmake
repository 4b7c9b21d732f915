# The libraries' former names, kept as aliases so that a branch that still links by them builds.
foreach(pair
        orvek_platform=orvek_platform_plain
        orvek_platform_qt=orvek_platform_widgets
        orvek_wire=orvek_wire_plain
        orvek_params=orvek_broker_plain
        orvek_broker=orvek_broker_core
        orvek_registry=orvek_config_plain
        orvek_config=orvek_config_widgets
        orvek_signon=orvek_signon_widgets
        orvek_richtext=orvek_richtext_widgets
        orvek_app=orvek_app_widgets
        orvek_testserver=orvek_testserver_plain
        orvek_rpc_options=orvek_rpc_plain)
    string(REPLACE "=" ";" names "${pair}")
    list(GET names 0 former)
    list(GET names 1 current)
    add_library(${former} ALIAS ${current})
endforeach()
