# Sanitizer settings for everything run in the sanitizer tree (sourced). Hosts that load
# its plug-ins get their own, leaks ignored (tests/sanitized/sanitizers.py).
# shellcheck shell=bash
export ASAN_SYMBOLIZER_PATH=${ASAN_SYMBOLIZER_PATH:-/usr/lib/llvm-14/bin/llvm-symbolizer}
export ASAN_OPTIONS=detect_leaks=1:check_initialization_order=1:strict_init_order=1:detect_stack_use_after_return=1:strict_string_checks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
