# Warnings for the project's own targets only (not for third-party headers).
function(orvek_warnings target)
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wshadow -Wnon-virtual-dtor
                                             -Woverloaded-virtual)
endfunction()
