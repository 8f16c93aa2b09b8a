# Run-time options of the sanitizer builds (sourced by test.sh --sanitize and
# scripts/fuzz.sh). A finding ends the program with a failing exit code.
# Tests that allocate on purpose from a damaged count set
# allocator_may_return_null=1 for themselves (ctest ENVIRONMENT), never here.
ASAN_OPTIONS="halt_on_error=1:detect_leaks=1"
ASAN_OPTIONS+=":strict_string_checks=1:check_initialization_order=1"
export ASAN_OPTIONS
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
# Leaks inside system libraries that we cannot mend (only third-party
# frames are named there).
export LSAN_OPTIONS="suppressions=$ROOT/scripts/lsan.supp:print_suppressions=0"
