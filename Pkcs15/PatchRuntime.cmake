# Mends the asn1c runtime as it is generated: a CHOICE closing an indefinite
# length that meets a first octet 0 followed by anything but 0 loops forever
# in the skeleton; it is refused instead.
file(READ ${FILE} text)
set(hole "\t\t\t/* UNREACHABLE */")
string(FIND "${text}" "${hole}" at)
if(at EQUAL -1)
  message(FATAL_ERROR "PatchRuntime: the end-of-contents loop of ${FILE} was not found")
endif()
string(REPLACE "${hole}" "\t\t\t/* 00 not followed by 00 is no end-of-contents */\n\t\t\tRETURN(RC_FAIL);" text "${text}")
file(WRITE ${FILE} "${text}")
