# SPDX-License-Identifier: MIT
# Fails unless the first ```c block of README (the quick start) appears,
# line for line and indented by four spaces as in the body of main, in
# EXAMPLE: the README shows the example's code, not a copy that drifted from
# it. Called by CTest with README and EXAMPLE.
file(READ ${README} readme)
file(READ ${EXAMPLE} example)
string(FIND "${readme}" "```c\n" start)
if(start EQUAL -1)
  message(FATAL_ERROR "${README} has no ```c block")
endif()
math(EXPR start "${start} + 5")
string(SUBSTRING "${readme}" ${start} -1 rest)
string(FIND "${rest}" "```" length)
string(SUBSTRING "${rest}" 0 ${length} excerpt)
# (A REGEX REPLACE anchored with ^ would match at every position.)
string(REGEX REPLACE "\n([^\n])" "\n    \\1" indented "    ${excerpt}")
string(FIND "${example}" "${indented}" found)
if(found EQUAL -1)
  message(FATAL_ERROR "The quick start in ${README} is not the code of ${EXAMPLE}:\n${excerpt}")
endif()
