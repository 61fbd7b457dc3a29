# The bench, the tests, the benchmarks and GoogleTest carry line tables only
# (-g1) where the build has debug information: a stack from the sanitizers,
# the bench's own reports and a debugger's steps still name file and line,
# and the code is the same, but these files compile a third faster
# (test_report.cpp from 45 to 30 s), the largest part of the test command's
# time. The module keeps its whole debug information, split into its .debug
# file; a folder configured with -DVENDRIX_LINE_TABLES=OFF gives the rest the
# same.
option(VENDRIX_LINE_TABLES "Line tables only for the bench, tests and benchmarks" ON)

set(VENDRIX_LINE_TABLES_FLAG $<$<BOOL:${VENDRIX_LINE_TABLES}>:$<$<CONFIG:RelWithDebInfo,Debug>:-g1>>)

# vendrix_line_tables(): for every target of the calling folder.
function(vendrix_line_tables)
    add_compile_options(${VENDRIX_LINE_TABLES_FLAG})
endfunction()
