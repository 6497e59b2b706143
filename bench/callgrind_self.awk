# SPDX-License-Identifier: LGPL-2.1-or-later
# Copyright (C) 2026 the kyvorkeypad authors
# callgrind_self.awk - the self cost (first event, Ir) of the code of one
# object in a callgrind output file, or of one function of it.
#
#   awk -v object=libdirectfb_kyvorkeypad.so -f callgrind_self.awk callgrind.out
#   awk -v object=libc.so.6 -v fname=pthread_setcancelstate -f callgrind_self.awk callgrind.out
#
# Prints the sum of the cost lines of every function whose object's path
# ends in `object`; the inclusive costs of calls (the line after "calls=")
# are not the caller's own and are left out.  Names may be compressed
# ("ob=(3) /path" once, "ob=(3)" later; ob, cob and their ids are shared).
# A name field, compressed or not: "(3) /path" defines id 3, "(3)" uses it.
function named(field, names,    id, rest) {
  if (match(field, /^\([0-9]+\)/)) {
    id = substr(field, 2, RLENGTH - 2)
    rest = substr(field, RLENGTH + 1)
    sub(/^ +/, "", rest)
    if (rest != "") names[id] = rest
    return (id in names) ? names[id] : ""
  }
  return field
}
function objname(field) { return named(field, objnames) }
function fnname(field) { return named(field, fnames) }
function ends_with(s, t) { return length(s) >= length(t) && substr(s, length(s) - length(t) + 1) == t }
BEGIN { in_object = 0; in_function = 1; skip = 0; total = 0 }
/^ob=/ { in_object = ends_with(objname(substr($0, 4)), object); next }
/^fn=/ { name = fnname(substr($0, 4)); in_function = (fname == "" || name == fname); next }
/^cfn=/ { fnname(substr($0, 5)); next }
/^cob=/ { objname(substr($0, 5)); next }
/^calls=/ { skip = 1; next }
/^[0-9+*-]/ {
  if (skip) { skip = 0; next }
  if (in_object && in_function) total += $2
  next
}
END { printf "%.0f\n", total }
