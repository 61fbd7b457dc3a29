# Warnings are errors in our own code; third-party code is built without them.
add_library(vendrix_warnings INTERFACE)
target_compile_options(vendrix_warnings INTERFACE -Wall -Wextra -Wshadow -Wnon-virtual-dtor -Werror)
