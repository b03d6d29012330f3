#!/bin/sh
# umockdev-wrapper for the test programs: umockdev's preload then comes
# before a sanitizer build's runtime, which AddressSanitizer accepts when
# told so.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0"
exec umockdev-wrapper "$@"
