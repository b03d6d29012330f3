#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Writes qirtool's manual page from the program's own help, so the page says
# what the installed program does: the command list of `qirtool help`, then
# each command's `qirtool help COMMAND` as a subsection.
#   qirtool-man.sh QIRTOOL VERSION DATE DATA_DIR OUT
set -euo pipefail
qirtool=$1 version=$2 date=$3 data=$4 out=$5

# Backslashes and hyphens as roff wants them; a line that starts with a dot
# or an apostrophe would be a request.
escape() { sed -e 's/\\/\\e/g' -e 's/-/\\-/g' -e "s/^[.']/\\\\\\&&/"; }

commands=$("$qirtool" help | sed -n 's/^  qirtool \([a-z]*\) .*/\1/p' | grep -vx help)
[ -n "$commands" ] || { echo "qirtool-man: no commands in '$qirtool help'" >&2; exit 1; }

# One command's help: "usage: ..." line, blank, the description, then the
# arguments, each "  NAME  text" with its continuation lines indented deeper.
command_section() {
  "$qirtool" help "$1" | awk '
    NR == 1 { sub(/^usage: /, ""); print ".SS \"" $0 "\""; next }
    /^$/ { next }
    /^  [^ ]/ {
      line = substr($0, 3)
      split(line, parts, /   */)
      name = parts[1]
      text = substr(line, length(name) + 1); sub(/^ +/, "", text)
      print ".TP"; print ".B " name; print text; args = 1; next
    }
    /^   / { sub(/^ +/, ""); print; next }
    { if (!args && !para) { print ".PP"; para = 1 } print }
  ' | escape_body
}
# Escapes all but the requests the awk above wrote.
escape_body() {
  while IFS= read -r l; do
    case $l in
      .SS\ *|.TP|.PP) printf '%s\n' "$l" | sed -e 's/\\/\\e/g' -e 's/-/\\-/g' ;;
      .B\ *) printf '.B %s\n' "$(printf '%s\n' "${l#.B }" | escape)" ;;
      *) printf '%s\n' "$l" | escape ;;
    esac
  done
}

{
  cat <<HEAD
.\" SPDX-License-Identifier: MIT
.TH QIRTOOL 1 "$date" "qirtool $version" "QIR Service Tools"
.SH NAME
qirtool \\- service QIR caller\\-ID and call\\-recorder boxes from the console
.SH SYNOPSIS
.nf
HEAD
  "$qirtool" help | sed -n 's/^  \(qirtool [a-z]* .*\)/\1/p' | grep -v '^qirtool help ' | escape
  cat <<BODY
.fi
.SH DESCRIPTION
.B qirtool
does on the console what the
.BR lineutil (1)
windows do: it lists the attached boxes, updates their firmware, sends
text to a box and prints its answer, runs the terminal's self\\-test,
watches a box, captures and decodes its debug stream, and changes the
output protocol of a box on a serial port.
.PP
A box is named by its device entry as
.B qirtool list
prints it: a serial box as "\\fIID\\fP [COM\\fIn\\fP]", a USB box by its id
alone.
.B qirtool help
.I COMMAND
(or
.I COMMAND
.BR \\-\\-help )
prints a command's help.
.SH COMMANDS
BODY
  for c in $commands; do command_section "$c"; done
  cat <<TAIL
.SH ENVIRONMENT
.TP
.B QIR_PREFIX
When set (and not empty), the programs see the box simulator's boxes in
this folder instead of the system's.
Unset, they list the boxes attached to this machine: a box that a kernel
serial driver serves by its tty, any other by its USB device node.
.SH FILES
.TP
.I ~/.config/qir/com\\-ports
The COM name given to each box seen so far
.RB ( \$XDG_CONFIG_HOME /qir/com\\-ports),
so a box keeps its name after a replug or a reboot.
.TP
.I $(printf '%s' "$data" | escape)
The self\\-test's two recordings, for
.B qirtool selftest
.I ENTRY
.B \\-\\-dir
.IR $(printf '%s' "$data" | escape) .
.SH NOTES
For a support call,
.B qirtool doctor
.RI [ ENTRY ]
prints the system, where the boxes are found and whether this user can
open each of them, and a named box's answers; paste its report.
.PP
Opening a serial box needs membership of the
.B dialout
group; a USB box, the
.B plugdev
group or the seat, which the package's udev rule grants.
.SH SEE ALSO
.BR lineutil (1),
.BR protoswitch (1),
.BR qirview (1)
TAIL
} >"$out"
